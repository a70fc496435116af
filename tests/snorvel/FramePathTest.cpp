// The renderer's frame path with fake sources, a fake playlist and an
// orchestration that records what it is told; cycles are run one at a time on
// the test thread.
#include <gtest/gtest.h>

#include <libavutil/pixfmt.h>

#include <string>
#include <thread>
#include <vector>

#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IPlaylist.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/FrameFlags.h"
#include "service_engine/snorvel/RenderLoop.h"
#include "service_engine/snorvel/Texture.h"
#include "tests/snorvel/FilterNetDoubles.h"
#include "tests/snorvel/FrameSourceFakes.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"

namespace vantle {
namespace {

using test::FakePlaylist;
using test::FakeSource;
using test::RecordingOrchestration;

// The stub renderer with the base frame path and a view of its slots.
class FramePathRenderer : public test::StubRenderer {
public:
    using StubRenderer::StubRenderer;
    // Counts each call, then runs Renderer's own RenderFrame directly, so any StubRenderer
    // override is bypassed and the tests exercise the base hand-over, progress and item logic.
    Results RenderFrame() override {
        ++renders;
        return Renderer::RenderFrame();
    }
    // The source the renderer is drawing now; it becomes null once that source finishes or is
    // finished.
    std::shared_ptr<IFrameSource> Current() { return CurrentSource(); }
    // The source handed over but not yet switched in; a cycle moves it into the current slot and
    // empties this one.
    std::shared_ptr<IFrameSource> Incoming() { return Sources().Incoming(); }
    using StubRenderer::PausedByHide;
    // A hand-over not switched in yet.
    void HandOver(const std::shared_ptr<IFrameSource>& source) { ApplyFrameSource(source, nullptr); }
};

// Runs `work` on a thread of its own, as the service's owner or a verb would.
template <class Work>
void off_render_thread(Work work) {
    // The join makes the call synchronous, so its effects are complete when this returns, yet the
    // renderer sees a thread other than the one that runs Cycle.
    std::thread(work).join();
}

// Each test gets a renderer already started for a window record, and one test thread on which
// cycles are driven by hand.
struct FramePathTest : test::RenderThreadFixture {
    std::shared_ptr<FramePathRenderer> r = std::make_shared<FramePathRenderer>(deps);
    // Names added by Registered, removed from the registry when the fixture ends so later tests
    // start with an empty registry.
    std::vector<std::wstring> registered;

    // Started in the constructor, so every test begins with a running renderer and no source.
    FramePathTest() { EXPECT_EQ(r->Start(test::record(false)), Results::Completion); }
    ~FramePathTest() override {
        // Removes each registered orchestration and resets the factory, so a later
        // get_orchestration does not keep making recording orchestrations.
        for (const auto& name : registered) remove_orchestration(name, 0);
        set_orchestration_factory({});
    }

    // One pass of render_loop on the test thread, with r given for both of its renderer arguments;
    // queued hand-overs, visibility changes and clears take effect here.
    void Cycle() { render_loop(*deps, r, r); }

    // An orchestration in the registry, so a GUID finds it.
    std::shared_ptr<RecordingOrchestration> Registered(const std::wstring& name) {
        // The factory must be set before the lookup so that a name not yet registered is created
        // as a RecordingOrchestration; the cast yields null for anything else.
        set_orchestration_factory([] { return std::make_shared<RecordingOrchestration>(); });
        auto made = std::dynamic_pointer_cast<RecordingOrchestration>(get_orchestration(name, 0));
        registered.push_back(name);
        return made;
    }

