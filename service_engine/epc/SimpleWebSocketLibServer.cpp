// All of the WebSocket library lives in this one source: it is slow to
// compile.
#include "service_engine/epc/SimpleWebSocketLibServer.h"

// Boost 1.74's coroutine header uses std::exchange without <utility>.
#include <utility>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/epc/JsonTokens.h"
#include "service_engine/epc/LoopbackHost.h"
#include "service_engine/epc/RestRequest.h"
#include "service_engine/epc/WebSocketOrchestrationEventSink.h"

namespace vantle {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Well-behaved peers answer a close within a round trip; one that never
// reads would hold Stop for ever.
constexpr auto kCloseGrace = std::chrono::milliseconds(250);
// The label used in this file's log lines when a message is handled, refused or fails.
const char* const kHandlerName = "ws/wss::on_message";

// Formats the connection object's address with %p; that text identifies the connection in every
// log line.
std::string address_text(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

}  // namespace

// The library's connection object: the socket, its strand and the frames
// waiting to be written.
class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
public:
    // The timer shares the stream's executor, which is the per-connection strand that Accept gave
    // the socket, so timer, read and write handlers never run at the same time.
    WebSocketConnection(tcp::socket socket, WebSocketServerCore& core)
        : ws_(std::move(socket)), handshake_timer_(ws_.get_executor()), core_(core) {}

    void ReadRequest();
    // From any thread: 0 when queued, 2 when closed or too far behind.
    int Send(std::string frame);
    // On the strand.
    void Close(websocket::close_code code);
    // On the strand: shuts the socket down and closes it without a close frame; the read that is
    // still pending then fails, and that failure calls End.
    void HardClose();
    bool Upgraded() const { return upgraded_; }
    // Only makes later Send calls fail; nothing is written to the peer.
    void MarkClosed() { closed_.store(true); }
    std::string Address() const { return address_text(this); }

private:
    void OnRequest(error_code ec);
    void Refuse(http::status status);
    void OnAccept(error_code ec);
    void Read();
    void OnRead(error_code ec);
    void Queue(std::string frame);
    void WriteNext();
    void OnWrite(error_code ec);
    void End(error_code ec);

    websocket::stream<tcp::socket> ws_;
    net::steady_timer handshake_timer_;  // strand only
    WebSocketServerCore& core_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    std::deque<std::string> outbox_;  // strand only
    bool writing_ = false;            // strand only
    bool upgraded_ = false;           // strand only
    bool ended_ = false;              // strand only
    int closing_code_ = 0;            // strand only: the code we closed with
    // Set from any thread; Send checks it first, so once it is set no new frame is accepted.
    std::atomic<bool> closed_{false};
    // Bytes that Send accepted and that have not yet been written or dropped; Send adds to it, and
    // Queue and OnWrite subtract from it.
    std::atomic<std::size_t> unread_{0};
};

class WebSocketServerCore {
public:
    // First, so that it goes last: sockets must go before their loop.
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    // Refusal matches it with regex_match against the whole target path, with the query removed.
    std::regex pattern;
    // Weak, so the core does not keep its server alive; OnMessage locks it for the time it needs
    // to make a sink.
    std::weak_ptr<SimpleWebSocketLibServer> owner;
    std::mutex start_mutex;  // held while the thread is made and stored
    std::thread thread;

    // The loop's thread only.
    std::set<std::shared_ptr<WebSocketConnection>> sessions;

    // The connection mutex: upgraded connections, for counting.
    mutable std::mutex connection_mutex;
    // Keyed and valued by the same pointer; OnOpen inserts, Forget erases, and OpenConnectionCount
    // reads the size.
    std::map<std::shared_ptr<WebSocketConnection>, std::shared_ptr<WebSocketConnection>> open_connections;

    std::mutex ended_mutex;
    std::condition_variable ended;
    // Connections tracked and not yet forgotten; Stop waits on ended until this reaches zero or
    // the grace time runs out.
    std::size_t live = 0;

    void Accept();
    void Track(const std::shared_ptr<WebSocketConnection>& connection);
    void Forget(const std::shared_ptr<WebSocketConnection>& connection);
    // 0 to upgrade, else the status to answer.
    http::status Refusal(const http::request<http::string_body>& request) const;
    void OnOpen(const std::shared_ptr<WebSocketConnection>& connection);
    void OnMessage(const std::shared_ptr<WebSocketConnection>& connection, const std::string& text);
    void CloseAll(bool hard);
    void Stop();
};

