// A maker EDID put on the Xvfb output through RandR is recognised by the
// snapshot built from the X server.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>

#include "platform/display/XRandRDisplayBackend.h"
#include "service_engine/displays/DriveRoots.h"
#include "service_engine/displays/Monitors.h"
#include "tools/edid_maker/EdidMaker.h"

using namespace vantle;

namespace {

// Counts X protocol errors that arrive while the EDID property is written; it is reset to zero
// just before that write and read only after the XSync that delivers the errors.
int g_x_errors = 0;
// Installed only around the property write. Returning 0 lets Xlib carry on instead of ending the
// process, so a server that rejects the property leads to a skip rather than a crash.
int count_x_error(Display*, XErrorEvent*) {
    ++g_x_errors;
    return 0;
}

// Returns the first output, in resource order, whose state is RR_Connected, or None if there is no
// such output or the resources cannot be read. The found == None condition stops the loop at the
// first match, and each info and the resources are freed before returning.
RROutput first_connected_output(Display* display) {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    RROutput found = None;
    for (int i = 0; res && i < res->noutput && found == None; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, res, res->outputs[i]);
        if (info && info->connection == RR_Connected) found = res->outputs[i];
        if (info) XRRFreeOutputInfo(info);
    }
    if (res) XRRFreeScreenResources(res);
    return found;
}

}  // namespace

TEST(XvfbMakerEdid, OutputWithAMakerEdidIsOneOfOurDisplays) {
    const char* name = std::getenv("VANTLE_TEST_X_DISPLAY");
    if (!name || !*name) GTEST_SKIP() << "VANTLE_TEST_X_DISPLAY is not set (scripts/test.sh starts an Xvfb)";
    // An empty list of drive roots is set for the time the snapshot is built and reset to
    // std::nullopt afterwards, so later suites get the default roots again.
    set_drive_roots_override(std::vector<std::filesystem::path>{});

    Display* display = XOpenDisplay(name);
    ASSERT_NE(display, nullptr);
    const RROutput output = first_connected_output(display);
    ASSERT_NE(output, RROutput(None));

    MakerDisplayDescription description;
    description.device_type = 5;
    description.unit = "000042";
    const EdidBlock edid = make_maker_edid(description);
    const Atom atom = XInternAtom(display, "EDID", False);
    g_x_errors = 0;
    // Flushes earlier requests before the counting handler goes in, so errors from them are not
    // counted against the EDID write.
    XSync(display, False);
    auto previous = XSetErrorHandler(count_x_error);
    // Declares the property as neither pending nor a range, with no listed valid values, before
    // its value is replaced with the EDID bytes as 8-bit integers.
    XRRConfigureOutputProperty(display, output, atom, False, False, 0, nullptr);
    XRRChangeOutputProperty(display, output, atom, XA_INTEGER, 8, PropModeReplace, edid.data(), int(edid.size()));
    // Waits for the server to process both requests, so any error they cause reaches count_x_error
    // before the previous handler is restored.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (g_x_errors) {
        XCloseDisplay(display);
        GTEST_SKIP() << "this X server refuses an EDID property on its output";
    }

    std::string error;
    auto backend = display::XRandRDisplayBackend::open(name, &error);
    std::optional<Monitors> snapshot;
    // The snapshot is built while the EDID property is still on the output. The deletion below
    // comes after it.
    if (backend) snapshot.emplace(CalibrationList{}, *backend);
    // Leave the server as found for the other suites.
    XRRDeleteOutputProperty(display, output, atom);
    XSync(display, False);
    XCloseDisplay(display);
    set_drive_roots_override(std::nullopt);

    // The assertions come after the cleanup, so a failure here still leaves the server and the
    // drive-root override restored.
    ASSERT_NE(backend, nullptr) << error;
    ASSERT_EQ(snapshot->display_count, 1);
    EXPECT_TRUE(snapshot->monitors[0].accepted);
    EXPECT_EQ(snapshot->monitors[0].device_type, 5);
    ASSERT_TRUE(snapshot->monitors[0].calibration);
}
