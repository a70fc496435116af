/*
 * Builds fake DRM connector folders (status, edid and modes files) under a temporary root and
 * checks what SysfsDisplayBackend::enumerate makes of them: which connectors count, their order,
 * rectangles laid side by side, the hardware id and refresh taken from the EDID, and handles that
 * follow the connector name. A second enumeration after one status file changes shows the layout
 * recomputed, while the remaining monitors keep their handles and EDIDs. A missing root and a root
 * that is a plain file show the two ways a root without a DRM tree is reported.
 */
#include <gtest/gtest.h>

#include "platform/display/SysfsDisplayBackend.h"
#include "tests/support/TempFolder.h"
#include "tests/platform_display/TestEdid.h"

using namespace vantle::display;
using namespace vantle::display::test;
using vantle::test::TempFolder;

namespace {

std::string bytes_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Writes the three files a connector folder is read from. An empty edid vector gives an empty edid
// file, and an empty modes string gives an empty modes file.
void connector(const TempFolder& root, const std::string& name, const std::string& status,
               const std::vector<std::uint8_t>& edid, const std::string& modes) {
    root.write(name + "/status", status);
    root.write(name + "/edid", bytes_of(edid));
    root.write(name + "/modes", modes);
}

}  // namespace

TEST(SysfsDisplays, ConnectedConnectorsLeftToRightEachWithItsOwnEdid) {
    TempFolder root;
    // Two units of the same model: same maker and product, different serials.
    auto unit1 = make_edid({.serial = 1001});
    auto unit2 = make_edid({.serial = 1002});
    auto small = make_edid({.maker = "AUO", .product = 0x123D, .width = 1280, .height = 800, .h_blank = 160,
                            .v_blank = 23, .pixel_clock_khz = 71000});
    root.write("card0/dev", "226:0\n");  // the card itself has no status: not a connector
    root.write("version", "drm 1.1.0\n");
    connector(root, "card0-HDMI-A-1", "connected\n", unit1, "1920x1080\n1280x720\n");
    connector(root, "card0-DP-1", "disconnected\n", make_edid(), "");
    connector(root, "card0-DP-2", "connected\n", unit2, "2560x1440\n1920x1080\n");
    connector(root, "card0-DP-3", "connected\n", small, "");  // no modes: the EDID's preferred size
    connector(root, "card0-eDP-1", "connected\n", {}, "");     // nothing known about it
    connector(root, "card1-VGA-1", "unknown\n", {}, "1024x768\n");

    SysfsDisplayBackend backend(root.path());
    auto seen = backend.enumerate();
    ASSERT_EQ(seen.error, "");
    // Four of the six connectors count: DP-1 is "disconnected" and VGA-1 is "unknown", so only a
    // status of "connected" counts, whatever other files the connector has.
    ASSERT_EQ(seen.monitors.size(), 4u);

    struct Expect {
        const char* output;
        DisplayRect rect;
        const std::vector<std::uint8_t>* edid;
        const char* hardware_id;
        double refresh;
    };
    const std::vector<std::uint8_t> none;
    // Rows come in byte order of the names, so upper-case "DP" and "HDMI" sort before "eDP". A
    // rect is left, top, right, bottom, and x runs on by each width (0, 2560, 3840, 5760). DP-3's
    // rate is the EDID clock over the total pixels: 71 MHz / (1440 × 823) ≈ 59.9 Hz. HDMI-A-1's
    // first mode matches its EDID's 1920 × 1080 timing, giving 148.5 MHz / (2200 × 1125) = 60 Hz.
    const Expect expect[] = {
        // The mode differs from the preferred timing: refresh unknown.
        {"card0-DP-2", {0, 0, 2560, 1440}, &unit2, "DEL40F5", 0.0},
        {"card0-DP-3", {2560, 0, 3840, 800}, &small, "AUO123D", 71000e3 / (1440.0 * 823.0)},
        {"card0-HDMI-A-1", {3840, 0, 5760, 1080}, &unit1, "DEL40F5", 60.0},
        {"card0-eDP-1", {5760, 0, 5760, 0}, &none, "card0-eDP-1", 0.0},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& m = seen.monitors[i];
        SCOPED_TRACE(expect[i].output);
        EXPECT_EQ(m.output_name, expect[i].output);
        EXPECT_EQ(m.rect, expect[i].rect);
        EXPECT_EQ(m.edid, *expect[i].edid);
        EXPECT_EQ(m.hardware_id, expect[i].hardware_id);
        EXPECT_NEAR(m.refresh_hz, expect[i].refresh, 1e-9);
        // Handles depend only on the output name, which is what keeps them stable across replugs.
        EXPECT_EQ(m.handle, handle_for_output(expect[i].output));
        // Only the leftmost monitor is primary.
        EXPECT_EQ(m.primary, i == 0);
        EXPECT_EQ(m.rotation, 0);
        EXPECT_EQ(m.bits_per_pixel, 32);
        EXPECT_EQ(m.dpi_scale_percent, 100);
    }

    // Unplugging one leaves the others' handles and EDIDs alone.
    root.write("card0-DP-2/status", "disconnected\n");
    auto after = backend.enumerate();
    ASSERT_EQ(after.monitors.size(), 3u);
    // With DP-2 gone, HDMI-A-1 moves from index 2 to 1 and from x 3840 to 1280, because the rects
    // are laid out again from 0. Its handle stays the same.
    EXPECT_EQ(after.monitors[1].handle, seen.monitors[2].handle);
    EXPECT_EQ(after.monitors[1].edid, unit1);
    EXPECT_EQ(after.monitors[1].rect, (DisplayRect{1280, 0, 3200, 1080}));
}

TEST(SysfsDisplays, NoDrmMeansNoMonitorsAndABadRootIsAnError) {
    TempFolder tmp;
    // A root that does not exist means there is no DRM: no monitors and no error.
    auto missing = SysfsDisplayBackend(tmp.path() / "nothing").enumerate();
    EXPECT_TRUE(missing.monitors.empty());
    EXPECT_EQ(missing.error, "");

    auto file = tmp.write("plain-file", "x");
    // A root that exists but is not a folder is an error, and the error names the path.
    auto bad = SysfsDisplayBackend(file).enumerate();
    EXPECT_TRUE(bad.monitors.empty());
    EXPECT_NE(bad.error.find(file.string()), std::string::npos) << bad.error;
}
