#include "service_engine/core/ProcessObjects.h"

#include "service_engine/core/GuardedFunction.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/os/Os.h"
#include "service_engine/core/EventDispatcher.h"
#include "service_engine/core/IExtraProcessCommunication.h"
#include "service_engine/core/IFileCache.h"
#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/IWindow.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/QorvanMode.h"
#include "service_engine/core/SentryWrapper.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/Tray.h"
#include "service_engine/core/UsageTracker.h"

namespace vantle {

// Every piece of state below is made on first use and never destroyed: the
// detached background threads may still touch it while the process exits,
// and nothing depends on the order of static initialisation across files.
namespace {

template <class T, class Mutex = std::recursive_mutex>
struct Slot {
    Mutex mutex;
    std::shared_ptr<T> object;

    std::shared_ptr<T> Peek() {
        std::lock_guard lock(mutex);
        return object;
    }
    // The object leaves under the lock and is destroyed outside it.
    void Drop() {
        std::shared_ptr<T> old;
        {
            std::lock_guard lock(mutex);
            old.swap(object);
        }
    }
};

template <class F>
using Factory = GuardedFunction<F>;

template <class T>
using MakeFn = std::function<std::shared_ptr<T>()>;

// Creates the object under the slot's lock when it is missing.
template <class T, class Mutex, class Make>
std::shared_ptr<T> get_or_create(Slot<T, Mutex>& slot, Make&& make) {
    std::lock_guard lock(slot.mutex);
    if (!slot.object) slot.object = make();
    return slot.object;
}

template <class T>
std::shared_ptr<T> make_with(Factory<MakeFn<T>>& factory) {
    auto f = factory.Get();
    return f ? f() : nullptr;
}

#define VANTLE_LEAKY(type, name) \
    type& name() {               \
        static auto* p = new type; \
        return *p;               \
    }

VANTLE_LEAKY(Slot<EventDispatcher>, event_dispatcher_slot)
VANTLE_LEAKY(Slot<IFileCache>, file_cache_slot)
VANTLE_LEAKY(Factory<MakeFn<IFileCache>>, file_cache_factory)
VANTLE_LEAKY(Slot<InterRendererDependencies>, renderer_dependencies_slot)
VANTLE_LEAKY(Factory<MakeFn<InterRendererDependencies>>, renderer_dependencies_factory)
using StopFn = std::function<void(InterRendererDependencies&)>;
VANTLE_LEAKY(Factory<StopFn>, renderer_dependencies_stop)
VANTLE_LEAKY(Factory<std::function<void()>>, frame_sources_teardown)
using WindowStopFn = std::function<void(const std::shared_ptr<IWindow>&)>;
VANTLE_LEAKY(Factory<WindowStopFn>, head_window_teardown)
VANTLE_LEAKY(Factory<std::function<void()>>, remaining_windows_teardown)
VANTLE_LEAKY(Slot<Settings>, settings_slot)
VANTLE_LEAKY(Slot<ISystemInformation>, system_information_slot)
VANTLE_LEAKY(Factory<MakeFn<ISystemInformation>>, system_information_factory)
VANTLE_LEAKY(Slot<ITray>, tray_slot)
VANTLE_LEAKY(Factory<MakeFn<ITray>>, tray_factory)
using UsageTrackerSlot = Slot<UsageTracker, std::mutex>;
VANTLE_LEAKY(UsageTrackerSlot, usage_tracker_slot)
VANTLE_LEAKY(Factory<MakeFn<UsageTracker>>, usage_tracker_factory)
using LoggerSlot = Slot<ILogger, std::mutex>;
VANTLE_LEAKY(LoggerSlot, logger_slot)
VANTLE_LEAKY(Factory<MakeFn<Orchestration>>, orchestration_factory)
VANTLE_LEAKY(Factory<WindowFactory>, window_factory)

struct Transports {
    std::recursive_mutex mutex;  // also held by every walk of the map
    std::map<int, std::shared_ptr<IExtraProcessCommunication>> map;
    Factory<MakeFn<IExtraProcessCommunication>> factories[3];
};
VANTLE_LEAKY(Transports, transports)

struct Registry {
    std::recursive_mutex mutex;
    std::map<std::wstring, std::shared_ptr<Orchestration>> map;
};
VANTLE_LEAKY(Registry, registry)

struct HeadWindows {
    std::recursive_mutex mutex;
    std::map<int, std::shared_ptr<IWindow>> heads;
    std::map<int, VanishedDisplay> vanished;
};
VANTLE_LEAKY(HeadWindows, head_windows)

// Teardown flag and the two background threads' bookkeeping.
struct Threads {
    std::atomic<bool> teardown{false};  // begun
    std::atomic<bool> running{false};   // one teardown at a time
    // A host process ends after its teardown, which then stays begun.
    std::atomic<bool> teardown_final{false};
    std::atomic<std::uint64_t> teardowns_begun{0};
    std::mutex mutex;
    std::condition_variable changed;  // poll thread exits, teardown starts
    int polls_running = 0;
    // Bumped by every teardown: a pump from before it stops even when it
    // never saw the teardown flag set.
    std::atomic<unsigned long long> pump_epoch{0};
    std::atomic<unsigned> pump_starts{0};
    // Joined by the teardown: a library unloaded after it must find none of
    // its threads still running its code.
    std::vector<std::thread> polls;
    std::vector<std::thread> pumps;
    // Set by the teardown at unload: nothing is started again after it.
    std::atomic<bool> unloading{false};
    // Set on the way out, before the statics a poll pass reads are destroyed.
    std::atomic<bool> polls_stopped{false};
};
VANTLE_LEAKY(Threads, threads)

#undef VANTLE_LEAKY

thread_local bool t_on_poll_thread = false;

void stop_display_polls();

void start_display_poll_thread() {
    auto& t = threads();
    static std::once_flag stop_registered;
    std::call_once(stop_registered, [] { std::atexit(stop_display_polls); });
    {
        std::lock_guard lock(t.mutex);
        ++t.polls_running;
    }
    try {
        std::thread poll(display_poll_loop);
        std::lock_guard lock(t.mutex);
        t.polls.push_back(std::move(poll));
    } catch (...) {
        {
            std::lock_guard lock(t.mutex);
            --t.polls_running;
        }
        t.changed.notify_all();
        throw;
    }
}

void start_transport_pump() {
    auto& t = threads();
    std::thread pump(ipc_pump_loop, t.pump_epoch.load());
    {
        std::lock_guard lock(t.mutex);
        t.pumps.push_back(std::move(pump));
    }
    t.pump_starts.fetch_add(1);
}

// Joins the threads taken out of `list`; one of them may be the caller's own,
// which carries on and is let go.
void join_threads(std::vector<std::thread>& list) {
    auto& t = threads();
    std::vector<std::thread> taken;
    {
        std::lock_guard lock(t.mutex);
        taken.swap(list);
    }
    for (auto& thread : taken) {
        if (!thread.joinable()) continue;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

// An unload (or the process's exit) destroys the statics a poll pass reads
// (made by the first pass, before the thread starts) before the library's
// own teardown runs: registered after them, this runs before they go.
void stop_display_polls() {
    auto& t = threads();
    {
        std::lock_guard lock(t.mutex);
        t.polls_stopped.store(true);
    }
    t.changed.notify_all();
    join_threads(t.polls);
}

// A step of the teardown; its failure does not keep the later steps from
// running.
template <class F>
void teardown_step(F&& step) {
    try {
        step();
    } catch (...) {
    }
}

}  // namespace

// ---- Getters ----------------------------------------------------------------

std::shared_ptr<EventDispatcher> get_event_dispatcher() {
    return get_or_create(event_dispatcher_slot(), [] { return std::make_shared<EventDispatcher>(); });
}

std::shared_ptr<IExtraProcessCommunication> get_extra_process_communication(int kind) {
    if (kind < 0 || kind > 2) return {};
    auto& t = transports();
    std::shared_ptr<IExtraProcessCommunication> result;
    {
        std::lock_guard lock(t.mutex);
        auto it = t.map.find(kind);
        if (it != t.map.end()) {
            result = it->second;
        } else {
            bool was_empty = t.map.empty();
            result = make_with(t.factories[kind]);
            if (result) {
                t.map.emplace(kind, result);
                if (was_empty) start_transport_pump();
            }
        }
    }
    os::yield_thread();
    return result;
}

std::shared_ptr<IFileCache> get_file_cache() {
    return get_or_create(file_cache_slot(), [] {
        auto cache = make_with(file_cache_factory());
        if (cache && cache->Initialize() != Results::Completion)
            log_wide(Error, L"File cache did not construct properly");
        return cache;
    });
}

std::shared_ptr<InterRendererDependencies> get_inter_renderer_dependencies() {
    auto result =
        get_or_create(renderer_dependencies_slot(), [] { return make_with(renderer_dependencies_factory()); });
    os::yield_thread();
    return result;
}

std::shared_ptr<Settings> get_settings() {
    auto& slot = settings_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.object) {
        // Stored before loading: whatever the load reaches sees this object.
        slot.object = std::make_shared<Settings>();
        load_settings(*slot.object);
    }
    return slot.object;
}

std::shared_ptr<ISystemInformation> get_system_information() {
    auto& slot = system_information_slot();
    std::shared_ptr<ISystemInformation> result;
    {
        std::lock_guard lock(slot.mutex);
        if (!slot.object) {
            slot.object = make_with(system_information_factory());
            if (slot.object) start_display_poll_thread();
        }
        result = slot.object;
    }
    os::yield_thread();
    return result;
}

std::shared_ptr<ITray> get_tray() {
    auto result = get_or_create(tray_slot(), [] { return make_with(tray_factory()); });
    os::yield_thread();
    return result;
}

std::shared_ptr<ITray> current_tray() { return tray_slot().Peek(); }

std::shared_ptr<UsageTracker> get_usage_tracker() {
    return get_or_create(usage_tracker_slot(), [] { return make_with(usage_tracker_factory()); });
}

namespace {

// The process logger is never destroyed, but its writer must not run on
// through the exit: the leak checker stops every thread at the exit to scan
// them, and one still working then can bring it down. Later lines are then
// written by whoever logs them.
void end_logger_writer_at_exit() {
    if (auto logger = std::dynamic_pointer_cast<BaseLogger>(logger_slot().Peek())) logger->StopWriter();
}

}  // namespace

std::shared_ptr<ILogger> get_logger() {
    // Its writer thread would outlive the library being unloaded.
    if (threads().unloading.load()) return logger_slot().Peek();
    return get_or_create(logger_slot(), []() -> std::shared_ptr<ILogger> {
        auto logger = make_logger(Info, LogToFile, log_file_path());
        static std::once_flag at_exit;
        if (logger) std::call_once(at_exit, [] { std::atexit(end_logger_writer_at_exit); });
        return logger;
    });
}

void release_logger() { logger_slot().Drop(); }

// ---- Factories --------------------------------------------------------------

void set_system_information_factory(std::function<std::shared_ptr<ISystemInformation>()> factory) {
    system_information_factory().Set(std::move(factory));
}

void set_extra_process_communication_factory(int kind,
                                             std::function<std::shared_ptr<IExtraProcessCommunication>()> factory) {
    if (kind < 0 || kind > 2) return;
    transports().factories[kind].Set(std::move(factory));
}

void set_file_cache_factory(std::function<std::shared_ptr<IFileCache>()> factory) {
    file_cache_factory().Set(std::move(factory));
}

void set_inter_renderer_dependencies_factory(std::function<std::shared_ptr<InterRendererDependencies>()> factory,
                                             std::function<void(InterRendererDependencies&)> stop) {
    renderer_dependencies_factory().Set(std::move(factory));
    renderer_dependencies_stop().Set(std::move(stop));
}

void set_frame_sources_teardown(std::function<void()> stop) { frame_sources_teardown().Set(std::move(stop)); }

void set_head_window_teardown(std::function<void(const std::shared_ptr<IWindow>&)> stop) {
    head_window_teardown().Set(std::move(stop));
}

void set_remaining_windows_teardown(std::function<void()> stop) { remaining_windows_teardown().Set(std::move(stop)); }

void set_tray_factory(std::function<std::shared_ptr<ITray>()> factory) { tray_factory().Set(std::move(factory)); }

void set_usage_tracker_factory(std::function<std::shared_ptr<UsageTracker>()> factory) {
    usage_tracker_factory().Set(std::move(factory));
}

void set_orchestration_factory(std::function<std::shared_ptr<Orchestration>()> factory) {
    orchestration_factory().Set(std::move(factory));
}

// ---- Orchestration registry -------------------------------------------------

std::shared_ptr<Orchestration> get_orchestration(const std::wstring& key, int mode) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (mode == 0) {
        auto it = r.map.find(key);
        if (it != r.map.end()) return it->second;
        auto made = make_with(orchestration_factory());
        if (!made) made = std::make_shared<Orchestration>();
        r.map.emplace(key, made);
        return made;
    }
    if (mode == 1) {
        for (auto& [name, orchestration] : r.map)
            if (orchestration && orchestration->GUID() == key) return orchestration;
    }
    return {};
}

std::vector<std::shared_ptr<Orchestration>> list_orchestrations() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::shared_ptr<Orchestration>> out;
    out.reserve(r.map.size());
    for (auto& [name, orchestration] : r.map) out.push_back(orchestration);
    return out;
}

