/*
 * Tests the frame source base classes. They check that setters and getters round-trip, including
 * the owner GUID, and that metadata is copied on set but shared on get. They check how a source's
 * relative clock follows a Clock through pauses, rebinding and stepped mode, and what the source
 * and playlist bases answer by default. They also check what `file_kind` returns for a path. The
 * clock tests pass counter times in nanoseconds to `SyncClockTo`, and each `Pause` or `Play` is
 * followed by a `SyncClockTo` before the relative clock is read.
 */
#include "service_engine/pictures/IFrameSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service_engine/core/Variant.h"
#include "service_engine/pictures/IPlaylist.h"
#include "tests/pictures/FrameSourceTestSupport.h"
#include "tests/snorvel/StubRenderer.h"

namespace vantle {
namespace {

// Every setter answers Completion and each getter returns what was set. A view count of 0 still
// counts as set, because the getter answers Completion where an unset value answers Aborted.
TEST(FrameSourceBase, SettersStoreValuesAndFlags) {
    StubSource s;
    EXPECT_EQ(s.SetQuiltRows(6), Results::Completion);
    EXPECT_EQ(s.SetQuiltColumns(8), Results::Completion);
    EXPECT_EQ(s.SetQuiltAspect(0.75f), Results::Completion);
    EXPECT_EQ(s.SetViewCount(0), Results::Completion);  // 0 is a value, not "unset"
    EXPECT_EQ(s.SetPerformTest(false), Results::Completion);
    // The outputs start at values that differ from the ones set (views 9 against 0, perform true
    // against false), so a getter that writes nothing cannot pass.
    std::uint32_t rows = 0, cols = 0, views = 9;
    float aspect = 0;
    bool perform = true;
    EXPECT_EQ(s.GetQuiltRows(rows), Results::Completion);
    EXPECT_EQ(s.GetQuiltColumns(cols), Results::Completion);
    EXPECT_EQ(s.GetQuiltAspect(aspect), Results::Completion);
    EXPECT_EQ(s.GetViewCount(views), Results::Completion);
    EXPECT_EQ(s.GetPerformTest(perform), Results::Completion);
    EXPECT_EQ(rows, 6u);
    EXPECT_EQ(cols, 8u);
    EXPECT_EQ(aspect, 0.75f);
    EXPECT_EQ(views, 0u);
    EXPECT_FALSE(perform);

    // Both values are tried, and each output is preset to the opposite one, so a getter that
    // returns a fixed default fails one of the two rounds.
    for (bool value : {true, false}) {
        bool out = !value;
        EXPECT_EQ(s.SetLoopSingle(value), Results::Completion);
        EXPECT_EQ(s.GetLoopSingle(out), Results::Completion);
        EXPECT_EQ(out, value);
        out = !value;
        EXPECT_EQ(s.SetSingleView(value), Results::Completion);
        EXPECT_EQ(s.GetSingleView(out), Results::Completion);
        EXPECT_EQ(out, value);
    }

    // A new source starts unpaused, and `Pause` with a null argument still pauses it.
    bool paused = true;
    EXPECT_EQ(s.IsPaused(paused), Results::Completion);
    EXPECT_FALSE(paused);
    s.Pause(nullptr);
    EXPECT_EQ(s.IsPaused(paused), Results::Completion);
    EXPECT_TRUE(paused);
}

// Setting an empty owner GUID clears the owner, and the getter then answers Failure rather than
// the Aborted of other unset values.
TEST(FrameSourceBase, OwnerGuidIsStoredAndAnEmptyOneCountsAsNone) {
    StubSource s;
    std::wstring out;
    EXPECT_EQ(s.SetOwnerGuid(L"{0000-ORCH}"), Results::Completion);
    EXPECT_EQ(s.GetOwnerGuid(out), Results::Completion);
    EXPECT_EQ(out, L"{0000-ORCH}");
    EXPECT_EQ(s.SetOwnerGuid(L""), Results::Completion);
    EXPECT_EQ(s.GetOwnerGuid(out), Results::Failure);
    // The owner is an orchestration; the source keeps its own GUID.
    EXPECT_FALSE(s.GUID().empty());
    // Each fresh stub gets its own GUID, so two of them never compare equal.
    EXPECT_NE(s.GUID(), StubSource().GUID());
}

// `SetMetadata` keeps its own copy of the caller's map, while `GetMetadata` hands out the stored
// map itself, so edits made through a got pointer persist. Setting null clears the metadata, and
// the getter then answers Aborted with a null output.
TEST(FrameSourceMetadata, GetSharesTheMapAndSetKeepsACopyWithNames) {
    StubSource s;
    auto given = std::make_shared<VariantMap>();
    given->emplace(L"depthiness", Variant(0.5f, L"Depthiness"));
    given->emplace(L"isRGBD", Variant(1, L"isRGBD"));
    ASSERT_EQ(s.SetMetadata(given), Results::Completion);

    (*given)[L"isRGBD"].SetInt(0);
    given->emplace(L"extra", Variant(3));

    std::shared_ptr<VariantMap> first, second;
    ASSERT_EQ(s.GetMetadata(first), Results::Completion);
    EXPECT_NE(first, given);
    EXPECT_EQ(first->size(), 2u);
    EXPECT_EQ(first->at(L"isRGBD").GetInt(), 1);
    // The copy keeps each Variant's name and type, not just its value.
    EXPECT_EQ(first->at(L"depthiness").Name(), L"Depthiness");
    EXPECT_EQ(first->at(L"depthiness").Type(), VariantType::FLOAT);

    // Because the getter shares the stored map, this write shows in the next `GetMetadata`.
    first->at(L"isRGBD").SetInt(5);
    ASSERT_EQ(s.GetMetadata(second), Results::Completion);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->at(L"isRGBD").GetInt(), 5);

