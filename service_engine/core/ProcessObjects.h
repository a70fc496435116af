#pragma once
// The library's process-wide objects. Each has a getter that creates it on
// first use under a lock of its own and hands out shared pointers. Objects of
// later subsystems are reached through interfaces declared in core; those
// subsystems register factories for them, and until one is registered the
// getter returns an empty pointer (every caller copes).
//
// The same unit holds the start-up work at load, the display poll thread,
// the transport pump thread, the orchestration registry and the global
// teardown.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service_engine/core/Results.h"

namespace vantle {

class EventDispatcher;
class IExtraProcessCommunication;
class IFileCache;
class IService;
class ISystemInformation;
class IWindow;
class InterRendererDependencies;
class Orchestration;
class Settings;
class ITray;
class UsageTracker;
class VerbAtlas;
struct WindowShareParams;

// ---- Getters ----------------------------------------------------------------

std::shared_ptr<EventDispatcher> get_event_dispatcher();
// Kinds 0 (legacy socket), 1 (REST), 2 (event WebSocket); any other kind, or
// a kind without a registered factory, gives an empty pointer.
std::shared_ptr<IExtraProcessCommunication> get_extra_process_communication(int kind);
std::shared_ptr<IFileCache> get_file_cache();
std::shared_ptr<InterRendererDependencies> get_inter_renderer_dependencies();
std::shared_ptr<Settings> get_settings();
// The first call that creates it also starts the display poll thread.
std::shared_ptr<ISystemInformation> get_system_information();
std::shared_ptr<ITray> get_tray();
// The tray when it exists; never creates it.
std::shared_ptr<ITray> current_tray();
// May be empty; the next call then tries again.
std::shared_ptr<UsageTracker> get_usage_tracker();
std::shared_ptr<VerbAtlas> get_verb_atlas();
// get_logger / release_logger: service_engine/core/Logger.h.

// Creates the service on the first call with these arguments and runs its
// Init: in host mode (in_process false) that is the whole host main loop.
// argv is kept as given. Once the service exists no lock is taken.
std::shared_ptr<IService> get_service(int argc = 0, wchar_t** argv = nullptr, bool in_process = false);
// The service when it exists; never creates it.
std::shared_ptr<IService> current_service();

// ---- Orchestration registry -------------------------------------------------

// Mode 0: get or create by name. Mode 1: the first orchestration in name
// order whose GUID string equals the key exactly. Other modes: empty.
std::shared_ptr<Orchestration> get_orchestration(const std::wstring& key, int mode);
// Every registered orchestration, in name order.
std::vector<std::shared_ptr<Orchestration>> list_orchestrations();
// Mode 0 by name, mode 1 by GUID; UnknownOrchestration when none is found.
Results remove_orchestration(const std::wstring& key, int mode);

// ---- Factories of later subsystems ------------------------------------------
// Each replaces the previous one; an empty function removes it.

void set_system_information_factory(std::function<std::shared_ptr<ISystemInformation>()> factory);
void set_extra_process_communication_factory(int kind,
                                             std::function<std::shared_ptr<IExtraProcessCommunication>()> factory);
void set_file_cache_factory(std::function<std::shared_ptr<IFileCache>()> factory);
// `stop`, when given, runs in the teardown before the dependencies are
// dropped (renderers may still hold them), e.g. to end the render thread.
void set_inter_renderer_dependencies_factory(
    std::function<std::shared_ptr<InterRendererDependencies>()> factory,
    std::function<void(InterRendererDependencies&)> stop = {});
void set_tray_factory(std::function<std::shared_ptr<ITray>()> factory);
void set_usage_tracker_factory(std::function<std::shared_ptr<UsageTracker>()> factory);
// Without one, get_orchestration makes plain Orchestration objects.
void set_orchestration_factory(std::function<std::shared_ptr<Orchestration>()> factory);
// Runs right after the verb registry is created, under its getter's lock
// (the encode verb's registration).
void set_verb_atlas_initializer(std::function<void()> initializer);
// Runs in the teardown once the display windows have let their renderers
// (and so their frame sources) go, e.g. to end network-video discovery.
void set_frame_sources_teardown(std::function<void()> stop);
// Runs in the teardown for each display window once it has let its renderer
// go, e.g. to destroy the platform window and its event thread.
void set_head_window_teardown(std::function<void(const std::shared_ptr<IWindow>&)> stop);
// Runs in the teardown after the display windows (parked ones too) have gone:
// lets every other window go, e.g. off-screen windows and their event threads.
void set_remaining_windows_teardown(std::function<void()> stop);

// ---- Windows of the displays ------------------------------------------------

struct VanishedDisplay {
    bool was_shown = false;
    std::shared_ptr<IWindow> window;
};

// Guards both maps. Window calls are never made while holding it: the
// windows belong to the owner thread, which may be waiting for it.
std::recursive_mutex& head_window_lock();
std::map<int, std::shared_ptr<IWindow>>& head_window_map();
std::map<int, VanishedDisplay>& vanished_display_map();

// The lowest display index that is holographic now; -1 when none is.
int first_holographic_display(ISystemInformation& info);

// The window of a display index from the head-window map, else from the
// vanished-display map (-1: the first of either); Failure when none. Never
// creates a window.
Results find_window_for_head(int index, std::shared_ptr<IWindow>& window);
// Makes the window for a display; may resolve index -1 to the display it
// chose. Empty when no window can be had.
using WindowFactory = std::function<std::shared_ptr<IWindow>(int& index, std::shared_ptr<WindowShareParams> share)>;
void set_window_factory(WindowFactory factory);
inline constexpr std::chrono::milliseconds kWindowCreationWait{10000};
// Runs `make` as a task on the service's owner thread (here when there is no
// service) and hands out its window; empty once the teardown has begun, and
// when the owner thread has not run the task within kWindowCreationWait.
std::shared_ptr<IWindow> make_window_on_owner_thread(std::function<std::shared_ptr<IWindow>()> make);
// As find_window_for_head, but creates the window (on the service's owner
// thread) when there is none. Empty at once, also for a window that exists,
// once the teardown has begun; and when the owner thread has not run the
// creation within kWindowCreationWait.
std::shared_ptr<IWindow> get_window_for_head(int index, std::shared_ptr<WindowShareParams> share = {});

// ---- Start-up and teardown ----------------------------------------------------

// Run once when the library is loaded: the display-mode plug-in loaded, the
// crash-report wrapper made when telemetry is enabled.
// The plug-in is "libqmode.so" beside the library (or in $VANTLE_QMODE_PATH).
void initialize_at_load();

// Stops the system in a fixed order; Aborted while another teardown runs.
// When it returns every transport has stopped its servers and the threads it
// stops have been joined.
Results teardown_globals();
// The library is being unloaded (or the process ends without the host's
// teardown): the teardown runs, and nothing it stopped starts again, the
// logger's writer included. Skipped in a host process.
void teardown_at_unload();
// True from the start of teardown_at_unload: the library's code is about to go.
bool library_unloading();
// From the start of a teardown to its end; in a host process (see
// mark_host_process) also for ever after it.
bool teardown_in_progress();
// How many teardowns have begun: work begun before one (a transfer) sees it
// even when that teardown has ended since.
std::uint64_t teardowns_begun();
// Host mode: the process ends after its teardown, so the teardown stays begun
// and late callers keep failing fast instead of waiting for a loop that is gone.
// False makes it an in-process library again (tests).
void mark_host_process(bool host = true);

// The two background threads' bodies. A poll pass refreshes the displays,
// hides the windows of displays that vanished, restores those that came back
// and runs the status poll.
void display_poll_loop();
void display_poll_pass(ISystemInformation& info);
void ipc_pump_loop(unsigned long long epoch);

// How many transport pump threads were started (diagnostics and tests).
unsigned transport_pump_starts();
// Whether a display poll thread is running.
bool display_poll_running();

}  // namespace vantle