Results remove_orchestration(const std::wstring& key, int mode) {
    auto& r = registry();
    // Destroyed after the lock is released: an orchestration waits for its
    // running broadcast, which may wait for a thread that wants the registry.
    std::shared_ptr<Orchestration> removed;
    {
        std::lock_guard lock(r.mutex);
        auto found = r.map.end();
        if (mode == 0) {
            found = r.map.find(key);
        } else if (mode == 1) {
            for (auto it = r.map.begin(); it != r.map.end(); ++it)
                if (it->second && it->second->GUID() == key) {
                    found = it;
                    break;
                }
        }
        if (found == r.map.end() || found->first.empty()) return Results::UnknownOrchestration;
        removed = std::move(found->second);
        r.map.erase(found);
    }
    // Its jobs end with it: nothing else would ever stop an encoding or
    // free a playlist it left running. Outside the lock, as the callbacks
    // may look orchestrations up.
    if (removed) removed->CancelAllWork();
    return Results::Completion;
}

// ---- Windows of the displays ------------------------------------------------

std::recursive_mutex& head_window_lock() { return head_windows().mutex; }
std::map<int, std::shared_ptr<IWindow>>& head_window_map() { return head_windows().heads; }
std::map<int, VanishedDisplay>& vanished_display_map() { return head_windows().vanished; }

