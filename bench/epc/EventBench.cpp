// The event WebSocket server's broadcast latency: 100 subscribers of one
// orchestration, each broadcast stamped with the time it was sent, beside a
// bare Beast broadcaster on one event-loop thread writing the same frames to
// 100 clients. One reader thread polls every client socket, so both servers
// are measured by the same client in the same run.
// Target: p99 delivery latency under 5 ms.
//
// Run by hand: build/bench/epc/epc_event_bench [broadcasts] [interval us]
// Boost 1.74's asio uses std::exchange without including <utility>.
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/core/Logger.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/epc/SimpleWebSocketLibExtraProcessCommunication.h"
#include "service_engine/epc/SimpleWebSocketLibServer.h"

namespace {

using namespace vantle;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Clients per server; each run expects broadcasts × kSubscribers stamped frames, e.g. 500 × 100 =
// 50,000.
constexpr int kSubscribers = 100;

// Sender and reader run in one process and share this steady clock, so a stamp from one thread can
// be subtracted from a reading taken on another.
long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Returns -1 when the connect fails; the 10 s receive timeout makes a blocking recv in Fill fail
// instead of hanging on a silent server.
int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

// Loops over partial sends; MSG_NOSIGNAL turns a closed peer into a failed send rather than
// SIGPIPE, and any n <= 0 gives false.
bool send_all(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A subscriber on a plain socket: upgrade, optional subscription, then
// unmasked server frames parsed from its buffer.
struct Subscriber {
    // -1 means not connected; the destructor closes only a real descriptor.
    int fd = -1;
    // Bytes received but not yet consumed; after Upgrade it keeps whatever followed the response
    // head, so a frame sent right after the 101 is not lost.
    std::string buffer;

    ~Subscriber() {
        if (fd >= 0) ::close(fd);
    }

    bool Upgrade(int port, const std::string& path) {
        fd = connect_loopback(port);
        if (fd < 0) return false;
        if (!send_all(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n"))
            return false;
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!Fill()) return false;
        // Only the status line is checked; the response headers are not validated.
        const bool upgraded = buffer.compare(0, 12, "HTTP/1.1 101") == 0;
        // Drops the head and its blank line (4 bytes), leaving any frame bytes already read.
        buffer.erase(0, end + 4);
        return upgraded;
    }

    bool SendText(const std::string& payload) {
        // Client frames are masked; subscriptions stay under 126 bytes.
        std::string frame{static_cast<char>(0x81), static_cast<char>(0x80 | payload.size())};
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        // Each payload byte is XORed with mask[i % 4], as client-to-server frames require.
        for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        return send_all(fd, frame);
    }

    bool Fill() {
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        // 0 means the peer closed; a negative value is an error or the 10 s timeout.
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // The next whole frame's payload, if the buffer holds one.
    bool Next(std::string& payload) {
        if (buffer.size() < 2) return false;
        // Server frames carry no mask key, so the length is the low 7 bits of byte 1; FIN and
        // opcode are ignored. E.g. "t=123" gives size 5, head 2, and needs 7 buffered bytes.
        std::size_t size = static_cast<unsigned char>(buffer[1]) & 0x7F;
        std::size_t head = 2;
        // 126 means a 16-bit big-endian length follows; bytes 0x01 0x2C give 300.
        if (size == 126) {
            if (buffer.size() < 4) return false;
            size = (static_cast<unsigned char>(buffer[2]) << 8) | static_cast<unsigned char>(buffer[3]);
            head = 4;
        } else if (size == 127) {
            return false;  // never sent here
        }
        // A partial frame stays buffered until Fill adds the rest.
        if (buffer.size() < head + size) return false;
        payload = buffer.substr(head, size);
        buffer.erase(0, head + size);
        return true;
    }

    // Blocks in Fill until a whole frame is buffered; false on close, error or timeout.
    bool ReadOne(std::string& payload) {
        while (!Next(payload))
            if (!Fill()) return false;
        return true;
    }
};

// Reads every subscriber until each has `expected` stamped frames or the
// time runs out; latencies in microseconds.
std::vector<double> collect(std::vector<std::unique_ptr<Subscriber>>& subscribers, std::size_t expected,
                            std::chrono::seconds limit) {
    std::vector<double> latencies;
    latencies.reserve(subscribers.size() * expected);
    std::vector<std::size_t> seen(subscribers.size(), 0);
    std::vector<pollfd> fds;
    // fds is built in subscriber order, so index i names the same client in both vectors.
    for (auto& s : subscribers) fds.push_back({s->fd, POLLIN, 0});
    const auto deadline = Clock::now() + limit;
    std::size_t done = 0;
    // Ends when every client is retired, by completion or by a failed read, or when the deadline
    // passes.
    while (done < subscribers.size() && Clock::now() < deadline) {
        // The 100 ms timeout lets the deadline be rechecked; a timeout or poll error simply loops.
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        // One instant, taken before any socket is read, serves every frame handled in this pass.
        const long long arrived = now_ns();
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            // A failed read (close, error or timeout) retires the client, so its missing frames
            // show as a shortfall in the count.
            if (!subscribers[i]->Fill()) {
                // A negative fd makes poll ignore this entry from then on.
                fds[i].fd = -1;
                ++done;
                continue;
            }
            std::string payload;
            while (subscribers[i]->Next(payload)) {
                // Frames without the "t=" prefix, such as a late replay, are neither timed nor
                // counted.
                if (payload.compare(0, 2, "t=") != 0) continue;
                // Latency is arrival minus the stamped send time, in µs: sent 1,000,000 ns and
                // arrived 1,450,000 ns gives 450.0.
                latencies.push_back(static_cast<double>(arrived - std::atoll(payload.c_str() + 2)) / 1000.0);
                if (++seen[i] == expected) {
                    fds[i].fd = -1;
                    ++done;
                }
            }
        }
    }
    return latencies;
}

struct Result {
    std::size_t frames = 0;
    double p50 = 0, p99 = 0, max = 0;
};

// Sorts its own copy; a percentile is the element at floor(p × n), clamped to n - 1. With 50,000
// samples p99 is index 49,500; with one sample every figure is that sample.
Result summarise(std::vector<double> latencies) {
    Result r;
    r.frames = latencies.size();
    // No samples leaves every figure at zero.
    if (latencies.empty()) return r;
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double p) {
        return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * static_cast<double>(latencies.size())))];
    };
    r.p50 = at(0.50);
    r.p99 = at(0.99);
    r.max = latencies.back();
    return r;
}

