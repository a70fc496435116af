/*
 * Plays the desktop file-chooser portal on a given bus address for host tests. The constructor
 * starts a thread with its own GLib main context. On that thread it connects, registers the
 * FileChooser object and requests the portal's well-known name, and the constructor blocks until
 * that has succeeded or failed; Owned reports the outcome. OpenFile calls are handled on that
 * thread: each gets a Request object registered at the path the portal scheme derives, and is
 * queued until the test calls Answer, which emits the Response signal to the caller. The
 * destructor stops the loop first, then unregisters the objects and closes the connection.
 */
#pragma once
// The desktop's file-chooser portal for the host tests: it owns
// org.freedesktop.portal.Desktop on a private session bus, notes each
// OpenFile request and answers it when the test says, with the URIs the test
// gives, as a sandboxed desktop's portal does. A toolkit uses it when
// GTK_USE_PORTAL=1.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantle::test_support {

class FilePortal {
public:
    explicit FilePortal(const std::string& address) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<bool> ready;
        auto started = ready.get_future();
        // The constructor waits on the future right after starting the thread, so the captured
        // reference to ready is only used while it still exists.
        thread_ = std::thread([this, address, &ready] {
            // Pushing the context before Connect ties the connection and its object calls to this
            // thread's loop rather than to the global default context.
            g_main_context_push_thread_default(context_);
            ready.set_value(Connect(address));
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        owned_ = started.get();
    }
    ~FilePortal() {
        // The quit is queued into the portal's own context so it runs on the portal thread. The
        // join then waits for the loop to return before the connection is touched from this
        // thread.
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        if (connection_) {
            // Covers the chooser object and every per-request object that OnCall registered.
            for (guint id : registrations_) g_dbus_connection_unregister_object(connection_, id);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        if (info_) g_dbus_node_info_unref(info_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    FilePortal(const FilePortal&) = delete;
    FilePortal& operator=(const FilePortal&) = delete;

    bool Owned() const { return owned_; }

    struct Request {
        std::string sender;
        std::string handle;  // the request's object path
        std::string title;
    };
    std::vector<Request> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Answers the oldest request with a choice (response 0) of these URIs.
    bool Answer(const std::vector<std::string>& uris) {
        Request request;
        {
            std::lock_guard lock(mutex_);
            if (requests_.empty()) return false;
            // The front is copied under the lock because OnCall appends from the portal thread.
            // Answer does not remove the request, so the list keeps it.
            request = requests_.front();
        }
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&list));
        GError* error = nullptr;
        // The signal is sent only to the request's sender, from its handle path, with response 0
        // and the URIs under "uris" in the results.
        const bool sent = g_dbus_connection_emit_signal(
            connection_, request.sender.c_str(), request.handle.c_str(), "org.freedesktop.portal.Request", "Response",
            g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results)), &error);
        if (error) g_error_free(error);
        // The flush writes the signal out before returning, so the test can wait on the client
        // straight away.
        return sent && g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    static constexpr const char* kIntrospection =
        "<node><interface name='org.freedesktop.portal.FileChooser'>"
        "<method name='OpenFile'><arg type='s' name='parent_window' direction='in'/>"
        "<arg type='s' name='title' direction='in'/><arg type='a{sv}' name='options' direction='in'/>"
        "<arg type='o' name='handle' direction='out'/></method>"
        "<property name='version' type='u' access='read'/>"
        "</interface>"
        "<interface name='org.freedesktop.portal.Request'><method name='Close'/></interface></node>";

    bool Connect(const std::string& address) {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) return Failed(error);
        info_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (!info_) return Failed(error);
        const guint id = g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                                           info_->interfaces[0], &kChooser, this, nullptr, &error);
        if (!id) return Failed(error);
        registrations_.push_back(id);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) return Failed(error);
        guint answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        return answer == 1;
    }
    static bool Failed(GError* error) {
        // ADD_FAILURE records the failure without returning, so it works inside a bool function
        // and on the portal thread.
        ADD_FAILURE() << "the test portal: " << (error ? error->message : "?");
        if (error) g_error_free(error);
        return false;
    }

    // The request's path as the portal API fixes it, from the caller's
    // unique name and its token, so a caller can listen before it asks.
    static std::string HandleOf(const std::string& sender, const std::string& token) {
        // A sender of ":1.42" with token "t" gives ".../request/1_42/t". A name without ':' is
        // kept whole, since npos + 1 wraps to 0.
        std::string name = sender.substr(sender.find(':') + 1);
        for (char& c : name)
            if (c == '.') c = '_';
        return "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
    }

    static void OnCall(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* portal = static_cast<FilePortal*>(self);
        if (std::string(method) != "OpenFile") {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "%s", method);
            return;
        }
        const gchar* parent = nullptr;
        const gchar* title = nullptr;
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
        // When the caller sends no handle_token, the lookup leaves "t", so such requests from one
        // sender share one path.
        const gchar* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        Request request{sender, HandleOf(sender, token), title};
        g_variant_unref(options);
        GError* error = nullptr;
        // interfaces[1] is Request, so the caller can call Close on the returned handle. If
        // registration fails, the error is dropped and the request is still queued.
        const guint id = g_dbus_connection_register_object(connection, request.handle.c_str(),
                                                           portal->info_->interfaces[1], &kRequest, self, nullptr,
                                                           &error);
        if (error) g_error_free(error);
        {
            std::lock_guard lock(portal->mutex_);
            if (id) portal->registrations_.push_back(id);
            portal->requests_.push_back(request);
        }
        // The reply comes after registration and queuing, so once the caller has its handle,
        // Requests already lists it.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.handle.c_str()));
    }
    static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                           gpointer) {
        // Every property read answers 3; the only property declared is version.
        return g_variant_new_uint32(3);
    }
    // A caller that withdraws its request.
    static void OnClose(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer) {
        // Close gets an empty reply, and the request stays in the queue and can still be answered.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    // Handler for methods, getter for properties, and no setter, so the read-only version cannot
    // be written.
    static constexpr GDBusInterfaceVTable kChooser = {&FilePortal::OnCall, &FilePortal::OnGet, nullptr, {}};
    static constexpr GDBusInterfaceVTable kRequest = {&FilePortal::OnClose, nullptr, nullptr, {}};

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    std::vector<guint> registrations_;
    bool owned_ = false;
    std::mutex mutex_;
    std::vector<Request> requests_;
};

}  // namespace vantle::test_support
