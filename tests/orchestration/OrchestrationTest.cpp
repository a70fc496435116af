/*
 * Tests an Orchestration's client broadcasting and replay, its table of named playlists, its own
 * work engine, and what removing it from the registry releases. The broadcast test runs each
 * script against a fresh Orchestration and a fixed set of recording sinks whose answers and
 * throwing are set up before any step. The other tests build playlists, jobs with completion and
 * cancel callbacks, and registered orchestrations through the fixture, whose teardown removes
 * every name it registered.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service_engine/core/Orchestration.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/WorkEngine.h"
#include "service_engine/orchestration/ProxiedOrchestration.h"
#include "tests/orchestration/OrchestrationFixture.h"
#include "tests/snorvel/FrameSourceFakes.h"

using namespace vantle;
using test::FakePlaylist;
using test::OrchestrationTest;
using test::RecordingSink;

namespace {

using Texts = std::vector<std::string>;

// A script of subscriptions and broadcasts on one orchestration, and what
// each sink has received at the end.
struct Step {
    // Picks how a and b are read: for Subscribe, a is the client id and b the key of a sink; for
    // Broadcast, a is the channel and b the message.
    enum { Subscribe, Broadcast } what;
    const char* a;  // client id, or channel
    const char* b;  // sink, or message
    // Only Broadcast steps compare it; a Subscribe step is always expected to return Completion.
    Results answer = Results::Completion;
};
struct Script {
    const char* name;
    std::vector<Step> steps;
    // Sink name to the exact messages it holds at the end, in arrival order; sinks left out are
    // not checked.
    std::map<std::string, Texts> received;
};

// Leaves answer at its default, which is never compared for a subscription.
Step subscribe(const char* client, const char* sink) { return {Step::Subscribe, client, sink}; }
Step broadcast(const char* channel, const char* message, Results answer = Results::Completion) {
    return {Step::Broadcast, channel, message, answer};
}

TEST_F(OrchestrationTest, BroadcastsReachTheClientsAndTheNewestOfEachChannelIsReplayed) {
    // Second script, traced: "two" is there from the start and gets all three live, while "one"
    // comes later and gets only the newest per channel, A's a2 and B's b1, with b1 first because
    // it was stored before a2. In the sixth, the replay sends a1 first, so that is the send
    // "flaky" throws on, and it still gets b1.
    const Script scripts[] = {
        {"nobody listens: nothing is kept",
         {broadcast("A", "a1", Results::Aborted), subscribe("c1", "one")},
         {{"one", {}}}},
        {"replay holds the newest per channel, oldest first",
         {subscribe("c0", "two"), broadcast("A", "a1"), broadcast("B", "b1"), broadcast("A", "a2"),
          subscribe("c1", "one")},
         {{"one", {"b1", "a2"}}, {"two", {"a1", "b1", "a2"}}}},
        {"a second subscription under one id replaces the sink",
         {subscribe("c1", "one"), subscribe("c1", "two"), broadcast("A", "a1")},
         {{"one", {}}, {"two", {"a1"}}}},
        {"a closed connection stays subscribed and messages are still kept",
         {subscribe("c1", "gone"), broadcast("A", "a1"), broadcast("A", "a2"), subscribe("c2", "one")},
         {{"gone", {"a1", "a2"}}, {"one", {"a2"}}}},
        {"a throwing sink is passed by: the others get it and it is kept",
         {subscribe("a", "throws"), subscribe("b", "one"), broadcast("A", "a1", Results::Failure),
          subscribe("c", "two")},
         {{"one", {"a1"}}, {"two", {"a1"}}, {"throws", {}}}},
        {"a replay goes on past a send that throws",
         {subscribe("c0", "two"), broadcast("A", "a1"), broadcast("B", "b1"), subscribe("c1", "flaky")},
         {{"flaky", {"b1"}}, {"two", {"a1", "b1"}}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        // A fresh orchestration per script, so no stored message carries over into the next
        // script's replay.
        Orchestration o;
        std::map<std::string, std::shared_ptr<RecordingSink>> sinks;
        // Every script gets all five sinks, so the lookups below never create a null entry for a
        // name a script uses.
        for (const char* name : {"one", "two", "gone", "throws", "flaky"}) sinks[name] = std::make_shared<RecordingSink>();
        // Every Send answers 2; the fourth script expects a non-zero answer neither to unsubscribe
        // the client nor to stop the message being kept.
        sinks["gone"]->answer = 2;
        // More than any script sends, so every send to this sink throws.
        sinks["throws"]->throw_on_sends = 1000;
        sinks["flaky"]->throw_on_sends = 1;
        for (const Step& step : script.steps) {
            if (step.what == Step::Subscribe) {
                // Client ids are wide, while Broadcast takes a narrow channel and a wide message.
                EXPECT_EQ(o.SubscribeClient(utf8_to_wide(step.a), sinks[step.b]), Results::Completion);
            } else {
                EXPECT_EQ(o.Broadcast(step.a, utf8_to_wide(step.b)), step.answer) << step.b;
            }
        }
        // Compares the texts only; whether a message came as a replay is not checked here.
        for (const auto& [name, expected] : script.received) EXPECT_EQ(sinks[name]->Messages(), expected) << name;
    }
}

TEST_F(OrchestrationTest, SubscribingAnnouncesTheDisplaysWithoutHoldingALock) {
    Orchestration o;
    // A broadcast during the new client's display poll: it is live for the
    // client already, and stored before the replay is copied.
    displays_->on_initial_transfer = [&] { EXPECT_EQ(o.Broadcast("A", L"during the poll"), Results::Completion); };
    auto sink = std::make_shared<RecordingSink>();
    EXPECT_EQ(o.SubscribeClient(L"c1", sink), Results::Completion);
    // One poll for the one successful subscription, and the hook's broadcast ran inside it.
    EXPECT_EQ(displays_->initial_transfers.load(), 1);
    // Two copies: the live send during the poll, then the same message again in the replay.
    EXPECT_EQ(sink->Messages(), (Texts{"during the poll", "during the poll"}));

    // A null sink is refused before any poll runs, as the unchanged count below shows.
    EXPECT_EQ(o.SubscribeClient(L"c2", nullptr), Results::ErrorInParams);
    EXPECT_EQ(displays_->initial_transfers.load(), 1);
    displays_->on_initial_transfer = {};
    EXPECT_EQ(o.Broadcast("A", L"later"), Results::Completion);  // nothing calls an empty sink
}

TEST_F(OrchestrationTest, NamedPlaylistsAreFoundByNameAndByPointer) {
    ProxiedOrchestration o;
    auto playlist = std::make_shared<FakePlaylist>();
    auto stranger = std::make_shared<FakePlaylist>();
    std::wstring name = L"stale";

    // A null playlist is not stored under any name.
    EXPECT_EQ(o.SetPlaylist(L"show", nullptr), Results::Failure);
    // On failure the out name is cleared, so a caller never reads the stale text it passed in.
    EXPECT_EQ(o.GetPlaylistName(playlist, name), Results::Failure);  // nothing held
    EXPECT_EQ(name, L"");

    EXPECT_EQ(o.SetPlaylist(L"show", playlist), Results::Completion);
    std::wstring owner;
    // Storing a playlist stamps the orchestration's GUID into it as its owner.
    EXPECT_EQ(playlist->GetOwnerGuid(owner), Results::Completion);
    EXPECT_EQ(owner, o.GUID());
    EXPECT_EQ(o.GetPlaylist(L"show"), playlist);
    EXPECT_EQ(o.GetPlaylist(L"tour"), nullptr);

    // Held under two names: the one that sorts first.
    EXPECT_EQ(o.SetPlaylist(L"act", playlist), Results::Completion);
    // "act" sorts before "show", so the lookup by pointer reports "act".
    EXPECT_EQ(o.GetPlaylistName(playlist, name), Results::Completion);
    EXPECT_EQ(name, L"act");
    name = L"stale";
    EXPECT_EQ(o.GetPlaylistName(stranger, name), Results::Failure);
    EXPECT_EQ(name, L"");
    EXPECT_EQ(o.GetPlaylistName(nullptr, name), Results::Failure);

    // The second removal finds no "act"; the playlist is still held under "show", so the lookup by
    // pointer falls back to that name.
    EXPECT_EQ(o.RemovePlaylist(L"act"), Results::Completion);
    EXPECT_EQ(o.RemovePlaylist(L"act"), Results::Failure);
    EXPECT_EQ(o.GetPlaylistName(playlist, name), Results::Completion);
    EXPECT_EQ(name, L"show");
}

// A work host with nothing added, enough to give AddWork a host with its own GUID.
class Job : public WorkEngineHost {};

TEST_F(OrchestrationTest, JobsGoToTheOrchestrationsOwnEngine) {
    auto o = std::make_shared<Orchestration>();
    std::vector<std::string> ran;
    // Each callback records its job's name and outcome; name is captured by value so every job
    // keeps its own label.
    auto verbs = [&](std::string name) {
        auto v = std::make_shared<WorkEngineVerbs>();
        v->completion = [&ran, name] { ran.push_back(name + " complete"); };
        v->cancel = [&ran, name] { ran.push_back(name + " cancelled"); };
        return v;
    };
    auto play = std::make_shared<Job>(), sync = std::make_shared<Job>(), encode = std::make_shared<Job>();
    o->AddWork(play, verbs("play"));
    o->AddWork(sync, verbs("sync"));
    o->AddWork(encode, verbs("encode"));
    EXPECT_EQ(o->AddWork(nullptr, verbs("none")), Results::ErrorInParams);
    // AddWork gives the job host a work engine of its own.
    EXPECT_TRUE(play->HasWorkEngine());
    EXPECT_FALSE(o->HasWorkEngine());  // the host part of an orchestration has none

    // Cancelling by GUID runs the cancel callback and drops the job, so a second cancel finds
    // nothing.
    EXPECT_EQ(o->CancelWork(play->GUID()), Results::Completion);
    EXPECT_EQ(o->CancelWork(play->GUID()), Results::UnknownWork);
    // Detaching runs the completion callback, not the cancel.
    EXPECT_EQ(o->DetachHostWork(sync), Results::Completion);
    EXPECT_EQ(o->CancelHostWork(encode), Results::Completion);
    // Compared right after the calls with no wait, so each callback must have run before its call
    // returned, in call order.
    EXPECT_EQ(ran, (std::vector<std::string>{"play cancelled", "sync complete", "encode cancelled"}));
}

TEST_F(OrchestrationTest, RemovingAnOrchestrationCancelsItsJobsAndLetsTheirHostsGo) {
    std::vector<std::string> ran;
    std::weak_ptr<Job> host;
    std::weak_ptr<Orchestration> gone;
    {
        // Register installs the factory, and get_orchestration builds and registers the
        // orchestration under the name.
        auto o = Register(L"leaving", [] { return std::make_shared<Orchestration>(); });
        auto job = std::make_shared<Job>();
        auto verbs = std::make_shared<WorkEngineVerbs>();
        verbs->completion = [&ran] { ran.push_back("complete"); };
        verbs->cancel = [&ran] { ran.push_back("cancelled"); };
        o->AddWork(job, verbs);
        // Only weak pointers leave this block, so after it the registry and the orchestration's
        // job list hold the last references.
        host = job;
        gone = o;
    }
    // Removal runs the job's cancel, never its completion, and drops the last owners of both the
    // job host and the orchestration.
    EXPECT_EQ(remove_orchestration(L"leaving", 0), Results::Completion);
    EXPECT_EQ(ran, std::vector<std::string>{"cancelled"});
    EXPECT_TRUE(host.expired());
    EXPECT_TRUE(gone.expired());
}

}  // namespace