int first_holographic_display(ISystemInformation& info) {
    int count = 0;
    if (info.GetDisplayCount(count) != Results::Completion) return -1;
    for (int i = 0; i < count; ++i) {
        bool holographic = false;
        if (info.IsHolographicDisplay(i, holographic, false) == Results::Completion && holographic) return i;
    }
    return -1;
}

Results find_window_for_head(int index, std::shared_ptr<IWindow>& window) {
    auto& h = head_windows();
    window.reset();
    if (index == -1) {
        // The first holographic display's window, present or parked; none
        // while it has no window, whatever other displays have.
        auto info = get_system_information();
        if (const int first = info ? first_holographic_display(*info) : -1; first >= 0) {
            index = first;
        } else {
            // No display is holographic: any window there is, a display's first.
            std::lock_guard lock(h.mutex);
            if (auto it = h.heads.lower_bound(0); it != h.heads.end()) window = it->second;
            else if (auto v = h.vanished.lower_bound(0); v != h.vanished.end()) window = v->second.window;
            else if (!h.heads.empty()) window = h.heads.begin()->second;
            else if (!h.vanished.empty()) window = h.vanished.begin()->second.window;
            return window ? Results::Completion : Results::Failure;
        }
    }
    std::lock_guard lock(h.mutex);
    if (auto it = h.heads.find(index); it != h.heads.end()) {
        window = it->second;
    } else if (auto v = h.vanished.find(index); v != h.vanished.end()) {
        window = v->second.window;
    }
    return window ? Results::Completion : Results::Failure;
}

