/*
 * Tests EDID parsing into hardware ids, preferred size and refresh rate, handles derived from
 * output names, and which display backend make_display_backend picks from the environment. EDIDs
 * are built by make_edid with chosen fields and then corrupted byte by byte to check that bad
 * input is refused. EnvironmentScope records each variable the first time it is changed and
 * restores them all when the scope ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/display/DisplayBackend.h"
#include "tests/support/TempFolder.h"
#include "tests/platform_display/TestEdid.h"

using namespace vantle::display;
using namespace vantle::display::test;
using vantle::test::TempFolder;

TEST(EdidFacts, HardwareIdComesFromAWellFormedEdidOnly) {
    // The id is the three-letter maker followed by the product code in upper-case hex, so "DEL"
    // with 0xA0B1 gives "DELA0B1".
    auto edid = make_edid({.maker = "DEL", .product = 0xA0B1});
    EXPECT_EQ(hardware_id_from_edid(edid), "DELA0B1");

    auto short_edid = edid;
    // 127 bytes is one byte short of a full 128-byte EDID block.
    short_edid.resize(127);
    auto bad_header = edid;
    // Byte 0 belongs to the fixed EDID header, so changing it fails the header check.
    bad_header[0] = 0x01;
    auto bad_letter = edid;
    bad_letter[8] = 0;  // letter value 0 is no letter
    bad_letter[9] = 0;
    // Every malformed input, including an empty one, gives an empty id.
    for (const auto& e : {short_edid, bad_header, bad_letter, std::vector<std::uint8_t>{}})
        EXPECT_EQ(hardware_id_from_edid(e), "");

    MonitorInfo m;
    m.output_name = "HDMI-1";
    m.edid = bad_header;
    // When the EDID yields no id, assign_hardware_id falls back to the output name.
    assign_hardware_id(m);
    EXPECT_EQ(m.hardware_id, "HDMI-1");
}

TEST(EdidFacts, PreferredTimingGivesSizeAndRefresh) {
    auto edid = make_edid();  // 1920x1080, 148.5 MHz, 2200 x 1125 total
    int w = 0, h = 0;
    ASSERT_TRUE(preferred_size_from_edid(edid, w, h));
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    // 148.5 MHz over 2200 x 1125 = 2,475,000 pixels per frame gives 148,500,000 / 2,475,000 = 60
    // Hz.
    EXPECT_NEAR(refresh_from_edid(edid), 60.0, 1e-9);
    EXPECT_NEAR(refresh_from_edid(edid, 1920, 1080), 60.0, 1e-9);
    // Asking for a size other than the preferred timing's size gives 0.
    EXPECT_EQ(refresh_from_edid(edid, 1280, 720), 0.0);

    // (3840+560) x (2160+90) = 4400 x 2250 = 9,900,000 pixels per frame, and 594 MHz over that is
    // again 60 Hz.
    auto uhd = make_edid({.width = 3840, .height = 2160, .h_blank = 560, .v_blank = 90, .pixel_clock_khz = 594000});
    ASSERT_TRUE(preferred_size_from_edid(uhd, w, h));
    EXPECT_EQ(w, 3840);
    EXPECT_EQ(h, 2160);
    EXPECT_NEAR(refresh_from_edid(uhd), 60.0, 1e-9);

    auto no_timing = edid;
    // Bytes 54 and 55 hold the pixel clock of the first detailed timing; a zero clock means there
    // is no timing, so size fails and refresh is 0.
    no_timing[54] = no_timing[55] = 0;
    EXPECT_FALSE(preferred_size_from_edid(no_timing, w, h));
    EXPECT_EQ(refresh_from_edid(no_timing), 0.0);
}

TEST(OutputHandles, SameNameSameHandleNeverZero) {
    EXPECT_EQ(handle_for_output("HDMI-1"), handle_for_output("HDMI-1"));
    EXPECT_NE(handle_for_output("HDMI-1"), handle_for_output("HDMI-2"));
    // Even an empty name gets a nonzero handle.
    EXPECT_NE(handle_for_output(""), 0u);
}

namespace {

// Sets or clears environment variables for one scope.
class EnvironmentScope {
public:
    void set(const char* name, const char* value) {
        // Only the first change of a name saves its value, so the destructor restores the value
        // from before the scope, not one in between.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        // A null value unsets the variable.
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvironmentScope() {
        // Puts every saved variable back, unsetting those that were unset before.
        for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(DisplayBackendChoice, SimulatedFileThenXThenSysfs) {
    TempFolder tmp;
    auto file = tmp.write("displays.json",
                          "{\"monitors\": [{\"name\": \"SIM\", \"rect\": {\"x\": 0, \"y\": 0, \"width\": 800, "
                          "\"height\": 600}}]}");
    EnvironmentScope env;
    // When VANTLE_TEST_X_DISPLAY names a reachable X server, the xrandr case at the end runs;
    // without it that case is skipped.
    const char* x = std::getenv("VANTLE_TEST_X_DISPLAY");

    env.set("VANTLE_SIMULATED_DISPLAYS", file.c_str());
    // With a simulated displays file set, the simulated backend is chosen even when DISPLAY names
    // an X server.
    env.set("DISPLAY", x ? x : ":64999");
    auto simulated = make_display_backend();
    EXPECT_EQ(simulated->kind(), "simulated");
    auto seen = simulated->enumerate();
    ASSERT_EQ(seen.monitors.size(), 1u);
    EXPECT_EQ(seen.monitors[0].output_name, "SIM");

    // An empty path counts as no file; with no reachable X server, and then with DISPLAY unset,
    // the choice falls to sysfs.
    env.set("VANTLE_SIMULATED_DISPLAYS", "");
    env.set("DISPLAY", ":64999");  // no such server
    EXPECT_EQ(make_display_backend()->kind(), "sysfs");
    env.set("DISPLAY", nullptr);
    EXPECT_EQ(make_display_backend()->kind(), "sysfs");

    if (x && *x) {
        env.set("DISPLAY", x);
        EXPECT_EQ(make_display_backend()->kind(), "xrandr");
    }
}
