#include "service_engine/epc/HTTPLibServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/epc/RestTestSupport.h"

using namespace vantle;

namespace {

const char* const kCorsHeaders[][2] = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Headers", "Origin, X-Requested-With, baggage, sentry-trace, Content-Type, Accept"},
    {"Access-Control-Allow-Methods", "PUT, POST, GET, DELETE, OPTIONS"},
};

// Routes whose handlers record what reached them.
class RestServer : public RestServerFixture {
protected:
    void SetUp() override {
        RestServerFixture::SetUp();
        auto record = [this](const std::string& what) {
            std::lock_guard lock(mutex_);
            hits_.push_back(what);
            changed_.notify_all();
        };
        StartRest({
            {"/readback", [record](HTTPLibServer&, const httplib::Request& r, httplib::Response&) { record(r.path); }},
            {"/body", [record](HTTPLibServer&, const httplib::Request& r, httplib::Response&) {
                 record("body " + r.body);
             }},
            {"/boom", [](HTTPLibServer&, const httplib::Request&, httplib::Response&) {
                 throw std::runtime_error("boom");
             }},
            {"/int", [](HTTPLibServer&, const httplib::Request&, httplib::Response&) { throw 7; }},
            {"/big", [](HTTPLibServer&, const httplib::Request&, httplib::Response& res) {
                 res.set_content(std::string(50u << 20, 'x'), "text/plain");
             }},
            {"/hold", [this, record](HTTPLibServer&, const httplib::Request& r, httplib::Response&) {
                 record("start " + r.body);
                 std::unique_lock lock(mutex_);
                 changed_.wait(lock, [&] { return released_; });
                 lock.unlock();
                 record("end " + r.body);
             }},
        });
    }

    std::vector<std::string> Hits() {
        std::lock_guard lock(mutex_);
        return hits_;
    }

    bool WaitHits(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return hits_.size() >= count; });
    }

    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> hits_;
    bool released_ = false;
};

std::string request(const std::string& line, const std::string& host = "Host: 127.0.0.1\r\n") {
    return line + "\r\n" + host + "Connection: close\r\nContent-Length: 0\r\n\r\n";
}