// ---- Connection --------------------------------------------------------------

void WebSocketConnection::ReadRequest() {
    // The handshake deadline starts before the HTTP request is read; the timer handler and the
    // read handler both hold the connection alive through self.
    handshake_timer_.expires_after(kWebSocketHandshakeDeadline);
    handshake_timer_.async_wait([self = shared_from_this()](error_code ec) {
        // Runs only when the timer was not cancelled and the upgrade has not happened; OnAccept
        // and End cancel it, and the handler then gets an error and does nothing.
        if (!ec && !self->upgraded_ && !self->ended_) self->HardClose();
    });
    // Reads the plain HTTP upgrade request on the raw socket, so that Refusal can check it before
    // the WebSocket accept.
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->OnRequest(ec); });
}

void WebSocketConnection::OnRequest(error_code ec) {
    // Any read error ends the connection, including a socket closed by the deadline; upgraded_ is
    // still false, so End writes no log line.
    if (ec) return End(ec);
    // status::unknown is how Refusal says it has no objection.
    if (const http::status refusal = core_.Refusal(request_); refusal != http::status::unknown)
        return Refuse(refusal);
    // Set before the accept, so a longer message makes the read fail and the connection close.
    ws_.read_message_max(kWebSocketMessageLimit);
    // One frame per message: clients look for FIN on the first frame.
    ws_.auto_fragment(false);
    // async_accept uses the request that was already read, so it writes the handshake response
    // without reading again.
    ws_.async_accept(request_, [self = shared_from_this()](error_code accept_error) { self->OnAccept(accept_error); });
}

void WebSocketConnection::Refuse(http::status status) {
    // The response lives in a shared pointer captured by the completion, so it outlives the
    // asynchronous write; it uses the request's HTTP version.
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    response->set(http::field::connection, "close");
    response->keep_alive(false);
    response->prepare_payload();
    http::async_write(ws_.next_layer(), *response, [self = shared_from_this(), response](error_code, std::size_t) {
        error_code ignored;
        // Half-closes the sending side so the client sees where the response ends; errors here and
        // from the write are ignored, because End closes the socket anyway.
        self->ws_.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
        // connection_refused only marks the cause; upgraded_ is false, so End writes no log line
        // and just forgets the connection.
        self->End(net::error::connection_refused);
    });
}

void WebSocketConnection::OnAccept(error_code ec) {
    if (ec) return End(ec);
    // upgraded_ is set before the cancel, so a deadline handler that is already queued sees it and
    // leaves the connection open.
    upgraded_ = true;
    handshake_timer_.cancel();
    // A connection counts as open only once its handshake has succeeded.
    core_.OnOpen(shared_from_this());
    Read();
}

void WebSocketConnection::Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) { self->OnRead(ec); });
}

void WebSocketConnection::OnRead(error_code ec) {
    if (ec) return End(ec);
    // The whole message is copied out and the buffer emptied, so the next read starts with nothing
    // left over.
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    core_.OnMessage(shared_from_this(), text);
    // Also when closing: the pending read is what ends the connection.
    Read();
}

int WebSocketConnection::Send(std::string frame) {
    if (closed_.load()) return static_cast<int>(Results::Failure);
    const std::size_t size = frame.size();
    // fetch_add returns the old total. For example, with 15 MiB unread and a 2 MiB frame the sum
    // is 17 MiB, which is above the 16 MiB limit, so the 2 MiB is taken back and the frame is
    // refused.
    if (unread_.fetch_add(size) + size > kWebSocketUnreadLimit) {
        unread_.fetch_sub(size);
        // exchange lets only the first caller that crosses the limit post the close; later callers
        // see closed_ and fail at the top.
        if (!closed_.exchange(true)) {
            // The close is posted because HardClose uses the stream, and only the strand may touch
            // the stream.
            net::post(ws_.get_executor(), [self = shared_from_this()] {
                log_utf8(Warning, "WebSocketLibServer: Closing connection " + self->Address() + ": more than " +
                                      std::to_string(kWebSocketUnreadLimit) + " bytes left unread\n");
                self->HardClose();
            });
        }
        return static_cast<int>(Results::Failure);
    }
    // The frame is handed to the strand; its size stays in unread_ until Queue drops it or OnWrite
    // finishes with it.
    net::post(ws_.get_executor(),
              [self = shared_from_this(), frame = std::move(frame)]() mutable { self->Queue(std::move(frame)); });
    return static_cast<int>(Results::Completion);
}