void set_window_factory(WindowFactory factory) { window_factory().Set(std::move(factory)); }

std::shared_ptr<IWindow> make_window_on_owner_thread(std::function<std::shared_ptr<IWindow>()> make) {
    if (!make || teardown_in_progress()) return {};
    // Shared with the task: after a bounded wait runs out the task may still
    // run, and must not write into this frame.
    struct Made {
        std::mutex mutex;
        std::shared_ptr<IWindow> window;
    };
    auto made = std::make_shared<Made>();
    auto task = [made, make = std::move(make)] {
        if (teardown_in_progress()) return;
        auto window = make();
        std::lock_guard lock(made->mutex);
        made->window = std::move(window);
    };
    auto service = current_service();
    if (!service) {
        // As on an owner thread, creations never overlap.
        static std::recursive_mutex* const alone = new std::recursive_mutex;
        std::lock_guard lock(*alone);
        task();
    } else if (!service->RunTaskFor(task, kWindowCreationWait)) {
        return {};
    }
    std::lock_guard lock(made->mutex);
    return made->window;
}

std::shared_ptr<IWindow> get_window_for_head(int index, std::shared_ptr<WindowShareParams> share) {
    // The windows are going: a caller that acted on one would race their end.
    if (teardown_in_progress()) return {};
    std::shared_ptr<IWindow> window;
    if (find_window_for_head(index, window) == Results::Completion) return window;
    auto factory = window_factory().Get();
    if (!factory) return {};
    // Made on the owner thread without holding the head-window lock: the
    // owner thread itself may be waiting for that lock. Creation tasks run
    // one at a time, so looking again there leaves no second window.
    return make_window_on_owner_thread([factory, share, index]() -> std::shared_ptr<IWindow> {
        std::shared_ptr<IWindow> found;
        if (find_window_for_head(index, found) == Results::Completion) return found;
        int resolved = index;
        found = factory(resolved, share);
        if (found) {
            auto& h = head_windows();
            std::lock_guard lock(h.mutex);
            h.heads[resolved] = found;
        }
        return found;
    });
}

