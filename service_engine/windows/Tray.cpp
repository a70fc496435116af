/*
 * Runs the host's tray. BaseTray::Run is the main loop: each pass handles one platform message,
 * every 33rd pass rebuilds the menu model from TrayMenu.cpp and hands it to tray_update when its
 * counted text changed, then runs the service's posted tasks. The free functions keep the one
 * native menu and icon in NativeTray, and turn a chosen menu id back into the tray_menu_item whose
 * callback runs. Tray adds the platform setup in its constructor and a file dialog that keeps
 * serving the loop's work while it waits. tray_init has to run before the loop, and tray_exit ends
 * it.
 */
#include "service_engine/windows/Tray.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/os/DisplayLoss.h"
#include "platform/os/Os.h"
#include "platform/tray/DesktopTray.h"
#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/IWindow.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/TavrixException.h"
#include "service_engine/pictures/IFrameSourceEventSink.h"
#include "service_engine/pictures/IPlaylist.h"
#include "service_engine/snorvel/Renderer.h"

namespace vantle {

namespace tp = tray_platform;

namespace {

// The icon's process-wide native state; written by the loop's thread only.
struct NativeTray {
    // The handles are atomics so a reader such as current_tray_menu sees a whole handle while the
    // loop swaps it. 0 stands for none, and tray_update and tray_exit swap with exchange so each
    // handle is destroyed once.
    std::atomic<tp::MenuHandle> menu{0};
    std::atomic<tp::IconHandle> icon{0};
    bool on_desktop = false;  // the icon is in a notification area
};
NativeTray& native() {
    // The state is allocated once and never freed, so it stays usable from code that runs while
    // statics are being destroyed.
    static auto* n = new NativeTray;
    return *n;
}

// Run's counter goes from 0 to 32, so the rebuild falls on every 33rd pass. With the default 33 ms
// pause that is about every 1.1 s, plus the time the passes' own work takes.
constexpr int kPassesPerRebuild = 33;
constexpr wchar_t kTestQuiltFile[] = L"default-quilt_qs5x9a1.78.jpg";
constexpr wchar_t kTestQuiltName[] = L"default-quilt";

std::mutex& quilt_maker_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
TestQuiltPlaylistMaker& quilt_maker() {
    static auto* m = new TestQuiltPlaylistMaker;
    return *m;
}

// The maker is copied under the lock and called outside it. A slow maker then does not hold the
// lock, and a maker replaced meanwhile does not change a call already in progress. With no maker
// set, the result is null.
std::shared_ptr<IPlaylist> make_test_quilt(const std::wstring& path, std::shared_ptr<IFrameSourceEventSink> sink) {
    TestQuiltPlaylistMaker maker;
    {
        std::lock_guard lock(quilt_maker_mutex());
        maker = quilt_maker();
    }
    return maker ? maker(wide_to_utf8(path), std::move(sink)) : nullptr;
}

// A call that does not complete, or a missing active playlist, counts as not showing the path.
bool showing_path(IWindow& window, const std::wstring& path) {
    std::shared_ptr<IPlaylist> active;
    if (window.GetActivePlaylist(&active) != Results::Completion || !active) return false;
    std::wstring shown;
    active->GetPath(shown);
    // Before its first frame a playlist has no current entry: its first
    // entry is the one it will show.
    if (shown.empty()) active->GetEntryPath(0, shown);
    return shown == path;
}

// The icon path is relative to the current folder; a service seldom starts in
// its own, so the assets beside the program are tried next.
tp::IconHandle load_tray_icon(const std::wstring& path) {
    if (tp::IconHandle icon = tp::load_icon(path)) return icon;
    std::wstring folder;
    if (auto info = get_system_information()) info->GetAssetsFolder(folder);
    // Without an assets folder only the first try counts, and 0 means no icon.
    if (folder.empty()) return 0;
    std::wstring file_name, parent;
    // Only the file name is kept, and it is appended to the folder string exactly as that string
    // stands.
    split_path(path, file_name, parent);
    return tp::load_icon(folder + file_name);
}

// The desktop shows a PNG: the one made beside the icon file at build time,
// here or in the assets folder. Empty when there is none.
std::string tray_icon_png(const std::wstring& icon_path) {
    namespace fs = std::filesystem;
    // For example, icons/tray.ico is tried as icons/tray.png here and as tray.png in the assets
    // folder.
    const fs::path png = fs::path(wide_to_utf8(icon_path)).replace_extension(".png");
    std::vector<fs::path> candidates{png};
    std::wstring folder;
    if (auto info = get_system_information()) info->GetAssetsFolder(folder);
    if (!folder.empty()) candidates.push_back(fs::path(wide_to_utf8(folder)) / png.filename());
    for (const auto& candidate : candidates) {
        // The error_code overloads keep a missing or unreadable candidate from throwing; such a
        // candidate is skipped and the next is tried.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return fs::absolute(candidate, ec).string();
    }
    return {};
}

}  // namespace

// This uses the same mutex that make_test_quilt copies under. An empty maker makes the debug view
// do nothing.
void set_test_quilt_playlist_maker(TestQuiltPlaylistMaker maker) {
    std::lock_guard lock(quilt_maker_mutex());
    quilt_maker() = std::move(maker);
}

// ---- BaseTray -------------------------------------------------------------------

template <class String, class Stream>
BaseTray<String, Stream>::BaseTray(ServiceProvider service) : service_(std::move(service)) {}

template <class String, class Stream>
BaseTray<String, Stream>::~BaseTray() = default;

template <class String, class Stream>
std::shared_ptr<IService> BaseTray<String, Stream>::Service() const {
    // The provider is asked on each call, so a service it swaps in is seen at the next call.
    // Without a provider, get_service is used.
    return service_ ? service_() : get_service();
}

template <class String, class Stream>
int BaseTray<String, Stream>::Run() {
    log_wide(Info, L"Tavrix Vantle Tray Loaded");
    auto service = Service();
    // counter counts the passes toward the next rebuild. autostarted stops the retries once
    // Autostart completes. signalled and display_gone make each of those two events call Exit
    // once, because the loop keeps passing until the teardown stops it.
    int counter = 0;
    bool autostarted = false;
    bool signalled = false;
    bool display_gone = false;
    for (;;) {
        if (pump_tray_message() == -1 || stop_.load()) break;
        if (service && service->QuitRequested()) break;
        if (!signalled && tp::stop_signal_received()) {
            signalled = true;
            Exit(nullptr);
        }
        if (!display_gone && os::display_lost()) {
            display_gone = true;
            log_wide(Critical, L"The connection to the X server is lost: the host ends");
            Exit(nullptr);
        }
        if (counter == kPassesPerRebuild - 1) {
            auto model = build_tray_menu(this);
            // applied_ is null only when no model was set before, which forces the first rebuild
            // to be applied.
            if (!applied_ || model->menu_text != applied_->menu_text) {
                tray_update(model);
                // The old model is released only after tray_update has built the new native menu.
                // That menu's rows point into the new model's arrays.
                applied_ = std::move(model);
            }
            // A failed Autostart is retried at each rebuild until it completes.
            if (!autostarted && service) autostarted = service->Autostart() == Results::Completion;
            counter = 0;
        } else {
            ++counter;
        }
        // The pause is read on each pass, so a SetPassPause call takes effect at the next sleep.
        os::sleep_ms(pass_pause_ms_.load());
        if (!service) continue;
        try {
            // A TavrixFailure thrown out of the posted tasks ends the loop, and tray_exit still
            // runs after it.
            service->RunPendingTasks();
        } catch (const TavrixFailure&) {
            break;
        }
    }
    tray_exit();
    return 0;
}

template <class String, class Stream>
Results BaseTray<String, Stream>::Stop() {
    // Stop only sets the flag. The loop sees it at its next check and then tears down on its own
    // thread in tray_exit.
    stop_.store(true);
    return Results::InTeardown;
}

// These are no-ops in the base class; Tray overrides them with a file dialog and the settings.
template <class String, class Stream>
void BaseTray<String, Stream>::SetAutostartPlaylist(tray_menu_item*) {}

template <class String, class Stream>
void BaseTray<String, Stream>::ClearAutostartPlaylist(tray_menu_item*) {}

template <class String, class Stream>
void BaseTray<String, Stream>::Exit(tray_menu_item*) {
    // The service turns the failure into the global teardown, which stops
    // this loop; without a service there is nothing to tear down first.
    if (auto service = Service()) service->PostTask([] { throw TavrixStop(); });
    else Stop();
}

template <class String, class Stream>
void BaseTray<String, Stream>::Restart(tray_menu_item*) {
    // Without a service, the restart does nothing.
    if (auto service = Service()) service->Restart();
}

template <class String, class Stream>
void BaseTray<String, Stream>::ToggleWindow(tray_menu_item* item) {
    // A row without an item, or without a window for its display index, does nothing.
    if (!item) return;
    auto window = get_window_for_head(item->display_index);
    if (!window) return;
    bool shown = false;
    // If IsShown fails, shown stays false and the window gets shown.
    window->IsShown(&shown);
    window->Show(!shown);
}

template <class String, class Stream>
void BaseTray<String, Stream>::ToggleDebugView(tray_menu_item* item) {
    if (!item) return;
    auto window = get_window_for_head(item->display_index);
    if (!window) return;
    std::shared_ptr<Renderer> renderer;
    window->GetRenderer(&renderer);
    // The debug quilt's path is the assets folder string with the file name appended to it.
    String folder;
    if (auto info = get_system_information()) info->GetAssetsFolder(folder);
    Stream path_text;
    path_text << folder << kTestQuiltFile;
    const String path = path_text.str();

    bool shown = false;
    window->IsShown(&shown);
    // Choosing the row while the quilt is on screen hides the window. In any other state the quilt
    // is loaded again and made the active playlist.
    if (shown && showing_path(*window, path)) {
        window->Show(false);
        return;
    }
    // renderer stays null when GetRenderer does not fill it, and it is passed to
    // renderer_event_relay as it is.
    auto playlist = make_test_quilt(path, renderer_event_relay(renderer));
    if (!playlist) return;
    window->AddPlaylist(kTestQuiltName, playlist);
    window->ActivatePlaylist(kTestQuiltName, nullptr);
    // An already shown window is left shown, with only its playlist changed.
    if (!shown) window->Show(true);
}

template <class String, class Stream>
void BaseTray<String, Stream>::SetPassPause(unsigned milliseconds) {
    pass_pause_ms_.store(milliseconds);
}

// The member definitions live in this file. This instantiation, matched by the extern template in
// Tray.h, is the one other files link against.
template class BaseTray<std::wstring, std::wostringstream>;

// ---- Tray -----------------------------------------------------------------------

Tray::Tray(ServiceProvider service) : WideBaseTray(std::move(service)) {
    // applied_ is set before the window exists, so Run's first rebuild compares against it and
    // reapplies only on a change.
    applied_ = build_tray_menu(this);
    if (tray_init(applied_) != 0) {
        std::fputs("failed to create tray\n", stdout);
        std::fflush(stdout);
        throw -1;
    }
    // The platform's file dialog calls this callback while it waits. The destructor clears it, so
    // it is not called on a destroyed tray.
    tp::set_dialog_wait_work([this] { return ServeWhileDialogWaits(); });
}

Tray::~Tray() { tp::set_dialog_wait_work({}); }

bool Tray::ServeWhileDialogWaits() {
    tp::Message message;
    // Each call handles at most one message, as pump_tray_message does. A quit message stops the
    // loop instead of being handled.
    if (tp::peek_message(message)) {
        if (message.kind == tp::MessageKind::Quit) Stop();
        else tray_window_proc(message);
    }
    auto service = Service();
    if (service) {
        try {
            service->RunPendingTasks();
        } catch (const TavrixFailure&) {
            // A failing task stops the loop as it does in Run, and the dialog learns of it from
            // the return value.
            Stop();
        }
    }
    return stop_.load() || (service && service->QuitRequested());
}

void Tray::SetAutostartPlaylist(tray_menu_item*) {
    // choosing_ drops a second request made from inside the dialog's own serving. Done resets the
    // flag on every return and on exceptions.
    if (choosing_) return;
    choosing_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{choosing_};
    tp::FileChooserRequest request;
    request.filters = {{L"All Playlist files (*.m3u;*.json)", L"*.m3u;*.json"},
                       {L"Playlist files (*.m3u)", L"*.m3u"},
                       {L"Pembril Playlist files (*.json)", L"*.json"},
                       {L"All Files (*.*)", L"*.*"}};
    request.buffer_characters = 260;
    request.initial_folder = Settings::GetAppDataFolder();
    request.file_must_exist = true;
    request.default_extension = L"m3u";
    std::string refused;
    auto chosen = tp::choose_open_file(request, &refused);
    // A refusal is logged even when a file also came back. Only a non-empty choice is stored.
    if (!refused.empty()) log_wide(Warning, L"The chosen autostart playlist is refused: " + utf8_to_wide(refused));
    if (!chosen || chosen->empty()) return;
    // Any display: the row's display is not the playlist's.
    if (auto settings = get_settings()) settings->SetAutostartPlaylist(-1, L"Autostart from Tray", *chosen);
}

void Tray::ClearAutostartPlaylist(tray_menu_item*) {
    // An empty name and path for head -1 replace what SetAutostartPlaylist stored.
    if (auto settings = get_settings()) settings->SetAutostartPlaylist(-1, L"", L"");
}

// ---- The platform side ------------------------------------------------------------

int tray_init(const std::shared_ptr<tray>& model) {
    // Without the hidden window nothing can carry commands, so this is the only failure reported.
    // Tray's constructor throws on it.
    if (!tp::create_window()) return -1;
    // Without a desktop the tray still runs: its commands stay reachable
    // through the host's other interfaces.
    std::string why_not;
    native().on_desktop = tp::open_desktop_tray(why_not);
    if (native().on_desktop) log_wide(Info, L"The tray icon is in the desktop's notification area");
    else log_wide(Info, L"The tray runs headless: " + utf8_to_wide(why_not));
    // The icon is added whether or not a desktop notification area was found.
    tp::add_icon();
    tray_update(model);
    return 0;
}

void tray_update(const std::shared_ptr<tray>& model) {
    auto& n = native();
    // The old menu is kept until the new one is shown, so the icon is not left on a destroyed
    // menu. Ids start again at kFirstTrayCommandId on every build.
    tp::MenuHandle previous = n.menu.load();
    unsigned next_id = kFirstTrayCommandId;
    // A null model, or one without items, gets an empty popup menu.
    n.menu.store(model && model->items ? build_native_menu(model->items, next_id) : tp::create_popup_menu());
    tp::desktop_show_menu(n.menu.load());
    tp::desktop_show_icon(model ? tray_icon_png(model->icon_path) : std::string());
    // A null model stores icon 0, and the previous icon is destroyed.
    tp::IconHandle icon = model ? load_tray_icon(model->icon_path) : 0;
    if (tp::IconHandle old = n.icon.exchange(icon)) tp::destroy_icon(old);
    tp::modify_icon(icon);
    if (previous) tp::destroy_menu(previous);
}

void tray_exit() {
    // The global teardown runs first, while the icon and window still exist. The exchange(0) calls
    // leave current_tray_menu returning 0.
    teardown_globals();
    auto& n = native();
    tp::remove_icon();
    tp::close_desktop_tray();
    if (tp::IconHandle icon = n.icon.exchange(0)) tp::destroy_icon(icon);
    if (tp::MenuHandle menu = n.menu.exchange(0)) tp::destroy_menu(menu);
    tp::post_quit();
    tp::destroy_window();
}

// A row with empty text ends an array. Entries value-initialized by tray::NewArray have empty
// text, so the unused spare entries end each list.
tp::MenuHandle build_native_menu(tray_menu_item* items, unsigned& next_id) {
    tp::MenuHandle menu = tp::create_popup_menu();
    for (tray_menu_item* item = items; item && !item->text.empty(); ++item) {
        // A separator also uses up an id, so the ids of the rows that follow skip it.
        if (item->text == kTraySeparatorText) {
            tp::insert_separator(menu, next_id);
        } else {
            tp::MenuRow row;
            row.text = item->text;
            row.disabled = item->disabled != 0;
            row.checked = item->checked != 0;
            // row.data points into the model's arrays, so the model has to outlive this menu; Run
            // keeps it alive in applied_.
            row.data = item;
            // Example: with next_id at 1000 and a row whose submenu has two rows, the children
            // take 1000 and 1001 and the row itself takes 1002, leaving next_id at 1003.
            if (item->submenu) row.submenu = build_native_menu(item->submenu, next_id);
            tp::insert_item(menu, next_id, std::move(row));
        }
        ++next_id;
    }
    return menu;
}

void tray_window_proc(const tp::Message& message) {
    switch (message.kind) {
        case tp::MessageKind::Command: {
            // Ids below kFirstTrayCommandId are not menu rows and are ignored.
            if (message.wparam < kFirstTrayCommandId) return;
            tp::MenuRow row;
            // Only the current menu is searched, so an id that it does not hold does nothing.
            if (!tp::find_item(native().menu.load(), static_cast<unsigned>(message.wparam), row)) return;
            auto* item = static_cast<tray_menu_item*>(row.data);
            if (item && item->callback) item->callback(item);
            return;
        }
        case tp::MessageKind::IconNotify: {
            // The release of either button opens the popup; other icon events are ignored.
            if (message.lparam != tp::kLeftButtonUp && message.lparam != tp::kRightButtonUp) return;
            unsigned chosen = tp::track_popup_menu(native().menu.load());
            // The chosen id goes back through the Command case, so any id below
            // kFirstTrayCommandId, such as 0, does nothing.
            tray_window_proc({tp::MessageKind::Command, chosen, 0});
            return;
        }
        case tp::MessageKind::Quit: return;
    }
}

int pump_tray_message() {
    tp::Message message;
    if (!tp::peek_message(message)) {
        // The desktop's events: a chosen row comes back as a message, a
        // notification area that starts or ends takes or drops the icon.
        tp::pump_desktop_event();
        auto& n = native();
        // on_desktop follows the platform's state, and each change is logged once.
        if (n.on_desktop != tp::desktop_tray_open()) {
            n.on_desktop = !n.on_desktop;
            log_wide(Info, n.on_desktop ? L"The tray icon is in the desktop's notification area"
                                        : L"The notification area went: the icon is shown again once one starts");
        }
        return 0;
    }
    // The quit message is the only one that ends the loop; all others go to tray_window_proc.
    if (message.kind == tp::MessageKind::Quit) return -1;
    tray_window_proc(message);
    return 0;
}

tp::MenuHandle current_tray_menu() { return native().menu.load(); }

}  // namespace vantle