void WebSocketConnection::Queue(std::string frame) {
    // A frame that arrives after End, after a close has begun, or before the upgrade is dropped,
    // and its bytes are given back to unread_.
    if (ended_ || closing_code_ != 0 || !upgraded_) {
        unread_.fetch_sub(frame.size());
        return;
    }
    outbox_.push_back(std::move(frame));
    // Only one async_write may be outstanding on a stream; while one is running, OnWrite sends
    // whatever is queued behind it.
    if (!writing_) WriteNext();
}

void WebSocketConnection::WriteNext() {
    writing_ = true;
    // Every frame goes out as a text message.
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front()),
                    [self = shared_from_this()](error_code ec, std::size_t) { self->OnWrite(ec); });
}

void WebSocketConnection::OnWrite(error_code ec) {
    writing_ = false;
    // The front frame is the one whose write just completed or failed; its bytes are released in
    // both cases.
    unread_.fetch_sub(outbox_.front().size());
    outbox_.pop_front();
    // On an error, or once End or a close has begun, the rest of the queue is discarded with its
    // bytes released, and no further write starts.
    if (ec || ended_ || closing_code_ != 0) {
        for (const auto& frame : outbox_) unread_.fetch_sub(frame.size());
        outbox_.clear();
        return;  // the read side ends the connection
    }
    if (!outbox_.empty()) WriteNext();
}

void WebSocketConnection::Close(websocket::close_code code) {
    // closed_ is set first, so no new Send can queue a frame behind the close.
    closed_.store(true);
    if (ended_ || closing_code_ != 0) return;
    // Before the upgrade there is no WebSocket to send a close frame on, so the socket is just
    // closed.
    if (!upgraded_) return HardClose();
    // Recorded before the close frame goes out, so End logs our code rather than the peer's reply.
    closing_code_ = static_cast<int>(code);
    // The read that is still pending receives the peer's answering close and fails, which calls
    // End; if the close itself fails, HardClose cuts the connection.
    ws_.async_close(code, [self = shared_from_this()](error_code ec) {
        if (ec) self->HardClose();
    });
}

void WebSocketConnection::HardClose() {
    closed_.store(true);
    // A code the connection was already closing with is kept; otherwise End reports 1006,
    // abnormal.
    if (closing_code_ == 0) closing_code_ = static_cast<int>(websocket::close_code::abnormal);
    error_code ignored;
    // Closing the socket makes any pending read or write fail, and that failure leads to End.
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().close(ignored);
}

void WebSocketConnection::End(error_code ec) {
    // End can be reached from the read path and from a refusal write, but it runs only once.
    if (ended_) return;
    ended_ = true;
    closed_.store(true);
    // Cancelling the deadline releases the timer handler's hold on the connection.
    handshake_timer_.cancel();
    auto self = shared_from_this();
    if (upgraded_) {
        // Logged as a clean close when we started the close or the peer's close frame ended the
        // read; the code shown is ours, or otherwise the peer's reason code.
        if (closing_code_ != 0 || ec == websocket::error::closed) {
            const int code = closing_code_ != 0 ? closing_code_ : static_cast<int>(ws_.reason().code);
            log_utf8(Info, "WebSocketLibServer: Closed connection " + Address() + " with status code " +
                               std::to_string(code) + "\n");
        } else if (ec == net::error::eof || ec == net::error::connection_reset) {
            // A client that leaves without a close frame is no fault of ours.
            log_utf8(Info, "WebSocketLibServer: Connection " + Address() + " ended without a close frame: " +
                               ec.message() + "\n");
        } else {
            // Any other error, such as an oversized message or a failed handshake after the
            // upgrade, is logged with its category and value.
            log_utf8(Error, "WebSocketLibServer: Error in connection " + Address() + ". Error: " +
                                ec.category().name() + ":" + std::to_string(ec.value()) +
                                ", error message: " + ec.message() + "\n");
        }
    }
    error_code ignored;
    // The socket is closed before Forget removes the reference that sessions holds; after that,
    // self and the handlers still pending keep the object alive.
    ws_.next_layer().close(ignored);
    core_.Forget(self);
}

