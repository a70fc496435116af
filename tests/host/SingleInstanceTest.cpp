// A second host executable started beside a running one of the same settings
// folder says why in the log and on stderr and ends at once with exit code 1,
// leaving the first one running and its servers untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// The folder itself decides, not the text that names it: a second host on
// the same folder spelled otherwise ends as a second host does.
TEST(HostSingleInstance, TheFolderCountsHoweverItIsSpelled) {
    const vantle::test::TempFolder folder("vantle-host-spelling");
    Hosts hosts(folder.path());
    const pid_t first = hosts.Start();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(hosts.Serving(first)) << hosts.Log();
    std::filesystem::create_directory_symlink(folder.path() / "config", folder.path() / "link");

    const struct {
        const char* name;
        std::string xdg_config_home;
    } cases[] = {
        {"a trailing slash", (folder.path() / "config").string() + "/"},
        {"a symlink to the folder", (folder.path() / "link").string()},
        {"a dot in the path", (folder.path() / "." / "config").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hosts.SetEnv("XDG_CONFIG_HOME", c.xdg_config_home);
        const pid_t second = hosts.Start();
        ASSERT_GT(second, 0);
        EXPECT_EQ(hosts.WaitForExit(second, 20s), 1) << "a second host runs on the folder";
        EXPECT_TRUE(hosts.Running(first));
    }
    EXPECT_EQ(hosts.LogCount("Unable to start Tavrix Vantle: Another instance is already running."), 3u);
    EXPECT_EQ(hosts.LogCount("Using ENDPOINT_WS: "), 1u);
    LegacyClient client(hosts.IpcUrl());
    EXPECT_EQ(legacy_error(client.Ask(legacy_request(kLegacyInfo))), 0);
    EXPECT_EQ(hosts.Terminate(first, 20s), 0);
}

// Hosts started at the same instant on one folder: exactly one serves, the
// others end as second hosts do, round after round.
TEST(HostSingleInstance, HostsStartedAtOnceLeaveExactlyOne) {
    constexpr int kRounds = 3;
    constexpr std::size_t kHosts = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const vantle::test::TempFolder folder("vantle-host-at-once");
        Hosts hosts(folder.path());
        std::vector<pid_t> running;
        for (std::size_t i = 0; i < kHosts; ++i) running.push_back(hosts.Start());
        for (pid_t pid : running) ASSERT_GT(pid, 0);
        // Until all but one have ended (or the bound has passed).
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (running.size() > 1 && std::chrono::steady_clock::now() < limit) {
            std::erase_if(running, [&](pid_t pid) {
                const int status = hosts.WaitForExit(pid, 0s);
                if (status >= 0) {
                    EXPECT_EQ(status, 1);
                }
                return status >= 0;
            });
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(running.size(), 1u) << hosts.Log();
        EXPECT_TRUE(hosts.Serving(running.front())) << hosts.Log();
        EXPECT_EQ(hosts.LogCount("Another instance is already running."), kHosts - 1);
        EXPECT_EQ(hosts.LogCount("Using ENDPOINT_WS: "), 1u);
        EXPECT_EQ(hosts.Terminate(running.front(), 20s), 0);
    }
}

// A restarting host waits for the old one and serves once it has ended.
TEST(HostSingleInstance, ARestartingHostTakesOverWhenTheOldOneEnds) {
    const vantle::test::TempFolder folder("vantle-host-restart");
    Hosts hosts(folder.path());
    const pid_t old_host = hosts.Start();
    ASSERT_GT(old_host, 0);
    ASSERT_TRUE(hosts.Serving(old_host)) << hosts.Log();
    const pid_t new_host = hosts.Start({"/restart"});
    ASSERT_GT(new_host, 0);
    EXPECT_EQ(hosts.Terminate(old_host, 20s), 0);
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (hosts.LogCount("NNGServer: Listening for messages on ipc://") < 2 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(hosts.Running(new_host)) << hosts.Log();
    EXPECT_EQ(hosts.LogCount("Another instance is already running."), 0u);
    LegacyClient client(hosts.IpcUrl());
    EXPECT_EQ(legacy_error(client.Ask(legacy_request(kLegacyInfo))), 0);
    EXPECT_EQ(hosts.Terminate(new_host, 20s), 0);
}

}  // namespace
