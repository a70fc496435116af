// The desktop tray module (libvantle_tray.so): the icon and its menu as a
// StatusNotifierItem through the indicator library, and the toolkit's
// open-file dialog. Opened at run time by DesktopTray.cpp, so only a host
// whose tray starts ever loads the toolkit.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/tray/TrayModule.h"

namespace vantle::tray_platform {

namespace {

constexpr int kMaxMenuDepth = 64;
constexpr int kBusCallTimeoutMs = 2000;
constexpr guint kDialogCheckMs = 50;
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

struct Desktop {
    const TrayModuleHost* host = nullptr;
    bool toolkit = false;  // the toolkit initialised, by `owner`
    std::thread::id owner;
    GDBusConnection* bus = nullptr;
    guint watch = 0;  // the watcher's name, watched while the toolkit is open
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;  // our reference to the shown menu
    // What the icon shows, kept for an icon made when a watcher appears.
    MenuHandle shown_menu = 0;
    std::string icon_path;
};

// Only the loop's thread reaches it.
Desktop& desktop() {
    static auto* d = new Desktop;
    return *d;
}

bool watcher_present(GDBusConnection* bus, std::string& why_not) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
        nullptr, &error);
    if (!reply) {
        why_not = std::string("the session bus does not answer (") + (error ? error->message : "") + ")";
        if (error) g_error_free(error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (!owned)
        why_not = "no notification area (nothing owns org.kde.StatusNotifierWatcher on the session bus); "
                  "the icon is shown once one starts";
    return owned;
}

extern "C" void on_row_activated(GtkMenuItem*, gpointer id) {
    desktop().host->post_message({MessageKind::Command, GPOINTER_TO_UINT(id), 0});
}

GtkWidget* build_menu(MenuHandle handle, int depth) {
    const TrayModuleHost& host = *desktop().host;
    GtkWidget* menu = gtk_menu_new();
    if (depth > kMaxMenuDepth) return menu;
    for (const auto& [id, row] : host.menu_rows(handle)) {
        GtkWidget* item = nullptr;
        if (row.separator) {
            item = gtk_separator_menu_item_new();
        } else {
            const std::string label = host.utf8_of(row.text);
            if (row.checked) {
                item = gtk_check_menu_item_new_with_label(label.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
            } else {
                item = gtk_menu_item_new_with_label(label.c_str());
            }
            gtk_widget_set_sensitive(item, !row.disabled);
            if (row.submenu) gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(row.submenu, depth + 1));
            else g_signal_connect(item, "activate", G_CALLBACK(on_row_activated), GUINT_TO_POINTER(id));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    return menu;
}

void drop_menu(Desktop& d) {
    if (!d.menu) return;
    gtk_widget_destroy(d.menu);
    g_object_unref(d.menu);
    d.menu = nullptr;
}

void show_menu(MenuHandle menu) {
    auto& d = desktop();
    d.shown_menu = menu;
    if (!d.indicator) return;
    GtkWidget* built = build_menu(menu, 0);
    g_object_ref_sink(built);
    gtk_widget_show_all(built);
    app_indicator_set_menu(d.indicator, GTK_MENU(built));
    drop_menu(d);
    d.menu = built;
}

void show_icon(const std::string& png_path) {
    auto& d = desktop();
    d.icon_path = png_path;
    if (!d.indicator) return;
    if (png_path.empty()) {
        app_indicator_set_icon_full(d.indicator, "", "Tavrix Vantle");
        return;
    }
    // The notification area looks the name up in the theme folder.
    const std::filesystem::path path(png_path);
    app_indicator_set_icon_theme_path(d.indicator, path.parent_path().c_str());
    app_indicator_set_icon_full(d.indicator, path.stem().c_str(), "Tavrix Vantle");
}

void make_indicator(Desktop& d) {
    if (d.indicator) return;
    d.indicator = app_indicator_new("tavrix-vantle", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(d.indicator, "Tavrix Vantle");
    // The item is only exported once it has a menu.
    show_menu(d.shown_menu);
    show_icon(d.icon_path);
    app_indicator_set_status(d.indicator, APP_INDICATOR_STATUS_ACTIVE);
}

void drop_indicator(Desktop& d) {
    if (!d.indicator) return;
    app_indicator_set_status(d.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(d.indicator);
    d.indicator = nullptr;
    drop_menu(d);
}

// A notification area that starts after us (at login the two race), or one
// that restarts: the item registers with each watcher that appears.
extern "C" void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
    make_indicator(desktop());
}
extern "C" void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) { drop_indicator(desktop()); }

bool tray_open() { return desktop().indicator != nullptr; }

// The toolkit's own handler of a lost X connection ends the process on the
// spot, without a word in the log. Ours notes it and returns, and so does the
// connection's exit handler: the tray loop then shuts the host down in order.
// Other connections go to the handler that was there before.
Display* g_toolkit_display = nullptr;
XIOErrorHandler g_previous_handler = nullptr;

extern "C" int on_x_connection_lost(Display* display) {
    if (display != g_toolkit_display && g_previous_handler) return g_previous_handler(display);
    desktop().host->note_display_lost();
    return 0;
}
extern "C" void on_x_connection_exit(Display*, void*) {}

// `before`: the handler that was there before the toolkit put its own.
void keep_running_when_the_display_goes(XIOErrorHandler before) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    g_toolkit_display = gdk_x11_display_get_xdisplay(display);
    g_previous_handler = before;
    XSetIOErrorHandler(on_x_connection_lost);
    XSetIOErrorExitHandler(g_toolkit_display, on_x_connection_exit, nullptr);
}

bool open_tray(std::string& why_not) {
    auto& d = desktop();
    if (d.indicator) return true;
    if (d.toolkit && d.owner != std::this_thread::get_id()) {
        why_not = "the desktop toolkit runs on another thread";
        return false;
    }
    if (!d.toolkit) {
        // Read by setting the default and putting it back.
        const XIOErrorHandler before = XSetIOErrorHandler(nullptr);
        XSetIOErrorHandler(before);
        if (!gtk_init_check(nullptr, nullptr)) {
            why_not = "the display cannot be opened";
            return false;
        }
        d.toolkit = true;
        d.owner = std::this_thread::get_id();
        keep_running_when_the_display_goes(before);
    }
    if (!d.bus) {
        GError* error = nullptr;
        d.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!d.bus) {
            why_not = std::string("the session bus cannot be reached (") + (error ? error->message : "") + ")";
            if (error) g_error_free(error);
            return false;
        }
    }
    const bool watched = watcher_present(d.bus, why_not);
    if (watched) make_indicator(d);
    if (!d.watch)
        d.watch = g_bus_watch_name_on_connection(d.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 on_watcher_appeared, on_watcher_vanished, nullptr, nullptr);
    return watched;
}

bool pump_events() {
    auto& d = desktop();
    if (!d.toolkit || d.owner != std::this_thread::get_id() || !gtk_events_pending()) return false;
    gtk_main_iteration_do(FALSE);
    return true;
}

void close_tray() {
    auto& d = desktop();
    if (d.watch) g_bus_unwatch_name(d.watch);
    d.watch = 0;
    drop_indicator(d);
}

// The dialog's run: its answer, or the stop that ended it unanswered.
struct DialogRun {
    GMainLoop* loop = nullptr;
    const TrayModuleHost* host = nullptr;
    gint response = 0;
    bool stopped = false;
};

extern "C" void on_dialog_response(GtkNativeDialog*, gint response, gpointer run) {
    auto* r = static_cast<DialogRun*>(run);
    r->response = response;
    g_main_loop_quit(r->loop);
}

extern "C" gboolean on_dialog_check(gpointer run) {
    auto* r = static_cast<DialogRun*>(run);
    if (r->stopped) return G_SOURCE_CONTINUE;
    // The loop's other work goes on while the dialog waits.
    const bool end = r->host->dialog_wait_work();
    if (!end && !r->host->stop_signal_received() && !r->host->display_lost()) return G_SOURCE_CONTINUE;
    r->stopped = true;
    g_main_loop_quit(r->loop);
    return G_SOURCE_CONTINUE;
}

// The bytes of a name for a log line: what is not printable ASCII as \xNN.
std::string escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::optional<std::wstring> run_file_dialog(const FileChooserRequest& request, std::string& refused) {
    const TrayModuleHost& host = *desktop().host;
    if (!tray_open()) return std::nullopt;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Set Autostart Playlist", nullptr,
                                                               GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const auto& [label, patterns] : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, host.utf8_of(label).c_str());
        const std::string all = host.utf8_of(patterns);
        for (std::size_t start = 0; start <= all.size();) {
            std::size_t end = all.find(';', start);
            if (end == std::string::npos) end = all.size();
            if (end > start) gtk_file_filter_add_pattern(filter, all.substr(start, end - start).c_str());
            start = end + 1;
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
    if (!request.initial_folder.empty())
        gtk_file_chooser_set_current_folder(chooser, host.utf8_of(request.initial_folder).c_str());

    // The dialog's own run would not see a stop signal or a lost display,
    // nor serve the loop's work: this one does, a few times a second.
    DialogRun run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    run.host = &host;
    const gulong answered = g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), &run);
    const guint check = g_timeout_add(kDialogCheckMs, on_dialog_check, &run);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    g_main_loop_run(run.loop);
    g_source_remove(check);
    g_signal_handler_disconnect(dialog, answered);
    if (run.stopped) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
    g_main_loop_unref(run.loop);
    const gint response = run.stopped ? GTK_RESPONSE_CANCEL : run.response;

