// A host under an X screen of a common desktop's size (1920 x 1080) on the
// shipped simulated displays: the lenticular display's window lies beside
// the screen, where the server never exposes it, and the host still draws
// into it, says once why nothing of it can be seen, and what it plays reads
// back.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/host/HostClients.h"
#include "tests/host/HostProcess.h"
#include "tests/host/LensReadback.h"
#include "tests/support/TempFolder.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

using namespace std::chrono_literals;
using namespace vantle::test_support;

namespace {

TEST(HostOnADesktopScreen, DrawsTheQuiltItPlaysOnTheDisplayBesideTheScreen) {
    if (!Hosts::HaveDisplay()) GTEST_SKIP() << "needs the tests' X server";
    Display* x = XOpenDisplay(std::getenv("VANTLE_TEST_X_DISPLAY"));
    ASSERT_NE(x, nullptr);
    const int screen_width = DisplayWidth(x, DefaultScreen(x));
    XCloseDisplay(x);
    // The shipped lenticular display starts at x = 1920.
    ASSERT_LE(screen_width, 1920) << "the tests' X screen is wider than a desk monitor";

    const vantle::test::TempFolder folder("vantle-host-desktop");
    Hosts hosts(folder.path());
    const pid_t pid = hosts.Start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(hosts.Serving(pid)) << hosts.Log();
    const int port = hosts.Ports().rest;
    play_default_quilt(port);
    expect_lens_encoded_default_quilt(port, 1);
    EXPECT_EQ(hosts.LogCount("lies outside the X screen"), 1u) << hosts.Log();
    EXPECT_EQ(hosts.Terminate(pid, 20s), 0);
}

}  // namespace