    // Hands over and switches in.
    void Show(const std::shared_ptr<IFrameSource>& source, const std::shared_ptr<Orchestration>& orchestration = {}) {
        // SetFrameSource only queues the source; the Cycle that follows switches it in, which the
        // assert then checks.
        r->SetFrameSource(source, orchestration);
        Cycle();
        ASSERT_EQ(r->Current(), source);
    }
};

TEST_F(FramePathTest, SecondHandOverBeforeACycleReplacesTheFirstAndStopsIt) {
    auto first = std::make_shared<FakeSource>();
    auto second = std::make_shared<FakeSource>();
    auto orchestration = std::make_shared<RecordingOrchestration>();
    // Both hand-overs happen before any cycle, so the second replaces the first in the incoming
    // slot.
    off_render_thread([&] {
        EXPECT_EQ(r->SetFrameSource(first, orchestration), Results::Completion);
        EXPECT_EQ(r->SetFrameSource(second, orchestration), Results::Completion);
    });
    EXPECT_EQ(first->plays, 0);  // queued until the renderer's next frame
    // This one cycle plays the first source, then stops it and detaches its sink when the second
    // takes its place.
    Cycle();

    EXPECT_EQ(first->plays, 1);
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(first->Sink(), nullptr);
    EXPECT_EQ(second->plays, 1);
    EXPECT_EQ(second->stops, 0);
    EXPECT_NE(second->Sink(), nullptr);
    EXPECT_EQ(r->Current(), second);
    EXPECT_EQ(r->Incoming(), nullptr);
    // One start event for each hand-over, including the one that was replaced.
    EXPECT_EQ(orchestration->Count(L"start Playlist Progress Playlist on SetFrameSource"), 2);

    // Handing the shown source over again keeps it playing.
    r->SetFrameSource(second, nullptr);
    // Re-handing the source already shown plays it again (plays goes from 1 to 2) without stopping
    // it or cutting its sink.
    Cycle();
    EXPECT_EQ(second->stops, 0);
    EXPECT_EQ(second->plays, 2);
    EXPECT_NE(second->Sink(), nullptr);
}

TEST_F(FramePathTest, AReplacedSourceEndingLaterLeavesTheNewOneAlone) {
    auto old_source = std::make_shared<FakeSource>();
    auto new_source = std::make_shared<FakeSource>();
    // The first Show switches the old source in and gives it a sink.
    Show(old_source);
    // What the old source's thread may still hold when it is replaced.
    const auto stale_sink = old_source->Sink();
    Show(new_source);
    EXPECT_EQ(old_source->stops, 1);
    EXPECT_EQ(old_source->Sink(), nullptr);

    // A finish report through the old sink must not end the new source; the dropped frame is still
    // counted.
    stale_sink->OnSourceFinished();
    stale_sink->OnFrameDropped();  // counted: a dropped frame harms nothing
    EXPECT_EQ(r->Current(), new_source);
    EXPECT_EQ(r->DroppedFrames(), 1);

    // The current source's own end drops it and cuts its reports off.
    new_source->Sink()->OnSourceFinished();
    // Ending the current source clears the slot and detaches the source's sink.
    EXPECT_EQ(r->Current(), nullptr);
    EXPECT_EQ(new_source->Sink(), nullptr);
}

TEST_F(FramePathTest, ASourceEndingWhileItHandsOutAFrameOutlivesTheCall) {
    auto source = std::make_shared<FakeSource>();
    Show(source);
    std::weak_ptr<FakeSource> watch = source;
    long owners_after_end = -1;
    // The source reports its own end from inside GetFrame, so the renderer drops it in the middle
    // of the call and the use count is read at that moment.
    source->on_get_frame = [&](FakeSource& self) {
        self.Sink()->OnSourceFinished();
        owners_after_end = watch.use_count();
    };
    // From here the renderer holds the only reference. At least one owner during the call shows
    // that a reference is kept until GetFrame returns. Expiry after the cycle shows that none is
    // kept afterwards.
    source.reset();  // the renderer holds the only reference
    Cycle();
    EXPECT_GE(owners_after_end, 1);
    EXPECT_EQ(r->Current(), nullptr);
    EXPECT_TRUE(watch.expired());
}

TEST_F(FramePathTest, ClearPlaylistLeavesThePlaceholderAlone) {
    struct Case {
        std::vector<std::wstring> entries;
        bool cleared;
    };
    // A playlist whose sole entry is the default quilt asset is kept. One holding any other entry,
    // alone or beside that asset, is cleared.
    const Case cases[] = {
        {{L"C:\\assets\\default-quilt_qs5x9a1.78.jpg"}, false},
        {{L"C:\\media\\show.mp4"}, true},
        {{L"C:\\assets\\default-quilt_qs5x9a1.78.jpg", L"C:\\media\\show.mp4"}, true},
    };
    // Registered so that the playlist's owner GUID finds this orchestration, which then reports
    // the clear under the name stored in named.
    auto orchestration = Registered(L"framepath-clear");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.entries.size()) + " entries");
        auto playlist = std::make_shared<FakePlaylist>(c.entries);
        playlist->SetOwnerGuid(orchestration->GUID());
        orchestration->named[playlist.get()] = L"show";
        orchestration->Clear();
        Show(playlist);
        // Asked from another thread; the clear itself happens in the following Cycle.
        off_render_thread([&] { EXPECT_EQ(r->ClearPlaylist(), Results::Completion); });
        Cycle();
        EXPECT_EQ(r->Current() == nullptr, c.cleared);
        EXPECT_EQ(playlist->stops, c.cleared ? 1 : 0);
        EXPECT_EQ(orchestration->Count(L"end Playlist Progress User cleared playlist: show"), c.cleared ? 1 : 0);
        // Ends whatever is still shown so the next case starts empty; after a clear Current is
        // null and this call changes nothing.
        r->FinishSource(r->Current());
    }
    // With no current source there is nothing to clear, and the call reports Aborted.
    EXPECT_EQ(r->ClearPlaylist(), Results::Aborted);  // nothing to clear

    // A source that is no playlist is not cleared.
    auto still = std::make_shared<FakeSource>();
    Show(still);
    // A source that is not a playlist leaves ClearPlaylist returning Completion while staying
    // shown.
    EXPECT_EQ(r->ClearPlaylist(), Results::Completion);
    EXPECT_EQ(r->Current(), still);
}

