/*
 * Stresses ProxiedOrchestration's event delivery from several threads: per-poster ordering for
 * each client, releasing an orchestration while its worker is mid-send, and destroying one outside
 * the registry lock. Each sink records whether a message arrived on its subscribing thread, which
 * tells replays from live events, and message_of pulls the message text out of the JSON each event
 * arrives as. The last two tests hold the sink's first send until Post stops answering Pending,
 * which pins the moment the orchestration is being released.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "service_engine/core/StringHelpers.h"
#include "service_engine/orchestration/ProxiedOrchestration.h"
#include "tests/orchestration/OrchestrationFixture.h"

using namespace vantle;
using test::OrchestrationTest;
using test::RecordingSink;

namespace {

std::string message_of(const std::string& json) {
    // get throws when the field is not a string, so it is only called on events that carry a
    // message.
    return nlohmann::json::parse(json)["payload"]["value"]["message"]["value"].get<std::string>();
}

// Posters on three threads, as the renderer, the display poll and the verbs
// do, while clients subscribe to two orchestrations; each subscription's
// display poll posts as well. Every client must see each poster's live
// events in the order they were posted, and the clients that were there from
// the start must see all of them.
TEST_F(OrchestrationTest, EachClientGetsEachOrchestrationsEventsInPostingOrder) {
    // Per poster and per orchestration: three posters, 150 events each, on two orchestrations make
    // 900 broadcasts, and each early client expects 150 from every poster.
    constexpr int kEvents = 150;
    const auto make = [] { return std::make_shared<ProxiedOrchestration>(); };
    std::vector<std::shared_ptr<Orchestration>> orchestrations = {Register(L"threads-a", make),
                                                                  Register(L"threads-b", make)};
    // Posts to every registered orchestration, so each late subscription's poll adds an event to
    // both; its text has no colon and is skipped when counting.
    displays_->on_initial_transfer = [] {
        for (auto& o : list_orchestrations())
            o->BroadcastMonitorConnect(1, 0, L"Panel", 0, 0, 1536, 2048, true, L"transfer");
    };

    struct Client {
        std::shared_ptr<Orchestration> orchestration;
        std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
        // True only for the "early" client of each orchestration, subscribed before any poster
        // starts.
        bool from_start;
    };
    std::vector<Client> clients;
    // One early and three late clients per orchestration, eight in all.
    for (auto& o : orchestrations) {
        clients.push_back({o, std::make_shared<RecordingSink>(), true});
        ASSERT_EQ(o->SubscribeClient(L"early", clients.back().sink), Results::Completion);
        for (int i = 0; i < 3; ++i) clients.push_back({o, std::make_shared<RecordingSink>(), false});
    }

    // A start gate: every thread spins until it is set, so posting and subscribing overlap.
    std::atomic<bool> go{false};
    // source is copied into the thread because it is a parameter of this lambda and is gone once
    // poster returns.
    auto poster = [&](const std::string& source, auto post) {
        return std::thread([&, source, post] {
            while (!go.load()) std::this_thread::yield();
            // Each poster alternates between the two orchestrations, numbering its events from 0
            // to 149, such as "render:0".
            for (int i = 0; i < kEvents; ++i)
                for (auto& o : orchestrations) post(*o, utf8_to_wide(source + ":" + std::to_string(i)));
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(poster("render", [](Orchestration& o, const std::wstring& m) {
        o.BroadcastProgressUpdate(L"Playlist Progress", 0.5f, m);
    }));
    threads.push_back(poster("poll", [](Orchestration& o, const std::wstring& m) {
        o.BroadcastMonitorConnect(1, 0, L"Panel", 0, 0, 1536, 2048, true, m);
    }));
    threads.push_back(poster("verb", [](Orchestration& o, const std::wstring& m) {
        o.BroadcastPlaylistInstance(L"demo", m);
    }));
    for (Client& c : clients) {
        if (c.from_start) continue;
        threads.emplace_back([&go, &c] {
            // Set to the thread that will subscribe, so the replay it gets is marked as replayed
            // and live events from the posters are not.
            c.sink->subscriber = std::this_thread::get_id();
            while (!go.load()) std::this_thread::yield();
            // The Client's address as its id, unique per client; clients is not resized after it
            // is filled, so the address stays put.
            c.orchestration->SubscribeClient(utf8_to_wide(std::to_string(reinterpret_cast<std::uintptr_t>(&c))),
                                             c.sink);
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    // Posted once every poster has finished, so it is the newest event on each orchestration.
    for (auto& o : orchestrations) o->BroadcastPlaylistDelete(L"demo", L"last");

    for (Client& c : clients) {
        // Waits, up to the bound, until the newest message a client holds is "last".
        ASSERT_TRUE(c.sink->WaitUntil([](const std::vector<RecordingSink::Received>& received) {
            return !received.empty() && message_of(received.back().message) == "last";
        }));
        std::map<std::string, int> last_seen;  // per poster
        std::map<std::string, int> live_count;
        for (const auto& r : c.sink->All()) {
            // Replays come in channel order, not posting order, so only live events are checked.
            if (r.replayed) continue;
            const std::string text = message_of(r.message);
            const auto colon = text.find(':');
            if (colon == std::string::npos) continue;  // the display transfers and the last message
            const std::string source = text.substr(0, colon);
            const int n = std::stoi(text.substr(colon + 1));
            // The first number from a poster is taken as it is; each later one must be larger, so
            // render:3 after render:7 fails.
            auto [it, first] = last_seen.emplace(source, n);
            if (!first) {
                EXPECT_GT(n, it->second) << source;
                it->second = n;
            }
            ++live_count[source];
        }
        // Late clients may miss events posted before they subscribed, so only the early ones must
        // have all 150 from each poster.
        if (c.from_start) {
            for (const char* source : {"render", "poll", "verb"}) EXPECT_EQ(live_count[source], kEvents) << source;
        }
    }
}

TEST_F(OrchestrationTest, ReleasingTakesOnlyTheRunningEventAndSendsNoneOfTheQueued) {
    auto o = std::make_shared<ProxiedOrchestration>();
    // Kept as a raw pointer so the sink can keep calling Post while the orchestration is being
    // released.
    ProxyThreadedObject* proxy = o.get();
    auto sink = std::make_shared<RecordingSink>();
    ASSERT_EQ(o->SubscribeClient(L"client", sink), Results::Completion);
    std::atomic<bool> sending{false};
    Results refused = Results::Pending;
    // The first send lasts until the release has begun: the worker is asked
    // to stop while the other events wait in its queue.
    sink->on_send = [&] {
        // exchange lets only the first send block; every later send returns at once.
        if (sending.exchange(true)) return;
        const auto until = std::chrono::steady_clock::now() + test::kBound;
        while (std::chrono::steady_clock::now() < until) {
            // An empty task: Post answers Pending while the worker still takes work, and anything
            // else means the release has begun.
            refused = proxy->Post([] {});
            if (refused != Results::Pending) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    o->BroadcastTransportControlPlay();
    const auto until = std::chrono::steady_clock::now() + test::kBound;
    while (!sending.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(sending.load());
    // These two wait in the worker's queue behind the blocked send.
    o->BroadcastTransportControlNext();
    o->BroadcastTransportControlPause();

    // Drops the only owner; the blocked send then sees Post refuse, finishes and lets the
    // destruction end.
    o.reset();  // returns once the running send is done
    EXPECT_EQ(refused, Results::Aborted);
    // Play alone arrived; Next and Pause were dropped with the queue.
    ASSERT_EQ(sink->Messages().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sink->Messages()[0])["payload"]["value"]["event"]["value"],
              "Transport Control Play");
}

// Removing the last holder destroys the orchestration, which waits for the
// event being sent; that send may itself need the registry.
TEST_F(OrchestrationTest, RemovingAnOrchestrationDestroysItOutsideTheRegistryLock) {
    auto o = Register(L"threads-doomed", [] { return std::make_shared<ProxiedOrchestration>(); });
    // Register returns the Orchestration base, so the cast reaches the proxy's Post.
    auto* proxy = dynamic_cast<ProxyThreadedObject*>(o.get());
    ASSERT_NE(proxy, nullptr);
    auto sink = std::make_shared<RecordingSink>();
    ASSERT_EQ(o->SubscribeClient(L"client", sink), Results::Completion);

    std::atomic<bool> sending{false};
    std::thread reader;
    std::promise<void> listed;
    bool registry_free = false;
    // The first send waits until the release has begun, then asks for the registry from another
    // thread while destruction waits for this send.
    sink->on_send = [&] {
        if (sending.exchange(true)) return;
        const auto until = std::chrono::steady_clock::now() + test::kBound;
        while (proxy->Post([] {}) == Results::Pending && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Another thread, so that a registry still locked fails the test
        // instead of hanging it.
        reader = std::thread([&] {
            list_orchestrations();
            listed.set_value();
        });
        // True only when list_orchestrations returned within the bound, which means the registry
        // lock was not held during the destruction.
        registry_free = listed.get_future().wait_for(test::kBound) == std::future_status::ready;
    };
    o->BroadcastTransportControlPlay();
    const auto until = std::chrono::steady_clock::now() + test::kBound;
    while (!sending.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(sending.load());

    // Leaves the registry as the last owner, so remove_orchestration is what destroys the
    // orchestration.
    o.reset();
    EXPECT_EQ(remove_orchestration(L"threads-doomed", 0), Results::Completion);
    // The reader was started inside the send, so it is joined only once the removal has returned.
    reader.join();
    EXPECT_TRUE(registry_free);
}

}  // namespace
