// The library's start-up work, run once while the library is loaded. It lives
// only here so that the test executables, which link the engine libraries
// directly, do not pay for it. The library is where the subsystems meet, so
// it also registers the factories of the process-wide objects they supply.
#include <chrono>
#include <string>

#include "platform/os/Os.h"

#include "service_engine/core/FileCache.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/UsageTracker.h"
#include "service_engine/displays/SystemInformation.h"
#include "service_engine/epc/HTTPLibExtraProcessCommunication.h"
#include "service_engine/epc/NNGExtraProcessCommunication.h"
#include "service_engine/epc/SimpleWebSocketLibExtraProcessCommunication.h"
#include "service_engine/framesources/FrameSourcesStartUp.h"
#include "service_engine/framesources/TestQuiltPlaylist.h"
#include "service_engine/orchestration/HostMode.h"
#include "service_engine/orchestration/OrchestrationVerbs.h"
#include "service_engine/orchestration/ProxiedOrchestration.h"
#include "service_engine/snorvel/InterRendererDependencies.h"
#include "service_engine/windows/HeadWindows.h"
#include "service_engine/windows/Window.h"
#include "service_engine/windows/WindowInput.h"

namespace {

// How long the teardown waits for the render thread's last frame, which may
// be compiling shaders on a software driver.
constexpr auto kRenderThreadEnd = std::chrono::seconds(10);

void register_factories() {
    vantle::register_system_information();
    vantle::register_legacy_transport();
    vantle::register_rest_transport();
    vantle::register_event_transport();
    vantle::register_file_cache();
    vantle::register_usage_tracker();
    vantle::register_orchestrations();
    vantle::register_head_windows();
    vantle::register_host_mode();
    vantle::register_test_quilt_playlist();
    vantle::set_display_window_maker([](int head, int x, int y, int width, int height,
                                        std::shared_ptr<vantle::WindowShareParams> share,
                                        std::shared_ptr<vantle::ICalibration> calibration) {
        return std::static_pointer_cast<vantle::IWindow>(std::make_shared<vantle::Window>(
            head, x, y, width, height, std::move(share), std::move(calibration)));
    });
    vantle::set_inter_renderer_dependencies_factory(
        [] {
            auto dependencies = vantle::make_inter_renderer_dependencies();
            // Never creates the service: the render loop only looks for it.
            dependencies->service_provider = [] { return vantle::current_service(); };
            return dependencies;
        },
        [](vantle::InterRendererDependencies& dependencies) {
            // A thread left running in the library's code must keep that
            // code mapped. Once the unload has begun it is too late to keep
            // the library loaded, so the unload waits for the thread instead.
            const bool unloading = vantle::library_unloading();
            if (dependencies.StopRenderThread(kRenderThreadEnd, unloading)) return;
            if (unloading) {
                vantle::log_wide(vantle::Warning,
                                 L"Teardown: the render thread did not end in time; the unload waited for it");
                return;
            }
            const auto kept = vantle::os::keep_module_loaded(reinterpret_cast<const void*>(&register_factories));
            vantle::log_utf8(vantle::Warning, "Teardown: the render thread did not end in time" +
                                                  (kept.empty() ? std::string()
                                                                : "; the library stays loaded: " + kept.string()));
        });
}

struct StartUp {
    StartUp() {
        register_factories();
        vantle::register_orchestration_verbs();
        vantle::initialize_frame_sources();
        vantle::initialize_at_load();
        vantle::register_window_class();
    }
    // The library unloads (or the process ends) without the host having
    // stopped it: its threads must not outlive its code.
    ~StartUp() { vantle::teardown_at_unload(); }
};

const StartUp start_up;

}  // namespace