TEST_F(FramePathTest, HidingPausesOnlyAPlayingSourceAndShowingResumesOnlyThat) {
    for (const bool paused_before : {false, true}) {
        SCOPED_TRACE(paused_before ? "paused before hiding" : "playing when hidden");
        auto source = std::make_shared<FakeSource>();
        Show(source);
        // The user pause comes before hiding, so hiding finds nothing to pause.
        if (paused_before) r->Pause();
        // Counts before hiding, so the checks below see only what hiding and showing did.
        const int pauses = source->pauses, plays = source->plays;

        r->SetVisible(false);
        Cycle();
        bool visible = true;
        r->IsVisible(visible);
        EXPECT_FALSE(visible);
        EXPECT_EQ(source->pauses, pauses + (paused_before ? 0 : 1));
        // The flag is set only when hiding itself did the pausing.
        EXPECT_EQ(r->PausedByHide(), !paused_before);

        r->SetVisible(true);
        Cycle();
        // Showing plays again only a source that hiding paused, so a user pause survives a hide
        // and show.
        EXPECT_EQ(source->plays, plays + (paused_before ? 0 : 1));
        EXPECT_FALSE(r->PausedByHide());
        EXPECT_EQ(source->Paused(), paused_before);
        r->FinishSource(source);
    }
}

TEST_F(FramePathTest, FinishSourceEndsOnlyTheCurrentSource) {
    auto current = std::make_shared<FakeSource>();
    auto other = std::make_shared<FakeSource>();
    Show(current);
    // A null source is refused as a parameter error; another source that is not shown gives
    // Failure and is left untouched.
    EXPECT_EQ(r->FinishSource(nullptr), Results::ErrorInParams);
    EXPECT_EQ(r->FinishSource(other), Results::Failure);
    EXPECT_EQ(r->Current(), current);
    EXPECT_EQ(other->stops, 0);
    EXPECT_EQ(current->stops, 0);

    // Finishing the shown source stops it, empties the slot and detaches its sink, even though the
    // result is also Failure.
    EXPECT_EQ(r->FinishSource(current), Results::Failure);  // 2 either way
    EXPECT_EQ(current->stops, 1);
    EXPECT_EQ(r->Current(), nullptr);
    EXPECT_EQ(current->Sink(), nullptr);
    // With no current source a frame cannot be drawn.
    EXPECT_EQ(r->RenderFrame(), Results::Failure);  // nothing left to draw
}

