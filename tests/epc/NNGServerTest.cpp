// The legacy message-socket servers against real nng req0 clients over
// WebSocket and IPC: replies, the hand-over to the pump, client sessions and
// their usage records, large messages, stopping, refused connections and
// unfinished WebSocket handshakes.
#include "service_engine/epc/NNGServer.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>

#include "service_engine/core/UsageTracker.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/epc/HandshakeDeadline.h"
#include "service_engine/epc/LegacyIntake.h"
#include "service_engine/epc/NNGExtraProcessCommunication.h"
#include "tests/epc/LegacyFixture.h"
#include "tests/epc/RestTestSupport.h"
#include "tests/support/LegacyClient.h"
#include "tests/support/ProcessLog.h"
#include "tests/support/TempFolder.h"

using namespace vantle;
using Client = test_support::LegacyClient;
using test_support::ProcessLogMark;

namespace {

// Bounded: false when the condition did not come within the bound.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(10)) {
    for (auto i = bound.count() * 100; i > 0; --i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// The listener decodes on its own thread: counts the hides from any thread.
class CountingWindow : public RecordingWindow {
public:
    Results Show(bool shown) override {
        if (!shown) ++hides;
        return RecordingWindow::Show(shown);
    }
    std::atomic<int> hides{0};
};

class RecordingTracker : public UsageTracker {
public:
    int AddRecord(const std::string& device_type, const std::string& serial_num, const std::string& app_id,
                  std::int32_t duration) override {
        std::lock_guard lock(mutex_);
        records_.push_back({device_type, serial_num, app_id, duration});
        return 0;
    }
    std::vector<UsageRecord> Records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    std::mutex mutex_;
    std::vector<UsageRecord> records_;
};

// Runs a pass (the transport pump's work) every few milliseconds.
class Pump {
public:
    explicit Pump(std::function<void()> pass)
        : thread_([this, pass = std::move(pass)] {
              while (!stop_.load()) {
                  pass();
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~Pump() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const nlohmann::json kInfo = {{"cmd", {{"info", nlohmann::json::object()}}}};
const nlohmann::json kHide = {{"cmd", {{"hide", nlohmann::json::object()}}}};

// This process's descriptors for connections to the port: what nng holds.
std::size_t held_connections(int port) {
    constexpr int kListening = 10;
    const auto descriptors = socket_descriptors();
    const auto entries = proc_tcp_entries(static_cast<std::uint16_t>(port));
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const ProcTcpEntry& entry) {
        return entry.state != kListening && entry.inode != 0 && descriptors.count(entry.inode);
    }));
}

nlohmann::json init(const std::string& appid) { return {{"cmd", {{"init", {{"appid", appid}}}}}}; }

class NNGServerTest : public LegacyTest {
protected:
    // The log checks see only this test's lines, also beside other test
    // processes.
    void SetUp() override {
        home_.emplace();
        window_ = counting_;
        LegacyTest::SetUp();
        UseDisplays({{true, 2, "S1"}});
        set_usage_tracker_factory([this] { return tracker_; });
    }
    void TearDown() override {
        LegacyTest::TearDown();
        set_usage_tracker_factory({});
        home_.reset();
    }

    std::string IpcUrl() const { return "ipc://" + (folder_ / "driver.ipc").string(); }
    static std::string WsUrl() { return "ws://127.0.0.1:" + std::to_string(free_port()) + "/driver"; }

    std::shared_ptr<NNGServer> Started(const std::string& url) {
        auto server = std::make_shared<NNGServer>(url);
        EXPECT_EQ(server->Start(), 0);
        EXPECT_TRUE(eventually([&] { return server->Listening(); })) << url;
        return server;
    }

    // What the server must send for a request of a fresh connection.
    static Bytes Expected(const nlohmann::json& request) {
        return handle_request(cbor(request), std::make_shared<NNGClient>()).reply;
    }

    std::optional<PrivateConfigHome> home_;
    test::TempFolder folder_{"vantle-nng"};
    std::shared_ptr<CountingWindow> counting_ = std::make_shared<CountingWindow>();
    std::shared_ptr<RecordingTracker> tracker_ = std::make_shared<RecordingTracker>();
};

TEST_F(NNGServerTest, InfoIsAnsweredOverBothTransports) {
    NNGExtraProcessCommunication transport;
    std::shared_ptr<IEPCServer> ws, ipc;
    const std::string ws_url = WsUrl();
    ASSERT_EQ(transport.StartServer(ws_url, ws), 0);
    ASSERT_EQ(transport.StartServer(IpcUrl(), ipc), 0);
    ASSERT_TRUE(eventually([&] { return transport.Update() == Results::Completion; }));  // both listen
    Pump pump([&] { transport.Update(); });
    for (const auto& url : {ws_url, IpcUrl()}) {
        Client client(url);
        EXPECT_EQ(client.Ask(cbor(kInfo)), Expected(kInfo)) << url;
    }
}

TEST_F(NNGServerTest, TakenWebSocketPortFailsThatServerOnly) {
    const int port = free_port();
    const int held = loopback_socket(port, false);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::listen(held, 1), 0);
    const std::string ws_url = "ws://127.0.0.1:" + std::to_string(port) + "/driver";
    ProcessLogMark mark;
    {
        NNGExtraProcessCommunication transport;
        std::shared_ptr<IEPCServer> ws, ipc;
        // The start says so and keeps nothing: nothing listens there.
        take_start_failure();
        EXPECT_EQ(transport.StartServer(ws_url, ws), 2);
        EXPECT_EQ(ws, nullptr);
        EXPECT_FALSE(take_start_failure().empty());
        ASSERT_EQ(transport.StartServer(IpcUrl(), ipc), 0);
        auto& serving = static_cast<NNGServer&>(*ipc);
        EXPECT_TRUE(serving.Listening());
        EXPECT_EQ(transport.ServerCount(), 1u);
        EXPECT_EQ(mark.Count("[Critical] NNGServer: Could not listen on URL  " + ws_url + "!\n"), 1u);
        {
            Pump pump([&] { transport.Update(); });
            Client client(IpcUrl());
            EXPECT_EQ(client.Ask(cbor(kInfo)), Expected(kInfo));
        }
        EXPECT_EQ(transport.Shutdown(), Results::InTeardown);
        EXPECT_EQ(transport.Update(), Results::InTeardown);
    }
    ::close(held);
}

namespace {

// A Unix socket bound at the path; listening unless `stale` (then closed,
// leaving its file behind).
int unix_socket_at(const std::string& path, bool stale) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    if (!stale) return fd;
    ::close(fd);
    return -1;
}

}  // namespace

// The ipc path is fixed and may be taken first: a stale socket of our own is
// replaced, another user's live one is named in the failure line.
TEST_F(NNGServerTest, IpcPathLeftOrHeldByAnotherUser) {
    const std::string path = (folder_ / "driver.ipc").string();
    unix_socket_at(path, true);
    {
        auto server = Started(IpcUrl());
        Pump pump([&] { server->Update(); });
        Client client(IpcUrl());
        EXPECT_EQ(client.Ask(cbor(kInfo)), Expected(kInfo));
    }
    std::filesystem::remove(path);
    const int held = unix_socket_at(path, false);
    if (::chown(path.c_str(), 65534, 65534) != 0) {
        ::close(held);
        GTEST_SKIP() << "files cannot be given to another user here";
    }
    ProcessLogMark mark;
    NNGServer server(IpcUrl());
    server.Start();
    ASSERT_TRUE(eventually([&] { return server.Failed(); }));
    EXPECT_EQ(mark.Count("[Critical] NNGServer: Could not listen on URL  " + IpcUrl() +
                         "! (the path is held by a socket of "),
              1u)
        << mark.Since();
    EXPECT_EQ(mark.Count("(uid 65534))\n"), 1u) << mark.Since();
    EXPECT_TRUE(std::filesystem::exists(path));
    ::close(held);
}

TEST_F(NNGServerTest, RequestOfAGoneClientIsCarriedOutButNotAnswered) {
    auto server = Started(IpcUrl());
    ProcessLogMark mark;
    {
        Client gone(IpcUrl());
        ASSERT_EQ(gone.Send(cbor(kHide)), 0);
        ASSERT_TRUE(eventually([&] { return mark.Count("NNGServer: First message from new client") == 1; }));
        gone.Close();
        ASSERT_TRUE(eventually([&] { return server->OpenConnections() == 0; }));
    }
    ASSERT_TRUE(eventually([&] {
        server->Update();
        return mark.Count("[Critical] NNGServer: Message is coming from disconnected client!\n") == 1;
    }));
    EXPECT_EQ(counting_->hides.load(), 1);
    EXPECT_EQ(mark.Count("Client connected"), 0u);

    Pump pump([&] { server->Update(); });
    Client next(IpcUrl());
    EXPECT_EQ(next.Ask(cbor(kInfo)), Expected(kInfo));
}

// Two connections of one application are one session: one line each way,
// one record when the last goes, also for clients that never sent init.
TEST_F(NNGServerTest, ConnectionsOfOneAppidAreOneSession) {
    for (const std::string appid : {"viewer", ""}) {
        SCOPED_TRACE(appid);
        const nlohmann::json request = appid.empty() ? kInfo : init(appid);
        auto server = Started(IpcUrl());
        Pump pump([&] { server->Update(); });
        ProcessLogMark mark;
        const std::size_t records = tracker_->Records().size();
        auto first = std::make_unique<Client>(IpcUrl());
        auto second = std::make_unique<Client>(IpcUrl());
        EXPECT_EQ(first->Ask(cbor(request)), Expected(request));
        EXPECT_EQ(second->Ask(cbor(request)), Expected(request));
        EXPECT_EQ(mark.Count("NNGServer: Client connected with appid: " + appid + "\n"), 1u);
        // The first lines come before the decoding, so before any init.
        EXPECT_EQ(mark.Count("NNGServer: First message from new client (pipeid: "), 2u);
        EXPECT_EQ(mark.Count(", appid: )\n"), 2u);
        // A later init on the same connection is too late.
        auto later = std::make_shared<NNGClient>();
        later->first_message = false;
        EXPECT_EQ(first->Ask(cbor(request)), handle_request(cbor(request), later).reply);
        EXPECT_EQ(mark.Count("NNGServer: Another message from existing client (pipeid: "), 1u);
        EXPECT_EQ(mark.Count(", appid: " + appid + ")\n"), appid.empty() ? 3u : 1u);

        first.reset();
        ASSERT_TRUE(eventually([&] { return server->OpenConnections() == 1; }));
        second.reset();
        ASSERT_TRUE(eventually([&] { return tracker_->Records().size() > records; }));
        EXPECT_EQ(mark.Count("NNGServer: Client disconnected with appid: " + appid + "\n"), 1u);
        const auto all = tracker_->Records();
        ASSERT_EQ(all.size(), records + 1);
        EXPECT_EQ(all.back().device_type, device_type_id[2]);
        EXPECT_EQ(all.back().serial_num, "S1");
        EXPECT_EQ(all.back().app_id, appid);
        EXPECT_GE(all.back().duration, 0);
    }
}

TEST_F(NNGServerTest, TwentyMegabyteMessageArrivesInOneFrame) {
    nlohmann::json request = {{"cmd", {{"show", {{"source", "bindata"}}}}}};
    request["bin"] = nlohmann::json::binary(std::vector<std::uint8_t>(20u << 20, 0x5a));
    const Bytes bytes = cbor(request);
    const Bytes expected = Expected(request);
    for (const auto& url : {WsUrl(), IpcUrl()}) {
        auto server = Started(url);
        Pump pump([&] { server->Update(); });
        Client client(url);
        ASSERT_EQ(client.Send(bytes), 0) << url;
        // Twenty megabytes each way: a sanitized build on a busy machine takes its time.
        EXPECT_EQ(client.Receive(60000), expected) << url;
    }
}

// Clients of several servers sending large requests at once: the requests
// are decoded in turns within the shared budget, and each is answered.
TEST_F(NNGServerTest, LargeRequestsOfManyClientsTakeTurnsWithinTheBudget) {
    // Two of them do not fit in the budget together.
    constexpr std::size_t kRequestBytes = kLegacyIntakeBudget / 2 + (std::size_t{1} << 20);
    nlohmann::json request = {{"cmd", {{"show", {{"source", "bindata"}}}}}};
    request["bin"] = nlohmann::json::binary(std::vector<std::uint8_t>(kRequestBytes, 0x5a));
    const Bytes bytes = cbor(request);
    const Bytes expected = Expected(request);
    const std::vector<std::string> urls = {WsUrl(), WsUrl(), "ipc://" + (folder_ / "one.ipc").string(),
                                           "ipc://" + (folder_ / "two.ipc").string()};
    std::vector<std::shared_ptr<NNGServer>> servers;
    for (const auto& url : urls) servers.push_back(Started(url));
    Pump pump([&] {
        for (auto& server : servers) server->Update();
    });
    LegacyIntake& intake = legacy_intake();
    const std::atomic<bool> never{false};
    // While the whole budget is taken, every request waits for it.
    auto held = std::make_unique<LegacyIntakeTicket>(intake, intake.Budget(), never);
    std::vector<std::unique_ptr<Client>> clients;
    for (const auto& url : urls) {
        clients.push_back(std::make_unique<Client>(url));
        ASSERT_EQ(clients.back()->Send(bytes), 0) << url;
    }
    EXPECT_TRUE(eventually([&] { return intake.Waiting() == urls.size(); }, std::chrono::seconds(60)));
    intake.ResetPeak();
    held.reset();
    for (std::size_t i = 0; i < clients.size(); ++i) EXPECT_EQ(clients[i]->Receive(60000), expected) << urls[i];
    EXPECT_LE(intake.Peak(), std::max(intake.Budget(), kRequestBytes));
    EXPECT_EQ(intake.InUse(), 0u);
}

// One value per byte would take some fifty times the message: the request
// is refused at once with the protocol's error, memory stays where it was,
// and the server goes on answering.
TEST_F(NNGServerTest, ManyItemRequestIsRefusedAtOnceWithoutTheMemory) {
    // {"cmd": [0, 0, ...]} written by hand: building it as a value would
    // raise the high-water mark itself.
    constexpr std::uint32_t kZeros = 8u << 20;
    Bytes zeros = {0xA1, 0x63, 'c', 'm', 'd', 0x9A, kZeros >> 24, (kZeros >> 16) & 0xFF, (kZeros >> 8) & 0xFF,
                   kZeros & 0xFF};
    zeros.resize(zeros.size() + kZeros, 0x00);
    auto server = Started(IpcUrl());
    Pump pump([&] { server->Update(); });
    Client client(IpcUrl());
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(decoded(client.Ask(zeros)), R"({"error":1})");
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // The message itself is held by nng and the client (8 MiB each); the
    // thread sanitizer's shadow memory multiplies whatever is touched.
#if defined(__SANITIZE_THREAD__)
    constexpr long kBoundKb = 256 * 1024;
#else
    constexpr long kBoundKb = 64 * 1024;
#endif
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, kBoundKb) << "kB";
    EXPECT_EQ(client.Ask(cbor(kInfo)), Expected(kInfo));
}

