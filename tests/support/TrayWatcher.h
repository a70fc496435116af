/*
 * Gives host tests a private D-Bus session bus and a status notifier watcher that items on it can
 * find. PrivateSessionBus writes a bus configuration into the given folder, spawns dbus-daemon on
 * a socket there, waits for that socket to appear and stops the daemon when destroyed.
 * StatusNotifierWatcher must be given the Address() of a bus that is already up. It connects on a
 * thread that runs its own GLib main loop, exports the watcher interface and asks for the
 * watcher's name. Items that register are recorded under a mutex by that thread, while the test
 * thread reads their properties and menus and sends clicks through blocking calls on the same
 * connection.
 */
#pragma once
// A desktop's notification area for the host tests: a private session bus
// (dbus-daemon on a socket of the test's folder, nothing activatable) and a
// watcher of our own that owns org.kde.StatusNotifierWatcher, notes the items
// that register, and reads and clicks their exported menus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawnp so dbus-daemon inherits the test's environment.
extern char** environ;

namespace vantle::test_support {

// Polls `done` until it holds or the bound passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(20)) {
    // The condition is checked before the deadline, so it always gets at least one try, and one
    // that already holds returns without sleeping. With the default 20 s and 20 ms naps, that is
    // about 1000 tries.
    const auto limit = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class PrivateSessionBus {
public:
    // The policy lets any peer own any name and send anywhere. With --nofork, pid_ is the daemon
    // itself, so the destructor's SIGTERM and waitpid reach the right process.
    explicit PrivateSessionBus(const std::filesystem::path& folder) : socket_(folder / "bus") {
        const auto config = folder / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << socket_.string()
                              << "</listen><auth>EXTERNAL</auth>"
                                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        std::string program = "dbus-daemon";
        std::string config_arg = "--config-file=" + config.string();
        std::string nofork = "--nofork";
        std::string nopid = "--nopidfile";
        char* argv[] = {program.data(), config_arg.data(), nofork.data(), nopid.data(), nullptr};
        // On failure pid_ stays -1, so Up() is false and the destructor does nothing.
        if (posix_spawnp(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        std::error_code ec;
        // The wait's result is dropped. Callers learn whether the bus came up from Up().
        if (pid_ > 0) eventually([&] { return std::filesystem::exists(socket_, ec); }, std::chrono::seconds(10));
    }
    ~PrivateSessionBus() {
        if (pid_ <= 0) return;
        // waitpid blocks until the daemon has exited and reaps it, so the socket is no longer
        // served once the destructor returns.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    // A copy would signal and wait for the same pid a second time.
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool Up() const {
        std::error_code ec;
        return pid_ > 0 && std::filesystem::exists(socket_, ec);
    }
    std::string Address() const { return "unix:path=" + socket_.string(); }

private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

// One row of an exported menu, with the properties the tray sets.
struct ExportedRow {
    // The dbusmenu row id, which Click takes to name the row.
    int id = 0;
    std::string label;
    bool separator = false;
    bool enabled = true;
    // Set only when the row's toggle-state is exactly 1. Any other value or a missing property
    // leaves it false.
    bool checked = false;  // a check mark that is set
    std::vector<ExportedRow> children;
};

// The watcher's connection dispatches on a thread of its own; the test's
// calls are synchronous calls on the same connection.
class StatusNotifierWatcher {
public:
    // Connect runs on the new thread with the context pushed as thread default, so the object
    // registered there is dispatched by that thread's loop. The promise blocks the constructor
    // until Connect has finished, which is why capturing `ready` by reference holds and why
    // Owned() is final on return.
    explicit StatusNotifierWatcher(const std::string& address) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, address, &ready] {
            g_main_context_push_thread_default(context_);
            ready.set_value(Connect(address));
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        owned_ = started.get();
    }
    ~StatusNotifierWatcher() {
        // Through the loop's own context, so a quit before it runs is not lost.
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        // Joining first means no method call or property read can be dispatched while the
        // registration and connection are being torn down.
        thread_.join();
        if (connection_) {
            if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        if (info_) g_dbus_node_info_unref(info_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    // The watcher's name is ours.
    bool Owned() const { return owned_; }

    // The registered items as bus name and object path.
    std::vector<std::pair<std::string, std::string>> Items() {
        // A copy is returned under the lock because OnCall appends from the watcher thread.
        std::lock_guard lock(mutex_);
        return items_;
    }

    // A property of an item's StatusNotifierItem interface; null when absent.
    GVariant* ItemProperty(const std::pair<std::string, std::string>& item, const char* name) {
        // Properties.Get answers "(v)", which is unwrapped here. The caller owns the returned
        // value. Null covers a missing property, a missing item and a call that does not answer
        // within Call's 5 s.
        GVariant* reply = Call(item.first, item.second, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
    std::string ItemText(const std::pair<std::string, std::string>& item, const char* name) {
        GVariant* value = ItemProperty(item, name);
        if (!value) return {};
        // Object paths are accepted because the Menu property is one. Any other type gives an
        // empty string.
        std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                                   g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                               ? g_variant_get_string(value, nullptr)
                               : "";
        g_variant_unref(value);
        return text;
    }

    // The item's whole menu below its root; nothing when it cannot be read.
    std::optional<std::vector<ExportedRow>> Menu(const std::pair<std::string, std::string>& item) {
        const std::string path = ItemText(item, "Menu");
        if (path.empty()) return std::nullopt;
        // Parent 0 with depth -1 and an empty property list asks for the whole tree with every
        // property. Child 1 of the reply is the layout; the root row itself is dropped and only
        // its children are returned.
        GVariant* reply = Call(item.first, path, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
        if (!reply) return std::nullopt;
        GVariant* layout = g_variant_get_child_value(reply, 1);
        ExportedRow root = Row(layout);
        g_variant_unref(layout);
        g_variant_unref(reply);
        return root.children;
    }

    // The menu's "clicked" event for a row.
    bool Click(const std::pair<std::string, std::string>& item, int id) {
        const std::string path = ItemText(item, "Menu");
        if (path.empty()) return false;
        // The event carries the row id, the name "clicked", an int32 0 as data and a zero
        // timestamp. True only means the call returned without error.
        GVariant* reply = Call(item.first, path, "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
        if (!reply) return false;
        g_variant_unref(reply);
        return true;
    }

private:
    // Only interfaces[0] of this XML is registered, so the watcher interface must stay the first
    // and only one.
    static constexpr const char* kIntrospection =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>";

    bool Connect(const std::string& address) {
        GError* error = nullptr;
        // A message-bus connection sends Hello, giving the watcher a unique name on the bus before
        // it registers anything.
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) return Failed(error);
        info_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (!info_) return Failed(error);
        // GDBus keeps the vtable pointer for as long as the object is registered, so it must
        // outlive this call, which static storage ensures. The property setter is null because
        // every property is read-only.
        static const GDBusInterfaceVTable vtable = {&StatusNotifierWatcher::OnCall, &StatusNotifierWatcher::OnGet,
                                                    nullptr, {}};
        // The object is exported before the name is requested, so an item that sees the name
        // appear finds the object already at its path.
        registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                                          info_->interfaces[0], &vtable, this, nullptr, &error);
        if (!registration_) return Failed(error);
        GVariant* reply = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), "(u)");
        // A failed RequestName returns false without adding a test failure, because Call discards
        // the error.
        if (!reply) return false;
        guint answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        // Any other answer leaves the name with someone else, and Owned() reports false.
        return answer == 1;  // the primary owner
    }
    static bool Failed(GError* error) {
        ADD_FAILURE() << "the test watcher: " << (error ? error->message : "?");
        if (error) g_error_free(error);
        return false;
    }

    GVariant* Call(const std::string& name, const std::string& path, const char* interface, const char* method,
                   GVariant* arguments, const char* reply_type) {
        GError* error = nullptr;
        // The reply's type is checked against reply_type, so a mismatch is an error like any
        // other. Errors are dropped, which leaves null as the only failure signal.
        GVariant* reply = g_dbus_connection_call_sync(connection_, name.c_str(), path.c_str(), interface, method,
                                                      arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                      5000, nullptr, &error);
        if (error) g_error_free(error);
        return reply;
    }

    // Walks the layout recursively, one ExportedRow per node, unboxing each child from its
    // variant. Properties the node omits keep the struct's defaults, so a row with no "enabled"
    // counts as enabled.
    static ExportedRow Row(GVariant* node) {
        ExportedRow row;
        GVariant* properties = nullptr;
        GVariant* children = nullptr;
        g_variant_get(node, "(i@a{sv}@av)", &row.id, &properties, &children);
        GVariantIter iter;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_iter_init(&iter, properties);
        // "{&sv}" borrows the key from the dictionary but returns a new reference to the value,
        // which is released on each turn.
        while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
            const std::string k = key;
            if (k == "label" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                row.label = g_variant_get_string(value, nullptr);
            if (k == "type" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                row.separator = std::string(g_variant_get_string(value, nullptr)) == "separator";
            if (k == "enabled" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                row.enabled = g_variant_get_boolean(value);
            if (k == "toggle-state" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
                row.checked = g_variant_get_int32(value) == 1;
            g_variant_unref(value);
        }
        g_variant_unref(properties);
        const gsize count = g_variant_n_children(children);
        for (gsize i = 0; i < count; ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            row.children.push_back(Row(child));
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        return row;
    }

    static void OnCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* watcher = static_cast<StatusNotifierWatcher*>(self);
        // Only item registration is recorded. Host registration and any other call are answered
        // with an empty reply, and an item that registers twice is listed twice.
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // An item names its object path, or its bus name at the usual path.
            std::pair<std::string, std::string> item =
                service[0] == '/' ? std::pair<std::string, std::string>(sender, service)
                                  : std::pair<std::string, std::string>(service, "/StatusNotifierItem");
            std::lock_guard lock(watcher->mutex_);
            watcher->items_.push_back(std::move(item));
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                           GError**, gpointer self) {
        auto* watcher = static_cast<StatusNotifierWatcher*>(self);
        const std::string name = property;
        // Always reports a host, so items behave as if a tray is showing them.
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        GVariantBuilder names;
        g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
        std::lock_guard lock(watcher->mutex_);
        // Each entry is bus name and path joined with nothing between them. For example ":1.7" and
        // "/StatusNotifierItem" give ":1.7/StatusNotifierItem".
        for (const auto& [bus, path] : watcher->items_) g_variant_builder_add(&names, "s", (bus + path).c_str());
        return g_variant_builder_end(&names);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    guint registration_ = 0;
    // Set once by the constructor from Connect's result and never changed after.
    bool owned_ = false;
    // Guards items_ only, which the watcher thread writes and the test thread reads.
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace vantle::test_support