    EXPECT_EQ(s.SetMetadata(nullptr), Results::Completion);
    std::shared_ptr<VariantMap> none;
    EXPECT_EQ(s.GetMetadata(none), Results::Aborted);
    EXPECT_EQ(none, nullptr);
}

// Turns milliseconds into the nanoseconds the clocks count, so ms(200) is 200,000,000.
constexpr std::int64_t ms(std::int64_t v) { return v * 1'000'000; }

// Real-time clocks read the counter time handed in, so the tests move time by hand.
TEST(FrameSourceClock, PausesAreTakenOutOfTheElapsedTime) {
    auto clock = std::make_shared<Clock>(Clock::Make(60, 0));
    StubSource s;
    // The first sync starts the relative clock at the counter time handed in, 200 ms.
    ASSERT_EQ(s.SyncClockTo(clock, ms(200)), Results::Completion);
    auto rel = s.GetRelativeClock();
    ASSERT_NE(rel, nullptr);
    EXPECT_EQ(rel->StartNs(), ms(200));

    // With no pause yet, elapsed is 1000 − 200 = 800 ms.
    EXPECT_EQ(rel->ElapsedMs(ms(1'000)), 800);
    s.Pause(nullptr);
    s.SyncClockTo(clock, ms(1'000));
    EXPECT_TRUE(rel->PauseOpen());
    // While the pause is open the counter moves to 2000 ms but elapsed stays at 800.
    EXPECT_EQ(rel->ElapsedMs(ms(2'000)), 800);
    s.SyncClockTo(clock, ms(2'000));  // still paused: the open pause keeps its start
    s.Play(nullptr);
    // The pause opened at the sync at 1000 ms and closes at this sync at 3500 ms, giving 2500 ms
    // paused. Elapsed at 3500 is then 3500 − 200 − 2500 = 800, and at 4000 it is 1300.
    s.SyncClockTo(clock, ms(3'500));
    EXPECT_FALSE(rel->PauseOpen());
    EXPECT_EQ(rel->PausedTotalMs(), 2'500);
    EXPECT_EQ(rel->ElapsedMs(ms(3'500)), 800);
    EXPECT_EQ(rel->ElapsedMs(ms(4'000)), 1'300);

    // A second sync keeps the same relative clock.
    s.SyncClockTo(clock, ms(4'000));
    // The same pointer comes back, so earlier holders keep following the clock.
    EXPECT_EQ(s.GetRelativeClock(), rel);
}

// With no counter argument, `SyncClockTo` and `ElapsedMs` read the live counter. Elapsed must not
// move across a 5 ms sleep while paused, and that sleep must show up in the paused total.
TEST(FrameSourceClock, PauseStandsStillOnTheSteadyClock) {
    auto clock = std::make_shared<Clock>(Clock::Make(60, performance_counter_ns()));
    StubSource s;
    s.SyncClockTo(clock);
    s.Pause(nullptr);
    s.SyncClockTo(clock);
    const std::int64_t at_pause = s.GetRelativeClock()->ElapsedMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(s.GetRelativeClock()->ElapsedMs(), at_pause);
    s.Play(nullptr);
    s.SyncClockTo(clock);
    EXPECT_GE(s.GetRelativeClock()->PausedTotalMs(), 5);
    EXPECT_GE(s.GetRelativeClock()->ElapsedMs(), at_pause);
}

// Rebinding to another clock keeps the start and the pause history. The start stays at 1000 ms, so
// elapsed at 5000 ms is 4000.
TEST(FrameSourceClock, RebindingFollowsTheNewClockWithoutRestarting) {
    auto first = std::make_shared<Clock>(Clock::Make(60, 0));
    auto second = std::make_shared<Clock>(Clock::Make(30, 0));
    StubSource s;
    s.SyncClockTo(first, ms(1'000));
    s.SyncClockTo(second, ms(5'000));
    auto rel = s.GetRelativeClock();
    EXPECT_EQ(rel->GetClock(), second);
    EXPECT_EQ(rel->StartNs(), ms(1'000));
    EXPECT_EQ(rel->ElapsedMs(ms(5'000)), 4'000);

    // A relative clock that never had a clock starts when it gets one.
    RelativeClock unbound(nullptr, ms(10));
    unbound.Bind(second, ms(5'000));
    EXPECT_EQ(unbound.StartNs(), ms(5'000));
    EXPECT_EQ(unbound.ElapsedMs(ms(5'000)), 0);
}

// The expected values count 16 ms per step. The start is 5 steps × 16 plus the clock's own start
// of 777 ms, and the counter passed in is ignored.
TEST(FrameSourceClock, SteppedClockCountsStepsWhateverTheStart) {
    auto clock = std::make_shared<Clock>(Clock::Make(62.5f, 0));
    clock->mode = 1;
    clock->tick_count = 5;
    clock->start = ms(777);
    StubSource s;
    s.SyncClockTo(clock, ms(123'456));  // the counter does not matter when stepped
    EXPECT_EQ(s.GetRelativeClock()->StartNs(), ms(5 * 16 + 777));
    clock->tick_count = 10;
    // At tick 10, elapsed is 10 × 16 = 160 ms whatever the start.
    EXPECT_EQ(s.GetRelativeClock()->ElapsedMs(), 160);

    s.Pause(nullptr);
    s.SyncClockTo(clock);
    clock->tick_count = 13;
    s.Play(nullptr);
    s.SyncClockTo(clock);
    // The pause spans ticks 10 to 13, so 3 × 16 = 48 ms is paused and elapsed is 208 − 48 = 160.
    EXPECT_EQ(s.GetRelativeClock()->PausedTotalMs(), 48);
    EXPECT_EQ(s.GetRelativeClock()->ElapsedMs(), 13 * 16 - 48);
}

// `SyncClock` takes its clock from a renderer. It fails for a null renderer and for one that has
// not started, and it leaves no relative clock behind in either case.
TEST(FrameSourceClock, SyncClockNeedsARendererWithAClock) {
    StubSource s;
    EXPECT_EQ(s.SyncClock(nullptr), Results::Failure);

    auto renderer = std::make_shared<test::StubRenderer>(make_inter_renderer_dependencies());
    EXPECT_EQ(s.SyncClock(renderer), Results::Failure);  // not started: no clock
    EXPECT_EQ(s.GetRelativeClock(), nullptr);

    auto clock = std::make_shared<Clock>(Clock::Make(60, 0));
    // Once started with a record carrying `clock`, the renderer hands that clock to `SyncClock`.
    ASSERT_EQ(renderer->Start(test::record(false, clock)), Results::Completion);
    EXPECT_EQ(s.SyncClock(renderer), Results::Completion);
    ASSERT_NE(s.GetRelativeClock(), nullptr);
    EXPECT_EQ(s.GetRelativeClock()->GetClock(), clock);
    renderer->Shutdown();
}

// What the interfaces' bases answer before anything is set: a source's unset
// values are Aborted and leave the output alone, its optional operations are
// not implemented, and a playlist cannot answer for its entries.
TEST(FrameSourceInterfaces, BaseAnswers) {
    // The outputs are preset to sentinels so the checks below can tell whether an Aborted getter
    // wrote to them.
    StubSource s;
    std::uint32_t u = 77;
    float f = 7.0f;
    bool perform = true;
    std::shared_ptr<VariantMap> metadata;
    std::wstring owner = L"untouched";
    // Width and height start at -1. Their getters answer Completion and write 0 even when nothing
    // is set.
    std::int32_t w = -1, h = -1, index = 0;
    TimeBase tb;

    // The playlist has rows and metadata set, yet its getters still answer NotImplemented, so the
    // playlist base does not answer from stored values.
    StubPlaylist p;
    p.SetQuiltRows(3);
    p.SetMetadata(std::make_shared<VariantMap>());
    std::uint32_t pu = 0;
    float pf = 0;
    std::int32_t pi = 0;
    std::shared_ptr<VariantMap> pm;

    // Braced lists run in order: each row's call is made where it stands.
    const struct {
        const char* call;
        Results got, expected;
    } cases[] = {
        {"GetQuiltRows", s.GetQuiltRows(u), Results::Aborted},
        {"GetQuiltColumns", s.GetQuiltColumns(u), Results::Aborted},
        {"GetViewCount", s.GetViewCount(u), Results::Aborted},
        {"GetQuiltAspect", s.GetQuiltAspect(f), Results::Aborted},
        {"GetPerformTest", s.GetPerformTest(perform), Results::Aborted},
        {"GetMetadata", s.GetMetadata(metadata), Results::Aborted},
        {"GetOwnerGuid", s.GetOwnerGuid(owner), Results::Failure},
        {"GetWidth", s.GetWidth(w), Results::Completion},
        {"GetHeight", s.GetHeight(h), Results::Completion},
        {"GetTimeBase", s.GetTimeBase(tb), Results::NotImplemented},
        {"Next", s.Next(), Results::NotImplemented},
        {"Previous", s.Previous(), Results::NotImplemented},
        {"SeekToIndex", s.SeekToIndex(2), Results::NotImplemented},
        {"GetCurrentIndex", s.GetCurrentIndex(index), Results::NotImplemented},
        {"Reserved17", s.Reserved17(), Results::NotImplemented},
        {"Tick", s.Tick(30.0f), Results::NotImplemented},
        {"Load", s.Load(nullptr), Results::Completion},
        {"Unload", s.Unload(), Results::Completion},
        {"playlist GetQuiltRows", p.GetQuiltRows(pu), Results::NotImplemented},
        {"playlist GetQuiltColumns", p.GetQuiltColumns(pu), Results::NotImplemented},
        {"playlist GetQuiltAspect", p.GetQuiltAspect(pf), Results::NotImplemented},
        {"playlist GetViewCount", p.GetViewCount(pu), Results::NotImplemented},
        {"playlist GetMetadata", p.GetMetadata(pm), Results::NotImplemented},
        {"playlist GetWidth", p.GetWidth(pi), Results::NotImplemented},
        {"playlist GetHeight", p.GetHeight(pi), Results::NotImplemented},
        {"playlist UpdateEntryMetadata", p.UpdateEntryMetadata(0, nullptr), Results::NotImplemented},
        {"playlist UpdateCurrentEntryMetadata", p.UpdateCurrentEntryMetadata(nullptr), Results::NotImplemented},
    };
    // The row's name goes into the failure message so a failing call can be identified.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.call;

    EXPECT_EQ(u, 77u);
    EXPECT_EQ(f, 7.0f);
    EXPECT_FALSE(perform);
    EXPECT_EQ(metadata, nullptr);
    EXPECT_EQ(owner, L"untouched");
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // A source that was never synced has no relative clock.
    EXPECT_EQ(s.GetRelativeClock(), nullptr);
}

TEST(FileKind, NamesTheExtensionOrAUri) {
    struct Case {
        const char* path;
        bool detect_uri;
        const char* kind;
    };
    const Case cases[] = {
        {"rtsp://cam.local/live/x.png", true, "uri"},
        {"rtsp://cam.local/live/x.png", false, "png"},
        {"file://C:/x.png", true, "png"},
        {"file://C:/x.png", false, "png"},
        {"C:\\my.folder\\movie", false, "folder\\movie"},
        {"movie", false, "movie"},
        {"movie.", false, "movie"},
        {"", true, ""},
        {"/media/Clip.MP4", true, "mp4"},
        {"HTTPS://Host/a.JPG", true, "uri"},
    };
    for (const Case& c : cases) EXPECT_EQ(file_kind(c.path, c.detect_uri), c.kind) << c.path;
}

}  // namespace
}  // namespace vantle
