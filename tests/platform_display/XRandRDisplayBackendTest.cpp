/*
 * Runs XRandRDisplayBackend against a live X server named by VANTLE_TEST_X_DISPLAY and checks the
 * monitors it reports. The checks cover one monitor covering the screen, handles stable across
 * calls and tied to the output name, the output walk agreeing with the monitor list, and an EDID
 * property on the output that is read back and then gone once deleted. The fixture keeps its own
 * Xlib connection beside the backend's, so tests can look up and change output properties. Two
 * tests need no server: an unreachable display name, and the DPI scale parsed from resource text.
 */
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>

#include "platform/display/XRandRDisplayBackend.h"
#include "tests/platform_display/TestEdid.h"

using namespace vantle::display;
using namespace vantle::display::test;

namespace {

// scripts/test.sh starts an Xvfb with RandR and names it here.
class XRandRDisplays : public ::testing::Test {
protected:
    void SetUp() override {
        const char* name = std::getenv("VANTLE_TEST_X_DISPLAY");
        if (!name || !*name) GTEST_SKIP() << "VANTLE_TEST_X_DISPLAY is not set (scripts/test.sh starts an Xvfb)";
        display_name_ = name;
        display_ = XOpenDisplay(name);
        ASSERT_NE(display_, nullptr) << "cannot open " << name;
        std::string error;
        // The backend opens its own connection by name; display_ is used only by the test itself.
        backend_ = XRandRDisplayBackend::open(display_name_, &error);
        ASSERT_NE(backend_, nullptr) << error;
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }

    // Walks the current screen resources and returns the first output with that name, or None.
    // RandR output names carry a length rather than a terminating NUL, so the compared string is
    // built from nameLen.
    RROutput output_named(const std::string& name) {
        Window root = DefaultRootWindow(display_);
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(display_, root);
        RROutput found = None;
        for (int i = 0; res && i < res->noutput && found == None; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(display_, res, res->outputs[i]);
            if (info && std::string(info->name, std::size_t(info->nameLen)) == name) found = res->outputs[i];
            if (info) XRRFreeOutputInfo(info);
        }
        if (res) XRRFreeScreenResources(res);
        return found;
    }

    std::string display_name_;
    Display* display_ = nullptr;
    std::unique_ptr<XRandRDisplayBackend> backend_;
};

int g_x_errors = 0;
// Counts X errors instead of letting the default handler end the process.
int count_x_error(Display*, XErrorEvent*) {
    ++g_x_errors;
    return 0;
}

}  // namespace

TEST_F(XRandRDisplays, OneMonitorCoveringTheScreenWithAStableHandle) {
    auto first = backend_->enumerate();
    ASSERT_EQ(first.error, "");
    ASSERT_EQ(first.monitors.size(), 1u);
    const auto& m = first.monitors[0];
    int screen = DefaultScreen(display_);
    EXPECT_EQ(m.rect, (DisplayRect{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)}));
    EXPECT_TRUE(m.primary);
    EXPECT_FALSE(m.output_name.empty());
    EXPECT_EQ(m.rotation, 0);
    EXPECT_EQ(m.bits_per_pixel, 32);  // depth 24 is stored in 32-bit pixels
    EXPECT_EQ(m.dpi_scale_percent, 100);
    EXPECT_NE(output_named(m.output_name), RROutput(None));

    auto second = backend_->enumerate();
    ASSERT_EQ(second.monitors.size(), 1u);
    EXPECT_EQ(second.monitors[0].handle, m.handle);
    // The handle equals what handle_for_output gives for the name, so it does not depend on
    // enumeration state.
    EXPECT_EQ(second.monitors[0].handle, handle_for_output(m.output_name));
}

TEST_F(XRandRDisplays, OutputWalkOfOlderServersAgreesWithTheMonitorList) {
    // The same display opened with use_monitor_list false. The two lists are compared index by
    // index, so they must agree on order as well as content.
    auto legacy = XRandRDisplayBackend::open(display_name_, nullptr, /*use_monitor_list=*/false);
    ASSERT_NE(legacy, nullptr);
    auto walked = legacy->enumerate();
    auto listed = backend_->enumerate();
    ASSERT_EQ(walked.error, "");
    ASSERT_EQ(walked.monitors.size(), listed.monitors.size());
    for (std::size_t i = 0; i < walked.monitors.size(); ++i) {
        EXPECT_EQ(walked.monitors[i].output_name, listed.monitors[i].output_name);
        EXPECT_EQ(walked.monitors[i].handle, listed.monitors[i].handle);
        EXPECT_EQ(walked.monitors[i].rect, listed.monitors[i].rect);
        EXPECT_EQ(walked.monitors[i].rotation, listed.monitors[i].rotation);
        EXPECT_EQ(walked.monitors[i].primary, listed.monitors[i].primary);
    }
}