// ---- Background threads -----------------------------------------------------

void display_poll_pass(ISystemInformation& info) {
    auto& h = head_windows();
    info.Refresh();
    std::map<int, std::shared_ptr<IWindow>> heads;
    {
        std::lock_guard lock(h.mutex);
        heads = h.heads;
    }
    // Window calls go to copies of the pointers, outside the lock.
    std::map<int, VanishedDisplay> gone;
    for (auto& [index, window] : heads) {
        bool holographic = false;
        if (info.IsHolographicDisplay(index, holographic, false) == Results::Completion && holographic) continue;
        bool shown = false;
        if (window) window->IsShown(&shown);
        gone[index] = VanishedDisplay{shown, window};
    }
    std::map<int, VanishedDisplay> vanished;
    {
        std::lock_guard lock(h.mutex);
        for (auto& [index, record] : gone) h.vanished[index] = record;
        for (auto& [index, record] : h.vanished) h.heads.erase(index);
        vanished = h.vanished;
    }
    // Hidden again on every pass, also those hidden before.
    for (auto& [index, record] : vanished)
        if (record.window) record.window->Show(false);
    for (auto& [index, record] : vanished) {
        bool holographic = false;
        if (info.IsHolographicDisplay(index, holographic, false) != Results::Completion || !holographic) continue;
        {
            std::lock_guard lock(h.mutex);
            h.heads[index] = record.window;
        }
        if (record.window) record.window->Show(record.was_shown);
    }
    {
        std::lock_guard lock(h.mutex);
        for (auto& [index, window] : h.heads) h.vanished.erase(index);
    }
    info.PollStatus(false);
}

void display_poll_loop() {
    os::set_current_thread_name("vantle-display");
    t_on_poll_thread = true;
    auto& t = threads();
    const auto stopping = [&] { return t.teardown.load() || t.polls_stopped.load(); };
    while (!stopping()) {
        auto info = system_information_slot().Peek();
        if (!info) break;
        try {
            display_poll_pass(*info);
        } catch (const std::exception& e) {
            log_utf8(Error, std::string("Display poll failed: ") + e.what());
        } catch (...) {
            log_wide(Error, L"Display poll failed");
        }
        info.reset();
        // The teardown wakes this wait, so it never waits out the second.
        std::unique_lock lock(t.mutex);
        if (t.changed.wait_for(lock, std::chrono::milliseconds(1000), stopping)) break;
    }
    {
        std::lock_guard lock(t.mutex);
        --t.polls_running;
    }
    t.changed.notify_all();
}

void ipc_pump_loop(unsigned long long epoch) {
    os::set_current_thread_name("vantle-ipc-pump");
    auto& t = threads();
    auto& tr = transports();
    try {
        while (!t.teardown.load() && t.pump_epoch.load() == epoch) {
            // Updated outside the map lock: a legacy verb runs inside Update
            // and may wait for a thread that is tearing down.
            std::vector<std::shared_ptr<IExtraProcessCommunication>> pass;
            {
                std::lock_guard lock(tr.mutex);
                for (auto& [kind, transport] : tr.map) pass.push_back(transport);
            }
            for (auto& transport : pass)
                if (transport && transport->Update() == Results::InTeardown) return;
            os::yield_thread();
            os::sleep_ms(33);
        }
    } catch (...) {
    }
}

unsigned transport_pump_starts() { return threads().pump_starts.load(); }