// The appid goes into every later request's log line: a long one is logged
// as an excerpt with its length.
TEST_F(NNGServerTest, LongAppidIsLoggedAsAnExcerpt) {
    const std::string appid(512u << 10, 'q');
    auto server = Started(IpcUrl());
    Pump pump([&] { server->Update(); });
    Client client(IpcUrl());
    ProcessLogMark mark;
    ASSERT_EQ(client.Ask(cbor(init(appid))), Expected(init(appid)));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(client.Ask(cbor(kInfo)), Expected(kInfo));
    const std::string logged = mark.Since();
    EXPECT_LT(logged.size(), 16u << 10);
    EXPECT_EQ(mark.Count(std::string(kLogExcerptLimit, 'q') + "... (524288 bytes))"), 4u) << logged.substr(0, 2000);
}

TEST_F(NNGServerTest, StopEndsTheListenerAndFinalisesOnce) {
    const unsigned finalised = nng_finalisations();
    auto ws = Started(WsUrl());
    auto ipc = Started(IpcUrl());
    struct stat file {};
    ASSERT_EQ(::stat((folder_ / "driver.ipc").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    ProcessLogMark mark;
    auto waiting = std::make_unique<Client>(IpcUrl());
    ASSERT_EQ(waiting->Send(cbor(kInfo)), 0);
    ASSERT_TRUE(eventually([&] { return mark.Count("NNGServer: First message from new client") == 1; }));
    // No pump: the listener waits for a reply that Stop must not send.
    auto stopped = std::async(std::launch::async, [&] { ipc->Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(waiting->Receive(300).empty());
    EXPECT_FALSE(ipc->Listening());
    EXPECT_EQ(ipc->Update(), static_cast<int>(Results::Failure));
    waiting.reset();

    EXPECT_EQ(nng_finalisations(), finalised);
    // Idle in a receive: noticed within one receive time-out.
    stopped = std::async(std::launch::async, [&] { ws->Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(nng_finalisations(), finalised + 1);
    ws.reset();
    ipc.reset();
    EXPECT_EQ(nng_finalisations(), finalised + 1);
}

// nng itself already turns away a Host other than the address's; the
// server's own check stands behind it.
// The teardown's Shutdown, not the transport's end: whoever still holds the
// transport (the pump thread between two passes) must not keep the ports.
TEST_F(NNGServerTest, ShutdownStopsBothServersAndFreesTheirAddressesWhileTheTransportLivesOn) {
    auto transport = std::make_shared<NNGExtraProcessCommunication>();
    const int port = free_port();
    const std::string ws_url = "ws://127.0.0.1:" + std::to_string(port) + "/driver";
    std::shared_ptr<IEPCServer> ws, ipc;
    ASSERT_EQ(transport->StartServer(ws_url, ws), 0);
    ASSERT_EQ(transport->StartServer(IpcUrl(), ipc), 0);
    ASSERT_TRUE(eventually([&] { return transport->Update() == Results::Completion; }));  // both listen
    ws.reset();
    ipc.reset();
    const std::shared_ptr<NNGExtraProcessCommunication> held = transport;

    EXPECT_EQ(transport->Shutdown(), Results::InTeardown);
    EXPECT_EQ(transport->ServerCount(), 0u);
    EXPECT_TRUE(port_is_free(port));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "driver.ipc"));
    EXPECT_EQ(held->Update(), Results::InTeardown);
}

TEST_F(NNGServerTest, WebSocketOfAForeignHostIsNotServed) {
    const std::string url = WsUrl();
    auto server = Started(url);
    Pump pump([&] { server->Update(); });
    ProcessLogMark mark;
    {
        // Its send may wait for a connection that is never kept.
        Client foreign(url, "evil.example", 1500);
        foreign.Send(cbor(kInfo));
        EXPECT_TRUE(foreign.Receive(1500).empty());
    }
    EXPECT_EQ(mark.Count("First message"), 0u);
    EXPECT_EQ(server->OpenConnections(), 0u);
    Client local(url);
    EXPECT_EQ(local.Ask(cbor(kInfo)), Expected(kInfo));
}

// Sockets that never finish the upgrade would use up the descriptors: at the
// deadline they are shut down and nng lets them go, one line for the lot,
// while upgraded clients, an idle one too, are served on.
TEST_F(NNGServerTest, UnfinishedWebSocketHandshakesAreClosedAtTheDeadline) {
    constexpr std::chrono::milliseconds kDeadline{300};
    const int port = free_port();
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/driver";
    auto server = std::make_shared<NNGServer>(url, kDeadline);
    ASSERT_EQ(server->Start(), 0);
    ASSERT_TRUE(eventually([&] { return server->Listening(); }));
    Pump pump([&] { server->Update(); });
    Client idle(url);
    ASSERT_EQ(idle.Ask(cbor(kInfo)), Expected(kInfo));
    ProcessLogMark mark;

    std::vector<int> stalled;
    for (int i = 0; i < 4; ++i) stalled.push_back(loopback_socket(port, true));
    ASSERT_TRUE(std::all_of(stalled.begin(), stalled.end(), [](int fd) { return fd >= 0; }));
    const std::string head = "GET /driver HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
    ASSERT_EQ(::send(stalled.back(), head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // A sanitized build on a busy machine may take its time.
    for (const int fd : stalled) {
        EXPECT_TRUE(closed_by_peer(fd, kDeadline + std::chrono::seconds(5)));
        ::close(fd);
    }
    EXPECT_TRUE(eventually([&] { return held_connections(port) == 1; })) << held_connections(port);
    const std::size_t lines = mark.Count("[Warning] NNGServer: Closed ");
    EXPECT_GE(lines, 1u);
    EXPECT_LT(lines, stalled.size());
    EXPECT_EQ(mark.Count(" to " + url + " that did not finish the WebSocket handshake within 300 ms\n"), lines);

    // Older than the deadline by now: the stalled sockets came after it. On
    // its first connection still, not one nng dialled again.
    EXPECT_EQ(idle.Ask(cbor(kInfo)), Expected(kInfo));
    EXPECT_EQ(mark.Count("NNGServer: Another message from existing client"), 1u);
    EXPECT_EQ(mark.Count("NNGServer: First message from new client"), 0u);
    Client late(url);
    EXPECT_EQ(late.Ask(cbor(kInfo)), Expected(kInfo));
}

}  // namespace