// Sends stamped broadcasts from this thread while one reader collects them.
template <typename Broadcast>
Result run(std::vector<std::unique_ptr<Subscriber>>& subscribers, std::size_t broadcasts,
           std::chrono::microseconds interval, Broadcast broadcast) {
    std::vector<double> latencies;
    // The reader starts before the first broadcast so frames are drained as they arrive; it stops
    // after 30 s even if frames are missing.
    std::thread reader([&] { latencies = collect(subscribers, broadcasts, std::chrono::seconds(30)); });
    for (std::size_t i = 0; i < broadcasts; ++i) {
        // The stamp is taken just before the call, so any queueing inside the server counts as
        // latency.
        broadcast("t=" + std::to_string(now_ns()));
        // The gap between stamps is this sleep plus the time the broadcast call itself takes.
        std::this_thread::sleep_for(interval);
    }
    reader.join();
    return summarise(std::move(latencies));
}

// The bare broadcaster: an acceptor and websocket streams on one event-loop
// thread, each with its own write queue.
class BareBroadcaster {
public:
    // Port 0 lets the system pick a free port; Accept is queued before the thread starts so run()
    // has work and does not return at once.
    BareBroadcaster() : acceptor_(loop_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        Accept();
        thread_ = std::thread([this] { loop_.run(); });
    }
    // Closing the acceptor and sockets is posted to the loop thread, which owns sessions_; the
    // loop is then stopped and its thread joined.
    ~BareBroadcaster() {
        asio::post(loop_, [this] {
            beast::error_code ec;
            acceptor_.close(ec);
            for (auto& s : sessions_) s->ws.next_layer().close(ec);
        });
        loop_.stop();
        thread_.join();
    }

    int Port() const { return acceptor_.local_endpoint().port(); }

    // Callable from any thread: the message is posted to the loop thread, and one shared string
    // serves every session's queue.
    void Broadcast(std::string message) {
        auto shared = std::make_shared<const std::string>(std::move(message));
        asio::post(loop_, [this, shared] {
            for (auto& s : sessions_) {
                s->queue.push_back(shared);
                // A queue of size 1 means no write is in flight for this session, so one starts;
                // otherwise Write's completion handler chains to the next message.
                if (s->queue.size() == 1) Write(s);
            }
        });
    }

private:
    struct Session {
        explicit Session(tcp::socket socket) : ws(std::move(socket)) {}
        beast::websocket::stream<tcp::socket> ws;
        // The front entry is the message being written; its shared_ptr keeps the bytes alive until
        // the write completes.
        std::deque<std::shared_ptr<const std::string>> queue;
    };