TEST_F(FramePathTest, TransportReachesTheCurrentSourceOnly) {
    bool paused = false;
    // Every transport call and the metadata query fail while no source is shown.
    EXPECT_EQ(r->Pause(), Results::Failure);
    EXPECT_EQ(r->Play(), Results::Failure);
    EXPECT_EQ(r->Next(), Results::Failure);
    EXPECT_EQ(r->SeekToIndex(2), Results::Failure);
    EXPECT_EQ(r->TogglePlayPause(paused), Results::Failure);
    std::shared_ptr<VariantMap> metadata;
    EXPECT_EQ(r->GetSourceMetadata(metadata), Results::Failure);

    auto source = std::make_shared<FakeSource>();
    source->SetMetadata(std::make_shared<VariantMap>(VariantMap{{L"tag", Variant(L"shown")}}));
    Show(source);
    // Toggling reports the new state through paused: the first toggle pauses, the second plays
    // again.
    EXPECT_EQ(r->TogglePlayPause(paused), Results::Completion);
    EXPECT_TRUE(paused);
    EXPECT_TRUE(source->Paused());
    EXPECT_EQ(r->TogglePlayPause(paused), Results::Completion);
    EXPECT_FALSE(paused);
    EXPECT_EQ(r->SetLoopSingle(true), Results::Completion);
    bool loop = false;
    source->GetLoopSingle(loop);
    EXPECT_TRUE(loop);
    // Seeking is passed to the source, and its NotImplemented comes back unchanged.
    EXPECT_EQ(r->SeekToIndex(3), Results::NotImplemented);  // the source's own answer

    // The incoming source's metadata wins over the shown one's.
    ASSERT_EQ(r->GetSourceMetadata(metadata), Results::Completion);
    EXPECT_EQ(metadata->at(L"tag").GetWString(), L"shown");
    auto next = std::make_shared<FakeSource>();
    next->SetMetadata(std::make_shared<VariantMap>(VariantMap{{L"tag", Variant(L"next")}}));
    // Queued from another thread, so next sits in the incoming slot until a cycle runs.
    off_render_thread([&] { r->SetFrameSource(next, nullptr); });
    EXPECT_EQ(r->GetSourceMetadata(metadata), Results::Completion);
    // Until the cycle switches next in, the shown source's metadata is the one reported.
    EXPECT_EQ(metadata->at(L"tag").GetWString(), L"shown");  // not applied yet
    Cycle();
    ASSERT_EQ(r->GetSourceMetadata(metadata), Results::Completion);
    EXPECT_EQ(metadata->at(L"tag").GetWString(), L"next");
}

// A picture already encoded for the lens, for the window's size, with the
// given times.
std::shared_ptr<Frame> prepared_frame(std::int64_t time, std::int64_t duration, std::int64_t playlist_time,
                                      std::int64_t playlist_total) {
    // The prepared texture matches the window's width and height from the same record the fixture
    // starts with.
    auto frame = std::make_shared<Frame>(7, time, duration);
    const auto window = test::record(false);
    frame->prepared_texture =
        std::make_shared<test::FakeTexture>(window->width, window->height, kGlRgba, 1, 1, 1.0f, 0);
    // Playlist times are carried separately from the frame's own time and duration.
    frame->playlist_time = playlist_time;
    frame->playlist_total = playlist_total;
    return frame;
}

TEST_F(FramePathTest, PlaylistProgressOfPreparedFrames) {
    struct Case {
        const char* name;
        std::int64_t time, duration, playlist_time, playlist_total;
        float expected;
    };
    // Each case follows the one before it: without times the last value stays.
    const Case cases[] = {
        {"playlist time wins", 500, 1000, 3000, 12000, 25.0f},
        {"own time without a playlist total", 250, 1000, 3000, 0, 25.0f},
        {"own time with a negative playlist time", 300, 400, -1, 12000, 75.0f},
        {"a total of one counts", 0, -1, 1, 1, 100.0f},
        {"no times keep the last value", 5, 0, -1, 0, 100.0f},
    };
    auto source = std::make_shared<FakeSource>();
    auto orchestration = std::make_shared<RecordingOrchestration>();
    Show(source, orchestration);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source->frame = prepared_frame(c.time, c.duration, c.playlist_time, c.playlist_total);
        orchestration->Clear();
        Cycle();
        // Exactly one progress report per cycle, even when the value is only carried over.
        ASSERT_EQ(orchestration->progress.size(), 1u);
        EXPECT_FLOAT_EQ(orchestration->progress.back(), c.expected);
        EXPECT_EQ(orchestration->Count(L"update Playlist Progress frame update"), 1);
    }
}

TEST_F(FramePathTest, UpdateRequestedIsWrittenBackAsZero) {
    auto source = std::make_shared<FakeSource>();
    source->SetMetadata(std::make_shared<VariantMap>(VariantMap{{L"updateRequested", Variant(1)}}));
    source->frame = prepared_frame(0, 10, -1, -1);
    // Taken before the renderer runs, standing for a copy another thread may be reading.
    std::shared_ptr<VariantMap> live;  // as another thread holds it meanwhile
    source->GetMetadata(live);
    Show(source);
    std::shared_ptr<VariantMap> metadata;
    ASSERT_EQ(source->GetMetadata(metadata), Results::Completion);
    EXPECT_EQ(metadata->at(L"updateRequested").GetInt(), 0);
    // The renderer put in a new map with the flag at 0. The map held earlier still reads 1, so it
    // was replaced rather than edited.
    EXPECT_EQ(live->at(L"updateRequested").GetInt(), 1);  // replaced, not edited in place
    // One write from SetMetadata above and one from the renderer.
    EXPECT_EQ(source->metadata_writes, 2);  // the test's and the renderer's
}

