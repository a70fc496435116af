/*
 * Table test of is_plain_file_name: a name passes only if it names an entry directly inside its
 * folder. Inner or leading dots and non-ASCII letters pass. The empty name, "." and "..", any '/'
 * or '\\', a drive path and an embedded NUL fail. The NUL case is built with length 6 so its tail
 * survives.
 */
#include <gtest/gtest.h>

#include <string>

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/StringHelpers.h"

using namespace vantle;

// Names that clients send for files under a fixed folder.
TEST(PlainFileName, OnlyNamesThatStayInTheirFolder) {
    const struct {
        std::wstring name;
        bool plain;
    } cases[] = {
        {L"shot.v2.png", true},
        {L"Studio Playlist.m3u", true},
        {L"\u00e9t\u00e9 \u65e5\u672c.png", true},
        {L"..x", true},
        {L"a..b", true},
        {L"...", true},
        {L"", false},
        {L".", false},
        {L"..", false},
        {L"a/b", false},
        {L"/etc/passwd", false},
        {L"../x", false},
        {L"..\\x", false},
        {L"C:\\Users\\x.png", false},
        {L"dir/", false},
        {std::wstring(L"x\0.png", 6), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_plain_file_name(c.name), c.plain) << wide_to_utf8(c.name);
}