// ---- Server core -------------------------------------------------------------

void WebSocketServerCore::Accept() {
    // Each accepted socket gets its own strand as its executor, and every handler of that
    // connection runs on it.
    acceptor.async_accept(net::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
        // CloseAll closes the acceptor; the accept that completes afterwards returns here without
        // starting another.
        if (!acceptor.is_open()) return;
        if (ec) {
            log_utf8(Error, "WebSocketLibServer: accept failed: " + ec.message() + "\n");
            // Out of descriptors: try again once some have gone.
            auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(100));
            timer->async_wait([this, timer](error_code) {
                if (acceptor.is_open()) Accept();
            });
            return;
        }
        auto connection = std::make_shared<WebSocketConnection>(std::move(socket), *this);
        // Tracked before the handshake, so Stop also counts, waits for and closes connections that
        // are still upgrading.
        Track(connection);
        connection->ReadRequest();
        // Queues the next accept at once, so connections are taken while this one is still
        // upgrading.
        Accept();
    });
}

void WebSocketServerCore::Track(const std::shared_ptr<WebSocketConnection>& connection) {
    // sessions holds the owning reference and is touched only on the loop's thread; live is kept
    // under ended_mutex so that Stop can wait on it from another thread.
    sessions.insert(connection);
    std::lock_guard lock(ended_mutex);
    ++live;
}

void WebSocketServerCore::Forget(const std::shared_ptr<WebSocketConnection>& connection) {
    // erase returns 0 for a connection that is not in sessions, such as a second End or one after
    // Stop cleared the set, so live is never decremented twice.
    if (!sessions.erase(connection)) return;
    {
        std::lock_guard lock(connection_mutex);
        open_connections.erase(connection);
    }
    std::lock_guard lock(ended_mutex);
    --live;
    // Wakes Stop, whose wait checks live == 0.
    ended.notify_all();
}

http::status WebSocketServerCore::Refusal(const http::request<http::string_body>& request) const {
    // A page elsewhere that rebinds its name to 127.0.0.1 still sends it.
    const auto hosts = request.equal_range(http::field::host);
    for (auto field = hosts.first; field != hosts.second; ++field)
        if (!is_loopback_host(std::string_view(field->value().data(), field->value().size())))
            return http::status::forbidden;
    std::string path(request.target());
    // Without a '?', find returns npos and substr keeps the whole target.
    path = path.substr(0, path.find('?'));
    // The pattern must match the whole path: with the pattern /events, the path /events/x gets
    // 404.
    if (!std::regex_match(path, pattern)) return http::status::not_found;
    // A matching path without WebSocket upgrade headers gets 426.
    if (!websocket::is_upgrade(request)) return http::status::upgrade_required;
    return http::status::unknown;
}

void WebSocketServerCore::OnOpen(const std::shared_ptr<WebSocketConnection>& connection) {
    {
        std::lock_guard lock(connection_mutex);
        // Keyed by the connection itself, so a repeated open overwrites the same entry.
        open_connections[connection] = connection;
    }
    log_utf8(Info, "WebSocketLibServer: Opened connection " + connection->Address() + "\n");
}

void WebSocketServerCore::OnMessage(const std::shared_ptr<WebSocketConnection>& connection, const std::string& text) {
    // Keeps the server alive for this handler, whatever the orchestration
    // lets go of meanwhile.
    auto server = owner.lock();
    try {
        const char* body = text.c_str();  // parsing stops at the first NUL
        JsonTokens tokens;
        const int parsed = json_parse(body, tokens);
        // A non-null suffix means the message is refused, and the suffix completes the warning
        // line.
        if (const char* suffix = json_refusal_suffix(parsed, tokens)) {
            log_utf8(Warning, std::string("SimpleWebSocketLibServer: ") + kHandlerName + suffix);
        } else if (const JsonToken* value = json_find(body, tokens, "subscribe_orchestration_events")) {
            const std::wstring guid = utf8_to_wide(json_token_text(body, value));
            // An unknown GUID answers nothing: the connection may try again.
            if (auto orchestration = get_orchestration(guid, 1)) {
                // Once the server is gone no sink is made, and the message is only logged.
                if (server) {
                    auto sink = std::make_shared<WebSocketOrchestrationEventSink>(server, connection);
                    // The connection's address, written in decimal, is the subscriber id, so
                    // repeated subscribes from one connection use the same id.
                    const auto id = reinterpret_cast<std::uintptr_t>(connection.get());
                    orchestration->SubscribeClient(std::to_wstring(static_cast<std::uint64_t>(id)), sink);
                }
            }
        }
    } catch (const std::exception& e) {
        log_utf8(Error, std::string("SimpleWebSocketLibServer: ") + kHandlerName + ": " + e.what());
    } catch (...) {
        log_utf8(Error, std::string("SimpleWebSocketLibServer: ") + kHandlerName + " failed");
    }
    // Every message is logged after it is handled, whether or not it parsed, with an excerpt of
    // its text.
    log_utf8(Info, "WebSocketLibServer: Message received: \"" + log_excerpt(text) + " on " + kHandlerName + "\" from " +
                       connection->Address() + "\n");
}