TEST_F(FramePathTest, ShutdownDetachesBothSourcesAndReleasesThemWhenAsked) {
    for (const bool release : {false, true}) {
        auto renderer = std::make_shared<FramePathRenderer>(deps);
        ASSERT_EQ(renderer->Start(test::record(false)), Results::Completion);
        auto shown = std::make_shared<FakeSource>();
        auto incoming = std::make_shared<FakeSource>();
        renderer->SetFrameSource(shown, nullptr);
        // One loop pass switches shown in; the hand-over below is then left queued in the incoming
        // slot.
        render_loop(*deps, renderer, renderer);
        ASSERT_EQ(renderer->Current(), shown);
        renderer->HandOver(incoming);
        ASSERT_EQ(renderer->Incoming(), incoming);
        // Both shutdown paths stop and detach both slots; only ShutdownAndReleaseSources also
        // releases each source.
        EXPECT_EQ(release ? renderer->ShutdownAndReleaseSources() : renderer->Shutdown(), Results::Completion);
        EXPECT_EQ(renderer->Current(), nullptr);
        EXPECT_EQ(renderer->Incoming(), nullptr);
        for (const auto& source : {shown, incoming}) {
            EXPECT_EQ(source->stops, 1) << release;
            EXPECT_EQ(source->Sink(), nullptr) << release;
            EXPECT_EQ(source->releases, release ? 1 : 0);
        }
    }
}

