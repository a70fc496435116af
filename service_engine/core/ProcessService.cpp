// The service and verb registry getters, and what the service's hooks do in
// this library: the teardown on a failure, the end of the owner loop and the
// host mode with its servers and main loop.
#include <SDL.h>

#include <atomic>

#include "platform/os/Os.h"
#include "service_engine/core/Endpoints.h"
#include "service_engine/core/IExtraProcessCommunication.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/Settings.h"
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

void start_server(int kind, const std::string& endpoint) {
    std::shared_ptr<IEPCServer> server;
    if (auto transport = get_extra_process_communication(kind)) transport->StartServer(endpoint, server);
}

// A server that fails to start leaves the others running.
void run_host_mode(IService& service) {
    mark_host_process();
    // A host refused at its start has queued its stop already: it ends here,
    // before it binds anything the running host holds or plays anything.
    service.RunPendingTasks();
    if (!service.QuitRequested()) {
        auto settings = get_settings();
        start_server(0, get_endpoint_ws(*settings));
        start_server(0, get_endpoint_ipc());
        start_server(1, get_endpoint_rest(*settings));
        start_server(2, get_endpoint_ws_async_events(*settings));
        if (auto tray = get_tray()) tray->Run();
        else log_wide(Error, L"No main loop is available: host mode ends at once");
    }
    // Nothing pumps from here on.
    service.StopPumping();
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
            install_service_hooks();
            get_system_information();
            SDL_InitSubSystem(SDL_INIT_JOYSTICK);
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
