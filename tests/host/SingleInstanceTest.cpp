// A second host executable started beside a running one of the same settings
// folder says why in the log and on stderr and ends at once with exit code 1,
// leaving the first one running and its servers untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/host/HostClients.h"
#include "tests/host/HostProcess.h"
#include "tests/support/LegacyClient.h"
#include "tests/support/TempFolder.h"

using namespace std::chrono_literals;
using namespace vantle::test_support;

namespace {

TEST(HostSingleInstance, ASecondHostSaysWhyAndFailsWhileTheFirstRunsOn) {
    // A host of another settings folder (another user's, another test's) is
    // no instance of these and does not keep them from starting.
    const vantle::test::TempFolder elsewhere("vantle-host-elsewhere");
    Hosts others(elsewhere.path());
    const pid_t other = others.Start();
    ASSERT_GT(other, 0);
    ASSERT_TRUE(others.Serving(other)) << others.Log();

    const vantle::test::TempFolder folder("vantle-host-twice");
    Hosts hosts(folder.path());
    const pid_t first = hosts.Start();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(hosts.Serving(first));

    const auto started = std::chrono::steady_clock::now();
    const pid_t second = hosts.Start();
    ASSERT_GT(second, 0);
    EXPECT_EQ(hosts.WaitForExit(second, 20s), 1);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("the second host ended %lld ms after its start\n", static_cast<long long>(took.count()));
    EXPECT_NE(hosts.Log().find("Unable to start Tavrix Vantle: Another instance is already running."),
              std::string::npos);
    EXPECT_EQ(hosts.Errors(second), "Vantle: Unable to start Tavrix Vantle: Another instance is already running.\n");
    EXPECT_EQ(hosts.Output(second), "");
    // Both share the log: the second one started no server and no main loop.
    EXPECT_EQ(hosts.LogCount("Using ENDPOINT_WS: "), 1u);
    EXPECT_EQ(hosts.LogCount("Tavrix Vantle Tray Loaded"), 1u);

    EXPECT_TRUE(hosts.Running(first)) << "the first host ended too";
    LegacyClient client(hosts.IpcUrl());
    EXPECT_EQ(legacy_error(client.Ask(legacy_request(kLegacyInfo))), 0);
    EXPECT_EQ(hosts.Terminate(first, 20s), 0);
    EXPECT_TRUE(others.Running(other)) << "the other folder's host ended";
    EXPECT_EQ(others.Terminate(other, 20s), 0);
}

}  // namespace
