// The running host's three transports against real clients: REST requests,
// the event WebSocket and the legacy socket over IPC and WebSocket, what they
// do with the file names clients send, a port another program holds, and a
// SIGTERM while requests are in flight.
#include <gtest/gtest.h>

#include <nng/nng.h>
#include <nng/protocol/reqrep0/rep.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/host/HostClients.h"
#include "tests/host/HostProcess.h"
#include "tests/support/LegacyClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebSocketClient.h"

using namespace vantle;
using namespace vantle::test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string legacy_ws_url(int port) { return "ws://127.0.0.1:" + std::to_string(port) + "/driver"; }

// Copies every byte unchanged, zeros included, so the PNG written through folder_.write is the
// whole picture.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Subscribes to the orchestration's events; true once the subscription is
// made, which the display list sent to every new subscriber shows.
bool subscribe(WsClient& client, int port, const std::string& guid) {
    // 101 is the HTTP status for Switching Protocols; any other answer means there is no
    // WebSocket, so no subscription message is sent.
    if (client.Upgrade(port, "/event_source") != 101) return false;
    if (!client.SendMessage("{\"subscribe_orchestration_events\": \"" + guid + "\"}")) return false;
    // Other frames may come before the display list, so up to 50 are read; a failed read ends the
    // search with false instead of waiting on.
    for (int frames = 0; frames < 50; ++frames) {
        const WsFrame frame = client.Read();
        if (!frame.ok) return false;
        if (frame.payload.find("Monitor Connect") != std::string::npos) return true;
    }
    return false;
}

// Reads events until each wanted text was in one of them; what was not seen.
std::set<std::string> missing_events(WsClient& client, std::set<std::string> wanted) {
    // Stops after 200 frames, at the first failed read, or once every wanted text has been seen;
    // the caller compares the result with an empty set.
    for (int frames = 0; frames < 200 && !wanted.empty(); ++frames) {
        const WsFrame frame = client.Read();
        if (!frame.ok) break;
        // One payload can hold several wanted texts, and each of them is removed by the same
        // frame.
        std::erase_if(wanted, [&](const std::string& text) { return frame.payload.find(text) != std::string::npos; });
    }
    return wanted;
}

// A connection kept open after the request it sent, whose reply is not read.
class OpenRequest {
public:
    // When the connection cannot be made, fd_ is negative, send is never called and sent_ stays
    // false.
    OpenRequest(int port, const std::string& path, const json& body) : fd_(loopback_socket(port, true)) {
        const std::string text = body.dump();
        // Content-Length is the byte count of the dumped body, so the request is complete while
        // the connection stays open for the reply.
        const std::string request = "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
        // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test
        // process; a short send counts as not sent.
        sent_ = fd_ >= 0 && ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(request.size());
    }
    // The connection closes only here, so it stays open for the whole scope of the test that holds
    // the object.
    ~OpenRequest() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Sent() const { return sent_; }

private:
    int fd_;
    bool sent_ = false;
};

class HostTransports : public testing::Test {
protected:
    void SetUp() override {
        // Every test of this fixture needs the private display; without it the test is skipped
        // before any host starts.
        if (!Hosts::HaveDisplay()) GTEST_SKIP() << "needs the private Xvfb (scripts/test.sh starts one)";
    }
    // Started with its servers listening.
    pid_t StartServing() {
        const pid_t host = hosts_.Start();
        // EXPECT rather than ASSERT lets the pid be returned even on failure; each caller checks
        // HasFailure() right after and stops there.
        EXPECT_GT(host, 0);
        EXPECT_TRUE(hosts_.Serving(host)) << hosts_.Log();
        // The REST port is awaited on its own before any REST request is sent to it.
        EXPECT_TRUE(wait_listening(Ports().rest));
        return host;
    }
    const HostPorts& Ports() const { return hosts_.Ports(); }
    json Rest(const std::string& path, const json& body) const { return rest_put(Ports().rest, path, body); }
    std::string Enter(const std::string& name) const {
        // Gives an empty string when the payload is not a string; every caller asserts that it is
        // not empty.
        const json entered = Rest("/enter_orchestration", {{"name", name}});
        EXPECT_EQ(status_of(entered), "Completion");
        const json guid = member_value(entered, "payload");
        return guid.is_string() ? guid.get<std::string>() : std::string();
    }