TEST_F(FramePathTest, NewItemPlayingIsSentOncePerItemNameAndOrchestration) {
    auto playlist = std::make_shared<FakePlaylist>(std::vector<std::wstring>{L"a.png", L"b.png"});
    playlist->frame = prepared_frame(0, 10, 0, 20);
    auto first = std::make_shared<RecordingOrchestration>();
    auto second = std::make_shared<RecordingOrchestration>();
    // Has no entry in named, so it never learns the playlist's name and is told nothing.
    auto stranger = std::make_shared<RecordingOrchestration>();  // holds no such playlist
    first->named[playlist.get()] = L"show";
    second->named[playlist.get()] = L"show";

    struct Step {
        const char* name;
        std::shared_ptr<RecordingOrchestration> hand_over;  // handed over with the playlist first
        std::int32_t index;
        std::wstring tag;
        std::wstring rename;  // the name the first orchestration holds it under, when set
        RecordingOrchestration* told;
        std::wstring event;
    };
    // Each step keeps the state of the one before. An item is announced again only when its index,
    // its name in the orchestration or the orchestration changes. An orchestration that already
    // heard the item, as in "known again", is not told twice.
    const Step steps[] = {
        {"first item", first, 0, L"intro", {}, first.get(), L"item show 0 intro"},
        {"same item", {}, 0, L"intro", {}, nullptr, {}},
        {"next item", {}, 1, L"", {}, first.get(), L"item show 1 "},
        {"renamed", {}, 1, L"", L"tour", first.get(), L"item tour 1 "},
        {"other orchestration", second, 1, L"", {}, second.get(), L"item show 1 "},
        {"unknown to the orchestration", stranger, 1, L"", {}, nullptr, {}},
        {"known again", second, 1, L"", {}, nullptr, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        for (auto* o : {first.get(), second.get(), stranger.get()}) o->Clear();
        // A step with hand_over hands the playlist over again with that orchestration, which is
        // switched in by the step's Cycle.
        if (s.hand_over) r->SetFrameSource(playlist, s.hand_over);
        if (!s.rename.empty()) first->named[playlist.get()] = s.rename;
        playlist->index = s.index;
        playlist->SetMetadata(std::make_shared<VariantMap>(VariantMap{{L"tag", Variant(s.tag)}}));
        Cycle();
        // Only the orchestration named in told may hear the single expected event; the others must
        // hear nothing.
        for (auto* o : {first.get(), second.get(), stranger.get()})
            EXPECT_EQ(o->Items(), o == s.told ? std::vector<std::wstring>{s.event} : std::vector<std::wstring>{});
    }

    // A finished source forgets what was announced: the same item is news again.
    r->FinishSource(playlist);
    // After FinishSource the item already announced to second counts as new once more.
    r->SetFrameSource(playlist, second);
    Cycle();
    EXPECT_EQ(second->Items(), (std::vector<std::wstring>{L"item show 1 "}));
}

TEST(ClassifyFrame, BitsByPixelFormatAndStorage) {
    using namespace FrameFlags;
    // These frames report their storage kind; it decides the flags whatever the pixel format.
    struct ExternalFrame : Frame {
        int GetStorageKind() override { return kStorageExternal; }
    };
    struct OutsideFrame : Frame {
        int GetStorageKind() override { return kStorageOutsideFrame; }
    };
    // A frame of the format, on the GPU in a texture of that target when one is given.
    auto frame_of = [](std::int32_t format, bool on_gpu = false, int texture_target = -1) {
        auto frame = std::make_shared<Frame>();
        frame->pixel_format = format;
        frame->on_gpu = on_gpu;
        if (texture_target != -1)
            frame->texture = std::make_shared<test::FakeTexture>(4, 4, kGlRgba, 1, 1, 1.0f, 0, texture_target);
        return frame;
    };
    // The renderer's own wrapping of a rectangle texture.
    auto wrapped_rectangle = std::make_shared<Frame>(
        std::make_shared<test::FakeTexture>(4, 4, kGlRgba, 1, 1, 1.0f, 0, kGlTextureRectangle));
    struct Case {
        const char* what;
        std::shared_ptr<Frame> frame;
        // A refused frame must get zero flags and a parameter error.
        std::uint32_t flags;  // 0: refused
    } const cases[] = {
        {"UYVY", frame_of(AV_PIX_FMT_UYVY422), Packed422},
        {"YUVJ420P", frame_of(AV_PIX_FMT_YUVJ420P), FullRange},
        {"YUVJ422P", frame_of(AV_PIX_FMT_YUVJ422P), FullRange},
        {"YUVJ444P", frame_of(AV_PIX_FMT_YUVJ444P), FullRange},
        {"YUV420P", frame_of(AV_PIX_FMT_YUV420P), Planar},
        {"YUV422P", frame_of(AV_PIX_FMT_YUV422P), Planar},
        {"YUV444P", frame_of(AV_PIX_FMT_YUV444P), Planar},
        {"RGBA", frame_of(AV_PIX_FMT_RGBA), Rgba},
        {"BGRA", frame_of(AV_PIX_FMT_BGRA), Rgba},
        {"HAP", frame_of(kHapPixelFormat), Rgba},
        {"BGR0 is not HAP", frame_of(AV_PIX_FMT_BGR0), 0},
        {"RGBA in a 2D texture", frame_of(AV_PIX_FMT_RGBA, true, kGlTexture2D), Rgba},
        {"RGBA in a rectangle", frame_of(AV_PIX_FMT_RGBA, true, kGlTextureRectangle), Rgba | Rectangle},
        {"BGRA in a rectangle", frame_of(AV_PIX_FMT_BGRA, true, kGlTextureRectangle), Rgba | Rectangle},
        {"wrapped rectangle", wrapped_rectangle, Rgba | Rectangle},
        {"YUV420P in a rectangle", frame_of(AV_PIX_FMT_YUV420P, true, kGlTextureRectangle), Planar},
        // Storage kinds that decide on their own.
        {"outside the frame", std::make_shared<OutsideFrame>(), Rgba},
        {"external", std::make_shared<ExternalFrame>(), External},
        {"RGB24", frame_of(AV_PIX_FMT_RGB24), 0},
        {"no format", frame_of(kNoPixelFormat), 0},
        {"no frame", nullptr, 0},
    };
    for (const Case& c : cases) {
        // Preset to a nonzero value, so a refused frame must actively write zero and not leave the
        // variable as it was.
        std::uint32_t flags = 0xFF;
        // Accepted frames return Completion with their flags; refused ones, including a null
        // frame, return ErrorInParams.
        EXPECT_EQ(classify_frame(c.frame, flags), c.flags ? Results::Completion : Results::ErrorInParams) << c.what;
        EXPECT_EQ(flags, c.flags) << c.what;
    }
}

}  // namespace
}  // namespace vantle
