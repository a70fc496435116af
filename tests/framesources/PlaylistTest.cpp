/*
 * Drives Playlist through its IPlaylist interface, using FakeEntry sources. Each load, play, stop
 * and unload of an entry lands in a shared EventLog, and End fires the finish notice a decoder
 * would send. Fixture builds a kind-0 playlist that reports to a RecordingSink, appends entries
 * named A to D and sets looping. Its Reset clears the log and counters so assertions see only the
 * step under test. Table-driven cases cover moving between entries under each loop setting, and
 * single tests cover frame time stamps, loading only the current entry, refused names, metadata
 * updates, lifetime and the lock order of notices.
 */
#include "service_engine/framesources/Playlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/core/Variant.h"
#include "service_engine/pictures/Frame.h"
#include "tests/framesources/PlaylistTestSupport.h"

namespace vantle {
namespace {

using test::FakeEntry;
using test::RecordingSink;

// A playlist of named fake entries, playing, with its events recorded.
struct Fixture {
    // The playlist's own sink; its counters show how often it heard of an entry finishing or of a
    // frame being available.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<IPlaylist> playlist;
    std::vector<std::shared_ptr<FakeEntry>> entries;
    // Shared by every entry, so the log shows the order of calls across all of them.
    std::shared_ptr<test::EventLog> log = std::make_shared<test::EventLog>();

    // At most four entries, one per letter in names; they are appended in order, so entry i
    // carries the i-th letter.
    Fixture(std::vector<std::int64_t> durations, bool loop) {
        EXPECT_EQ(make_playlist(0, sink, playlist), Results::Completion);
        const char* names[] = {"A", "B", "C", "D"};
        for (std::size_t i = 0; i < durations.size(); ++i) {
            entries.push_back(std::make_shared<FakeEntry>(names[i], durations[i], log));
            playlist->AppendEntry(entries.back());
        }
        playlist->SetLoop(loop);
    }
    // Every entry lasts 1000.
    Fixture(std::size_t count, bool loop) : Fixture(std::vector<std::int64_t>(count, 1000), loop) {}

