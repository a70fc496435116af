#pragma once
// Listen addresses of the client servers, with the ports from the settings.
// Each getter logs the address it hands out.
#include <string>

namespace vantle {

class Settings;

// With the default ports:
std::string get_endpoint_ws(const Settings& settings);    // "ws://127.0.0.1:11222/driver"
std::string get_endpoint_ipc();                           // "ipc:///tmp/ostrel-driver.ipc"
std::string get_endpoint_rest(const Settings& settings);  // "http://127.0.0.1:33334"
std::string get_endpoint_tcp(const Settings& settings);   // "tcp://localhost:8898"
std::string get_endpoint_inproc();                        // "inproc://driver"
// "^/event_source/?$:9724": path pattern, colon, port.
std::string get_endpoint_ws_async_events(const Settings& settings);

// The legacy socket's IPC path: "/tmp/ostrel-driver.ipc", the one clients
// know, unless VANTLE_IPC_PATH names an absolute path (hosts run side by
// side, as the tests' are, each take one of their own).
std::string legacy_ipc_path();

}  // namespace vantle