    // folder_ is declared before hosts_, so the folder exists when hosts_ is built from its path
    // and outlives hosts_ on destruction.
    test::TempFolder folder_{"vantle-host-transports"};
    Hosts hosts_{folder_.path()};
};

TEST_F(HostTransports, StartInTheirOrderOnLoopbackAndServeRealClientsEndToEnd) {
    const pid_t host = StartServing();
    ASSERT_FALSE(HasFailure());

    const std::string log = hosts_.Log();
    const std::vector<std::string> endpoints = {
        "[Info] Using ENDPOINT_WS: " + legacy_ws_url(Ports().legacy_websocket) + "\n",
        "[Info] Using ENDPOINT_IPC: " + hosts_.IpcUrl() + "\n",
        "[Info] Using ENDPOINT_REST: http://127.0.0.1:" + std::to_string(Ports().rest) + "\n",
        "[Info] Using ENDPOINT_WS_ASYNC_EVENTS: ^/event_source/?$:" + std::to_string(Ports().events) + "\n"};
    // Each endpoint line must start at or after the one before it, so the four are logged in this
    // order: legacy WebSocket, IPC, REST, events.
    std::size_t previous = 0;
    for (const std::string& line : endpoints) {
        const std::size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_GE(at, previous) << line << " comes too early";
        previous = at;
    }
    // Each TCP transport must listen on loopback alone, with no other address in the set.
    for (int port : {Ports().rest, Ports().events, Ports().legacy_websocket})
        EXPECT_EQ(listening_addresses(port), std::set<std::string>{"127.0.0.1"}) << "port " << port;

    const std::string guid = Enter("host end to end");
    ASSERT_FALSE(guid.empty());
    WsClient events;
    ASSERT_TRUE(subscribe(events, Ports().events, guid));

    const std::vector<std::uint8_t> png = png_picture(64, 48);
    // The picture is written into the test folder, and its full path is the uri of the playlist
    // entry.
    const fs::path picture = folder_.write("picture.png", as_text(png));
    struct Step {
        const char* path;
        json body;
        const char* status;
    };
    // Every step but the last expects Completion; /transport_control_next answers Pending.
    const Step steps[] = {
        {"/instance_playlist", {{"orchestration", guid}, {"name", "shown"}, {"loop", true}}, "Completion"},
        {"/insert_playlist_entry",
         {{"orchestration", guid}, {"name", "shown"}, {"index", 0}, {"uri", picture.string()}},
         "Completion"},
        {"/play_playlist", {{"orchestration", guid}, {"name", "shown"}, {"head_index", -1}}, "Completion"},
        {"/transport_control_next", {{"orchestration", guid}}, "Pending"},
    };
    std::string job;
    for (const Step& step : steps) {
        const json reply = Rest(step.path, step.body);
        EXPECT_EQ(status_of(reply), step.status) << step.path << ": " << reply.dump();
        // Only the id from the /play_playlist reply is kept; it is the pending job that
        // /cancel_pending cancels below.
        if (std::string(step.path) == "/play_playlist" && payload_member(reply, "id").is_string())
            job = payload_member(reply, "id").get<std::string>();
    }
    ASSERT_FALSE(job.empty());
    const json cancelled = Rest("/cancel_pending", {{"orchestration", guid}, {"id", job}});
    EXPECT_EQ(status_of(cancelled), "Completion") << cancelled.dump();
    EXPECT_EQ(payload_member(cancelled, "id"), job);
    // The events are read only after all the requests, which works because the subscription was
    // made before the first one.
    EXPECT_EQ(missing_events(events, {"Playlist Instance", "Playlist Insert", "Sync/Play Playlist",
                                      "Transport Control Next", "Sync/Play Playlist Cancelled"}),
              std::set<std::string>{});
    const json left = Rest("/exit_orchestration", {{"orchestration", guid}});
    EXPECT_EQ(status_of(left), "Completion");
    EXPECT_EQ(member_value(left, "payload"), 0);

    const auto shown = legacy_request(legacy_show(png));
    // A fresh client per URL asks the same two requests, first over IPC and then over the legacy
    // WebSocket.
    for (const std::string& url : {hosts_.IpcUrl(), legacy_ws_url(Ports().legacy_websocket)}) {
        LegacyClient client(url);
        EXPECT_EQ(legacy_error(client.Ask(legacy_request(kLegacyInfo))), 0) << url;
        EXPECT_EQ(legacy_error(client.Ask(shown)), 0) << url;
    }

    EXPECT_EQ(hosts_.Terminate(host, 20s), 0);
}