    // Sessions join sessions_ only after the handshake succeeds; the handler's capture keeps each
    // session alive until then. An accept error stops further accepts.
    void Accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) return;
            socket.set_option(tcp::no_delay(true));
            auto session = std::make_shared<Session>(std::move(socket));
            session->ws.text(true);
            session->ws.async_accept([this, session](beast::error_code accept_ec) {
                if (!accept_ec) sessions_.push_back(session);
            });
            Accept();
        });
    }

    // Writes the queue front and pops it only on completion; after an error the session's queue is
    // no longer drained.
    void Write(const std::shared_ptr<Session>& s) {
        s->ws.async_write(asio::buffer(*s->queue.front()), [this, s](beast::error_code ec, std::size_t) {
            if (ec) return;
            s->queue.pop_front();
            if (!s->queue.empty()) Write(s);
        });
    }

    // Declared before acceptor_ because the acceptor is constructed on it.
    asio::io_context loop_;
    tcp::acceptor acceptor_;
    // Read and changed only on the loop thread.
    std::vector<std::shared_ptr<Session>> sessions_;
    std::thread thread_;
};

void print(const char* name, const Result& r, std::size_t expected) {
    std::printf("  %-22s %6zu of %6zu frames  p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", name, r.frames, expected,
                r.p50, r.p99, r.max);
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults: 500 broadcasts 2000 µs apart, about a second of sending per server.
    const std::size_t broadcasts = argc > 1 ? std::stoul(argv[1]) : 500;
    const std::chrono::microseconds interval(argc > 2 ? std::stol(argv[2]) : 2000);

    // Settings and the log go to a private folder, never the user's.
    std::string home = (std::filesystem::temp_directory_path() / "vantle_event_bench_XXXXXX").string();
    // mkdtemp fills in the X's in place; if it fails the program exits with 1 before touching any
    // settings.
    if (!mkdtemp(home.data())) return 1;
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("HOME", home.c_str(), 1);

    int status = 0;
    {
        auto transport = std::make_shared<SimpleWebSocketLibExtraProcessCommunication>();
        std::shared_ptr<IEPCServer> server;
        auto orchestration = get_orchestration(L"event bench", 0);
        if (transport->StartServer("^/event_source/?$:0", server) != 0 || !orchestration) {
            std::fprintf(stderr, "the event server did not start\n");
            return 1;
        }
        const int port = std::dynamic_pointer_cast<SimpleWebSocketLibServer>(server)->Port();
        // The value recorded here is what each new subscriber must read back after subscribing.
        orchestration->RecordChannelState("marker", "stored");
        const std::string subscription =
            "{\"subscribe_orchestration_events\": \"" + wide_to_utf8(orchestration->GUID()) + "\"}";

        BareBroadcaster bare;
        std::vector<std::unique_ptr<Subscriber>> real_clients, bare_clients;
        // Stops after the first failing pair, which is still kept so its sockets close with the
        // vectors.
        for (int i = 0; i < kSubscribers && status == 0; ++i) {
            auto real = std::make_unique<Subscriber>();
            auto plain = std::make_unique<Subscriber>();
            std::string replay;
            // The replay of the stored channel shows the subscription is made.
            if (!real->Upgrade(port, "/event_source") || !real->SendText(subscription) || !real->ReadOne(replay) ||
                replay != "stored" || !plain->Upgrade(bare.Port(), "/")) {
                std::fprintf(stderr, "subscriber %d could not connect\n", i);
                status = 1;
            }
            real_clients.push_back(std::move(real));
            bare_clients.push_back(std::move(plain));
        }
        // The bare server counts sessions only once their upgrade is done.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        if (status == 0) {
            std::printf("%d subscribers, %zu broadcasts %lld us apart\n", kSubscribers, broadcasts,
                        static_cast<long long>(interval.count()));
            // Total frames per server across all 100 clients.
            const std::size_t expected = broadcasts * kSubscribers;
            // The event server runs first, then the bare one, each with its own clients and
            // reader.
            const Result real = run(real_clients, broadcasts, interval, [&](const std::string& m) {
                orchestration->SendToClients("bench", m);
            });
            const Result plain = run(bare_clients, broadcasts, interval, [&](const std::string& m) { bare.Broadcast(m); });
            print("event server", real, expected);
            print("bare Beast broadcaster", plain, expected);
            // A zero bare p99 prints a ratio of 0 instead of dividing by it.
            std::printf("  p99 ratio %.2f; target p99 < 5000 us: %s\n", plain.p99 > 0 ? real.p99 / plain.p99 : 0.0,
                        real.p99 < 5000 ? "met" : "missed");
            // Any lost frame fails the run even when the latency target is met.
            if (real.frames != expected || plain.frames != expected) status = 1;
        }
        transport->Shutdown();
        remove_orchestration(L"event bench", 0);
    }
    // Runs after the block, once the servers and orchestration are gone; the temporary folder is
    // then removed, with errors ignored through ec.
    release_logger();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}