    // Narrows each wide character to a char, which is enough for the single-letter names used
    // here; the result stays empty if GetPath writes nothing.
    std::string Current() {
        std::wstring path;
        playlist->GetPath(path);
        return std::string(path.begin(), path.end());
    }
    // Casts to the concrete Playlist that make_playlist kind 0 is taken to return.
    Playlist& Self() { return static_cast<Playlist&>(*playlist); }
    // Called after setup so later assertions count only what the action under test caused.
    void Reset() {
        log->clear();
        sink->Reset();
    }
};

TEST(PlaylistMaking, OnlyKindZeroMakesAnIdleNonLoopingPlaylist) {
    std::shared_ptr<IPlaylist> out;
    // Any kind but 0 fails and leaves the output null.
    EXPECT_EQ(make_playlist(1, nullptr, out), Results::Failure);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(make_playlist(0, nullptr, out), Results::Completion);
    bool loop = true;
    out->GetLoop(loop);
    EXPECT_FALSE(loop);
    EXPECT_EQ(out->Play(nullptr), Results::Failure);  // no entries
    std::shared_ptr<Frame> frame;
    EXPECT_EQ(out->GetFrame(nullptr, frame), Results::Failure);
    EXPECT_EQ(out->Next(), Results::Failure);
    // An empty playlist rejects index 0 as a parameter error, while Play, GetFrame and Next simply
    // fail; the width and quilt-row queries answer ErrorInParams and Aborted.
    EXPECT_EQ(out->SeekToIndex(0), Results::ErrorInParams);
    std::int32_t w = 0;
    EXPECT_EQ(out->GetWidth(w), Results::ErrorInParams);
    std::uint32_t rows = 0;
    EXPECT_EQ(out->GetQuiltRows(rows), Results::Aborted);
}

enum class Action { End, Next, Previous, Seek0, Seek1, Seek2 };

// One row of the transport table: the loop flags, the starting entry, the action, the entry
// expected to be current afterwards and the expected finish count; name becomes the test's name.
struct TransportCase {
    const char* name;
    bool loop;
    bool loop_single;
    int start;  // entry made current before the action
    Action action;
    const char* current;  // "" when the play queue has run out
    int finished;         // OnSourceFinished heard by the own sink
};

class PlaylistTransport : public ::testing::TestWithParam<TransportCase> {};

TEST_P(PlaylistTransport, MovesToTheExpectedEntry) {
    const TransportCase& c = GetParam();
    Fixture f(3, c.loop);
    ASSERT_EQ(f.playlist->Play(nullptr), Results::Completion);
    // Play makes A current; any other starting entry is reached by seeking after Play.
    if (c.start > 0) {
        ASSERT_EQ(f.playlist->SeekToIndex(c.start), Results::Completion);
    }
    // "ABC"[c.start] is the starting entry's name, e.g. start 2 gives "C".
    ASSERT_EQ(f.Current(), std::string(1, "ABC"[c.start]));
    // Set after the seek, so only the action runs under it.
    f.playlist->SetLoopSingle(c.loop_single);
    f.Reset();

    switch (c.action) {
        // End fires the current entry's finish notice, as its decoder would on running out.
        case Action::End: f.entries[c.start]->End(); break;
        case Action::Next: EXPECT_EQ(f.playlist->Next(), Results::Completion); break;
        case Action::Previous: EXPECT_EQ(f.playlist->Previous(), Results::Completion); break;
        case Action::Seek0: EXPECT_EQ(f.playlist->SeekToIndex(0), Results::Completion); break;
        case Action::Seek1: EXPECT_EQ(f.playlist->SeekToIndex(1), Results::Completion); break;
        case Action::Seek2: EXPECT_EQ(f.playlist->SeekToIndex(2), Results::Completion); break;
    }

    std::string current = f.Current();
    // An empty expectation means the queue ran out; then GetFrame must fail and hand out no frame.
    if (std::string(c.current).empty()) {
        // GetPath leaves its output alone once the queue is empty.
        std::shared_ptr<Frame> frame;
        EXPECT_EQ(f.playlist->GetFrame(nullptr, frame), Results::Failure);
        EXPECT_EQ(frame, nullptr);
    } else {
        EXPECT_EQ(current, c.current);
        // c.current[0] - 'A' maps the letter to the entry's index, e.g. "C" to 2.
        EXPECT_TRUE(f.entries[c.current[0] - 'A']->playing) << f.log->str();
        std::int32_t index = -1;
        EXPECT_EQ(f.playlist->GetCurrentIndex(index), Results::Completion);
        EXPECT_EQ(index, c.current[0] - 'A');
    }
    EXPECT_EQ(f.sink->finished, c.finished) << f.log->str();
    // Seeded with the opposite value, so the check fails unless GetLoopSingle writes the flag.
    bool loop_single = !c.loop_single;
    f.playlist->GetLoopSingle(loop_single);
    EXPECT_EQ(loop_single, c.loop_single) << "transport restores loop single";
}

// Example: NoLoopEndOfLastRunsOut starts at C without looping; C ending empties the queue, so no
// entry is current and the own sink hears one finish. NoLoopPreviousAtFirstSkipsToLast shows
// Previous at A without looping still reaching C.
INSTANTIATE_TEST_SUITE_P(
    Table, PlaylistTransport,
    ::testing::Values(TransportCase{"LoopEndMovesOn", true, false, 0, Action::End, "B", 0},
                      TransportCase{"LoopEndOfLastWraps", true, false, 2, Action::End, "A", 0},
                      TransportCase{"NoLoopEndMovesOn", false, false, 0, Action::End, "B", 0},
                      TransportCase{"NoLoopEndOfLastRunsOut", false, false, 2, Action::End, "", 1},
                      TransportCase{"LoopSingleEndReplays", true, true, 0, Action::End, "A", 0},
                      TransportCase{"LoopSingleNoLoopEndReplays", false, true, 2, Action::End, "C", 0},
                      TransportCase{"LoopSingleNextStillMoves", true, true, 0, Action::Next, "B", 0},
                      TransportCase{"LoopNextAtLastWraps", true, false, 2, Action::Next, "A", 0},
                      TransportCase{"NoLoopNextAtLastRunsOut", false, false, 2, Action::Next, "", 1},
                      TransportCase{"LoopPreviousAtFirstWraps", true, false, 0, Action::Previous, "C", 0},
                      TransportCase{"LoopPreviousGoesBack", true, false, 2, Action::Previous, "B", 0},
                      TransportCase{"LoopSinglePreviousStillMoves", true, true, 1, Action::Previous, "A", 0},
                      TransportCase{"NoLoopPreviousAtFirstSkipsToLast", false, false, 0, Action::Previous, "C", 0},
                      TransportCase{"NoLoopPreviousAtLastRunsOut", false, false, 2, Action::Previous, "", 1},
                      TransportCase{"LoopSeekToCurrentRestartsIt", true, false, 0, Action::Seek0, "A", 0},
                      TransportCase{"LoopSeekForward", true, false, 0, Action::Seek2, "C", 0},
                      TransportCase{"LoopSeekBackward", true, false, 2, Action::Seek0, "A", 0},
                      TransportCase{"LoopSeekMiddle", true, false, 2, Action::Seek1, "B", 0},
                      // A and B have been played through and left the queue.
                      TransportCase{"NoLoopSeekToPlayedEntryRequeuesIt", false, false, 2, Action::Seek0, "A", 0},
                      TransportCase{"NoLoopSeekForward", false, false, 0, Action::Seek1, "B", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlaylistTransportDetails, LoopingSwitchStopsUnloadsAndRotatesTheFinishedEntry) {
    Fixture f(3, true);
    f.playlist->Play(nullptr);
    f.Reset();
    // A is stopped and unloaded before B is loaded and played, and each advance brings one
    // frame-available notice.
    f.entries[0]->End();
    EXPECT_EQ(f.log->str(), "A:stop A:unload B:load B:play");
    EXPECT_EQ(f.sink->available, 1);
    // The rotated entry comes back after C.
    f.entries[1]->End();
    f.entries[2]->End();
    EXPECT_EQ(f.Current(), "A");
    // Three advances give three available notices, and looping never reports a finish.
    EXPECT_EQ(f.sink->available, 3);
    EXPECT_EQ(f.sink->finished, 0);
}

TEST(PlaylistTransportDetails, NextOnALoopingSingleEntryRestartsIt) {
    Fixture f(1, true);
    f.playlist->Play(nullptr);
    f.Reset();
    EXPECT_EQ(f.playlist->Next(), Results::Completion);
    // With one entry, Next leaves and re-enters the same entry: a full stop, unload, load and play
    // of A.
    EXPECT_EQ(f.log->str(), "A:stop A:unload A:load A:play");
    EXPECT_EQ(f.sink->available, 1);
    EXPECT_EQ(f.sink->finished, 0);
}

TEST(PlaylistTransportDetails, SeekChecksItsIndexAndNeedsAPlayQueue) {
    Fixture f(2, true);
    EXPECT_EQ(f.playlist->SeekToIndex(0), Results::Failure);  // idle
    f.playlist->Play(nullptr);
    // Index 2 is one past the last of two entries; the current entry stays A.
    EXPECT_EQ(f.playlist->SeekToIndex(2), Results::ErrorInParams);
    EXPECT_EQ(f.Current(), "A");
}

TEST(PlaylistTransportDetails, SeekReachesAnEntryAppendedAfterPlay) {
    Fixture f({20000, 10000}, true);
    f.playlist->Play(nullptr);
    // C is appended while A already plays.
    auto late = std::make_shared<FakeEntry>("C", 5000, f.log);
    f.playlist->AppendEntry(late);

    ASSERT_EQ(f.playlist->SeekToIndex(2), Results::Completion);
    EXPECT_EQ(f.Current(), "C");
    std::int32_t index = -1;
    EXPECT_EQ(f.playlist->GetCurrentIndex(index), Results::Completion);
    EXPECT_EQ(index, 2);
    // It joined behind the others, so it starts after them.
    late->time_ms = 1000;
    std::shared_ptr<Frame> frame;
    ASSERT_EQ(f.playlist->GetFrame(nullptr, frame), Results::Completion);
    // Playlist time is the durations before C plus C's own time: 20000 + 10000 + 1000 = 31000; the
    // total is 20000 + 10000 + 5000 = 35000.
    EXPECT_EQ(frame->playlist_time, 31000);
    EXPECT_EQ(frame->playlist_total, 35000);

    // And it keeps its place in the rotation.
    late->End();
    // After C ends, the rotation wraps to A, then B, then C again.
    EXPECT_EQ(f.Current(), "A");
    f.entries[0]->End();
    f.entries[1]->End();
    EXPECT_EQ(f.Current(), "C");
}

TEST(PlaylistTransportDetails, StopThenPlayResumesAndStillAdvances) {
    Fixture f(2, true);
    f.playlist->Play(nullptr);
    f.Reset();
    EXPECT_EQ(f.playlist->Stop(nullptr), Results::Completion);
    // Stop reaches every entry, not only the current one, and takes A's sink away.
    EXPECT_EQ(f.log->str(), "A:stop B:stop");
    EXPECT_EQ(f.entries[0]->sink, nullptr);

    // Playing again restarts at A, and A's notices reach the playlist once more, since its End
    // moves on to B.
    EXPECT_EQ(f.playlist->Play(nullptr), Results::Completion);
    EXPECT_EQ(f.Current(), "A");
    EXPECT_TRUE(f.entries[0]->playing);
    f.entries[0]->End();
    EXPECT_EQ(f.Current(), "B");
    EXPECT_TRUE(f.entries[1]->playing);
}

TEST(PlaylistTransportDetails, PausedPlaylistStaysPausedAcrossNext) {
    Fixture f(2, true);
    f.playlist->Play(nullptr);
    f.playlist->Pause(nullptr);
    // Next while paused moves to B and keeps the playlist paused, while A, left behind, is paused
    // no longer.
    f.playlist->Next();
    EXPECT_EQ(f.Current(), "B");
    // Seeded with false so IsPaused must report true itself.
    bool paused = false;
    EXPECT_EQ(f.playlist->IsPaused(paused), Results::Completion);
    EXPECT_TRUE(paused);
    EXPECT_FALSE(f.entries[0]->Paused()) << "the left entry's pause ended";
}

TEST(PlaylistTransportDetails, SecondPlayResumesTheFrontEntry) {
    Fixture f(2, false);
    f.playlist->Play(nullptr);
    // Without looping, A ends and B becomes current.
    f.entries[0]->End();
    f.Reset();
    EXPECT_EQ(f.playlist->Play(nullptr), Results::Completion);
    // The second Play only plays B: no load is logged and A is not touched.
    EXPECT_EQ(f.log->str(), "B:play");
}

TEST(PlaylistFrames, AreStampedWithThePlaylistTimeAndTotal) {
    Fixture f({20000, 10000}, true);
    f.playlist->Play(nullptr);
    std::uint64_t total = 0;
    f.playlist->GetDuration(total);
    // The total is the sum of both durations, 20000 + 10000.
    EXPECT_EQ(total, 30000u);
    f.entries[0]->End();
    f.entries[1]->time_ms = 1500;
    std::shared_ptr<Frame> frame;
    ASSERT_EQ(f.playlist->GetFrame(nullptr, frame), Results::Completion);
    // B's 1500 counts after A's full 20000, giving 21500.
    EXPECT_EQ(frame->playlist_time, 21500);
    EXPECT_EQ(frame->playlist_total, 30000);
}

TEST(PlaylistFrames, DurationUnknownUntilLoadedIsAskedOnceLoaded) {
    Fixture f({0, 7000}, true);
    // B can tell its duration only once loaded; A's duration is 0.
    f.entries[1]->duration_needs_load = true;
    f.playlist->Play(nullptr);
    std::uint64_t total = 0;
    f.playlist->GetDuration(total);
    // A total of 7000 shows B was loaded to be asked; the next check shows it was unloaded again.
    EXPECT_EQ(total, 7000u);
    EXPECT_FALSE(f.entries[1]->loaded) << "loaded only to ask";
}

TEST(PlaylistFrames, AnEntryEndingInsideGetFrameOfTheLastEntryGivesNoFrame) {
    Fixture f(1, false);
    f.playlist->Play(nullptr);
    // The only entry ends while handing out its frame, so the queue runs out inside the call.
    f.entries[0]->end_in_get_frame = true;
    std::shared_ptr<Frame> frame;
    EXPECT_EQ(f.playlist->GetFrame(nullptr, frame), Results::Failure);
    EXPECT_EQ(frame, nullptr);
    // The finish still reaches the own sink exactly once.
    EXPECT_EQ(f.sink->finished, 1);
}

// An entry that comes back empty-handed with its old frame (a still past its
// end) hands out nothing: that frame would carry the next entry's time.
TEST(PlaylistFrames, AStaleFrameOfAnEndingEntryIsNotHandedOut) {
    Fixture f({20000, 10000}, true);
    f.playlist->Play(nullptr);
    // A is 10 ms from its end when it ends inside GetFrame and returns Failure with its frame left
    // in the output.
    f.entries[0]->time_ms = 19990;
    f.entries[0]->end_in_get_frame = true;
    f.entries[0]->stale_frame_at_end = true;
    std::shared_ptr<Frame> frame;
    EXPECT_EQ(f.playlist->GetFrame(nullptr, frame), Results::Failure);
    EXPECT_EQ(frame, nullptr);
    // The playlist has still moved on to B.
    EXPECT_EQ(f.Current(), "B");
    f.entries[1]->time_ms = 40;
    ASSERT_EQ(f.playlist->GetFrame(nullptr, frame), Results::Completion);
    // B's 40 counts after A's 20000, so the next frame is stamped 20040.
    EXPECT_EQ(frame->playlist_time, 20040);
}

// Only the current entry stays loaded: entries wait unloaded for their turn
// and give their decoders back once played, with or without looping.
TEST(PlaylistEntries, OnlyTheCurrentEntryIsLoaded) {
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looping" : "not looping");
        auto log = std::make_shared<test::EventLog>();
        std::shared_ptr<IPlaylist> playlist;
        ASSERT_EQ(make_playlist(0, nullptr, playlist), Results::Completion);
        playlist->SetLoop(loop);
        std::vector<std::shared_ptr<FakeEntry>> entries;
        for (const char* name : {"A", "B", "C"}) {
            entries.push_back(std::make_shared<FakeEntry>(name, 1000, log));
            entries.back()->Load(nullptr);  // as the factory hands videos out
        }
        // Appending B, prepending A and appending C gives the order A, B, C; adding unloads each
        // entry.
        playlist->AppendEntry(entries[1]);
        playlist->PrependEntry(entries[0]);
        playlist->AppendEntry(entries[2]);
        // Names of the entries loaded at this moment, in A, B, C order.
        auto loaded = [&] {
            std::string names;
            for (const auto& e : entries) {
                std::wstring path;
                e->GetPath(path);
                if (e->loaded) names += std::string(path.begin(), path.end());
            }
            return names;
        };
        EXPECT_EQ(loaded(), "");
        playlist->Play(nullptr);
        EXPECT_EQ(loaded(), "A");
        entries[0]->End();
        EXPECT_EQ(loaded(), "B");
        entries[1]->End();
        entries[2]->End();
        // Once all three have ended, looping brings A back and loads it; without looping none
        // stays loaded.
        EXPECT_EQ(loaded(), loop ? "A" : "");
    }
}

// A saved playlist holds one name per line: a name with a line break would
// come back as two entries, so it is refused wherever it is added.
TEST(PlaylistEntries, NamesHoldingALineBreakAreRefused) {
    // A line feed and a lone carriage return are each refused.
    for (const char* name : {"two\nlines.png", "cr\r.png"}) {
        Fixture f(1, false);
        auto entry = std::make_shared<FakeEntry>(name, 1000, f.log);
        EXPECT_EQ(f.playlist->AppendEntry(entry), Results::Failure) << name;
        EXPECT_EQ(f.playlist->PrependEntry(entry), Results::Failure) << name;
        // Index 1 is a valid insert position after one entry, so the failure comes from the name
        // alone.
        EXPECT_EQ(f.playlist->InsertEntry(1, entry), Results::Failure) << name;
        std::int32_t count = 0;
        f.playlist->GetEntryCount(count);
        EXPECT_EQ(count, 1) << name;
        EXPECT_EQ(entry->sink, nullptr) << "a refused entry does not report to the playlist";
    }
}

TEST(PlaylistEntries, InsertChecksTheIndexAndUnloads) {
    Fixture f(2, false);
    auto extra = std::make_shared<FakeEntry>("C", 1000, f.log);
    extra->Load(nullptr);
    // Index 3 lies past the end of two entries; index 2, equal to the count, appends.
    EXPECT_EQ(f.playlist->InsertEntry(3, extra), Results::Failure);
    EXPECT_EQ(f.playlist->InsertEntry(2, extra), Results::Completion);
    EXPECT_FALSE(extra->loaded);
    // A null entry is accepted but adds nothing: the count below is 3, for A, B and C.
    EXPECT_EQ(f.playlist->InsertEntry(0, nullptr), Results::Completion);
    std::int32_t count = 0;
    f.playlist->GetEntryCount(count);
    EXPECT_EQ(count, 3);
    std::wstring path;
    EXPECT_EQ(f.playlist->GetEntryPath(2, path), Results::Completion);
    EXPECT_EQ(path, L"C");
    EXPECT_EQ(f.playlist->GetEntryPath(3, path), Results::Failure);
    // Removing the first entry moves B to index 0.
    f.playlist->RemoveFirstEntry();
    f.playlist->GetEntryPath(0, path);
    EXPECT_EQ(path, L"B");
}

TEST(PlaylistEntries, MetadataUpdatesWalkTheCircleWithAnEndPosition) {
    Fixture f(3, true);
    for (auto& e : f.entries) {
        auto m = std::make_shared<VariantMap>();
        (*m)[L"zoom"] = Variant(1.0f, L"zoom");
        e->SetMetadata(m);
    }
    f.playlist->Play(nullptr);
    f.entries[0]->End();  // queue B, C, A

    auto values = std::make_shared<VariantMap>();
    (*values)[L"zoom"] = Variant(2.5f, L"zoom");
    std::shared_ptr<VariantMap> live;  // as the renderer holds it while drawing
    f.entries[2]->GetMetadata(live);
    EXPECT_EQ(f.playlist->UpdateEntryMetadata(1, values), Results::Completion);  // the next one: C
    EXPECT_EQ(live->at(L"zoom").GetFloat(), 1.0f);  // replaced, not edited under the reader
    // -1 is refused with Aborted here, while -2 below reaches A.
    EXPECT_EQ(f.playlist->UpdateEntryMetadata(-1, values), Results::Aborted);
    (*values)[L"zoom"] = Variant(4.0f, L"zoom");
    EXPECT_EQ(f.playlist->UpdateEntryMetadata(-2, values), Results::Completion);  // the last: A
    // 3 is out of range for three entries.
    EXPECT_EQ(f.playlist->UpdateEntryMetadata(3, values), Results::Aborted);
    auto zoom = [&](int i) {
        std::shared_ptr<VariantMap> m;
        f.entries[i]->GetMetadata(m);
        return m->at(L"zoom").GetFloat();
    };
    EXPECT_EQ(zoom(2), 2.5f);
    EXPECT_EQ(zoom(0), 4.0f);
    // B was never updated and keeps 1.0.
    EXPECT_EQ(zoom(1), 1.0f);

    Fixture bare(1, true);
    EXPECT_EQ(bare.playlist->UpdateCurrentEntryMetadata(values), Results::Aborted);  // no metadata
    // With no entries at all the update is Aborted too.
    Fixture none(0, true);
    EXPECT_EQ(none.playlist->UpdateCurrentEntryMetadata(values), Results::Aborted);
}

// Entries report to their playlist without owning it: a playlist nobody
// stopped, or one that ran out, goes with its entries once dropped.
TEST(PlaylistEntries, APlaylistLeftPlayingOrRunOutIsFreed) {
    for (const bool run_out : {false, true}) {
        std::weak_ptr<IPlaylist> playlist;
        std::weak_ptr<FakeEntry> entry;
        {
            // The Fixture holds the only strong references, and it goes out of scope at the
            // closing brace.
            Fixture f(2, false);
            f.playlist->Play(nullptr);
            if (run_out) {
                f.entries[0]->End();
                f.entries[1]->End();
                EXPECT_EQ(f.sink->finished, 1);
            }
            // The entry still holds a sink, so the checks below show that this sink does not keep
            // the playlist alive.
            ASSERT_NE(f.entries[1]->sink, nullptr);
            playlist = f.playlist;
            entry = f.entries[1];
        }
        // Expired weak pointers show that both the playlist and the entry were destroyed, whether
        // the playlist was still playing or had run out.
        EXPECT_TRUE(playlist.expired()) << run_out;
        EXPECT_TRUE(entry.expired()) << run_out;
    }
}

TEST(PlaylistEntries, SingleViewFlattensEveryEntry) {
    Fixture f(2, false);
    f.entries[0]->SetQuiltColumns(5);
    // Turning single view off leaves an entry's own quilt settings alone.
    EXPECT_EQ(f.playlist->SetSingleView(false), Results::Completion);
    std::uint32_t columns = 0;
    f.entries[0]->GetQuiltColumns(columns);
    EXPECT_EQ(columns, 5u);
    // Turning it on sets every entry to one column, one row and aspect 1.0.
    EXPECT_EQ(f.playlist->SetSingleView(true), Results::Completion);
    for (auto& e : f.entries) {
        std::uint32_t c = 0, r = 0;
        float a = 0;
        e->GetQuiltColumns(c);
        e->GetQuiltRows(r);
        e->GetQuiltAspect(a);
        EXPECT_EQ(c, 1u);
        EXPECT_EQ(r, 1u);
        EXPECT_EQ(a, 1.0f);
    }
    bool single = false;
    f.playlist->GetSingleView(single);
    EXPECT_TRUE(single);
}

// A sink that takes a lock of its own when told, as a renderer takes its list
// lock. The wait is bounded, so a lock-order fault fails instead of hanging.
class LockingSink : public IFrameSourceEventSink {
public:
    // Keeps a reference to a mutex owned by the test, which must outlive the sink.
    explicit LockingSink(std::mutex& lock) : lock_(lock) {}
    void OnFrameDropped() override {}
    void OnSourceFinished() override { Take(finished); }
    void OnFrameAvailable() override { Take(available); }

    // Fulfilled by the first notice, so the test knows a notice is being delivered.
    std::promise<void> entered;
    std::atomic<bool> timed_out{false};
    std::atomic<int> finished{0}, available{0};

private:
    // Counts the notice and signals only the first one, since a promise can be set once. It then
    // polls for the lock every millisecond for up to 5 seconds, and on timeout records timed_out
    // and returns instead of hanging.
    void Take(std::atomic<int>& count) {
        ++count;
        if (!signalled_.exchange(true)) entered.set_value();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!lock_.try_lock()) {
            if (std::chrono::steady_clock::now() > give_up) {
                timed_out = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Released at once; only being able to take the lock matters.
        lock_.unlock();
    }
    std::mutex& lock_;
    std::atomic<bool> signalled_{false};
};

// What makes the playlist send its notice: Next, the current entry ending, the only entry ending,
// or an entry ending inside GetFrame.
enum class Notifier { Next, EntryEnds, LastEntryEnds, EndsInGetFrame };

struct NoticeCase {
    const char* name;
    Notifier notifier;
    int finished, available;
};
// Lets gtest print a case by its name.
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class PlaylistNotices : public ::testing::TestWithParam<NoticeCase> {};

// The own sink hears of an entry ending only once the playlist's lock is
// free: a thread holding the sink's lock (a shutdown) may stop the playlist.
TEST_P(PlaylistNotices, ReachTheSinkOutsideTheListLock) {
    const NoticeCase& c = GetParam();
    // LastEntryEnds uses a single entry, so that its end runs the queue out.
    Fixture f(c.notifier == Notifier::LastEntryEnds ? 1 : 2, false);
    ASSERT_EQ(f.playlist->Play(nullptr), Results::Completion);
    std::mutex sink_lock;
    const auto sink = std::make_shared<LockingSink>(sink_lock);
    // Replaces the fixture's RecordingSink, so only this sink hears the notice.
    f.playlist->SetEventSink(sink);
    auto entered = sink->entered.get_future();

    // The test holds the sink's lock while the notice goes out, as a shutdown would.
    std::unique_lock held(sink_lock);
    std::thread notifier([&] {
        switch (c.notifier) {
            case Notifier::Next: f.playlist->Next(); break;
            case Notifier::EntryEnds:
            case Notifier::LastEntryEnds: f.entries[0]->End(); break;
            case Notifier::EndsInGetFrame: {
                f.entries[0]->end_in_get_frame = true;
                std::shared_ptr<Frame> frame;
                f.playlist->GetFrame(nullptr, frame);
                break;
            }
        }
    });
    // Once the sink is entered, Stop needs the playlist's lock. If the notifier thread still held
    // it, Stop would wait on it while the sink waits for the lock held here, until the sink's
    // 5-second timeout.
    const bool told = entered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(told);
    if (told) f.playlist->Stop(nullptr);
    // Releasing the sink's lock lets a waiting sink return, so the notifier thread can be joined.
    held.unlock();
    notifier.join();
    EXPECT_FALSE(sink->timed_out) << "the notice was handed out under the list lock";
    // LastEntryEnds yields one finish and no frame notice; every other case yields one frame
    // notice and no finish.
    EXPECT_EQ(sink->finished, c.finished);
    EXPECT_EQ(sink->available, c.available);
}

INSTANTIATE_TEST_SUITE_P(Table, PlaylistNotices,
                         ::testing::Values(NoticeCase{"Next", Notifier::Next, 0, 1},
                                           NoticeCase{"EntryEnds", Notifier::EntryEnds, 0, 1},
                                           NoticeCase{"LastEntryEnds", Notifier::LastEntryEnds, 1, 0},
                                           NoticeCase{"EndsInGetFrame", Notifier::EndsInGetFrame, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantle
