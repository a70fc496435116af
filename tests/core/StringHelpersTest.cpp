/*
 * Checks the string and file helpers by their results: UTF-8 and wide text conversion both ways,
 * with bad input turned into replacement characters, in-place replacement, path splitting, the
 * reported build version, file existence, reading with a byte-wise fallback, whole-file
 * replacement on write, and the logging of refused paths. Each test stands alone. The file tests
 * work inside a test::TempFolder that each test makes for itself. The refusal test reads the
 * process log through a ProcessLogMark taken before each call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "tests/support/ProcessLog.h"
#include "tests/support/TempFolder.h"

using namespace vantle;

TEST(Utf8ToWide, DecodesWholeCodePoints) {
    // Expected text is built from code point values, so the comparison does not depend on how this
    // source file is encoded.
    struct Case { std::string in; std::wstring out; };
    const Case cases[] = {
        {"", L""},
        {"abc", L"abc"},
        {"\xC3\xA9", std::wstring(1, wchar_t(0xE9))},
        {"\xE2\x82\xAC", std::wstring(1, wchar_t(0x20AC))},
        {"\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},  // kept whole, not truncated to U+F600
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_wide(c.in), c.out) << c.in;
}

TEST(Utf8ToWide, MalformedInputBecomesReplacementCharacters) {
    // Each byte that cannot start or finish a valid sequence becomes its own replacement
    // character, so the count follows the bytes: two for the truncated three-byte lead pair, three
    // for the encoded surrogate, four for the value above the range.
    struct Case { std::string in; std::wstring out; };
    const std::wstring R(1, wchar_t(0xFFFD));
    const Case cases[] = {
        {"a\xFF" "b", L"a" + R + L"b"},                  // byte that never starts a sequence
        {"\xC3", R},                                      // truncated two-byte sequence
        {"\xE2\x82", R + R},                              // truncated three-byte sequence
        {"\xC0\xAF", R + R},                              // overlong '/'
        {"\xED\xA0\x80", R + R + R},                      // encoded surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},              // above U+10FFFF
        {"\x80x", R + L"x"},                              // lone continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_wide(c.in), c.out);
}

TEST(WideToUtf8, EncodesAndRepairs) {
    // A high and a low 16-bit surrogate in sequence are joined into one four-byte sequence, while
    // an unpaired surrogate or a value past the Unicode range is written as the UTF-8 replacement
    // character.
    struct Case { std::wstring in; std::string out; };
    const Case cases[] = {
        {std::wstring(1, wchar_t(0x20AC)), "\xE2\x82\xAC"},
        {std::wstring(1, wchar_t(0x1F600)), "\xF0\x9F\x98\x80"},
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},  // a 16-bit pair joins
        {std::wstring(1, wchar_t(0xD800)), "\xEF\xBF\xBD"},                    // lone surrogate
        {std::wstring(1, wchar_t(0xDFFF)) + L"a", "\xEF\xBF\xBD" "a"},
        {std::wstring(1, wchar_t(0x110000)), "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(wide_to_utf8(c.in), c.out);
}

TEST(Utf8RoundTrip, IsLosslessForValidText) {
    // Valid text mixing two-, three- and four-byte sequences must come back unchanged after a
    // decode and then an encode.
    const std::string text = "Cam\xC3\xA9ra \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD";
    EXPECT_EQ(wide_to_utf8(utf8_to_wide(text)), text);
}

TEST(ReplaceAll, ReplacesEveryOccurrenceOnce) {
    // The 'xx' case shows the scan resumes after each inserted replacement, and 'aaa' with 'aa'
    // shows matches do not overlap; replace_all returns true even when nothing matched or the
    // pattern is empty.
    struct Case { std::string text, pattern, replacement, out; };
    const Case cases[] = {
        {"a:33334/b", "33334", "8080", "a:8080/b"},
        {"xx", "x", "xx", "xxxx"},   // replacement holding the pattern does not loop
        {"abc", "", "z", "abc"},     // empty pattern changes nothing
        {"aaa", "aa", "b", "ba"},
        {"none", "q", "z", "none"},
    };
    // c is a copy, not a reference, because replace_all edits its text argument in place.
    for (auto c : cases) {
        EXPECT_TRUE(replace_all(c.text, c.pattern, c.replacement));
        EXPECT_EQ(c.text, c.out);
    }
}

TEST(SplitPath, SplitsAtTheLastSeparator) {
    // file gets the part after the last separator and folder the part before it. With no
    // separator, both get the whole path. A trailing backslash with no '/' leaves the path whole
    // in both. "/media/" splits into an empty file and "/media".
    struct Case { std::wstring path, file, folder; };
    const Case cases[] = {
        {L"C:\\media\\clip.mp4", L"clip.mp4", L"C:\\media"},
        {L"/home/u/clip.mp4", L"clip.mp4", L"/home/u"},
        {L"clip.mp4", L"clip.mp4", L"clip.mp4"},
        {L"C:\\media\\", L"C:\\media\\", L"C:\\media\\"},  // ends in a separator: retried with '/' only
        {L"/media/", L"", L"/media"},
    };
    for (const auto& c : cases) {
        std::wstring file, folder;
        split_path(c.path, file, folder);
        EXPECT_EQ(file, c.file);
        EXPECT_EQ(folder, c.folder);
    }
}

TEST(VersionInfo, ReportsTheBuild) {
    int major = 0, minor = 0, build = 0;
    // text starts as "old" to show the call overwrites it; the four expected values are those of
    // the current build.
    std::wstring text = L"old";
    get_version_info(major, minor, build, text);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 4);
    EXPECT_EQ(build, 4);
    EXPECT_EQ(text, L" - 0aed0ba0");
}

TEST(FileExists, CountsFilesAndFolders) {
    // file_exists is true for a folder as well as a regular file, and false for a missing name and
    // for the empty string.
    const test::TempFolder folder;
    const auto& dir = folder.path();
    std::ofstream(dir / "f.txt") << "x";
    EXPECT_TRUE(file_exists(dir.string()));
    EXPECT_TRUE(file_exists((dir / "f.txt").string()));
    EXPECT_FALSE(file_exists((dir / "missing").string()));
    EXPECT_FALSE(file_exists(""));
}

TEST(ReadFileToString, DecodesUtf8OrFallsBackToBytes) {
    const test::TempFolder folder;
    const auto& dir = folder.path();
    // The fallback is per byte, not per file: in mixed.txt valid sequences still decode while each
    // stray byte becomes the wide character of the same value, as in latin1.txt.
    std::ofstream(dir / "utf8.txt", std::ios::binary) << "caf\xC3\xA9 \xF0\x9F\x98\x80";
    std::ofstream(dir / "latin1.txt", std::ios::binary) << "caf\xE9";
    // One stray byte leaves every valid sequence around it as UTF-8.
    std::ofstream(dir / "mixed.txt", std::ios::binary) << "/media/caf\xC3\xA9/show.m3u \xE9 \xC3 \xED\xA0\x80";
    std::ofstream(dir / "empty.txt", std::ios::binary);

    std::wstring out;
    ASSERT_EQ(read_file_to_string(dir / "utf8.txt", out), Results::Completion);
    EXPECT_EQ(out, L"caf" + std::wstring(1, wchar_t(0xE9)) + L" " + std::wstring(1, wchar_t(0x1F600)));
    ASSERT_EQ(read_file_to_string(dir / "latin1.txt", out), Results::Completion);
    EXPECT_EQ(out, L"caf" + std::wstring(1, wchar_t(0xE9)));
    ASSERT_EQ(read_file_to_string(dir / "mixed.txt", out), Results::Completion);
    EXPECT_EQ(out, L"/media/caf\u00E9/show.m3u \u00E9 \u00C3 \u00ED\u00A0\u0080");  // a surrogate is three bytes
    ASSERT_EQ(read_file_to_string(dir / "empty.txt", out), Results::Completion);
    EXPECT_EQ(out, L"");
    // out is reset so the two failing calls can be seen to leave it untouched.
    out = L"kept";
    EXPECT_EQ(read_file_to_string(dir / "missing.txt", out), Results::FileNotFound);
    // A folder path gives Failure, not FileNotFound, since the name exists.
    EXPECT_EQ(read_file_to_string(dir, out), Results::Failure);  // a folder cannot be read
    EXPECT_EQ(out, L"kept");
}

TEST(WriteFileAtomically, ReplacesOrKeepsTheOldFile) {
    const test::TempFolder folder;
    const auto& dir = folder.path();
    auto file = dir / "a.json";
    // The second, shorter write must replace the file, not overwrite its start; reading back
    // "second" alone proves that.
    ASSERT_EQ(write_file_atomically(file, "first, longer text"), Results::Completion);
    ASSERT_EQ(write_file_atomically(file, "second"), Results::Completion);
    std::string bytes;
    ASSERT_EQ(read_file_bytes(file, bytes), Results::Completion);
    EXPECT_EQ(bytes, "second");
    // A write into missing folders fails and leaves no temporary file; the folder holds only
    // a.json.
    EXPECT_EQ(write_file_atomically(dir / "no" / "such" / "b.json", "x"), Results::Failure);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.json.tmp"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

    // A link planted where a temporary file might go is never written through.
    std::ofstream(dir / "victim", std::ios::binary) << "keep";
    std::filesystem::create_symlink(dir / "victim", dir / "a.json.tmp");
    // Completion here shows the existing link at the temporary name neither blocks the write nor
    // receives its bytes.
    ASSERT_EQ(write_file_atomically(file, "third"), Results::Completion);
    ASSERT_EQ(read_file_bytes(dir / "victim", bytes), Results::Completion);
    EXPECT_EQ(bytes, "keep");
    ASSERT_EQ(read_file_bytes(file, bytes), Results::Completion);
    EXPECT_EQ(bytes, "third");
}

// A path is often a client's text: a refusal logs an excerpt and the length,
// never the whole of a huge one.
TEST(FileReaderRefusals, LogAnExcerptOfAHugePath) {
    // About 900 KiB of one letter, far above kLogExcerptLimit, so a line naming the path whole
    // would fail the size check.
    const std::string huge = "/" + std::string(900 * 1024, 'u') + "/picture.png";
    const std::string with_nul = huge + std::string(1, '\0') + "x";
    // For path_from_wide the expected length is that of huge, the text before the NUL, while for
    // read_file_bytes it is the full with_nul length.
    const std::wstring wide_nul = utf8_to_wide(huge) + L'\0' + L"x";
    const struct {
        const char* name;
        std::function<void()> read;
        std::size_t logged_length;  // of the text the line names
    } cases[] = {
        {"check_regular_file", [&] { check_regular_file(huge); }, huge.size()},
        {"read_file_bytes", [&] { std::string out; read_file_bytes(huge, out); }, huge.size()},
        {"read_file_bytes, NUL in the path",
         [&] { std::string out; read_file_bytes(std::filesystem::path(with_nul), out); }, with_nul.size()},
        {"path_from_wide, NUL in the path", [&] { path_from_wide(wide_nul); }, huge.size()},
        {"read_file_to_string", [&] { std::wstring out; read_file_to_string(utf8_to_wide(huge), out); }, huge.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A mark per case makes Since return only what that one call logged.
        const test_support::ProcessLogMark mark;
        c.read();
        const std::string logged = mark.Since();
        EXPECT_NE(logged.find("Refused"), std::string::npos) << logged.substr(0, 300);
        // The length is looked for as its own "(N bytes)" text, since the path itself appears only
        // as an excerpt.
        EXPECT_NE(logged.find("(" + std::to_string(c.logged_length) + " bytes)"), std::string::npos);
        // Twice the excerpt limit leaves room for the line's fixed words while ruling out the
        // whole path.
        EXPECT_LT(logged.size(), 2 * kLogExcerptLimit);
    }
}
