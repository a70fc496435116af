/*
 * Builds the listen addresses that the client servers use, each from a fixed template. with_port
 * substitutes the configured port for the default one, and logged writes the result to the log at
 * Info before returning it. The IPC path comes from the environment when it is absolute and from a
 * fixed path otherwise.
 */
#include "service_engine/core/Endpoints.h"

#include <cstdlib>

#include "service_engine/core/Logger.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/StringHelpers.h"

namespace vantle {

namespace {

// Every occurrence of the default port's decimal digits in text is replaced; when the setting
// equals the default, the text comes back unchanged.
std::string with_port(std::string text, int default_port, int port) {
    replace_all(text, std::to_string(default_port), std::to_string(port));
    return text;
}

std::string logged(const char* name, std::string endpoint) {
    log_utf8(Info, std::string("Using ") + name + ": " + endpoint);
    return endpoint;
}

}  // namespace

std::string get_endpoint_ws(const Settings& settings) {
    return logged("ENDPOINT_WS", with_port("ws://127.0.0.1:11222/driver", kDefaultLegacyWebsocketPort,
                                           settings.GetLegacyWebsocketPort()));
}

std::string legacy_ipc_path() {
    // The variable is used only when it is set and starts with '/'; an unset, empty or relative
    // value falls back to the fixed path.
    if (const char* own = std::getenv("VANTLE_IPC_PATH"); own && *own == '/') return own;
    return "/tmp/ostrel-driver.ipc";
}

std::string get_endpoint_ipc() { return logged("ENDPOINT_IPC", "ipc://" + legacy_ipc_path()); }

std::string get_endpoint_rest(const Settings& settings) {
    return logged("ENDPOINT_REST", with_port("http://127.0.0.1:33334", kDefaultRestPort, settings.GetRestPort()));
}

std::string get_endpoint_tcp(const Settings& settings) {
    return logged("ENDPOINT_TCP", with_port("tcp://localhost:8898", kDefaultLegacyTcpPort, settings.GetLegacyTcpPort()));
}

std::string get_endpoint_inproc() { return logged("ENDPOINT_INPROC", "inproc://driver"); }

std::string get_endpoint_ws_async_events(const Settings& settings) {
    return logged("ENDPOINT_WS_ASYNC_EVENTS",
                  with_port("^/event_source/?$:9724", kDefaultWebsocketPort, settings.GetWebsocketPort()));
}

}  // namespace vantle
