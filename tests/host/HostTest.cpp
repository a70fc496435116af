// The host executable end to end: it starts, runs its main loop and on
// SIGTERM tears down and exits 0, leaving its log file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/host/HostProcess.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantle::test_support::Hosts;

namespace {

TEST(HostExecutable, StopsOnSigtermWithExitCodeZeroAndKeepsItsLog) {
    const vantle::test::TempFolder folder("vantle-host-test");
    Hosts hosts(folder.path());
    const pid_t pid = hosts.Start();
    ASSERT_GT(pid, 0);

    // Running once its log says the service loaded (the handlers are in by then).
    ASSERT_TRUE(hosts.LogShows("Tavrix Vantle Service Loaded"));
    ASSERT_TRUE(hosts.Running(pid)) << "the host ended on its own";
    const fs::path log = hosts.LogPath();
    ASSERT_FALSE(log.empty());

    const auto sent = std::chrono::steady_clock::now();
    const int status = hosts.Terminate(pid, 20s);
    ASSERT_NE(status, -1) << "the host did not stop on SIGTERM";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    std::printf("host stopped %lld ms after SIGTERM\n", static_cast<long long>(took.count()));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::exists(log));
    EXPECT_NE(hosts.Log().find("Tavrix Vantle Service Loaded"), std::string::npos);
}

// An X session without a session bus (a bare X server, a login over ssh):
// the host starts no bus of its own, so no launcher is run. The bus library
// looks for its launcher on the search path too, where this one is found.
TEST(HostExecutable, WithoutASessionBusRunsNoBusLauncher) {
    if (!Hosts::HaveDisplay()) GTEST_SKIP() << "needs the tests' X server";
    const vantle::test::TempFolder folder("vantle-host-no-bus");
    const fs::path bin = folder.path() / "bin", ran = folder.path() / "launcher-ran";
    fs::create_directories(bin);
    std::ofstream(bin / "dbus-launch") << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
    fs::permissions(bin / "dbus-launch", fs::perms::owner_all);
    Hosts hosts(folder.path());
    const char* path = std::getenv("PATH");
    hosts.SetEnv("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    const pid_t pid = hosts.Start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(hosts.Serving(pid)) << hosts.Log();
    EXPECT_EQ(hosts.Terminate(pid, 20s), 0);
    EXPECT_FALSE(fs::exists(ran)) << "the host ran a bus launcher";
}

}  // namespace