// A client that sends in the background: a whole request, or a request head
// one byte at a time.
class Sender {
public:
    Sender(int port, std::function<void(int fd, const std::atomic<bool>& stop)> send)
        : fd_(loopback_socket(port, true)), thread_([this, send = std::move(send)] { send(fd_, stop_); }) {}
    ~Sender() {
        stop_.store(true);
        thread_.join();
        ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// False when the peer refused part of it.
bool send_all(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Sends a head one byte every 100 ms, for at most ten seconds.
void trickle(int fd, const std::atomic<bool>& stop) {
    const std::string head = "PUT /readback HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 'x');
    for (std::size_t i = 0; i < head.size() && !stop.load(); ++i) {
        if (::send(fd, head.data() + i, 1, MSG_NOSIGNAL) != 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The reply's status line and head, read from the socket.
std::string read_head(int fd) {
    std::string text;
    char c = 0;
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    while (text.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) text += c;
    return text;
}

std::string chunked(const std::string& path, std::size_t chunks, std::size_t chunk_size) {
    std::string bytes = "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size_line[32];
    std::snprintf(size_line, sizeof(size_line), "%zx\r\n", chunk_size);
    for (std::size_t i = 0; i < chunks; ++i) bytes += size_line + std::string(chunk_size, 'a') + "\r\n";
    return bytes + "0\r\n\r\n";
}

}  // namespace

TEST_F(RestServer, WireTable) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        bool cors;
        bool routed;
    };
    const Case cases[] = {
        {"preflight on any path", request("OPTIONS /x HTTP/1.1"), 200, true, false},
        {"GET of a route path", request("GET /readback HTTP/1.1"), 200, true, false},
        {"POST of a route path", request("POST /readback HTTP/1.1"), 200, true, false},
        {"PUT of an unknown path", request("PUT /nope HTTP/1.1"), 200, true, false},
        {"PUT with a slash appended", request("PUT /readback/ HTTP/1.1"), 200, true, false},
        {"PUT with a query string", request("PUT /readback?x=1 HTTP/1.1"), 200, true, true},
        {"TRACE is parsed, never routed", request("TRACE /readback HTTP/1.1"), 400, true, false},
        {"unknown method", request("FETCH /readback HTTP/1.1"), 400, false, false},
        {"HTTP/2.0 request line", request("PUT /readback HTTP/2.0"), 400, false, false},
        {"foreign Host", request("PUT /readback HTTP/1.1", "Host: evil.example:33334\r\n"), 403, false, false},
        {"foreign Host beside a loopback one",
         request("PUT /readback HTTP/1.1", "Host: 127.0.0.1\r\nHost: evil.example\r\n"), 403, false, false},
        {"loopback name with a trailing dot", request("PUT /readback HTTP/1.1", "Host: localhost.\r\n"), 403, false,
         false},
        {"localhost in capitals", request("PUT /readback HTTP/1.1", "Host: LOCALHOST:1\r\n"), 200, true, true},
        {"IPv6 loopback", request("PUT /readback HTTP/1.1", "Host: [::1]:33334\r\n"), 200, true, true},
        {"no Host at all", request("PUT /readback HTTP/1.0", ""), 200, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = Hits().size();
        RawReply reply = raw_request(port_, c.bytes);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, "");
        for (const auto& header : kCorsHeaders) {
            EXPECT_EQ(reply.headers.count(header[0]), c.cors ? 1u : 0u) << header[0];
            if (c.cors) {
                EXPECT_EQ(reply.Header(header[0]), header[1]);
            }
        }
        if (c.status == 200) {
            EXPECT_EQ(reply.Header("Content-Length"), "0");
        }
        EXPECT_EQ(Hits().size() - before, c.routed ? 1u : 0u);
    }
}

TEST_F(RestServer, ThrowingRouteAnswers500AndTheNextRequestIsServed) {
    const struct {
        const char* path;
        const char* what;
    } cases[] = {{"/boom", "boom"}, {"/int", "UNKNOWN"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        RawReply reply = Put(c.path, "{}");
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.Header("EXCEPTION_WHAT"), c.what);
        EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(Put("/readback", "{}").status, 200);
    }
    EXPECT_EQ(Hits().size(), 2u);
}

TEST_F(RestServer, OversizedBodyGets413) {
    httplib::Client client("127.0.0.1", port_);
    // Announced only: the server must refuse before reading 20 MB.
    RawReply reply = raw_request(port_, "PUT /readback HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                        "Content-Length: 20971520\r\n\r\n{\"a\": 1}",
                                 true);
    EXPECT_EQ(reply.status, 413);
    auto sent = client.Put("/readback", std::string(kRestBodyLimit, ' '), "application/json");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 200);
    EXPECT_EQ(Hits().size(), 1u);
}

// A client that writes its whole body before it reads, as most do, still
// reads the refusal, whether it asked to keep the connection or not.
TEST_F(RestServer, AClientSendingAllOfAnOversizedBodyReadsThe413) {
    const struct {
        const char* connection;  // the header's value, none when empty
        std::size_t body_bytes;
    } cases[] = {
        {"", 32u << 20},
        {"keep-alive", 8u << 20},
        {"close", 8u << 20},
    };
    for (const auto& c : cases) {
        const std::string connection = *c.connection ? "Connection: " + std::string(c.connection) + "\r\n" : "";
        SCOPED_TRACE(std::string(c.connection) + " " + std::to_string(c.body_bytes >> 20) + " MiB");
        const int fd = loopback_socket(port_, true);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(send_all(fd, "PUT /body HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                                     connection + "Content-Length: " + std::to_string(c.body_bytes) +
                                     "\r\n\r\n" + std::string(c.body_bytes, ' ')));
        const std::string head = read_head(fd);
        EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 413") << head;
        EXPECT_TRUE(closed_by_peer(fd, std::chrono::seconds(5)));
        ::close(fd);
    }
    EXPECT_TRUE(Hits().empty());
}

// The limit is on the decoded body, whatever its framing; under it a chunked
// body reaches the route whole.
TEST_F(RestServer, ChunkedBodiesAreHeldToTheLimit) {
    {
        Sender big(port_, [](int fd, const std::atomic<bool>&) { send_all(fd, chunked("/body", 64, 32u << 10)); });
        const std::string head = read_head(big.fd());
        EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 413") << head;
        EXPECT_TRUE(closed_by_peer(big.fd(), std::chrono::seconds(5)));
    }
    EXPECT_TRUE(Hits().empty());
    Sender small(port_, [](int fd, const std::atomic<bool>&) { send_all(fd, chunked("/body", 3, 2)); });
    EXPECT_EQ(read_head(small.fd()).substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(Hits(), std::vector<std::string>{"body aaaaaa"});
}

// Replies to requests the server could not take end their connection: what
// follows on it is not to be trusted as a request.
TEST_F(RestServer, ErrorRepliesCloseTheirConnection) {
    const struct {
        const char* name;
        std::string bytes;
        const char* status;
    } cases[] = {
        {"URI too long", "PUT /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "414"},
        {"chunk of no size", "PUT /readback HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "400"},
        {"body over the limit", "PUT /readback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000000\r\n\r\n{}",
         "413"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = loopback_socket(port_, true);
        send_all(fd, c.bytes);
        const std::string head = read_head(fd);
        EXPECT_EQ(head.substr(9, 3), c.status) << head;
        EXPECT_TRUE(closed_by_peer(fd, std::chrono::seconds(5)));
        ::close(fd);
    }
    EXPECT_TRUE(Hits().empty());
}

// A client trickling its head one byte at a time holds the single worker
// only until its time to arrive is up; the client behind it is served.
TEST_F(RestServer, TricklingClientIsCutOffAndTheNextIsServed) {
    Sender slow(port_, trickle);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto next = std::async(std::launch::async, [&] { return Put("/readback", "{}").status; });
    EXPECT_TRUE(closed_by_peer(slow.fd(), kRestArrivalLimit + std::chrono::seconds(2)));
    ASSERT_EQ(next.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(next.get(), 200);
    EXPECT_EQ(Hits(), std::vector<std::string>{"/readback"});
}

// Connections that send nothing (a browser opens them ahead of need) and
// clients that trickle hold no thread that requests need: a request that
// arrives whole is answered at once, past the bound on connections the one
// silent longest is dropped, the others after the keep-alive wait, and a stop
// ends them all at once.
TEST_F(RestServer, SilentAndTricklingClientsHoldNoRequestThatArrives) {
    std::vector<int> silent;
    for (int i = 0; i < 200; ++i) silent.push_back(loopback_socket(port_, true));
    ASSERT_EQ(std::count(silent.begin(), silent.end(), -1), 0);
    std::vector<std::unique_ptr<Sender>> trickling;
    for (int i = 0; i < 5; ++i) trickling.push_back(std::make_unique<Sender>(port_, trickle));

    for (int i = 0; i < 3; ++i) {
        auto answered = std::async(std::launch::async, [&] { return Put("/readback", "{}").status; });
        ASSERT_EQ(answered.wait_for(std::chrono::seconds(1)), std::future_status::ready) << "request " << i;
        EXPECT_EQ(answered.get(), 200);
    }
    EXPECT_TRUE(closed_by_peer(silent.front(), std::chrono::seconds(1)));
    pollfd newest{silent.back(), POLLIN, 0};
    EXPECT_EQ(::poll(&newest, 1, 0), 0) << "the newest silent connection is kept for a while";
    EXPECT_TRUE(closed_by_peer(silent.back(), std::chrono::seconds(7)));

    const int late = loopback_socket(port_, true);
    auto stopped = std::async(std::launch::async, [&] { return transport_->Shutdown(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_TRUE(closed_by_peer(late, std::chrono::seconds(1)));
    for (const auto& sender : trickling) EXPECT_TRUE(closed_by_peer(sender->fd(), std::chrono::seconds(1)));
    ::close(late);
    for (const int fd : silent) ::close(fd);
    EXPECT_EQ(Hits(), std::vector<std::string>(3, "/readback"));
}

namespace {

// Clients that hold connections against the server from one thread: some
// trickle a request head a byte a second, some send one byte and no more;
// each is opened again once the server closes it.
class Crowd {
public:
    Crowd(int port, int tricklers, int one_byte) : port_(port) {
        const auto now = std::chrono::steady_clock::now();
        for (int i = 0; i < tricklers + one_byte; ++i) {
            // Spread over a second, as such clients would come.
            members_.push_back({-1, 0, i < tricklers, now + std::chrono::milliseconds(1000 * i / (tricklers + one_byte))});
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Crowd() {
        stop_.store(true);
        thread_.join();
        for (const auto& m : members_)
            if (m.fd >= 0) ::close(m.fd);
    }
    // Connections the server closed on the crowd so far.
    int Closed() const { return closed_.load(); }

private:
    struct Member {
        int fd;
        std::size_t sent;
        bool trickles;
        std::chrono::steady_clock::time_point next;
    };

    void run() {
        const std::string head = "PUT /vantle_version HTTP/1.1\r\nHost: x\r\nX-a: " + std::string(1000, 'a');
        while (!stop_.load()) {
            const auto now = std::chrono::steady_clock::now();
            for (auto& m : members_) {
                if (m.fd >= 0) {
                    char c;
                    const ssize_t n = ::recv(m.fd, &c, 1, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        ::close(m.fd);
                        m.fd = -1;
                        ++closed_;
                    }
                }
                if (now < m.next) continue;
                if (m.fd < 0) {
                    m.fd = loopback_socket(port_, true);
                    m.sent = 0;
                }
                if (m.fd >= 0 && (m.trickles || m.sent == 0) && m.sent < head.size() &&
                    ::send(m.fd, head.data() + m.sent, 1, MSG_NOSIGNAL) == 1)
                    ++m.sent;
                m.next = now + std::chrono::seconds(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    int port_;
    std::vector<Member> members_;
    std::atomic<bool> stop_{false};
    std::atomic<int> closed_{0};
    std::thread thread_;
};

}  // namespace

// Far more trickling and one-byte clients than there are readers, and past
// the bound on connections: a client whose requests arrive whole is answered
// within a second each time, also after the crowd's first connections had
// their time and were dropped and opened again.
TEST_F(RestServer, TricklingAndOneByteCrowdsLeaveWholeRequestsAnswered) {
    Crowd crowd(port_, 150, 140);
    const auto start = std::chrono::steady_clock::now();
    int answered = 0;
    while (std::chrono::steady_clock::now() - start < kRestArrivalLimit + std::chrono::seconds(1)) {
        const auto sent = std::chrono::steady_clock::now();
        const RawReply reply = Put("/readback", "{}");
        const auto took = std::chrono::steady_clock::now() - sent;
        ASSERT_EQ(reply.status, 200) << "request " << answered;
        ASSERT_LT(took, std::chrono::seconds(1)) << "request " << answered;
        ++answered;
    }
    EXPECT_GT(crowd.Closed(), 140) << "the crowd's connections are dropped at their time or at the bound";
    EXPECT_EQ(Hits(), std::vector<std::string>(static_cast<std::size_t>(answered), "/readback"));
}

// Requests whose bytes come in pieces are gathered whole before a reader
// answers them: a sized body, a chunked one, one that waits for leave to be
// sent, and two requests sent together on one connection.
TEST_F(RestServer, RequestsArrivingInPiecesAreAnswered) {
    const std::string sized = "PUT /body HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\n";
    const std::string chunks = "PUT /body HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string leave = "PUT /body HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
    const struct {
        std::vector<std::string> pieces;
        bool leave;  // leave to send the body is given after the head
        std::size_t answers;
    } cases[] = {
        {{sized.substr(0, 20), sized.substr(20) + "ab", "cd"}, false, 1},
        {{chunks + "2\r\nab\r", "\n2\r\ncd\r\n0\r", "\n\r\n"}, false, 1},
        {{leave, "abcd"}, true, 1},
        {{sized + "abcd" + sized + "abcd"}, false, 2},
    };
    std::size_t bodies = 0;
    for (const auto& c : cases) {
        const int fd = loopback_socket(port_, true);
        ASSERT_GE(fd, 0);
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            ASSERT_TRUE(send_all(fd, c.pieces[i]));
            if (i + 1 == c.pieces.size()) break;
            if (c.leave) {
                EXPECT_EQ(read_head(fd), "HTTP/1.1 100 Continue\r\n\r\n");
            } else {
                pollfd reply{fd, POLLIN, 0};
                EXPECT_EQ(::poll(&reply, 1, 50), 0) << "answered before the request was whole";
            }
        }
        for (std::size_t i = 0; i < c.answers; ++i) EXPECT_EQ(read_head(fd).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        ::close(fd);
        bodies += c.answers;
        ASSERT_TRUE(WaitHits(bodies));
    }
    EXPECT_EQ(Hits(), std::vector<std::string>(bodies, "body abcd"));
}

TEST_F(RestServer, StopEndsAConnectionStillArriving) {
    Sender slow(port_, trickle);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto stopped = std::async(std::launch::async, [&] { return transport_->Shutdown(); });
    // Well inside the time the request would still have to arrive.
    ASSERT_EQ(stopped.wait_for(kRestArrivalLimit / 2), std::future_status::ready);
    EXPECT_TRUE(closed_by_peer(slow.fd(), std::chrono::seconds(1)));
    EXPECT_FALSE(accepts_connections(port_));
}

TEST_F(RestServer, ClientHangingUpInsideALargeReplyLeavesTheServerServing) {
    int fd = loopback_socket(port_, true);
    ASSERT_GE(fd, 0);
    const std::string bytes = request("PUT /big HTTP/1.1");
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ASSERT_GT(::recv(fd, buffer, sizeof(buffer), 0), 0);
    ::close(fd);
    EXPECT_EQ(Put("/readback", "{}").status, 200);
    EXPECT_EQ(Hits(), std::vector<std::string>{"/readback"});
}

TEST_F(RestServer, TwoClientsAreServedOneAfterTheOtherInArrivalOrder) {
    auto first = std::async(std::launch::async, [&] { return Put("/hold", "A").status; });
    ASSERT_TRUE(WaitHits(1));
    auto second = std::async(std::launch::async, [&] { return Put("/hold", "B").status; });
    // B is accepted and queued while A holds the worker; it never starts
    // before A ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Hits(), std::vector<std::string>{"start A"});
    Release();
    EXPECT_EQ(first.get(), 200);
    EXPECT_EQ(second.get(), 200);
    EXPECT_EQ(Hits(), (std::vector<std::string>{"start A", "end A", "start B", "end B"}));
}

TEST_F(RestServer, StopWithAnIdleKeepAliveClientReturnsAndFreesThePort) {
    httplib::Client client("127.0.0.1", port_);
    client.set_keep_alive(true);
    auto reply = client.Put("/readback", "{}", "application/json");
    ASSERT_TRUE(reply);
    // The worker now waits on the idle connection for its next request.
    auto stopped = std::async(std::launch::async, [&] { return transport_->Shutdown(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), Results::Completion);
    EXPECT_EQ(transport_->ServerCount(), 0u);
    EXPECT_FALSE(accepts_connections(port_));
    client.stop();
    EXPECT_TRUE(port_is_free(port_));
}

namespace {

// Holds the server thread between its bind and its listen until Stop has
// been asked for.
class HeldBeforeListen : public HTTPLibServer {
public:
    using HTTPLibServer::HTTPLibServer;
    ~HeldBeforeListen() override { Stop(); }

    std::promise<void> bound;

protected:
    void BeforeListen() override {
        bound.set_value();
        while (!StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

}  // namespace

using RestServerLifecycle = RestServerFixture;

TEST_F(RestServerLifecycle, StopBetweenBindAndListenLeavesNothingListening) {
    const int port = free_port();
    SetRestPort(port);
    HeldBeforeListen server("http://127.0.0.1", RestRouteTable{});
    auto bound = server.bound.get_future();
    ASSERT_EQ(server.Start(), 0);
    ASSERT_EQ(bound.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    server.Stop();
    EXPECT_FALSE(accepts_connections(port));
    server.Stop();  // again: returns at once
}

// The start returns once the server listens, or fails when it cannot: a
// host then prints no address that another program answers on.
TEST_F(RestServerLifecycle, HeldPortIsLoggedAndTheStartFails) {
    const int port = free_port();
    int holder = loopback_socket(port, false);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    SetRestPort(port);
    HTTPLibExtraProcessCommunication transport{RestRouteTable{}};
    std::shared_ptr<IEPCServer> server;
    take_start_failure();
    EXPECT_EQ(transport.StartServer("http://127.0.0.1", server), 2);
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(transport.ServerCount(), 0u);
    EXPECT_EQ(take_start_failure(), "Address already in use");
    const std::string line =
        "[Error] HTTPLibServer: unable to bind 127.0.0.1:" + std::to_string(port) + ": Address already in use\n";
    EXPECT_NE(log_text().find(line), std::string::npos) << log_text();
    // Once the port is free a later start listens.
    ::close(holder);
    EXPECT_EQ(transport.StartServer("http://127.0.0.1", server), 0);
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(accepts_connections(port));
    EXPECT_EQ(transport.Shutdown(), Results::Completion);
}

TEST_F(RestServerLifecycle, StartServerKeepsOneServerPerEndpoint) {
    SetRestPort(free_port());
    HTTPLibExtraProcessCommunication transport{RestRouteTable{}};
    std::shared_ptr<IEPCServer> first, second, other;
    EXPECT_EQ(transport.StartServer("http://127.0.0.1:1", first), 0);
    EXPECT_EQ(transport.StartServer("http://127.0.0.1:1", second), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(transport.ServerCount(), 1u);
    EXPECT_EQ(first->Update(), 3);
    EXPECT_EQ(transport.Update(), Results::NotImplemented);
    EXPECT_EQ(transport.Shutdown(), Results::Completion);
    EXPECT_EQ(transport.ServerCount(), 0u);
    EXPECT_EQ(transport.Shutdown(), Results::Completion);
}

namespace {

struct FakeServer : IEPCServer {
    explicit FakeServer(const std::string&) {}
    int Start() { return start_result; }
    int Update() override { return 0; }
    void Stop() override {}
    static inline int start_result = 0;
    static inline bool throw_on_start = false;
};

struct FakeTransport : BaseExtraProcessCommunication<FakeServer> {
    Results Update() override { return Results::Completion; }
    Results Shutdown() override {
        StopServers();
        return Results::Completion;
    }
    int StartStep(FakeServer& server) override {
        if (FakeServer::throw_on_start) throw std::runtime_error("no thread");
        return server.Start();
    }
};

}  // namespace

TEST(BaseExtraProcessCommunication, FailingStartStepStoresNothing) {
    FakeTransport transport;
    std::shared_ptr<IEPCServer> kept;
    ASSERT_EQ(transport.StartServer("a", kept), 0);
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "returns 1");
        FakeServer::start_result = 1;
        FakeServer::throw_on_start = throws;
        std::shared_ptr<IEPCServer> server = kept;
        EXPECT_EQ(transport.StartServer("b", server), 2);
        EXPECT_EQ(server, nullptr);
        EXPECT_EQ(transport.ServerCount(), 1u);
        // The running server is still handed back.
        EXPECT_EQ(transport.StartServer("a", server), 0);
        EXPECT_EQ(server, kept);
    }
    FakeServer::start_result = 0;
    FakeServer::throw_on_start = false;
    std::shared_ptr<IEPCServer> server;
    EXPECT_EQ(transport.StartServer("b", server), 0);
    EXPECT_EQ(transport.ServerCount(), 2u);
}
