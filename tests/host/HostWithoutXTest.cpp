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

// The hosts run on the shipped simulated displays, without an X server.
void without_x(Hosts& hosts) {
    hosts.SetEnv("DISPLAY", "");
    hosts.SetEnv("VANTLE_SIMULATED_DISPLAYS",
                 (fs::path(VANTLE_SOURCE_DIR) / "assets" / "simulated-displays.json").string());
}

TEST(HostWithoutX, SaysWhereItListensAndDrawsTheQuiltItPlays) {
    const vantle::test::TempFolder folder("vantle-host-nox");
    Hosts hosts(folder.path());
    without_x(hosts);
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

// Ports held by another program (a second host under another settings
// folder, say): the host prints no address it does not serve, and says on
// stderr which port it could not take and which setting chooses it.
TEST(HostWithoutX, NamesThePortsItCouldNotTakeAndTheSettingsThatChooseThem) {
    const vantle::test::TempFolder folder("vantle-host-held");
    Hosts hosts(folder.path());
    without_x(hosts);
    const HostPorts& ports = hosts.Ports();
    const struct {
        int port;
        const char* key;
        const char* line;
    } held[] = {
        {ports.rest, "rest_port", "Vantle REST:"},
        {ports.legacy_websocket, "legacy_websocket_port", "Vantle legacy ws:"},
        {ports.events, "websocket_port", "Vantle events:"},
    };
    std::vector<int> holders;
    for (const auto& h : held) {
        holders.push_back(vantle::loopback_socket(h.port, false));
        ASSERT_GE(holders.back(), 0);
        ASSERT_EQ(::listen(holders.back(), 1), 0);
    }
    const pid_t pid = hosts.Start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return hosts.Output(pid).find("Vantle log: ") != std::string::npos; }))
        << hosts.Output(pid) << hosts.Errors(pid);
    const std::string said = hosts.Output(pid);
    const std::string errors = hosts.Errors(pid);
    EXPECT_NE(said.find("Vantle legacy ipc: " + hosts.IpcUrl() + "\n"), std::string::npos) << said;
    const std::string settings = (hosts.AppData() / "settings.json").string();
    for (const auto& h : held) {
        EXPECT_EQ(said.find(h.line), std::string::npos) << said;
        EXPECT_NE(errors.find("its port " + std::to_string(h.port) + " is set by \"" + h.key + "\" in " + settings),
                  std::string::npos)
            << errors;
    }
    EXPECT_NE(errors.find("(Address already in use)"), std::string::npos) << errors;
    EXPECT_EQ(hosts.Terminate(pid, 20s), 0);
    for (const int fd : holders) ::close(fd);
}

}  // namespace
