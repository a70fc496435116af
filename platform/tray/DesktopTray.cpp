#include "platform/tray/DesktopTray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace vantle::tray_platform {

namespace {

constexpr int kMaxMenuDepth = 64;
constexpr int kBusCallTimeoutMs = 2000;
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

struct Desktop {
    bool toolkit = false;  // the toolkit initialised, by `owner`
    std::thread::id owner;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;  // our reference to the shown menu
};

// Only the loop's thread reaches it.
Desktop& desktop() {
    static auto* d = new Desktop;
    return *d;
}

bool is_socket(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Without a bus address the bus library would start a bus of its own.
bool session_bus_named(std::string& why_not) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && is_socket(std::string(runtime) + "/bus")) return true;
    why_not = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return false;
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
    if (!owned) why_not = "no notification area (nothing owns org.kde.StatusNotifierWatcher on the session bus)";
    return owned;
}

extern "C" void on_row_activated(GtkMenuItem*, gpointer id) {
    post_message({MessageKind::Command, GPOINTER_TO_UINT(id), 0});
}

GtkWidget* build_menu(MenuHandle handle, int depth) {
    GtkWidget* menu = gtk_menu_new();
    if (depth > kMaxMenuDepth) return menu;
    for (const auto& [id, row] : menu_rows(handle)) {
        GtkWidget* item = nullptr;
        if (row.separator) {
            item = gtk_separator_menu_item_new();
        } else {
            const std::string label = utf8_of(row.text);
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

}  // namespace

bool open_desktop_tray(std::string& why_not) {
    auto& d = desktop();
    if (d.indicator) return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(x && *x) && !(wayland && *wayland)) {
        why_not = "no display (DISPLAY is not set)";
        return false;
    }
    // Before the toolkit starts: it talks to the session bus as it does.
    if (!session_bus_named(why_not)) return false;
    if (d.toolkit && d.owner != std::this_thread::get_id()) {
        why_not = "the desktop toolkit runs on another thread";
        return false;
    }
    if (!d.toolkit) {
        if (!gtk_init_check(nullptr, nullptr)) {
            why_not = "the display cannot be opened";
            return false;
        }
        d.toolkit = true;
        d.owner = std::this_thread::get_id();
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        why_not = std::string("the session bus cannot be reached (") + (error ? error->message : "") + ")";
        if (error) g_error_free(error);
        return false;
    }
    const bool watched = watcher_present(bus, why_not);
    g_object_unref(bus);
    if (!watched) return false;

    d.indicator = app_indicator_new("tavrix-vantle", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(d.indicator, "Tavrix Vantle");
    // The item is only exported once it has a menu.
    desktop_show_menu(0);
    app_indicator_set_status(d.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return true;
}

bool desktop_tray_open() { return desktop().indicator != nullptr; }

void desktop_show_menu(MenuHandle menu) {
    auto& d = desktop();
    if (!d.indicator) return;
    GtkWidget* built = build_menu(menu, 0);
    g_object_ref_sink(built);
    gtk_widget_show_all(built);
    app_indicator_set_menu(d.indicator, GTK_MENU(built));
    drop_menu(d);
    d.menu = built;
}

void desktop_show_icon(const std::string& png_path) {
    auto& d = desktop();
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

bool pump_desktop_event() {
    auto& d = desktop();
    if (!d.toolkit || d.owner != std::this_thread::get_id() || !gtk_events_pending()) return false;
    gtk_main_iteration_do(FALSE);
    return true;
}

void close_desktop_tray() {
    auto& d = desktop();
    if (!d.indicator) return;
    app_indicator_set_status(d.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(d.indicator);
    d.indicator = nullptr;
    drop_menu(d);
}

std::optional<std::wstring> desktop_choose_open_file(const FileChooserRequest& request) {
    if (!desktop_tray_open()) return std::nullopt;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Set Autostart Playlist", nullptr,
                                                               GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const auto& [label, patterns] : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, utf8_of(label).c_str());
        const std::string all = utf8_of(patterns);
        for (std::size_t start = 0; start <= all.size();) {
            std::size_t end = all.find(';', start);
            if (end == std::string::npos) end = all.size();
            if (end > start) gtk_file_filter_add_pattern(filter, all.substr(start, end - start).c_str());
            start = end + 1;
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
    if (!request.initial_folder.empty())
        gtk_file_chooser_set_current_folder(chooser, utf8_of(request.initial_folder).c_str());

    std::optional<std::wstring> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            const std::string path = name;
            g_free(name);
            std::error_code ec;
            // A name that does not fit the caller's buffer is refused, as the
            // dialog of a fixed buffer does; so is anything but a file.
            const bool fits = request.buffer_characters == 0 || path.size() < request.buffer_characters;
            const bool file = std::filesystem::is_regular_file(path, ec);
            if (fits && (file || !request.file_must_exist)) {
                std::wstring wide;
                // Glyph-for-glyph: the tray's texts are UTF-8 on this side.
                gunichar* units = g_utf8_to_ucs4(path.c_str(), -1, nullptr, nullptr, nullptr);
                if (units) {
                    for (gunichar* u = units; *u; ++u) wide.push_back(static_cast<wchar_t>(*u));
                    g_free(units);
                    chosen = std::move(wide);
                }
            }
        }
    }
    g_object_unref(dialog);
    return chosen;
}

}  // namespace vantle::tray_platform