TEST_F(XRandRDisplays, EdidSetOnTheOutputIsReadBackForThatMonitor) {
    auto before = backend_->enumerate();
    ASSERT_EQ(before.monitors.size(), 1u);
    RROutput output = output_named(before.monitors[0].output_name);
    ASSERT_NE(output, RROutput(None));

    auto edid = make_edid({.maker = "SAM", .product = 0x0F99, .serial = 77, .name = "TEST PANEL"});
    Atom atom = XInternAtom(display_, "EDID", False);
    g_x_errors = 0;
    // Flushes earlier requests so that any error they cause reaches the previous handler, not the
    // counter.
    XSync(display_, False);
    auto previous = XSetErrorHandler(count_x_error);
    // The property is declared non-pending and non-range with no value list before its contents
    // are set. A server that refuses either step shows up as a counted error.
    XRRConfigureOutputProperty(display_, output, atom, False, False, 0, nullptr);
    XRRChangeOutputProperty(display_, output, atom, XA_INTEGER, 8, PropModeReplace, edid.data(), int(edid.size()));
    // Waits for the server so errors from these two requests arrive before the old handler is
    // restored.
    XSync(display_, False);
    XSetErrorHandler(previous);
    if (g_x_errors) GTEST_SKIP() << "this X server refuses an EDID property on its output";

    auto seen = backend_->enumerate();
    // Deleted right after the read, so the next enumeration shows the monitor without an EDID.
    XRRDeleteOutputProperty(display_, output, atom);  // leave the server as found for other suites
    XSync(display_, False);

    ASSERT_EQ(seen.error, "");
    ASSERT_EQ(seen.monitors.size(), 1u);
    EXPECT_EQ(seen.monitors[0].edid, edid);
    // The id is the three maker letters followed by the product code in upper-case hex.
    EXPECT_EQ(seen.monitors[0].hardware_id, "SAM0F99");
    EXPECT_EQ(seen.monitors[0].handle, before.monitors[0].handle);

    auto gone = backend_->enumerate();
    ASSERT_EQ(gone.monitors.size(), 1u);
    EXPECT_TRUE(gone.monitors[0].edid.empty());
    // Without an EDID the hardware id falls back to the output name.
    EXPECT_EQ(gone.monitors[0].hardware_id, gone.monitors[0].output_name);
}

TEST(XRandRDisplayOpen, AnUnreachableDisplayIsReportedNotFatal) {
    std::string error;
    // A display number with no server behind it: open returns null instead of aborting, and the
    // error text names the display.
    EXPECT_EQ(XRandRDisplayBackend::open("unix:64999", &error), nullptr);
    EXPECT_NE(error.find("unix:64999"), std::string::npos) << error;
}

TEST(XRandRDisplayScale, FollowsTheXftDpiResource) {
    // The cases fit the DPI over 96 as a percentage: 144 gives 150 and 120 gives 125. Zero, text
    // that is not a number, an out-of-range number, a value too small to mean scaling and text
    // with no Xft.dpi line all give 100. The line is found among other resources, and it may use a
    // space instead of a tab and lack a newline.
    const std::pair<const char*, int> cases[] = {
        {"", 100},
        {"Xft.dpi:\t96\n", 100},
        {"Xcursor.size:\t24\nXft.dpi:\t144\nXft.antialias:\t1\n", 150},
        {"Xft.dpi: 120", 125},
        {"Xft.dpi:\t0\n", 100},
        {"Xft.dpi:\tlots\n", 100},
        {"Xft.dpi:\t1e30\n", 100},
        {"Xft.dpi:\t9\n", 100},  // below any real scaling
    };
    for (const auto& [text, percent] : cases) EXPECT_EQ(XRandRDisplayBackend::dpi_scale_from_resources(text), percent) << text;
}
