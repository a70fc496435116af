/*
 * Tests the WebSocket event server that SimpleWebSocketLibExtraProcessCommunication starts from an
 * endpoint text of path pattern and port, using a raw test client. Each EventServer test gets a
 * fresh transport, the concrete server it started and a test orchestration. Clients upgrade on
 * /event_source and send a message naming the orchestration's GUID to subscribe; they then receive
 * a replay of stored channel states, followed by each SendToClients broadcast. The tests cover
 * upgrade filtering, replay and broadcast order, unusable messages, size and read limits,
 * handshake deadlines, shutdown and endpoint parsing, counting log text written after a
 * ProcessLogMark.
 */
#include "service_engine/epc/SimpleWebSocketLibServer.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <future>
#include <random>

#include "service_engine/core/Orchestration.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/epc/SimpleWebSocketLibExtraProcessCommunication.h"
#include "tests/epc/RestTestSupport.h"
#include "tests/support/WebSocketClient.h"
#include "tests/support/ProcessLog.h"

using namespace vantle;

namespace {

// Builds the one-key JSON message that subscribes a connection to an orchestration's events.
std::string subscribe(const std::wstring& guid) {
    return "{\"subscribe_orchestration_events\": \"" + wide_to_utf8(guid) + "\"}";
}

class EventServer : public SettingsHome {
protected:
    void SetUp() override {
        SettingsHome::SetUp();
        port_ = free_port();
        transport_ = std::make_shared<SimpleWebSocketLibExtraProcessCommunication>();
        std::shared_ptr<IEPCServer> server;
        // The endpoint text is the path pattern, a colon, then the port; the pattern here accepts
        // the path with or without one trailing slash.
        ASSERT_EQ(transport_->StartServer("^/event_source/?$:" + std::to_string(port_), server), 0);
        // Succeeds only when StartServer hands back the concrete server, which the tests need for
        // OpenConnectionCount.
        server_ = std::dynamic_pointer_cast<SimpleWebSocketLibServer>(server);
        ASSERT_TRUE(server_);
        // TearDown removes it by the same name and index, so each test starts without the previous
        // test's stored channel states.
        orchestration_ = get_orchestration(L"websocket test", 0);
        ASSERT_TRUE(orchestration_);
    }

    void TearDown() override {
        if (transport_) transport_->Shutdown();
        server_.reset();
        remove_orchestration(L"websocket test", 0);
        orchestration_.reset();
        transport_.reset();
        SettingsHome::TearDown();
    }

    // Subscribes and reads the replay of the one stored channel, which
    // shows that the subscription has been made.
    void Subscribe(WsClient& client) {
        // Storing a channel first guarantees the replay is not empty, so reading it proves the
        // subscription has been processed before a test broadcasts.
        orchestration_->RecordChannelState("marker", "stored");
        ASSERT_EQ(client.Upgrade(port_, "/event_source"), 101);
        ASSERT_TRUE(client.SendMessage(subscribe(orchestration_->GUID())));
        EXPECT_EQ(client.Read().payload, "stored");
    }

