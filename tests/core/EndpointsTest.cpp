/*
 * Checks the endpoint strings built from Settings and the environment. It covers the default ports
 * after a first Load, ports taken from the settings file, the "Using ENDPOINT_…" log lines, and
 * how VANTLE_IPC_PATH replaces the fixed IPC path. The SettingsHome fixture, renamed Endpoints
 * here, supplies settings_file, write and log_text. ScopedIpcPath sets the variable for a test and
 * puts back what the run had.
 */
#include "service_engine/core/Endpoints.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "service_engine/core/Settings.h"
#include "tests/core/SettingsTestHome.h"

using namespace vantle;

using Endpoints = SettingsHome;

namespace {

// The variable as the test needs it, and as the run had it afterwards.
class ScopedIpcPath {
public:
    explicit ScopedIpcPath(const char* value) {
        // Saves the old value before Set overwrites it. A null value passed in means "unset".
        if (const char* old = std::getenv("VANTLE_IPC_PATH")) old_ = old;
        Set(value);
    }
    ~ScopedIpcPath() { Set(old_ ? old_->c_str() : nullptr); }
    void Set(const char* value) {
        if (value) ::setenv("VANTLE_IPC_PATH", value, 1);
        else ::unsetenv("VANTLE_IPC_PATH");
    }

private:
    // nullopt when the variable was unset, so the destructor unsets it rather than setting it to
    // an empty string.
    std::optional<std::string> old_;
};

}  // namespace

TEST_F(Endpoints, DefaultPortsAfterFirstStart) {
    // Unsets VANTLE_IPC_PATH so the fixed IPC path is expected whatever the runner's environment
    // holds.
    const ScopedIpcPath unset(nullptr);
    Settings s;
    s.Load();
    EXPECT_EQ(get_endpoint_ws(s), "ws://127.0.0.1:11222/driver");
    EXPECT_EQ(get_endpoint_ipc(), "ipc:///tmp/ostrel-driver.ipc");
    EXPECT_EQ(get_endpoint_rest(s), "http://127.0.0.1:33334");
    EXPECT_EQ(get_endpoint_tcp(s), "tcp://localhost:8898");
    EXPECT_EQ(get_endpoint_inproc(), "inproc://driver");
    EXPECT_EQ(get_endpoint_ws_async_events(s), "^/event_source/?$:9724");
    const std::string log = log_text();
    // The log must contain these four Info lines, each with a trailing newline.
    for (const char* line : {"[Info] Using ENDPOINT_WS: ws://127.0.0.1:11222/driver\n",
                             "[Info] Using ENDPOINT_IPC: ipc:///tmp/ostrel-driver.ipc\n",
                             "[Info] Using ENDPOINT_REST: http://127.0.0.1:33334\n",
                             "[Info] Using ENDPOINT_WS_ASYNC_EVENTS: ^/event_source/?$:9724\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(Endpoints, PortsFromTheSettingsFile) {
    // The mapping shown by the expectations: legacy_websocket_port feeds the ws URL,
    // websocket_port feeds the async-events pattern, and legacy_tcp_port feeds tcp. The edge
    // values 1 and 65535 appear unchanged.
    write(settings_file(), R"({"autostart_playlists": [], "legacy_tcp_port": 1, "legacy_websocket_port": 12000,
                               "rest_port": 40001, "websocket_port": 65535})");
    Settings s;
    ASSERT_EQ(s.Load(), Results::Completion);
    EXPECT_EQ(get_endpoint_ws(s), "ws://127.0.0.1:12000/driver");
    EXPECT_EQ(get_endpoint_rest(s), "http://127.0.0.1:40001");
    EXPECT_EQ(get_endpoint_tcp(s), "tcp://localhost:1");
    EXPECT_EQ(get_endpoint_ws_async_events(s), "^/event_source/?$:65535");
    EXPECT_NE(log_text().find("[Info] Using ENDPOINT_REST: http://127.0.0.1:40001\n"), std::string::npos);
}

// Hosts run side by side (as the tests' are) take an IPC path of their own;
// a relative one would depend on the folder the host started in.
TEST(EndpointIpc, AnAbsolutePathFromTheEnvironmentReplacesTheFixedOne) {
    // Only an absolute path is used. An empty or relative value falls back to the fixed path.
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {{"/run/user/1/own.ipc", "ipc:///run/user/1/own.ipc"},
                 {"", "ipc:///tmp/ostrel-driver.ipc"},
                 {"relative.ipc", "ipc:///tmp/ostrel-driver.ipc"}};
    ScopedIpcPath ipc_path(nullptr);
    for (const auto& c : cases) {
        ipc_path.Set(c.value);
        EXPECT_EQ(get_endpoint_ipc(), c.expected) << c.value;
    }
    // Unsetting the variable brings the fixed path back.
    ipc_path.Set(nullptr);
    EXPECT_EQ(get_endpoint_ipc(), "ipc:///tmp/ostrel-driver.ipc");
}
