// The service and verb registry getters, and what the service's hooks do in
// this library: the teardown on a failure, the end of the owner loop and the
// host mode with its servers and main loop.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/os/Os.h"
#include "service_engine/core/Endpoints.h"
#include "service_engine/core/HostStart.h"
#include "service_engine/core/IExtraProcessCommunication.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/Tray.h"
#include "service_engine/core/VerbAtlas.h"

namespace vantle {

namespace {

struct ServiceSlot {
    std::recursive_mutex mutex;
    // Read without the lock once published.
    std::atomic<std::shared_ptr<IService>> service;
};
ServiceSlot& service_slot() {
    static auto* slot = new ServiceSlot;
    return *slot;
}

struct VerbAtlasSlot {
    std::recursive_mutex mutex;
    std::shared_ptr<VerbAtlas> atlas;
    std::mutex initializer_mutex;
    std::function<void()> initializer;
};
VerbAtlasSlot& verb_atlas_slot() {
    static auto* slot = new VerbAtlasSlot;
    return *slot;
}

// The terminal that started the host is where its user looks first: each
// address it listens on, and the log, one line each.
void say(std::FILE* to, const std::string& line) {
    std::fputs((line + "\n").c_str(), to);
    std::fflush(to);
}

// An endpoint's line is printed once it listens; one that does not says why
// and what sets its address.
void start_server(int kind, const std::string& endpoint, const std::string& what, const std::string& address,
                  const std::string& set_by) {
    std::shared_ptr<IEPCServer> server;
    auto transport = get_extra_process_communication(kind);
    take_start_failure();
    if (transport && transport->StartServer(endpoint, server) == 0) {
        say(stdout, "Vantle " + what + ": " + address);
        return;
    }
    const std::string why = take_start_failure();
    say(stderr, "Vantle: the " + what + " server does not listen on " + address + " (" +
                    (why.empty() ? "the log says why" : why) + "); " + set_by);
}

std::string port_set_by(int port, const std::string& key) {
    return "its port " + std::to_string(port) + " is set by \"" + key + "\" in " +
           wide_to_utf8(Settings::GetSettingsPath());
}

std::string process_log_path() {
    auto* logger = dynamic_cast<Logger*>(get_logger().get());
    return logger ? logger->FilePath() : std::string();
}

// A server that fails to start leaves the others running.
void run_host_mode(IService& service) {
    mark_host_process();
    // A host refused at its start has queued its stop already: it ends here,
    // before it binds anything the running host holds or plays anything.
    service.RunPendingTasks();
    if (const std::string why = host_refusal(); !why.empty()) say(stderr, "Vantle: " + why);
    if (!service.QuitRequested()) {
        auto settings = get_settings();
        // In this order: each getter logs its address.
        const std::string ws = get_endpoint_ws(*settings);
        start_server(0, ws, "legacy ws", ws, port_set_by(settings->GetLegacyWebsocketPort(), "legacy_websocket_port"));
        start_server(0, get_endpoint_ipc(), "legacy ipc", "ipc://" + legacy_ipc_path(),
                     "its path is set by VANTLE_IPC_PATH in the environment");
        const std::string rest = get_endpoint_rest(*settings);
        start_server(1, rest, "REST", rest, port_set_by(settings->GetRestPort(), "rest_port"));
        start_server(2, get_endpoint_ws_async_events(*settings), "events",
                     "ws://127.0.0.1:" + std::to_string(settings->GetWebsocketPort()) + "/event_source",
                     port_set_by(settings->GetWebsocketPort(), "websocket_port"));
        const std::string log = process_log_path();
        say(log.empty() ? stderr : stdout, "Vantle log: " + (log.empty() ? "none, the log file cannot be opened" : log));
        if (auto tray = get_tray()) tray->Run();
        else log_wide(Error, L"No main loop is available: host mode ends at once");
    }
    // Nothing pumps from here on.
    service.StopPumping();
}

// SDL's bus library looks for the session bus when a subsystem starts; with
// none named it forks this process to launch a bus of its own, which stays
// behind, and a child forked while another thread holds an allocator lock
// never reaches its exec. A host owns its environment: for that moment it
// names an address that fails at once, and SDL does without the bus from
// then on. Done before the service starts its threads, the fewer to race
// the change of the environment.
void start_joystick(bool in_process) {
    const bool no_bus = !in_process && !os::session_bus_named();
    if (no_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    SDL_InitSubSystem(SDL_INIT_JOYSTICK);
    if (no_bus) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void install_service_hooks() {
    set_service_failure_handler([] { teardown_globals(); });
    set_owner_loop_quit_handler([] {
        // The teardown has usually stopped and dropped the tray already.
        if (auto tray = current_tray()) tray->Stop();
    });
    set_host_mode_runner([](IService& service) { run_host_mode(service); });
}

}  // namespace

std::shared_ptr<IService> get_service(int argc, wchar_t** argv, bool in_process) {
    auto& slot = service_slot();
    if (!slot.service.load()) {
        std::lock_guard lock(slot.mutex);
        if (!slot.service.load()) {
            start_joystick(in_process);
            install_service_hooks();
            get_system_information();
            auto service = std::make_shared<Service>(argc, argv, in_process);
            slot.service.store(service);
            // In host mode this is the whole main loop, run under the lock;
            // every other caller finds the service published.
            service->Init(in_process);
        }
    }
    os::yield_thread();
    return slot.service.load();
}

std::shared_ptr<IService> current_service() { return service_slot().service.load(); }

std::shared_ptr<VerbAtlas> get_verb_atlas() {
    auto& slot = verb_atlas_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.atlas) {
        slot.atlas = std::make_shared<VerbAtlas>();
        std::function<void()> initializer;
        {
            std::lock_guard hold(slot.initializer_mutex);
            initializer = slot.initializer;
        }
        // Re-enters this getter on the same thread, under the same lock.
        if (initializer) initializer();
    }
    return slot.atlas;
}

void set_verb_atlas_initializer(std::function<void()> initializer) {
    auto& slot = verb_atlas_slot();
    std::lock_guard hold(slot.initializer_mutex);
    slot.initializer = std::move(initializer);
}

}  // namespace vantle
