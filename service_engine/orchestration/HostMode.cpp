#include "service_engine/orchestration/HostMode.h"

#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "platform/os/Os.h"
#include "platform/os/Processes.h"
#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/IWindow.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/TavrixException.h"
#include "service_engine/core/WorkEngine.h"
#include "service_engine/framesources/Playlist.h"
#include "service_engine/orchestration/RenderCommands.h"
#include "service_engine/snorvel/InterRendererDependencies.h"
#include "service_engine/snorvel/Renderer.h"

namespace vantle {

namespace {

constexpr int kRestartWaits = 20;
constexpr unsigned kRestartWaitMs = 500;

// Named and referenced once, by whichever caller gets there first.
std::shared_ptr<Orchestration> autostart_orchestration() {
    auto orchestration = get_orchestration(kAutostartOrchestration, 0);
    if (orchestration && orchestration->SetName(kAutostartOrchestration) == Results::Completion)
        orchestration->AddReference();
    return orchestration;
}

std::shared_ptr<Renderer> renderer_of(const std::shared_ptr<IWindow>& window) {
    std::shared_ptr<Renderer> renderer;
    if (window) window->GetRenderer(&renderer);
    return renderer;
}

void show(IService& service, const std::shared_ptr<IWindow>& window, bool shown) {
    service.RunTask([window, shown] { window->Show(shown); });
}

// Stored under the name only when it loaded; a playlist that did not load
// still plays (empty) and is stored by start_playlist.
std::shared_ptr<IPlaylist> load_playlist(const PlaylistMaker& make, const std::wstring& path,
                                         Orchestration& orchestration, const std::wstring& name) {
    std::shared_ptr<IPlaylist> playlist = make ? make() : nullptr;
    if (!playlist) {
        log_wide(Error, L"No playlist could be made for autostart playlist " + uri_for_log(name));
        return nullptr;
    }
    const Results loaded = normalize_playlist_location(path) == L"json" ? playlist->LoadPembrilPlaylist(path)
                                                                        : playlist->LoadFromFile(path);
    if (loaded == Results::Completion) {
        playlist->SetLoop(true);
        orchestration.SetPlaylist(name, playlist);
    } else {
        log_wide(Warning, L"Autostart playlist " + uri_for_log(name) + L" did not load from " + uri_for_log(path));
    }
    return playlist;
}

// Hands the playlist to the window's own renderer and registers it as
// running work whose end is broadcast to the orchestration's clients.
void start_playlist(IService& service, const std::shared_ptr<Orchestration>& orchestration,
                    const std::shared_ptr<IWindow>& window, const std::shared_ptr<IPlaylist>& playlist,
                    int head_index, const std::wstring& name) {
    if (auto renderer = renderer_of(window)) {
        std::weak_ptr<Renderer> target = renderer;
        service.RunTask([&service, playlist, target] {
            queue_render_command(
                service,
                [playlist](std::shared_ptr<Renderer> r) {
                    if (r) r->SetFrameSource(playlist, nullptr);
                },
                target);
        });
    } else {
        log_wide(Warning, L"Autostart playlist " + uri_for_log(name) + L": the display's window has no renderer");
    }
    // The orchestration holds these callbacks in its own work engine, so
    // they must not own it. The broadcasts only queue their events, so they
    // are made on whichever thread ends the work.
    auto verbs = std::make_shared<WorkEngineVerbs>();
    std::weak_ptr<Orchestration> weak = orchestration;
    const std::wstring id = playlist->GUID();
    verbs->completion = [weak, id, head_index, name] {
        if (auto o = weak.lock()) o->BroadcastSyncPlaylistComplete(id, head_index, name, L"play playlist complete");
    };
    verbs->cancel = [weak, id, head_index, name] {
        if (auto o = weak.lock())
            o->BroadcastSyncPlaylistCancelled(id, head_index, name, L"playing playlist cancelled");
    };
    orchestration->AddWork(playlist, std::move(verbs));
    orchestration->SetPlaylist(name, playlist);
}

// Stops the playlist on the renderer that plays it and forgets its name.
// The wait is bounded; with no render thread it runs here.
void finish_and_remove(IService& service, const std::shared_ptr<Orchestration>& orchestration,
                       const std::wstring& name, const std::shared_ptr<IPlaylist>& playlist,
                       const std::shared_ptr<Renderer>& renderer) {
    if (!renderer) {
        queue_render_command(service, playlist_removal_command(orchestration, name, playlist));
        return;
    }
    const Results ran = renderer->RunOnRenderThread([orchestration, name, playlist](Renderer& r) {
        r.FinishSource(playlist);
        orchestration->RemovePlaylist(name);
    });
    if (ran != Results::Completion) {
        log_wide(Warning, L"Autostart playlist " + uri_for_log(name) + L" was not finished in time: it is replaced unfinished");
        orchestration->RemovePlaylist(name);
    }
}

bool on_render_thread() {
    auto dependencies = get_inter_renderer_dependencies();
    if (!dependencies) return false;
    auto run = dependencies->CurrentRun();
    return run && run->thread_id.load() == os::current_thread_id();
}

// One host per settings folder, decided by a lock on a file in it: the
// folder's spelling plays no part and simultaneous starts leave exactly one.
// Where the file cannot be made, the running hosts are counted instead.
int hosts_on_this_folder() {
    const std::wstring folder = Settings::GetAppDataFolder();
    // At a first start the folder may not be there yet: hosts started at
    // the same instant must still meet at the one lock, not fall back to
    // counting each other.
    std::error_code made;
    if (!folder.empty()) std::filesystem::create_directories(path_from_wide(folder), made);
    const os::LifeLock lock =
        folder.empty() ? os::LifeLock::Unavailable : os::lock_for_life(path_from_wide(folder) / kHostLockFile);
    if (lock == os::LifeLock::Held) return 1;
    if (lock == os::LifeLock::HeldByAnother) return 2;
    return os::count_instances_named(kHostExecutableName);
}

std::shared_ptr<IPlaylist> make_process_playlist() {
    std::shared_ptr<IPlaylist> playlist;
    make_playlist(0, nullptr, playlist);
    return playlist;
}

}  // namespace

bool check_single_instance(int argc, wchar_t** argv, const InstanceCounter& count, const Sleeper& sleep) {
    // The program's own path is not an argument: on Linux a folder may be
    // named "/restart...".
    std::wstring joined;
    for (int i = 1; i < argc && argv; ++i)
        if (argv[i]) joined += argv[i];
    if (count() <= 1) return true;
    if (joined.find(L"/restart") == std::wstring::npos) return false;
    for (int i = 0; i < kRestartWaits; ++i) {
        sleep(kRestartWaitMs);
        if (count() == 1) return true;
    }
    return false;
}

void restart_host(IService& service, const Spawner& spawn) {
    const std::string executable = os::executable_path().string();
    std::string error;
    if (!spawn || !spawn({executable, "/restart"}, error)) {
        log_utf8(Error, "Unable to restart Tavrix Vantle: " + executable + ": " + error);
        return;
    }
    log_wide(Info, L"Tavrix Vantle restarts");
    service.PostTask([] { throw TavrixStop(); });
}

Results run_autostart(IService& service, const Settings& settings, const PlaylistMaker& make) {
    auto info = get_system_information();
    if (!info || !info->IsPolling()) return Results::Failure;
    // The first entry of a head counts; entries without one are ignored.
    std::map<int, SettingsPlaylist> entries;
    for (const SettingsPlaylist& entry : settings.Record().autostart_playlists)
        if (entry.head_index) entries.emplace(*entry.head_index, entry);
    int count = 0;
    info->GetDisplayCount(count);
    bool first_display = true;
    std::shared_ptr<Orchestration> orchestration;
    for (int display = 0; display < count; ++display) {
        bool holographic = false;
        if (info->IsHolographicDisplay(display, holographic, false) != Results::Completion || !holographic) continue;
        auto chosen = entries.end();
        // The any-display entry goes to the first of the maker's displays only.
        if (first_display) chosen = entries.find(-1);
        first_display = false;
        if (chosen == entries.end()) chosen = entries.find(display);
        if (chosen == entries.end()) continue;

        auto window = get_window_for_head(display);
        if (!window) {
            log_wide(Error, L"Autostart: no window for display " + std::to_wstring(display));
            continue;
        }
        show(service, window, true);
        if (!orchestration) orchestration = autostart_orchestration();
        if (!orchestration) return Results::Failure;
        const auto& [head_index, entry] = *chosen;
        auto playlist = orchestration->GetPlaylist(entry.name);
        if (!playlist) playlist = load_playlist(make, entry.playlist, *orchestration, entry.name);
        if (playlist) start_playlist(service, orchestration, window, playlist, head_index, entry.name);
    }
    return Results::Completion;
}

void apply_autostart_change(IService& service, const AutostartChange& change, const PlaylistMaker& make) {
    // Waiting here for a render command would wait for ever.
    if (on_render_thread()) {
        log_wide(Error, L"The autostart playlist was changed on the render thread: only the setting changed");
        return;
    }
    auto orchestration = autostart_orchestration();
    if (!orchestration) return;
    if (change.clear) {
        if (!change.previous_name) return;
        auto playlist = orchestration->GetPlaylist(*change.previous_name);
        if (!playlist) return;
        // A window made only to be hidden would be of no use.
        std::shared_ptr<IWindow> window;
        find_window_for_head(change.head_index, window);
        finish_and_remove(service, orchestration, *change.previous_name, playlist, renderer_of(window));
        if (window) show(service, window, false);
        return;
    }
    auto window = get_window_for_head(change.head_index);
    // Without a window the next start of the host plays it.
    if (!window) return;
    show(service, window, true);
    const auto renderer = renderer_of(window);
    if (auto old = orchestration->GetPlaylist(change.name))
        finish_and_remove(service, orchestration, change.name, old, renderer);
    auto playlist = orchestration->GetPlaylist(change.name);
    if (!playlist) playlist = load_playlist(make, change.path, *orchestration, change.name);
    if (playlist) start_playlist(service, orchestration, window, playlist, change.head_index, change.name);
}

void register_host_mode() {
    set_single_instance_check([](int argc, wchar_t** argv) {
        return check_single_instance(
            argc, argv, hosts_on_this_folder,
            [](unsigned ms) { os::sleep_ms(ms); });
    });
    set_restart_handler([](IService& service) {
        restart_host(service, [](const std::vector<std::string>& argv, std::string& error) {
            return os::spawn_detached(argv, error) > 0;
        });
    });
    set_autostart_handler([](IService& service) {
        auto settings = get_settings();
        return settings ? run_autostart(service, *settings, make_process_playlist) : Results::Failure;
    });
    if (auto settings = get_settings())
        settings->SetAutostartApplier([](const AutostartChange& change) {
            // Before the service exists only the setting changes.
            if (auto service = current_service()) apply_autostart_change(*service, change, make_process_playlist);
        });
}

}  // namespace vantle