TEST_F(HostTransports, ClientFileNamesNeverReachOutsideTheirFolders) {
    const pid_t host = StartServing();
    ASSERT_FALSE(HasFailure());
    const std::string guid = Enter("file names");
    ASSERT_FALSE(guid.empty());
    const fs::path app_data = hosts_.AppData();

    // No window exists yet: nothing hands a picture over, and the answer
    // comes once the wait for the render thread gave up.
    const json early = Rest("/readback", {{"orchestration", guid}, {"head_index", -1}, {"filename", "early.png"}});
    EXPECT_EQ(status_of(early), "Failure") << early.dump();
    EXPECT_FALSE(fs::exists(app_data / "early.png"));

    // A full path under the test folder, outside AppData; the case checks both the bare name and
    // its ".m3u" form.
    const std::string outside = (folder_.path() / "x").string();
    struct Case {
        std::string name;
        std::vector<fs::path> must_not_exist;
    };
    // "../x" would land beside AppData, "a/b" in a subfolder of it, and the full path in the test
    // folder; none of these paths may exist afterwards.
    const Case cases[] = {
        {"../x", {app_data.parent_path() / "x", app_data.parent_path() / "x.m3u"}},
        {"a/b", {app_data / "a"}},
        {outside, {outside, outside + ".m3u"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json read = Rest("/readback", {{"orchestration", guid}, {"head_index", -1}, {"filename", c.name}});
        EXPECT_EQ(status_of(read), "Failure") << read.dump();
        // The playlist is created under the name first, so the autostart request below names a
        // playlist that exists.
        ASSERT_EQ(status_of(Rest("/instance_playlist", {{"orchestration", guid}, {"name", c.name}})), "Completion");
        const json autostart = Rest("/set_named_autostart_playlist",
                                    {{"orchestration", guid}, {"head_index", -1}, {"playlist_name", c.name}});
        EXPECT_EQ(status_of(autostart), "Failure") << autostart.dump();
        for (const fs::path& path : c.must_not_exist) EXPECT_FALSE(fs::exists(path)) << path;
    }
    // After all three refused names, the stored autostart playlist name is still empty.
    const json stored = Rest("/get_autostart_playlist", {{"orchestration", guid}, {"head_index", -1}});
    EXPECT_EQ(payload_member(stored, "playlist_name"), "");

    const json hashed =
        Rest("/synced_file_hash", {{"orchestration", guid}, {"head_index", -1}, {"filename", "../../settings.json"}});
    // Any status is accepted here; the check is that a name climbing two folders up gets no hash
    // member in the reply.
    EXPECT_FALSE(status_of(hashed).empty()) << hashed.dump();
    EXPECT_EQ(payload_member(hashed, "hash"), nullptr) << hashed.dump();

    EXPECT_EQ(hosts_.Terminate(host, 20s), 0);
}

// Held by a listening socket of this test: the host's bind fails however it
// binds, and the other two transports serve on.
TEST(HostTransportsHeldPort, IsLoggedClearlyAndTheOtherTwoTransportsAnswer) {
    if (!Hosts::HaveDisplay()) GTEST_SKIP() << "needs the private Xvfb (scripts/test.sh starts one)";
    // Not a fixture, so each round gets its own folder and Hosts with their own ports.
    enum Held { Rest, Events, LegacyWebSocket };
    for (Held held : {Rest, Events, LegacyWebSocket}) {
        // The trace shows the enum's number: 0 is Rest, 1 is Events, 2 is LegacyWebSocket.
        SCOPED_TRACE(held);
        test::TempFolder folder("vantle-host-held");
        Hosts hosts(folder.path());
        const HostPorts& ports = hosts.Ports();
        const int held_port = held == Rest ? ports.rest : held == Events ? ports.events : ports.legacy_websocket;
        const int holder = loopback_socket(held_port, false);
        ASSERT_GE(holder, 0);
        // The port is held by a listening socket of the test before the host starts.
        ASSERT_EQ(::listen(holder, 1), 0);
        const std::string port_text = std::to_string(held_port);
        // The expected line differs per transport; the legacy one is logged at Critical level,
        // names the ws URL and has two spaces after "URL".
        const std::string line =
            held == Rest     ? "[Error] HTTPLibServer: unable to bind 127.0.0.1:" + port_text + ": Address already in use"
            : held == Events ? "[Error] WebSocketLibServer: endpoint = ^/event_source/?$ unable to listen on 127.0.0.1:" +
                                   port_text + ": Address already in use"
                             : "[Critical] NNGServer: Could not listen on URL  " + legacy_ws_url(held_port) + "!";

        const pid_t host = hosts.Start();
        ASSERT_GT(host, 0);
        ASSERT_TRUE(hosts.LogShows(line)) << hosts.Log();
        // IPC takes no TCP port, so its listening line must show in every round.
        ASSERT_TRUE(hosts.LogShows("NNGServer: Listening for messages on ipc://"));
        // REST is asked only when its port is not the held one.
        if (held != Rest) {
            ASSERT_TRUE(wait_listening(ports.rest));
            EXPECT_EQ(status_of(rest_put(ports.rest, "/api_version", json::object())), "Completion");
        }
        if (held != Events) {
            WsClient client;
            EXPECT_EQ(client.Upgrade(ports.events, "/event_source"), 101);
        }
        // The IPC URL is asked in every round; the ws URL is added only when its port was left
        // free.
        std::vector<std::string> legacy = {hosts.IpcUrl()};
        if (held != LegacyWebSocket) {
            ASSERT_TRUE(hosts.LogShows("NNGServer: Listening for messages on ws://"));
            legacy.push_back(legacy_ws_url(ports.legacy_websocket));
        }
        for (const std::string& url : legacy) {
            LegacyClient client(url);
            EXPECT_EQ(legacy_error(client.Ask(legacy_request(kLegacyInfo))), 0) << url;
        }
        // The holder is closed only after the host has ended, so the port stays taken for the
        // host's whole run.
        EXPECT_EQ(hosts.Terminate(host, 20s), 0);
        ::close(holder);
    }
}

// The teardown never waits for a thread that waits for the main loop: not
// for a REST worker making a window, nor for a legacy listener decoding a
// show. Every port and the socket file are free again afterwards.
TEST_F(HostTransports, SigtermWithRequestsInFlightEndsAtOnceAndFreesPortsAndSocketFile) {
    const pid_t host = StartServing();
    ASSERT_FALSE(HasFailure());
    const std::string guid = Enter("stopped");
    ASSERT_FALSE(guid.empty());
    WsClient events;
    ASSERT_TRUE(subscribe(events, Ports().events, guid));

    // Kept alive: the worker waits on this connection after the reply.
    const OpenRequest shown(Ports().rest, "/show_window",
                            {{"orchestration", guid}, {"head_index", -1}, {"show_window", true}});
    // If the PUT did not go out whole, the worker has nothing to wait on and the test stops here.
    ASSERT_TRUE(shown.Sent());
    // Connects and sends nothing, so at SIGTERM the REST server has a second connection queued
    // behind the busy one.
    const int idle = loopback_socket(Ports().rest, true);  // connected, queued behind it
    ASSERT_GE(idle, 0);
    LegacyClient legacy(hosts_.IpcUrl());
    // Send only, with no reply read, so a show is still being decoded on the legacy listener when
    // the signal comes.
    ASSERT_EQ(legacy.Send(legacy_request(legacy_show(png_picture(32, 32)))), 0);

    const auto sent = std::chrono::steady_clock::now();
    // The bound is 10 s, half of the 20 s used elsewhere, and the exit status must be 0.
    EXPECT_EQ(hosts_.Terminate(host, 10s), 0) << hosts_.Log();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    std::printf("the host stopped %lld ms after SIGTERM\n", static_cast<long long>(took.count()));
    ::close(idle);

    // After the exit, each TCP port of the host must be free again.
    for (int port : {Ports().rest, Ports().events, Ports().legacy_websocket})
        EXPECT_TRUE(port_is_free(port)) << "port " << port;
    EXPECT_FALSE(fs::exists(hosts_.IpcPath()));
    // A new rep socket listening on the same IPC URL shows the address can be taken again; NNG
    // returns 0 on success.
    nng_socket again = NNG_SOCKET_INITIALIZER;
    ASSERT_EQ(nng_rep0_open(&again), 0);
    EXPECT_EQ(nng_listen(again, hosts_.IpcUrl().c_str(), nullptr, 0), 0);
    nng_close(again);
}

}  // namespace
