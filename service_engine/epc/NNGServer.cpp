/*
 * Serves one nng reply-socket endpoint (IPC, TCP or WebSocket) for the legacy protocol, with a
 * listener thread per server. The listener receives a request and decodes it into a Message, then
 * parks it in pending_request_ for the pump. The pump's Update registers the connection's client,
 * builds the Response, hands it back through pending_reply_ and wakes the listener to send it. nng
 * pipe callbacks track open pipes, refuse WebSocket connections whose Host is not loopback, and
 * feed the handshake deadline. When a pipe goes, they end its appid's session and add a usage
 * record. Two process-wide registries let stopped servers drop out of callbacks and let the last
 * Stop call nng_fini. Start must be followed by AwaitListening, and Stop may be called repeatedly.
 */
#include "service_engine/epc/NNGServer.h"

#include <nng/protocol/reqrep0/rep.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <limits>

#include "platform/os/Os.h"
#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/UsageTracker.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/epc/HandshakeDeadline.h"
#include "service_engine/epc/LegacyIntake.h"
#include "service_engine/epc/LoopbackHost.h"
#include "service_engine/epc/Message.h"
#include "service_engine/epc/Response.h"

namespace vantle {

namespace nng {

// The what() text is nng's description of the code, while the failing call's name is kept
// separately.
exception::exception(int code, std::string call)
    : std::runtime_error(nng_strerror(code)), code_(code), call_(std::move(call)) {}

void check(int rv, const char* call) {
    if (rv != 0) throw exception(rv, call);
}

}  // namespace nng

namespace {

// The last server to stop finalises the library.
struct ServerCount {
    std::mutex mutex;
    int count = 0;
    unsigned finalisations = 0;
};
ServerCount& server_count() {
    // Never deleted, so the count stays valid for a server stopped during static destruction.
    static auto* count = new ServerCount;
    return *count;
}

// nng may still be inside a pipe callback when a server is stopped; the
// callbacks reach only servers that are still here.
struct LiveServers {
    std::mutex mutex;
    std::set<const NNGServer*> servers;
};
LiveServers& live_servers() {
    static auto* live = new LiveServers;
    return *live;
}

// A reply the client does not read must not hold the listener for ever.
constexpr int kSendTimeoutMs = 1000;

struct MessageFree {
    void operator()(nng_msg* message) const { nng_msg_free(message); }
};

// Whether a process listens on the Unix socket at the path.
bool socket_answers(const std::string& path) {
    sockaddr_un address{};
    // A path that leaves no room for the terminating NUL cannot be addressed at all, so it counts
    // as not answering.
    if (path.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Only a successful connect means that something listens. A refused or failing connect is
    // taken as a stale file.
    const bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answers;
}

std::string user_name(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    // The 1024-byte buffer bounds the lookup. A failed or empty lookup gives "uid N" instead of a
    // name.
    if (::getpwuid_r(uid, &entry, buffer, sizeof(buffer), &found) == 0 && found) return found->pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace

// Returns empty for a missing path, a non-socket or our own socket, and otherwise describes the
// foreign holder. lstat is used so that a symbolic link is never taken for a socket. Unlinking a
// stale socket of ours lets the listener bind the path again.
std::string claim_ipc_path(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
    if (info.st_uid != ::geteuid()) {
        return "the path is held by a socket of " + user_name(info.st_uid) + " (uid " + std::to_string(info.st_uid) +
               ")";
    }
    // A socket of ours that nothing answers on is left from an earlier run.
    if (!socket_answers(path)) ::unlink(path.c_str());
    return {};
}

std::int64_t system_clock_ticks() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    // Each tick is 100 ns, so one second is 10,000,000 ticks. OnPipeEvent divides by this number.
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

NNGServer::NNGServer(const std::string& url, std::chrono::milliseconds handshake_deadline)
    : url_(url),
      websocket_(url.rfind("ws", 0) == 0),
      handshake_deadline_(websocket_ ? std::make_unique<HandshakeDeadline>(url, handshake_deadline) : nullptr) {
    {
        auto& c = server_count();
        std::lock_guard lock(c.mutex);
        ++c.count;
    }
    auto& live = live_servers();
    std::lock_guard lock(live.mutex);
    live.servers.insert(this);
}

NNGServer::~NNGServer() { Stop(); }

int NNGServer::Start() {
    // Always returns 0, because set-up failures show up later through AwaitListening.
    listener_ = std::thread([this] { listen_loop(); });
    return 0;
}

bool NNGServer::AwaitListening(std::string& why) {
    // The listener's set-up takes no time worth a signal of its own.
    while (!listening_.load() && !listener_done_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (listening_.load()) return true;
    // failure_ is written before failed_ is set, so the text read here is complete.
    why = failed_.load() ? failure_ : "the listener ended";
    return false;
}

std::size_t NNGServer::OpenConnections() {
    std::lock_guard lock(state_mutex_);
    return open_pipes_.size();
}

void NNGServer::set_up() {
    nng::check(nng_rep0_open(&socket_), "nng_rep0_open");
    // The callbacks are installed before the listener starts, so no pipe can arrive unobserved.
    nng::check(nng_pipe_notify(socket_, NNG_PIPE_EV_ADD_PRE, pipe_callback, this), "nng_pipe_notify");
    nng::check(nng_pipe_notify(socket_, NNG_PIPE_EV_ADD_POST, pipe_callback, this), "nng_pipe_notify");
    nng::check(nng_pipe_notify(socket_, NNG_PIPE_EV_REM_POST, pipe_callback, this), "nng_pipe_notify");
    // The receive time-out wakes the loop periodically so that it can notice stop_.
    nng::check(nng_socket_set_ms(socket_, NNG_OPT_RECVTIMEO, kLegacyReceiveTimeoutMs), "nng_socket_set_ms");
    nng::check(nng_socket_set_ms(socket_, NNG_OPT_SENDTIMEO, kSendTimeoutMs), "nng_socket_set_ms");
    // Listener options: the socket refuses the WebSocket frame size.
    nng_listener listener = NNG_LISTENER_INITIALIZER;
    nng::check(nng_listener_create(&listener, socket_, url_.c_str()), "nng_listener_create");
    nng::check(nng_listener_set_size(listener, NNG_OPT_RECVMAXSZ, kLegacyMessageLimit), "nng_socket_set_size");
    // Browsers send a message as one frame. IPC has no frames.
    nng_listener_set_size(listener, NNG_OPT_WS_RECVMAXFRAME, kLegacyMessageLimit);
    // Other local users must not drive the display.
    if (url_.rfind("ipc://", 0) == 0)
        nng::check(nng_listener_set_int(listener, NNG_OPT_IPC_PERMISSIONS, 0600), "nng_listener_set_int");
    // Claimed before nng_listener_start so that a stale file is gone. A foreign holder is also
    // recorded to explain the failure that follows.
    if (url_.rfind("ipc://", 0) == 0) ipc_holder_ = claim_ipc_path(url_.substr(6));
    nng::check(nng_listener_start(listener, 0), "nng_listen");
    if (handshake_deadline_) {
        int port = 0;
        // The port actually bound is read back from the listener and handed to the deadline.
        nng::check(nng_listener_get_int(listener, NNG_OPT_TCP_BOUND_PORT, &port), "nng_listener_get_int");
        handshake_deadline_->Start(static_cast<std::uint16_t>(port));
    }
}

void NNGServer::listen_loop() {
    os::set_current_thread_name("vantle-nng");
    try {
        set_up();
        log_utf8(Info, "NNGServer: Listening for messages on " + url_);
        listening_.store(true);
        for (;;) {
            nng_msg* received = nullptr;
            // A time-out only checks stop_, and a closed socket ends the loop. Other errors are
            // logged and retried after 33 ms rather than ending the server.
            const int rv = nng_recvmsg(socket_, &received, 0);
            if (rv == NNG_ETIMEDOUT) {
                if (stop_.load()) break;
                continue;
            }
            if (rv == NNG_ECLOSED) break;
            if (rv != 0) {
                log_utf8(Error, "NNGServer: Could not receive on " + url_ + ": " + nng_strerror(rv));
                os::sleep_ms(33);
                if (stop_.load()) break;
                continue;
            }
            if (serve(received)) break;
        }
    } catch (const std::exception& e) {
        failure_ = e.what();
        if (!ipc_holder_.empty()) failure_ += " (" + ipc_holder_ + ")";
        log_utf8(Critical, "NNGServer: Could not listen on URL  " + url_ + "!" +
                               (ipc_holder_.empty() ? "" : " (" + ipc_holder_ + ")"));
        failed_.store(true);
    } catch (...) {
        log_utf8(Critical, "NNGServer: Could not listen on URL  " + url_ + "!");
        failed_.store(true);
    }
    // listener_done_ is set last, because AwaitListening and wait_for_listener poll it to learn
    // that the thread has finished.
    listening_.store(false);
    listener_done_.store(true);
}

bool NNGServer::serve(nng_msg* received) {
    // The message is freed on every return path through the deleter.
    std::unique_ptr<nng_msg, MessageFree> owned(received);
    nng_msg* message = owned.get();
    nng_pipe pipe = nng_msg_get_pipe(message);
    nng_sockaddr local{};
    const int rv = nng_pipe_get_addr(pipe, NNG_OPT_LOCADDR, &local);
    // A pipe that has gone meanwhile is no failure of the server: the
    // request is still carried out, only its reply has nowhere to go.
    if (rv != 0 && rv != NNG_ENOENT && rv != NNG_ECLOSED) throw nng::exception(rv, "nng_pipe_get_addr");
    // In-process messages are dropped unanswered; the function returns only whether to stop.
    if (rv == 0 && local.s_family == NNG_AF_INPROC) return stop_.load();

    const int id = nng_pipe_id(pipe);
    std::shared_ptr<NNGClient> client;
    {
        std::lock_guard lock(state_mutex_);
        // A pipe not in open_pipes_ has already been removed. current_pipe_ then becomes 0, and
        // Update treats the request as coming from a gone client and sends no reply.
        current_pipe_ = open_pipes_.count(id) ? id : 0;
        if (auto it = clients_.find(id); it != clients_.end()) {
            client = it->second;
            // Cleared before decoding, so an init sent as a later message fails with
            // init-too-late.
            client->first_message = false;
        }
    }
    if (client) {
        log_utf8(Info, "NNGServer: Another message from existing client (pipeid: " + std::to_string(id) +
                           ", appid: " + log_excerpt(client->appid) + ")");
    } else {
        // The pump enters it into the clients map.
        client = std::make_shared<NNGClient>();
        log_utf8(Info, "NNGServer: First message from new client (pipeid: " + std::to_string(id) +
                           ", appid: " + log_excerpt(client->appid) + ")");
    }

    std::shared_ptr<Message> request;
    {
        const LegacyIntakeTicket ticket(legacy_intake(), nng_msg_len(message), stop_);
        // A refused ticket ends the listener loop altogether.
        if (!ticket.Admitted()) return true;
        request = std::make_shared<Message>(static_cast<const std::uint8_t*>(nng_msg_body(message)),
                                            nng_msg_len(message), std::move(client));
        // The request's bytes are no longer needed: freed before the ticket
        // ends, so that their memory can go back to the system.
        owned.reset();
    }
    std::shared_ptr<Response> reply;
    {
        std::unique_lock lock(exchange_mutex_);
        // The listener waits here, so at most one request per server is pending. The wait ends
        // when the pump has replaced or cleared pending_request_, or when a stop is requested.
        pending_request_ = request;
        reply_ready_.wait(lock, [&] { return pending_request_ != request || stop_.load(); });
        // Stopped before the pump took it: it is never answered.
        if (pending_request_ == request) pending_request_.reset();
        reply = std::move(pending_reply_);
        pending_reply_.reset();
    }
    // A gone client, a failed build or a stop leaves reply empty, and then nothing is sent.
    if (reply) {
        const int sent = nng_send(socket_, reply->bytes.data(), reply->bytes.size(), 0);
        if (sent == NNG_ETIMEDOUT) log_utf8(Error, "NNGServer: A reply was dropped: the client does not read");
        else nng::check(sent, "nng_send");
    }
    return stop_.load();
}

int NNGServer::Update() {
    // Failure is returned while not listening, and Completion when nothing is pending.
    if (failed_.load() || !listening_.load()) return static_cast<int>(Results::Failure);
    std::shared_ptr<Message> request;
    {
        std::lock_guard lock(exchange_mutex_);
        request = pending_request_;
    }
    if (!request) return static_cast<int>(Results::Completion);

    bool gone = false;
    bool connected = false;
    std::shared_ptr<NNGClient> client;
    {
        std::lock_guard lock(state_mutex_);
        if (current_pipe_ == 0) {
            gone = true;
        } else {
            auto it = clients_.find(current_pipe_);
            if (it == clients_.end()) {
                const std::string& appid = request->client->appid;
                // A session starts only when no other registered pipe shares the appid. For
                // example, with two pipes of appid "a", only the first records a start time.
                connected = std::none_of(clients_.begin(), clients_.end(),
                                         [&](const auto& entry) { return entry.second->appid == appid; });
                if (connected) appid_times_[appid] = system_clock_ticks();
                it = clients_.emplace(current_pipe_, request->client).first;
            }
            client = it->second;
        }
    }

    std::shared_ptr<Response> reply;
    if (gone) {
        log_utf8(Critical, "NNGServer: Message is coming from disconnected client!");
    } else {
        if (connected) log_utf8(Info, "NNGServer: Client connected with appid: " + log_excerpt(client->appid));
        try {
            reply = std::make_shared<Response>(ExecuteCommand(request, client), request);
        } catch (const std::exception& e) {
            // The listener must not wait for a reply that never comes.
            log_utf8(Error, std::string("NNGServer: Could not build the reply: ") + e.what());
        }
    }
    {
        std::lock_guard lock(exchange_mutex_);
        // A stop may have cleared the request meanwhile, and then the reply is discarded.
        if (pending_request_ == request) {
            pending_request_.reset();
            pending_reply_ = std::move(reply);
        }
    }
    // Notified after the lock is released, even when reply is empty, so the listener never waits
    // for ever.
    reply_ready_.notify_all();
    return static_cast<int>(Results::Completion);
}

int NNGServer::ExecuteCommand(const std::shared_ptr<Message>& request, const std::shared_ptr<NNGClient>& client) {
    return execute_command(*request, *client);
}

void NNGServer::OnPipeEvent(int event, int pipe, const nng_sockaddr& local) {
    if (event != NNG_PIPE_EV_REM_POST || local.s_family == NNG_AF_INPROC) return;
    std::string appid;
    std::int64_t registered = 0;
    {
        std::lock_guard lock(state_mutex_);
        open_pipes_.erase(pipe);
        if (current_pipe_ == pipe) current_pipe_ = 0;
        // A pipe gone before its first request was handled was never
        // registered and has nothing to end.
        auto it = clients_.find(pipe);
        if (it == clients_.end()) return;
        appid = it->second->appid;
        clients_.erase(it);
        // The session ends only when the appid's last pipe goes, which mirrors how Update starts
        // it.
        const bool shared = std::any_of(clients_.begin(), clients_.end(),
                                        [&](const auto& entry) { return entry.second->appid == appid; });
        if (shared) return;
        auto time = appid_times_.find(appid);
        if (time == appid_times_.end()) return;
        registered = time->second;
        appid_times_.erase(time);
    }
    // A clock set back must not give a negative session.
    const std::int64_t seconds = std::max<std::int64_t>(0, system_clock_ticks() - registered) / 10'000'000;
    const auto duration =
        static_cast<std::int32_t>(std::min<std::int64_t>(seconds, std::numeric_limits<std::int32_t>::max()));

    bool found = false;
    std::string device_type;
    std::string serial;
    if (auto info = get_system_information()) {
        int count = 0;
        info->GetDisplayCount(count);
        // Only the first holographic display is recorded, and with none no usage record is made.
        // An out-of-range device type counts as third-party.
        for (int i = 0; i < count && !found; ++i) {
            bool holographic = false;
            if (info->IsHolographicDisplay(i, holographic, false) != Results::Completion || !holographic) continue;
            int type = kThirdPartyDeviceType;
            info->GetDeviceType(i, type);
            if (type < 0 || type >= kDeviceTypeCount) type = kThirdPartyDeviceType;
            device_type = device_type_id[type];
            info->GetDisplaySerial(i, serial, false);
            found = true;
        }
    }
    log_utf8(Info, "NNGServer: Client disconnected with appid: " + log_excerpt(appid));
    if (!found) return;
    if (auto tracker = get_usage_tracker()) tracker->AddRecord(device_type, serial, appid, duration);
}

bool NNGServer::refuse_host(nng_pipe pipe) {
    // Non-WebSocket pipes have no Host header and are never refused.
    if (!websocket_) return false;
    char* host = nullptr;
    const int rv = nng_pipe_get_string(pipe, NNG_OPT_WS_REQUEST_HEADER "Host", &host);
    const std::string value = rv == 0 && host ? host : "";
    if (host) nng_strfree(host);
    // A missing or unreadable Host header fails this test too, so that connection is refused.
    if (rv == 0 && is_loopback_host(value)) return false;
    // A web page elsewhere that made its name resolve to this machine. Its
    // client dials again and again: one line per host.
    log_on_change("nng-host " + url_, Warning,
                  "NNGServer: Refused a connection to " + url_ + " for the host \"" + log_excerpt(value) + "\"");
    return true;
}

void NNGServer::pipe_callback(nng_pipe pipe, nng_pipe_ev event, void* self) {
    auto& live = live_servers();
    // The lock is held for the whole callback, so Stop's erase waits for any running callback.
    // Later callbacks then return early.
    std::lock_guard lock(live.mutex);
    auto* server = static_cast<NNGServer*>(self);
    if (!live.servers.count(server)) return;
    try {
        const int id = nng_pipe_id(pipe);
        if (event == NNG_PIPE_EV_ADD_PRE) {
            // A refused pipe is closed before it enters open_pipes_. Any request it managed to
            // send is therefore treated as coming from a gone client.
            if (server->refuse_host(pipe)) {
                nng_pipe_close(pipe);
                return;
            }
            std::lock_guard state(server->state_mutex_);
            server->open_pipes_.insert(id);
            return;
        }
        if (event == NNG_PIPE_EV_ADD_POST) {
            nng_sockaddr remote{};
            if (server->handshake_deadline_ && nng_pipe_get_addr(pipe, NNG_OPT_REMADDR, &remote) == 0)
                server->handshake_deadline_->PipeAdded(id, remote);
            return;
        }
        if (server->handshake_deadline_) server->handshake_deadline_->PipeRemoved(id);
        // The address of a removed pipe is often no longer to be had.
        nng_sockaddr local{};
        // Marked unspecified so that OnPipeEvent does not mistake a pipe whose address is unknown
        // for an in-process one.
        if (nng_pipe_get_addr(pipe, NNG_OPT_LOCADDR, &local) != 0) local.s_family = NNG_AF_UNSPEC;
        server->OnPipeEvent(event, id, local);
    } catch (const std::exception& e) {
        log_utf8(Error, std::string("NNGServer: A connection event failed: ") + e.what());
    } catch (...) {
    }
}

void NNGServer::wait_for_listener() {
    std::shared_ptr<IService> service;
    try {
        // A failing current_service counts as having no service.
        service = current_service();
    } catch (...) {
    }
    const bool service_thread = service && service->IsServiceThread();
    while (!listener_done_.load()) {
        // On the service thread, queued service tasks keep running while the listener finishes.
        if (service_thread) {
            try {
                service->RunPendingTasks();
            } catch (...) {
            }
        }
        os::sleep_ms(33);
        os::yield_thread();
    }
}

void NNGServer::RequestStop() {
    stop_.store(true);
    {
        // Taking and releasing the lock orders the stop_ store before the notify. A listener that
        // has just tested stop_ under the lock therefore cannot miss the wake-up.
        std::lock_guard lock(exchange_mutex_);
    }
    reply_ready_.notify_all();
}

void NNGServer::Stop() {
    // Only the first call proceeds, so the destructor's call after an explicit Stop does nothing.
    if (stopped_.exchange(true)) return;
    RequestStop();
    if (listener_.joinable()) {
        // A listener stopping itself cannot join its own thread, so it is detached instead.
        if (listener_.get_id() == std::this_thread::get_id()) {
            listener_.detach();
        } else {
            wait_for_listener();
            listener_.join();
        }
    }
    if (handshake_deadline_) handshake_deadline_->Stop();
    // A positive id means set_up opened the socket. The callbacks are cleared before closing so
    // that closing triggers none of them.
    if (nng_socket_id(socket_) > 0) {
        nng_pipe_notify(socket_, NNG_PIPE_EV_ADD_PRE, nullptr, nullptr);
        nng_pipe_notify(socket_, NNG_PIPE_EV_ADD_POST, nullptr, nullptr);
        nng_pipe_notify(socket_, NNG_PIPE_EV_REM_POST, nullptr, nullptr);
        nng_close(socket_);
        socket_ = NNG_SOCKET_INITIALIZER;
    }
    {
        auto& live = live_servers();
        std::lock_guard lock(live.mutex);
        live.servers.erase(this);
    }
    auto& c = server_count();
    std::lock_guard lock(c.mutex);
    // The guard keeps a repeated decrement from going below zero. The server that brings the count
    // to zero finalises nng.
    if (c.count > 0 && --c.count == 0) {
        nng_fini();
        ++c.finalisations;
    }
}

// Counts how many times nng_fini has run in this process.
unsigned nng_finalisations() {
    auto& c = server_count();
    std::lock_guard lock(c.mutex);
    return c.finalisations;
}

}  // namespace vantle
