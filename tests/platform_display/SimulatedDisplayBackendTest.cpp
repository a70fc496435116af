/*
 * Tests SimulatedDisplayBackend, which reads monitors from a JSON file. parse fills every field or
 * its default, marks exactly one monitor as primary, and refuses a malformed file as a whole with
 * the reason. enumerate reads the file again on every call, and handles follow the names.
 * monitor_json and file_of build the file text, with y fixed at 0 and height at 1080.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "platform/display/SimulatedDisplayBackend.h"
#include "tests/support/TempFolder.h"
#include "tests/platform_display/TestEdid.h"

using namespace vantle::display;
using namespace vantle::display::test;
using vantle::test::TempFolder;

namespace {

// Builds one monitor object; extra is inserted after rect and must begin with a comma.
std::string monitor_json(const std::string& name, int x, int width, const std::string& extra = "") {
    return "{\"name\": \"" + name + "\", \"rect\": {\"x\": " + std::to_string(x) +
           ", \"y\": 0, \"width\": " + std::to_string(width) + ", \"height\": 1080}" + extra + "}";
}

// Joins monitor objects with commas inside the top-level "monitors" array.
std::string file_of(std::initializer_list<std::string> monitors) {
    std::string text = "{\"monitors\": [";
    bool first = true;
    for (const auto& m : monitors) {
        text += (first ? "" : ", ") + m;
        first = false;
    }
    return text + "]}";
}

}  // namespace

TEST(SimulatedDisplayFile, ReadsEveryFieldAndFillsDefaults) {
    auto edid = make_edid({.maker = "GSM", .product = 0x5B7F});
    std::string hex = to_hex(edid);
    // The JSON escape becomes a newline followed by two spaces between the 8th and 9th bytes,
    // which the parser must skip.
    hex.insert(16, "\\n  ");  // whitespace between digits is allowed
    // Upper-cases the first 8 hex digits so the same string mixes both cases.
    std::transform(hex.begin(), hex.begin() + 8, hex.begin(), [](char c) { return char(std::toupper(c)); });
    auto text = file_of({monitor_json("SIM-1", 0, 1920),
                         monitor_json("SIM-2", 1920, 1536,
                                      ", \"refresh\": 59.94, \"rotation\": 270, \"bit_depth\": 30, "
                                      "\"dpi_scale\": 150, \"primary\": true, \"edid\": \"" + hex + "\"")});
    auto seen = SimulatedDisplayBackend::parse(text);
    ASSERT_EQ(seen.error, "");
    ASSERT_EQ(seen.monitors.size(), 2u);

    const auto& a = seen.monitors[0];
    EXPECT_EQ(a.output_name, "SIM-1");
    // The rect holds left, top, right and bottom: x 0 with width 1920 ends at 1920.
    EXPECT_EQ(a.rect, (DisplayRect{0, 0, 1920, 1080}));
    // A monitor without the optional fields gets 60 Hz, rotation 0, 32 bits per pixel and a 100
    // percent scale.
    EXPECT_DOUBLE_EQ(a.refresh_hz, 60.0);
    EXPECT_EQ(a.rotation, 0);
    EXPECT_EQ(a.bits_per_pixel, 32);
    EXPECT_EQ(a.dpi_scale_percent, 100);
    EXPECT_FALSE(a.primary);  // the file names another one
    EXPECT_TRUE(a.edid.empty());
    // Without an EDID the hardware id is the output name; the second monitor's EDID gives
    // "GSM5B7F" instead.
    EXPECT_EQ(a.hardware_id, "SIM-1");
    EXPECT_EQ(a.handle, handle_for_output("SIM-1"));

    const auto& b = seen.monitors[1];
    // 1920 + 1536 = 3456, which shows that the right edge is stored, not the width.
    EXPECT_EQ(b.rect, (DisplayRect{1920, 0, 3456, 1080}));
    EXPECT_DOUBLE_EQ(b.refresh_hz, 59.94);
    EXPECT_EQ(b.rotation, 270);
    EXPECT_EQ(b.bits_per_pixel, 30);
    EXPECT_EQ(b.dpi_scale_percent, 150);
    EXPECT_TRUE(b.primary);
    EXPECT_EQ(b.edid, edid);
    EXPECT_EQ(b.hardware_id, "GSM5B7F");
    EXPECT_NE(a.handle, b.handle);
}

TEST(SimulatedDisplayFile, PrimaryIsTheFirstUnlessNamedAndNeverTwo) {
    auto none = SimulatedDisplayBackend::parse(file_of({monitor_json("A", 0, 100), monitor_json("B", 100, 100)}));
    ASSERT_EQ(none.monitors.size(), 2u);
    // When no monitor is named primary, the first one is.
    EXPECT_TRUE(none.monitors[0].primary);
    EXPECT_FALSE(none.monitors[1].primary);

    auto both = SimulatedDisplayBackend::parse(file_of(
        {monitor_json("A", 0, 100, ", \"primary\": true"), monitor_json("B", 100, 100, ", \"primary\": true")}));
    ASSERT_EQ(both.monitors.size(), 2u);
    // When two are named primary, only the first of them keeps it.
    EXPECT_TRUE(both.monitors[0].primary);
    EXPECT_FALSE(both.monitors[1].primary);

    // An empty array is valid: no error and no monitors.
    auto empty = SimulatedDisplayBackend::parse("{\"monitors\": []}");
    EXPECT_EQ(empty.error, "");
    EXPECT_TRUE(empty.monitors.empty());
}

TEST(SimulatedDisplayFile, MalformedFilesAreRefusedWholeWithTheReason) {
    const std::string good = monitor_json("OK", 0, 100);
    struct Case {
        std::string text;
        std::string reason;
    };
    // Each text must give no monitors and an error that contains the reason. Monitors are counted
    // from 0, so "monitor 1" is the second entry. The last EDID has 65538 digits, which is 32769
    // bytes, one byte more than 256 blocks of 128.
    const Case cases[] = {
        {"", "not valid JSON"},
        {"{\"monitors\": [", "not valid JSON"},
        {"[]", "top level"},
        {"{\"screens\": []}", "\"monitors\""},
        {"{\"monitors\": {}}", "\"monitors\""},
        {file_of({good, "7"}), "monitor 1: is not an object"},
        {file_of({"{\"rect\": {\"x\":0,\"y\":0,\"width\":1,\"height\":1}}"}), "\"name\" is missing"},
        {file_of({monitor_json("", 0, 100)}), "\"name\" is empty"},
        {file_of({good, monitor_json("OK", 100, 100)}), "monitor 1 (\"OK\"): \"name\" is used"},
        {file_of({"{\"name\": \"N\"}"}), "\"rect\" is missing"},
        {file_of({"{\"name\": \"N\", \"rect\": [0, 0, 1, 1]}"}), "\"rect\" is not an object"},
        {file_of({"{\"name\": \"N\", \"rect\": {\"x\":0,\"y\":0,\"width\":1}}"}), "no \"height\""},
        {file_of({monitor_json("N", 0, 0)}), "\"width\" is out of range"},
        {file_of({monitor_json("N", 0, 70000)}), "\"width\" is out of range"},
        {file_of({"{\"name\": \"N\", \"rect\": {\"x\":1.5,\"y\":0,\"width\":1,\"height\":1}}"}), "\"x\" is not an integer"},
        {file_of({"{\"name\": \"N\", \"rect\": {\"x\":18446744073709551615,\"y\":0,\"width\":1,\"height\":1}}"}),
         "\"x\" is out of range"},
        {file_of({monitor_json("N", 0, 100, ", \"rotation\": 45")}), "\"rotation\""},
        {file_of({monitor_json("N", 0, 100, ", \"rotation\": 360")}), "\"rotation\""},
        {file_of({monitor_json("N", 0, 100, ", \"refresh\": 0")}), "\"refresh\""},
        {file_of({monitor_json("N", 0, 100, ", \"refresh\": \"60\"")}), "\"refresh\" is not a number"},
        {file_of({monitor_json("N", 0, 100, ", \"bit_depth\": 0")}), "\"bit_depth\""},
        {file_of({monitor_json("N", 0, 100, ", \"dpi_scale\": 0")}), "\"dpi_scale\""},
        {file_of({monitor_json("N", 0, 100, ", \"primary\": \"yes\"")}), "\"primary\""},
        {file_of({monitor_json("N", 0, 100, ", \"edid\": \"00fff\"")}), "\"edid\""},
        {file_of({monitor_json("N", 0, 100, ", \"edid\": \"00fg\"")}), "\"edid\""},
        {file_of({monitor_json("N", 0, 100, ", \"edid\": \"0x00\"")}), "\"edid\""},
        {file_of({monitor_json("N", 0, 100, ", \"edid\": 0")}), "\"edid\" is not a string"},
        {file_of({monitor_json("N", 0, 100, ", \"edid\": \"" + std::string(256 * 256 + 2, '0') + "\"")}),
         "256 blocks"},
    };
    for (const auto& c : cases) {
        // Long texts such as the oversized EDID are cut to 120 characters in the trace.
        SCOPED_TRACE(c.text.substr(0, 120));
        auto seen = SimulatedDisplayBackend::parse(c.text);
        // The file is refused as a whole: even when an earlier monitor is valid, none is returned.
        EXPECT_TRUE(seen.monitors.empty());
        EXPECT_NE(seen.error.find(c.reason), std::string::npos) << seen.error;
    }
}

TEST(SimulatedDisplayFile, HexBytes) {
    // Starts non-empty to show that parse_hex_bytes replaces the output, on success and on failure
    // alike.
    std::vector<std::uint8_t> bytes{9};
    EXPECT_TRUE(parse_hex_bytes("", bytes));
    EXPECT_TRUE(bytes.empty());
    // Pairs may be separated by any whitespace, and either case is accepted.
    EXPECT_TRUE(parse_hex_bytes("00 Ff\t7a\r\n", bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xFF, 0x7A}));
    // Refused: an odd number of digits, a pair split by spaces, characters that are not hex
    // digits, other separators, a 0x prefix, and bytes outside ASCII.
    for (const char* bad : {"0", "0 0 0", "zz", "00-11", "0x00", "\xc3\xa9"}) {
        EXPECT_FALSE(parse_hex_bytes(bad, bytes)) << bad;
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(SimulatedDisplayFile, MissingOrUnreadableFileGivesAnErrorNamingIt) {
    TempFolder tmp;
    // Neither a missing file nor a folder can be read as the file, and in both cases the error
    // names the path.
    for (const auto& path : {tmp.path() / "absent.json", tmp.path()}) {
        SimulatedDisplayBackend backend(path);
        auto seen = backend.enumerate();
        EXPECT_TRUE(seen.monitors.empty());
        EXPECT_NE(seen.error.find(path.string()), std::string::npos) << seen.error;
    }
}

TEST(SimulatedDisplayFile, IsReadAfreshOnEveryEnumeration) {
    TempFolder tmp;
    auto file = tmp.path() / "displays.json";
    SimulatedDisplayBackend backend(file);
    // Collects the output names in file order.
    auto names = [&](const DisplayEnumeration& e) {
        std::vector<std::string> out;
        for (const auto& m : e.monitors) out.push_back(m.output_name);
        return out;
    };

    tmp.write("displays.json", file_of({monitor_json("A", 0, 1920)}));
    auto first = backend.enumerate();
    ASSERT_EQ(names(first), std::vector<std::string>{"A"});

    // A display appears.
    tmp.write("displays.json", file_of({monitor_json("A", 0, 1920), monitor_json("B", 1920, 1280)}));
    auto second = backend.enumerate();
    ASSERT_EQ(names(second), (std::vector<std::string>{"A", "B"}));
    // A handle depends only on the name, so A keeps its handle when B is added.
    EXPECT_EQ(second.monitors[0].handle, first.monitors[0].handle);

    // It moves to the left of the other one.
    tmp.write("displays.json", file_of({monitor_json("A", 0, 1920), monitor_json("B", -1280, 1280)}));
    auto third = backend.enumerate();
    ASSERT_EQ(third.monitors.size(), 2u);
    // x -1280 with width 1280 ends at 0, right at A's left edge, and B keeps its handle after the
    // move.
    EXPECT_EQ(third.monitors[1].rect, (DisplayRect{-1280, 0, 0, 1080}));
    EXPECT_EQ(third.monitors[1].handle, second.monitors[1].handle);

    // The first vanishes; the other keeps its handle.
    tmp.write("displays.json", file_of({monitor_json("B", -1280, 1280)}));
    auto fourth = backend.enumerate();
    ASSERT_EQ(names(fourth), std::vector<std::string>{"B"});
    EXPECT_EQ(fourth.monitors[0].handle, second.monitors[1].handle);
    // With A gone, B is the only monitor and becomes primary by default.
    EXPECT_TRUE(fourth.monitors[0].primary);

    // A broken edit gives an error; mending it brings the monitors back.
    tmp.write("displays.json", "{\"monitors\": [ {\"name\": ");
    auto broken = backend.enumerate();
    EXPECT_TRUE(broken.monitors.empty());
    // A broken file gives an error and no monitors, not the result of the previous read.
    EXPECT_NE(broken.error.find("not valid JSON"), std::string::npos);
    tmp.write("displays.json", file_of({monitor_json("B", -1280, 1280)}));
    // Once the file is mended, the next enumeration brings B back, so the broken read left nothing
    // behind.
    EXPECT_EQ(names(backend.enumerate()), std::vector<std::string>{"B"});
}
