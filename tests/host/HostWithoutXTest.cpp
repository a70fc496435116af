// A host on a machine without an X server (a server, a container) on the
// shipped simulated displays: its terminal says where it listens and logs,
// and it draws into its displays' headless windows as if they were shown, so
// what it plays reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/HostClients.h"
#include "tests/host/HostProcess.h"
#include "tests/host/LensReadback.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantle::test_support;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(HostWithoutX, SaysWhereItListensAndDrawsTheQuiltItPlays) {
    const vantle::test::TempFolder folder("vantle-host-nox");
    Hosts hosts(folder.path());
    hosts.SetEnv("DISPLAY", "");
    hosts.SetEnv("VANTLE_SIMULATED_DISPLAYS",
                 (fs::path(VANTLE_SOURCE_DIR) / "assets" / "simulated-displays.json").string());
    const pid_t pid = hosts.Start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(hosts.Serving(pid)) << hosts.Log();

    const HostPorts& ports = hosts.Ports();
    const std::vector<std::string> said = {
        "Vantle legacy ws: ws://127.0.0.1:" + std::to_string(ports.legacy_websocket) + "/driver",
        "Vantle legacy ipc: " + hosts.IpcUrl(),
        "Vantle REST: http://127.0.0.1:" + std::to_string(ports.rest),
        "Vantle events: ws://127.0.0.1:" + std::to_string(ports.events) + "/event_source",
        "Vantle log: " + hosts.LogPath().string(),
    };
    ASSERT_TRUE(eventually([&] { return lines_of(hosts.Output(pid)).size() >= said.size(); }))
        << hosts.Output(pid);
    EXPECT_EQ(lines_of(hosts.Output(pid)), said);
    EXPECT_EQ(hosts.Errors(pid), "");

    const int port = ports.rest;
    play_default_quilt(port);
    // The simulated lenticular display is the second one.
    expect_lens_encoded_default_quilt(port, 1);
    EXPECT_EQ(hosts.Terminate(pid, 20s), 0);
}

}  // namespace