    // Waits (bounded) until the log holds the text `count` times.
    static bool WaitLogged(const test_support::ProcessLogMark& mark, const std::string& text, std::size_t count = 1) {
        // 1000 tries of 10 ms bound the wait at about ten seconds.
        for (int i = 0; i < 1000; ++i) {
            if (mark.Count(text) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    int port_ = 0;
    std::shared_ptr<SimpleWebSocketLibExtraProcessCommunication> transport_;
    std::shared_ptr<SimpleWebSocketLibServer> server_;
    std::shared_ptr<Orchestration> orchestration_;
};

}  // namespace

TEST_F(EventServer, UpgradesOnlyMatchingPathsFromLoopbackHosts) {
    struct Case {
        const char* path;
        const char* host;
        int status;
    };
    // A query string is ignored and a single trailing slash matches, but a doubled slash does not.
    // Loopback hosts pass with a port or in IPv6 form; another path gets 404 and a non-loopback
    // host 403.
    const Case cases[] = {
        {"/event_source", "127.0.0.1", 101},    {"/event_source/", "localhost:9724", 101},
        {"/event_source?x=1", "[::1]", 101},    {"/x", "127.0.0.1", 404},
        {"/event_source//", "127.0.0.1", 404},  {"/event_source", "evil.example", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.host);
        WsClient client;
        EXPECT_EQ(client.Upgrade(port_, c.path, c.host), c.status);
    }
}

TEST_F(EventServer, SubscriberGetsEachBroadcastOnceAndLateOnesTheReplay) {
    orchestration_->RecordChannelState("first", "one");
    orchestration_->RecordChannelState("second", "two");
    WsClient client;
    ASSERT_EQ(client.Upgrade(port_, "/event_source"), 101);
    ASSERT_TRUE(client.SendMessage(subscribe(orchestration_->GUID())));
    // The replay sends each stored channel's value once, here in recording order.
    EXPECT_EQ(client.Read().payload, "one");
    EXPECT_EQ(client.Read().payload, "two");

    // The payload holds 10 bytes with a NUL after "three"; the client receives only the text
    // before it, in a frame whose first byte 0x81 marks a final text frame.
    ASSERT_EQ(orchestration_->SendToClients("first", std::string("three\0tail", 10)), Results::Completion);
    WsFrame frame = client.Read();
    EXPECT_EQ(frame.first, 0x81);
    EXPECT_EQ(frame.payload, "three");

    // The same subscription again: one sink, and the replay once more.
    ASSERT_TRUE(client.SendMessage(subscribe(orchestration_->GUID())));
    EXPECT_EQ(client.Read().payload, "two");
    EXPECT_EQ(client.Read().payload, std::string("three\0tail", 10).substr(0, 5));
    ASSERT_EQ(orchestration_->SendToClients("second", "four"), Results::Completion);
    ASSERT_EQ(orchestration_->SendToClients("second", "five"), Results::Completion);
    EXPECT_EQ(client.Read().payload, "four");
    EXPECT_EQ(client.Read().payload, "five");
}

TEST_F(EventServer, MessagesThatSubscribeNothingLeaveTheConnectionUsable) {
    // Enough numbers to run out of the parser's tokens, as the expected warning for this case
    // states.
    std::string many = "{\"a\": [";
    for (int i = 0; i < 199; ++i) many += "1,";
    many += "1]}";
    struct Case {
        const char* name;
        std::string message;
        const char* warning;  // null: none
        unsigned char opcode;
    };
    // Messages that parse but name no known orchestration, carry a non-text value or lack the key
    // are ignored without a warning. Unparsable ones log one warning each, and in every case the
    // connection stays open.
    const Case cases[] = {
        {"unknown GUID", subscribe(L"{00000000-0000-0000-0000-000000000000}"), nullptr, 0x1},
        {"a number", "{\"subscribe_orchestration_events\": 12}", nullptr, 0x1},
        {"other keys", "{\"subscribe\": \"x\", \"other\": 1}", nullptr, 0x1},
        {"bad UTF-8 in a binary message", "{\"subscribe_orchestration_events\": \"\xC3\x28\"}", nullptr, 0x2},
        {"empty", "", " endpoint received invalid json: object expected", 0x1},
        {"array", "[1]", " endpoint received invalid json: object expected", 0x1},
        {"201 tokens", many, " endpoint received invalid json: jsmntok_t too small!", 0x1},
        {"cut off", "{\"a\": \"b", " endpoint received invalid json: Too little json data!", 0x1},
    };
    // Recorded once, so each case's fresh client must read exactly this value as its first
    // message.
    orchestration_->RecordChannelState("marker", "stored");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ProcessLogMark mark;
        WsClient client;
        ASSERT_EQ(client.Upgrade(port_, "/event_source"), 101);
        ASSERT_TRUE(client.SendMessage(c.message, c.opcode));
        ASSERT_TRUE(client.SendMessage(subscribe(orchestration_->GUID())));
        // Nothing came before the replay of the real subscription.
        EXPECT_EQ(client.Read().payload, "stored");
        // Waits for the two on_message entries, one per message sent, so the counts below cover
        // both.
        ASSERT_TRUE(WaitLogged(mark, " on ws/wss::on_message\" from ", 2));
        if (c.warning) {
            EXPECT_EQ(mark.Count(std::string("[Warning] SimpleWebSocketLibServer: ws/wss::on_message") + c.warning), 1u);
        } else {
            EXPECT_EQ(mark.Count("[Warning]"), 0u);
        }
        // No handler failed (an earlier client's dropped socket may log).
        EXPECT_EQ(mark.Count("[Error] SimpleWebSocketLibServer"), 0u);
    }
}

TEST_F(EventServer, OversizedMessageIsClosed1009AndOthersCarryOn) {
    WsClient other;
    Subscribe(other);
    WsClient big;
    ASSERT_EQ(big.Upgrade(port_, "/event_source"), 101);
    // 20u << 20 is a 20 MiB message. The server answers with a close frame (first byte 0x88)
    // carrying 1009, the WebSocket code for a message too big.
    big.SendMessage(std::string(20u << 20, 'x'));
    WsFrame close = big.Read();
    ASSERT_TRUE(close.ok);
    EXPECT_EQ(close.first, 0x88);
    EXPECT_EQ(close.CloseCode(), 1009);

    // The other subscriber still receives broadcasts after the oversized client is closed.
    ASSERT_EQ(orchestration_->SendToClients("c", "after"), Results::Completion);
    EXPECT_EQ(other.Read().payload, "after");
}

TEST_F(EventServer, AClientLeavingWithoutACloseFrameIsNoError) {
    test_support::ProcessLogMark mark;
    WsClient leaving;
    Subscribe(leaving);
    // Dropping the socket without a close frame logs an Info line about it, never an Error.
    leaving.Close();
    EXPECT_TRUE(WaitLogged(mark, "[Info] WebSocketLibServer: Connection "));
    EXPECT_NE(mark.Since().find("ended without a close frame"), std::string::npos) << mark.Since();
    EXPECT_EQ(mark.Count("[Error]"), 0u) << mark.Since();
}

TEST_F(EventServer, SubscriberThatStopsReadingIsClosedWithAWarning) {
    test_support::ProcessLogMark mark;
    WsClient idle;
    Subscribe(idle);
    const std::string megabyte(1u << 20, 'm');
    // Sends 1 MiB messages, at most 64, until the log reports data left unread; from the 18th on
    // it pauses 10 ms between sends so the server can notice.
    for (int i = 0; i < 64 && mark.Count("left unread") == 0; ++i) {
        orchestration_->SendToClients("big", megabyte);
        if (i > 16) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WaitLogged(mark, "[Warning] WebSocketLibServer: Closing connection "));
    // Waits up to about ten seconds for the server to drop the closed connection.
    for (int i = 0; i < 1000 && server_->OpenConnectionCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server_->OpenConnectionCount(), 0u);
}

// Sockets that never finish the upgrade would use up the descriptors: they
// are closed at the deadline, upgraded ones stay, and the server still
// accepts.
TEST_F(EventServer, UnfinishedHandshakesAreClosedAtTheDeadline) {
    WsClient subscriber;
    Subscribe(subscriber);
    const int silent = loopback_socket(port_, true);
    // silent sends nothing, while half sends an upgrade head without its closing blank line, so
    // neither handshake ever completes.
    const int half = loopback_socket(port_, true);
    ASSERT_GE(silent, 0);
    ASSERT_GE(half, 0);
    const std::string head = "GET /event_source HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
    ASSERT_EQ(::send(half, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // The handshake deadline plus two seconds of slack.
    const auto bound = kWebSocketHandshakeDeadline + std::chrono::seconds(2);
    EXPECT_TRUE(closed_by_peer(silent, bound));
    EXPECT_TRUE(closed_by_peer(half, bound));
    ::close(silent);
    ::close(half);
    // The upgraded subscriber survives the deadline closes, and a new client can still upgrade.
    EXPECT_EQ(orchestration_->SendToClients("after", "still here"), Results::Completion);
    EXPECT_EQ(subscriber.Read().payload, "still here");
    WsClient late;
    EXPECT_EQ(late.Upgrade(port_, "/event_source"), 101);
}

TEST_F(EventServer, StopClosesEveryConnectionAndFreesThePort) {
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<WsClient>());
        Subscribe(*clients.back());
    }
    // The last one never reads again.
    auto stopped = std::async(std::launch::async, [this] { transport_->Shutdown(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The first nine clients each read a close frame with 1001, the WebSocket going-away code.
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        WsFrame close = clients[i]->Read();
        EXPECT_EQ(close.first, 0x88);
        EXPECT_EQ(close.CloseCode(), 1001);
    }
    // After shutdown the port accepts nothing, a broadcast with no server still returns
    // Completion, and no connection is counted.
    EXPECT_FALSE(accepts_connections(port_));
    EXPECT_EQ(orchestration_->SendToClients("late", "x"), Results::Completion);
    EXPECT_EQ(server_->OpenConnectionCount(), 0u);
}

TEST(EventServerEndpoint, PortFromTheEndpointText) {
    PrivateConfigHome home;
    struct Case {
        const char* endpoint;
        int port;  // 0: any the system gives
        const char* pattern;
    };
    // "abc" has no colon, so the whole text is the pattern and the system picks the port. In
    // ":70000" the pattern is empty and the port wraps past 16 bits: 70000 - 65536 = 4464.
    const Case cases[] = {{"abc", 0, "abc"}, {":70000", 4464, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        if (c.port) {
            const int probe = loopback_socket(c.port, false);
            if (probe < 0) continue;  // something else holds the port here
            ::close(probe);
        }
        test_support::ProcessLogMark mark;
        auto server = std::make_shared<SimpleWebSocketLibServer>(c.endpoint);
        ASSERT_EQ(server->Start(), 0);
        EXPECT_EQ(server->PathPattern(), c.pattern);
        if (c.port) {
            EXPECT_EQ(server->Port(), c.port);
        }
        // Whichever way the port was chosen, the server reports the port it actually listens on.
        EXPECT_NE(server->Port(), 0);
        // The listening line is logged once and ends with two newlines.
        EXPECT_EQ(mark.Count("WebSocketLibServer: endpoint = " + std::string(c.pattern) + " listening on port " +
                             std::to_string(server->Port()) + "\n\n"),
                  1u);
        server->Stop();
    }
}

TEST(EventServerEndpoint, HeldPortFailsAtOnce) {
    PrivateConfigHome home;
    const int port = free_port();
    int holder = loopback_socket(port, false);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    test_support::ProcessLogMark mark;
    SimpleWebSocketLibExtraProcessCommunication transport;
    std::shared_ptr<IEPCServer> server;
    // When the port is already held, StartServer fails at once with 2, yields no server, keeps no
    // server in the transport and logs one Error line naming the address.
    EXPECT_EQ(transport.StartServer("^/event_source/?$:" + std::to_string(port), server), 2);
    EXPECT_FALSE(server);
    EXPECT_EQ(transport.ServerCount(), 0u);
    EXPECT_EQ(mark.Count("[Error] WebSocketLibServer: endpoint = ^/event_source/?$ unable to listen on 127.0.0.1:" +
                         std::to_string(port) + ": "),
              1u);
    ::close(holder);
}