void WebSocketServerCore::CloseAll(bool hard) {
    error_code ignored;
    // Closing the acceptor first stops new connections; the pending accept completes with an error
    // and does not queue another.
    acceptor.close(ignored);
    // A copy is walked, and each element of the copy keeps its connection alive for the call.
    const auto current = sessions;
    for (const auto& connection : current) {
        // From here on Send fails, even for connections that were already closing.
        connection->MarkClosed();
        if (hard)
            connection->HardClose();
        else
            connection->Close(websocket::close_code::going_away);
    }
}

void WebSocketServerCore::Stop() {
    // Not joinable when Start never made a thread, or when an earlier call already joined or
    // detached it.
    if (!thread.joinable()) return;
    // Matches when Stop is called from a handler on the loop's own thread, which cannot join
    // itself.
    if (std::this_thread::get_id() == thread.get_id()) {
        // Dropped by a handler of its own loop: it cannot wait for itself.
        CloseAll(true);
        // The loop is stopped and the thread detached; the thread ends when run returns, and its
        // captured core pointer keeps the core alive until then.
        ioc.stop();
        thread.detach();
        return;
    }
    // First a 1001 close is sent on the loop's thread, then Stop waits up to kCloseGrace for the
    // connections to end.
    net::post(ioc, [this] { CloseAll(false); });
    {
        std::unique_lock lock(ended_mutex);
        // Returns as soon as live reaches zero: if every peer answers within 40 ms, Stop moves on
        // after 40 ms rather than 250.
        ended.wait_for(lock, kCloseGrace, [this] { return live == 0; });
    }
    // Whatever is still open is cut off and the loop stopped, so run returns and the thread can be
    // joined.
    net::post(ioc, [this] {
        CloseAll(true);
        ioc.stop();
    });
    thread.join();
    // After the join no handler runs any more, so this thread can clear the connection sets.
    sessions.clear();
    std::lock_guard lock(connection_mutex);
    open_connections.clear();
}

// ---- Sink --------------------------------------------------------------------

WebSocketOrchestrationEventSink::WebSocketOrchestrationEventSink(
    std::shared_ptr<SimpleWebSocketLibServer> server, const std::shared_ptr<WebSocketConnection>& connection)
    : server_(std::move(server)), connection_(connection) {}

int WebSocketOrchestrationEventSink::Send(const std::string& message) {
    auto connection = connection_.lock();
    // The sink holds its connection weakly, so a subscription that outlives its connection gets
    // Failure and does not keep the connection alive.
    if (!connection) return static_cast<int>(Results::Failure);
    // The text is cut at the first NUL; without one, find returns npos and the whole message is
    // sent.
    return connection->Send(message.substr(0, message.find('\0')));
}

// ---- Server ------------------------------------------------------------------

SimpleWebSocketLibServer::SimpleWebSocketLibServer(const std::string& endpoint) : endpoint_(endpoint) {}

// Any exception from Stop is swallowed, so the destructor never throws.
SimpleWebSocketLibServer::~SimpleWebSocketLibServer() {
    try {
        Stop();
    } catch (...) {
    }
}