    std::optional<std::wstring> chosen;
    gchar* name = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(chooser) : nullptr;
    g_object_unref(dialog);
    if (!name) return chosen;
    const std::string path = name;
    g_free(name);
    std::error_code ec;
    // Glyph-for-glyph: the tray's texts are UTF-8 on this side. A name in
    // another encoding would reach the settings as other characters and
    // never be found again.
    gunichar* units = g_utf8_to_ucs4(path.c_str(), -1, nullptr, nullptr, nullptr);
    // A name that does not fit the caller's buffer is refused, as the dialog
    // of a fixed buffer does; so is anything but a file.
    if (!units) refused = "its name is not UTF-8 (" + escaped(path) + ")";
    else if (request.buffer_characters != 0 && path.size() >= request.buffer_characters)
        refused = "its name is longer than " + std::to_string(request.buffer_characters - 1) + " bytes";
    else if (request.file_must_exist && !std::filesystem::is_regular_file(path, ec))
        refused = "it is not a file (" + path + ")";
    else {
        std::wstring wide;
        for (gunichar* u = units; *u; ++u) wide.push_back(static_cast<wchar_t>(*u));
        chosen = std::move(wide);
    }
    g_free(units);
    return chosen;
}

}  // namespace

}  // namespace vantle::tray_platform

extern "C" __attribute__((visibility("default"))) bool vantle_tray_module(
    unsigned version, const vantle::tray_platform::TrayModuleHost* host, vantle::tray_platform::TrayModuleCalls* calls) {
    namespace tp = vantle::tray_platform;
    if (version != tp::kTrayModuleVersion || !host || !calls) return false;
    tp::desktop().host = host;
    *calls = {&tp::open_tray,   &tp::tray_open,  &tp::show_menu,      &tp::show_icon,
              &tp::pump_events, &tp::close_tray, &tp::run_file_dialog};
    return true;
}