bool display_poll_running() {
    auto& t = threads();
    std::lock_guard lock(t.mutex);
    return t.polls_running > 0;
}

// ---- Start-up and teardown ----------------------------------------------------

void initialize_at_load() {
    threads().teardown.store(false);
    // There is no parent console to attach to here; stderr stays as it is.
    if (qorvan_mode_held()) return;
    auto settings = get_settings();
    load_qorvan_mode(settings);
    if (settings->IsTelemetryEnabled()) set_crash_reporter(std::make_shared<SentryWrapper>());
}

bool teardown_in_progress() { return threads().teardown.load(); }

void teardown_at_unload() {
    auto& t = threads();
    // A host process has run (or runs) its own teardown on its way out.
    if (t.teardown_final.load()) return;
    t.unloading.store(true);
    t.teardown_final.store(true);
    teardown_globals();
}

bool library_unloading() { return threads().unloading.load(); }

std::uint64_t teardowns_begun() { return threads().teardowns_begun.load(); }

void mark_host_process(bool host) {
    auto& t = threads();
    t.teardown_final.store(host);
    if (!host && !t.running.load()) t.teardown.store(false);
}

Results teardown_globals() {
    auto& t = threads();
    bool expected = false;
    if (!t.running.compare_exchange_strong(expected, true)) return Results::Aborted;
    t.teardowns_begun.fetch_add(1);
    t.teardown.store(true);
    {
        std::lock_guard lock(t.mutex);
    }
    t.changed.notify_all();
    // Threads waiting for the owner loop (a window being made, a task) must
    // not hold up the steps below, which wait for some of them.
    teardown_step([] {
        if (auto service = current_service()) service->StopPumping();
    });

    // The plug-in lock is held only while the plug-in goes: the poll thread
    // may be waiting for it, and the next step waits for the poll thread.
    teardown_step([] {
        std::lock_guard lock(qorvan_mode_lock());
        unload_qorvan_mode();
    });
    teardown_step([&] {
        std::unique_lock lock(t.mutex);
        int own = t_on_poll_thread ? 1 : 0;
        t.changed.wait(lock, [&] { return t.polls_running <= own; });
    });
    teardown_step([&] { join_threads(t.polls); });
    teardown_step([&] {
        auto& tr = transports();
        std::map<int, std::shared_ptr<IExtraProcessCommunication>> taken;
        {
            std::lock_guard lock(tr.mutex);
            taken.swap(tr.map);
            t.pump_epoch.fetch_add(1);
        }
        for (auto& entry : taken) teardown_step([&] {
                if (entry.second) entry.second->Shutdown();
            });
        // Stopped by the epoch, or by their transports' shutdown.
        join_threads(t.pumps);
    });
    teardown_step([] {
        auto& h = head_windows();
        std::vector<std::shared_ptr<IWindow>> taken;
        {
            std::lock_guard lock(h.mutex);
            for (auto& [index, window] : h.heads) taken.push_back(window);
            // Parked windows of vanished displays go as well: their event
            // threads would outlive the service.
            for (auto& [index, record] : h.vanished) taken.push_back(record.window);
            h.heads.clear();
            h.vanished.clear();
        }
        const auto stop = head_window_teardown().Get();
        for (auto& window : taken) teardown_step([&] {
                if (!window) return;
                window->ReleaseRenderer();
                if (stop) stop(window);
            });
        if (auto rest = remaining_windows_teardown().Get()) rest();
    });
    teardown_step([] {
        if (auto stop = frame_sources_teardown().Get()) stop();
    });
    teardown_step([] {
        auto stop = renderer_dependencies_stop().Get();
        if (auto dependencies = renderer_dependencies_slot().Peek(); dependencies && stop) stop(*dependencies);
        renderer_dependencies_slot().Drop();
    });
    teardown_step([] {
        if (auto tray = tray_slot().Peek()) tray->Stop();
        tray_slot().Drop();
    });
    teardown_step([] { system_information_slot().Drop(); });
    teardown_step([] {
        if (auto tracker = usage_tracker_slot().Peek()) tracker->Stop();
        usage_tracker_slot().Drop();
    });
    teardown_step([] { release_logger(); });

    // In-process the library may be started again (not once it is unloading).
    if (!t.teardown_final.load()) t.teardown.store(false);
    t.running.store(false);
    return Results::Completion;
}

}  // namespace vantle