int SimpleWebSocketLibServer::Start() {
    std::lock_guard lock(state_mutex_);
    // A second Start on a running server returns 0 and does nothing.
    if (core_) return 0;
    // A stopped server cannot be started again.
    if (stopped_) return static_cast<int>(Results::Failure);

    // The settings port is used only when the endpoint gives no pieces.
    int port = get_settings()->GetWebsocketPort();
    std::vector<std::string> pieces;
    std::istringstream in(endpoint_);
    // Splits on every ':'; for example "/events:8080" gives the pattern "/events" and port 8080,
    // and text without ':' is a single piece that serves as both the pattern and the port text.
    for (std::string piece; std::getline(in, piece, ':');) pieces.push_back(piece);
    path_pattern_ = endpoint_;
    // An empty endpoint gives no pieces: the pattern stays empty and the port comes from the
    // settings.
    if (!pieces.empty()) {
        path_pattern_ = pieces.front();
        port = saturating_atoi(pieces.back());
    }
    // Only the low 16 bits are kept: 65537 becomes port 1, and -1 becomes 65535.
    const auto port16 = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFFu);

    auto core = std::make_shared<WebSocketServerCore>();
    try {
        // A pattern that does not compile fails here, before any socket is opened.
        core->pattern = std::regex(path_pattern_);
    } catch (const std::regex_error& e) {
        log_utf8(Error, "WebSocketLibServer: endpoint = " + path_pattern_ + " is no valid path pattern: " + e.what() +
                            "\n");
        return static_cast<int>(Results::Failure);
    }

    error_code ec;
    const tcp::endpoint address(net::ip::make_address_v4("127.0.0.1"), port16);
    core->acceptor.open(address.protocol(), ec);
    // Each step runs only if every earlier one succeeded, so ec holds the first error, which is
    // then reported.
    if (!ec) core->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) core->acceptor.bind(address, ec);
    if (!ec) core->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        log_utf8(Error, "WebSocketLibServer: endpoint = " + path_pattern_ + " unable to listen on 127.0.0.1:" +
                            std::to_string(port16) + ": " + ec.message() + "\n");
        note_start_failure(ec.message());
        return static_cast<int>(Results::Failure);
    }
    // Read back from the socket, so a requested port of 0 reports the port the system chose.
    port_ = core->acceptor.local_endpoint(ec).port();
    // weak_from_this is empty when the server is not owned by a shared_ptr; OnMessage then makes
    // no sinks.
    core->owner = weak_from_this();
    // The first accept is queued before the thread exists; run picks it up.
    core->Accept();
    {
        // The new thread's first step takes start_mutex, which is held here until core->thread is
        // assigned, so no handler runs before Stop's thread-id check has a thread to compare.
        std::lock_guard started(core->start_mutex);
        core->thread = std::thread([core] {
            { std::lock_guard wait_for_start(core->start_mutex); }
            os::set_current_thread_name("WebSocketServer");
            // run is restarted after a handler throws, so one failure does not end the loop; a
            // normal return, after ioc.stop, ends the thread.
            for (;;) {
                try {
                    core->ioc.run();
                    return;
                } catch (const std::exception& e) {
                    log_utf8(Error, std::string("WebSocketLibServer: ") + e.what() + "\n");
                } catch (...) {
                    log_utf8(Error, "WebSocketLibServer: a handler failed\n");
                }
            }
        });
    }
    // core_ is set only on success, so a Start that failed can be tried again.
    core_ = std::move(core);
    log_utf8(Info, "WebSocketLibServer: endpoint = " + path_pattern_ + " listening on port " + std::to_string(port_) +
                       "\n\n");
    return 0;
}

int SimpleWebSocketLibServer::Update() { return static_cast<int>(Results::Aborted); }

void SimpleWebSocketLibServer::Stop() {
    std::shared_ptr<WebSocketServerCore> core;
    {
        std::lock_guard lock(state_mutex_);
        // Only the first Stop does anything; later calls return at once, and Start refuses from
        // then on.
        if (stopped_) return;
        stopped_ = true;
        // Kept until the server goes: sinks may still post to its loop.
        core = core_;
    }
    // core->Stop runs outside state_mutex_, so its wait does not block OpenConnectionCount.
    if (core) core->Stop();
}

std::size_t SimpleWebSocketLibServer::OpenConnectionCount() const {
    std::shared_ptr<WebSocketServerCore> core;
    {
        std::lock_guard lock(state_mutex_);
        // The core pointer is copied out, so the count itself is read under connection_mutex only.
        core = core_;
    }
    if (!core) return 0;
    std::lock_guard lock(core->connection_mutex);
    return core->open_connections.size();
}

}  // namespace vantle
