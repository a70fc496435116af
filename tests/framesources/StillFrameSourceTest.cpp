/*
 * Tests still-picture frame sources against a counting renderer whose clock moves only when a test
 * sets its tick count, so a frame's time is always the ticks times 20 ms. Each test writes a
 * picture into its own folder, makes a source from it, plays it, then asks for frames at chosen
 * ticks through FrameAt. It checks the frame fields, the renderer's counters, the upload count and
 * what the event sink heard. Parameter tables cover which pictures take a lens pass, and how
 * side-car and metadata durations are bounded. Further tests cover the image factories, remote
 * media through the file cache, the shipped default quilt and a looping playlist of two stills.
 */
#include "service_engine/framesources/StillFrameSource.h"

#include <gtest/gtest.h>

#include <limits>

#include "service_engine/core/Variant.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/framesources/Playlist.h"
#include "tests/framesources/PlaylistTestSupport.h"
#include "tests/framesources/StillTestSupport.h"

namespace vantle {
namespace {

using test::RecordingSink;
using test::StillRenderer;

// A file name without quilt settings reads as the default 5 x 9 quilt.
constexpr const char* kFlat = "flat_qs1x1a1.png";

// The renderer, its stepped clock and the sink are made when the fixture is constructed.
// StartStepped therefore runs before any test body, so renderer_ already answers GetInitialization
// and GetClock.
class StillSource : public test::MediaFolder {
protected:
    // The cast yields null if the factory made nothing or made another type. Tests that go on to
    // use the result check it with ASSERT_NE.
    std::shared_ptr<StillFrameSource> Make(const std::string& path) {
        std::shared_ptr<IFrameSource> out;
        EXPECT_EQ(make_still_frame_source(path, out), Results::Completion);
        return std::dynamic_pointer_cast<StillFrameSource>(out);
    }
    // Each Variant carries its key as well as the int value.
    static std::shared_ptr<VariantMap> Map(std::initializer_list<std::pair<const wchar_t*, int>> values) {
        auto m = std::make_shared<VariantMap>();
        for (const auto& [k, v] : values) (*m)[k] = Variant(v, k);
        return m;
    }
    // source_ must be set before this is called. At 50 ticks a second, 49 ticks reads as 980 ms.
    Results FrameAt(std::int64_t ticks, std::shared_ptr<Frame>& frame) {
        clock_->tick_count = ticks;
        return source_->GetFrame(renderer_, frame);
    }

    std::shared_ptr<StillRenderer> renderer_ = std::make_shared<StillRenderer>();
    std::shared_ptr<Clock> clock_ = renderer_->StartStepped(50);  // 20 ms a tick
    std::shared_ptr<StillFrameSource> source_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

// With 1000 ms at 20 ms a frame period, FramePeriods is 1000 / 20 = 50. Ticks 0 to 49 return one
// Frame object whose time is rewritten each call. Tick 50 (1000 ms) is the first time that reaches
// the end.
TEST_F(StillSource, PlaysForItsDurationThenTellsItsSink) {
    source_ = Make(Picture(kFlat));
    ASSERT_NE(source_, nullptr);
    source_->SetEventSink(sink_);
    source_->SetDuration(1000);
    ASSERT_EQ(source_->Play(renderer_), Results::Completion);
    EXPECT_EQ(renderer_->textures, 1);
    // uploads() counts calls to the upload hook that MediaFolder installs. A count of 1 right
    // after Play shows the picture went up during Play, before any frame was asked for.
    EXPECT_EQ(test::uploads(), 1);
    EXPECT_EQ(source_->FramePeriods(), 50u);

    std::shared_ptr<Frame> first, frame;
    ASSERT_EQ(FrameAt(0, first), Results::Completion);
    EXPECT_EQ(first->time, 0);
    EXPECT_EQ(first->duration, 1000);
    EXPECT_EQ(first->pixel_format, AV_PIX_FMT_RGBA);
    EXPECT_NE(first->texture, nullptr);
    EXPECT_EQ(first->prepared_texture, nullptr) << "a flat picture needs no lens pass";
    for (std::int64_t ticks : {1, 25, 49}) {
        ASSERT_EQ(FrameAt(ticks, frame), Results::Completion);
        EXPECT_EQ(frame, first) << "one frame stands for the whole duration";
        EXPECT_EQ(frame->time, ticks * 20);
    }
    EXPECT_EQ(sink_->finished, 0);
    // 50 ticks is 1000 ms, equal to the duration, so the source fails and tells the sink once.
    EXPECT_EQ(FrameAt(50, frame), Results::Failure);
    EXPECT_EQ(sink_->finished, 1);
    EXPECT_EQ(renderer_->textures, 1);
    EXPECT_EQ(test::uploads(), 1) << "uploaded once";

    // Played again, it builds its frame again from the kept texture.
    clock_->tick_count = 0;
    source_->Play(renderer_);
    EXPECT_EQ(FrameAt(10, frame), Results::Completion);
    // The frame is timed by the clock again, so 10 ticks give 10 * 20 = 200 ms.
    EXPECT_EQ(frame->time, 200);
}

// A 100 ms duration ends at tick 5. With no sink set, ticks 5 and 6 fail but hand back the first
// frame rather than clearing the output.
TEST_F(StillSource, WithoutASinkAFinishedSourceKeepsItsFrame) {
    source_ = Make(Picture(kFlat));
    source_->SetDuration(100);
    source_->Play(renderer_);
    std::shared_ptr<Frame> first, frame;
    ASSERT_EQ(FrameAt(0, first), Results::Completion);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(FrameAt(5 + i, frame), Results::Failure);
        EXPECT_EQ(frame, first);
    }
}

// conversions and quilt_nets are the expected numbers of BuildConversionFilterNet and
// BuildQuiltFilterNet calls. metadata is set on the source only when it is non-empty.
struct PassCase {
    const char* name;
    const char* file;
    std::vector<std::pair<const wchar_t*, int>> metadata;
    int conversions, quilt_nets;
};

class StillLensPass : public StillSource, public ::testing::WithParamInterface<PassCase> {};

// Three frames are asked for, so a count of 1 shows the pass ran once and its result served the
// later frames. prepared_texture is set exactly when one of the passes ran.
TEST_P(StillLensPass, RunsOnceForQuiltsAndColourPlusDepth) {
    const PassCase& c = GetParam();
    source_ = Make(Picture(c.file));
    auto m = std::make_shared<VariantMap>();
    for (const auto& [k, v] : c.metadata) (*m)[k] = Variant(v, k);
    if (!c.metadata.empty()) source_->SetMetadata(m);
    source_->Play(renderer_);
    std::shared_ptr<Frame> frame;
    for (int ticks : {0, 1, 2}) ASSERT_EQ(FrameAt(ticks, frame), Results::Completion);
    EXPECT_EQ(renderer_->conversions, c.conversions);
    EXPECT_EQ(renderer_->quilt_nets, c.quilt_nets);
    EXPECT_EQ(frame->prepared_texture != nullptr, c.conversions + c.quilt_nets > 0);
}

// "photo.png" has no quilt settings in its name, so it reads as the default quilt and takes a
// conversion. The 1x1 flat picture takes none. skipPrelenticular 1 drops the conversion, isRGBD 1
// takes the quilt net instead, and isRGBD 0 takes nothing.
INSTANTIATE_TEST_SUITE_P(Table, StillLensPass,
                         ::testing::Values(PassCase{"Flat", kFlat, {}, 0, 0},
                                           PassCase{"UnnamedIsTheDefaultQuilt", "photo.png", {}, 1, 0},
                                           PassCase{"Quilt", "q_qs5x9a1.78.png", {}, 1, 0},
                                           PassCase{"QuiltSkipped", "q_qs5x9a1.78.png", {{L"skipPrelenticular", 1}}, 0, 0},
                                           PassCase{"ColourPlusDepth", kFlat, {{L"isRGBD", 1}}, 0, 1},
                                           PassCase{"NotColourPlusDepth", kFlat, {{L"isRGBD", 0}}, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 10 x 18 picture named qs5x9a1.78 reaches CreateTexture as 5 columns, 9 rows, aspect 1.78 and
// width 10.
TEST_F(StillSource, QuiltSettingsComeFromTheFileNameUnlessTheSourceHasItsOwn) {
    source_ = Make(Picture("q_qs5x9a1.78.png", 10, 18));
    source_->Play(renderer_);
    EXPECT_EQ(renderer_->last_columns, 5);
    EXPECT_EQ(renderer_->last_rows, 9);
    EXPECT_FLOAT_EQ(renderer_->last_aspect, 1.78f);
    EXPECT_EQ(renderer_->last_width, 10);

    // Setters called before Play override the name's columns and aspect. Rows the source did not
    // set still come from the name.
    auto other = Make(Picture("r_qs5x9a1.78.png"));
    other->SetQuiltColumns(8);
    other->SetQuiltAspect(0.75f);
    other->Play(renderer_);
    EXPECT_EQ(renderer_->last_columns, 8);
    EXPECT_EQ(renderer_->last_rows, 9);
    EXPECT_FLOAT_EQ(renderer_->last_aspect, 0.75f);
}

// An updateRequested set after the first frame makes the next GetFrame create a second texture,
// upload again and rerun the conversion. The resulting frame then points at new textures.
TEST_F(StillSource, UpdateRequestedAfterTheFirstFrameUploadsAndPassesAgain) {
    source_ = Make(Picture("q_qs5x9a1.78.png"));
    source_->SetMetadata(Map({{L"updateRequested", 1}}));  // before the first frame: only stored
    source_->Play(renderer_);
    std::shared_ptr<Frame> before, after;
    ASSERT_EQ(FrameAt(0, before), Results::Completion);
    EXPECT_EQ(renderer_->textures, 1);

    source_->SetMetadata(Map({{L"updateRequested", 1}}));
    ASSERT_EQ(FrameAt(1, after), Results::Completion);
    EXPECT_EQ(renderer_->textures, 2);
    EXPECT_EQ(renderer_->conversions, 2);
    EXPECT_EQ(test::uploads(), 2);
    EXPECT_NE(after->texture, before->texture);
    EXPECT_NE(after->prepared_texture, before->prepared_texture);
}

// Tick 250 is 5000 ms. After Pause, the GetFrame at tick 250 marks where the pause starts, so the
// 150 ticks up to 400 are not counted.
TEST_F(StillSource, PauseFreezesTheTimeAndPlayResumesIt) {
    source_ = Make(Picture(kFlat));
    source_->Play(renderer_);
    std::shared_ptr<Frame> frame;
    ASSERT_EQ(FrameAt(250, frame), Results::Completion);
    EXPECT_EQ(frame->time, 5000);
    source_->Pause(renderer_);
    ASSERT_EQ(FrameAt(250, frame), Results::Completion);  // the pause begins here
    ASSERT_EQ(FrameAt(400, frame), Results::Completion);
    EXPECT_EQ(frame->time, 5000);
    bool paused = false;
    source_->IsPaused(paused);
    EXPECT_TRUE(paused);
    // Resumed at tick 400, the time still reads 5000 ms, and each later tick adds 20 ms.
    source_->Play(renderer_);
    ASSERT_EQ(FrameAt(400, frame), Results::Completion);
    EXPECT_EQ(frame->time, 5000);
    ASSERT_EQ(FrameAt(401, frame), Results::Completion);
    EXPECT_EQ(frame->time, 5020);
}

struct DurationCase {
    const char* name;
    std::string side_car;  // empty: none
    int metadata_ms;       // -1000000: none
    std::uint64_t expected;
};

class StillDuration : public StillSource, public ::testing::WithParamInterface<DurationCase> {};

// duration starts at 1 so the test shows GetDuration overwrites it, including with 0.
TEST_P(StillDuration, IsKeptBetweenZeroAndADay) {
    const DurationCase& c = GetParam();
    const std::string path = Picture(kFlat);
    if (!c.side_car.empty()) WriteText(path + ".json", c.side_car);
    source_ = Make(path);
    if (c.metadata_ms != -1000000) source_->SetMetadata(Map({{L"durationMS", c.metadata_ms}}));
    std::uint64_t duration = 1;
    EXPECT_EQ(source_->GetDuration(duration), Results::Completion);
    EXPECT_EQ(duration, c.expected);

    source_->SetEventSink(sink_);
    source_->Play(renderer_);
    // Whatever the input, the frame periods stay within the longest still: 50 a second for
    // kMaxStillDurationMs.
    EXPECT_LE(source_->FramePeriods(), 50ull * kMaxStillDurationMs / 1000);
    std::shared_ptr<Frame> frame;
    // A duration of one 20 ms tick or less is already over at tick 0. For example, 10 ms fails at
    // once and tells the sink.
    EXPECT_EQ(FrameAt(0, frame), c.expected > 20 ? Results::Completion : Results::Failure);
    EXPECT_EQ(sink_->finished, c.expected > 20 ? 0 : 1);
}

// The side-car JSON template. Its single '%' marks where side_car writes the duration in seconds.
const char* kSideCar =
    R"({"mediaType":"quilt","quilt_settings":{"viewX":1,"viewY":1,"viewTotal":1,"invertViews":false,"aspect":1},)"
    R"("zoom":1,"position_x":0,"position_y":0,"duration":%,"depthiness":0,"depthInversion":false,)"
    R"("chromaDepth":false,"depthPosition":"bottom","focus":0,"viewOrderReversed":false,"movie":false})";
// side_car("7.5") puts 7.5 seconds in the JSON, which the table expects as 7500 ms.
std::string side_car(const char* seconds) {
    std::string s = kSideCar;
    return s.replace(s.find('%'), 1, seconds);
}

// The default is 20000 ms, and side-car seconds are scaled by 1000. 1e12 s and INT_MAX ms both
// clamp to kMaxStillDurationMs, negative values clamp to 0, and durationMS metadata replaces the
// side-car value.
INSTANTIATE_TEST_SUITE_P(
    Table, StillDuration,
    ::testing::Values(DurationCase{"Default", "", -1000000, 20000},
                      DurationCase{"FromSideCar", side_car("7.5"), -1000000, 7500},
                      DurationCase{"HugeSideCar", side_car("1e12"), -1000000, kMaxStillDurationMs},
                      DurationCase{"NegativeSideCar", side_car("-3"), -1000000, 0},
                      DurationCase{"MetadataReplacesSideCar", side_car("7.5"), 3000, 3000},
                      DurationCase{"NegativeMetadata", "", -5, 0},
                      DurationCase{"HugeMetadata", "", std::numeric_limits<int>::max(), kMaxStillDurationMs},
                      DurationCase{"ShorterThanOneFrame", "", 10, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// A source built from an Image alone has no path. Load returns FileNotFound, and GetPath
// overwrites "x" with an empty string. Play and GetFrame still work, and the kGlBgra image gives a
// BGRA frame.
TEST_F(StillSource, ImageOnlySourceCannotLoadButStillShows) {
    std::shared_ptr<IFrameSource> out;
    auto image = std::make_shared<Image>(4, 4, kGlBgra);
    ASSERT_EQ(make_still_frame_source_from_image(image, out), Results::Completion);
    EXPECT_EQ(out->Load(nullptr), Results::FileNotFound);
    out->Play(renderer_);
    std::shared_ptr<Frame> frame;
    ASSERT_EQ(out->GetFrame(renderer_, frame), Results::Completion);
    EXPECT_EQ(frame->pixel_format, AV_PIX_FMT_BGRA);
    std::wstring path = L"x";
    out->GetPath(path);
    EXPECT_EQ(path, L"");
}

// Load replaces the 2x2 image with the 6x3 picture read from the path, so the width is 6. A second
// Load or Unload returns Aborted.
TEST_F(StillSource, ImageAndPathSourceReloadsFromThePath) {
    std::shared_ptr<IFrameSource> out;
    const std::string path = Picture(kFlat, 6, 3);
    ASSERT_EQ(make_still_frame_source_from_image_and_path(std::make_shared<Image>(2, 2, kGlRgba), path, out),
              Results::Completion);
    EXPECT_EQ(out->Load(nullptr), Results::Completion);
    EXPECT_EQ(out->Load(nullptr), Results::Aborted);
    std::int32_t w = 0;
    out->GetWidth(w);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(out->Unload(), Results::Completion);
    EXPECT_EQ(out->Unload(), Results::Aborted);
}

// A renderer that was never started has no initialization, and a null renderer has nothing at all.
// Either way GetFrame fails before any texture is created.
TEST_F(StillSource, BuildingNeedsAStartedRendererAndAPicture) {
    source_ = Make(Picture(kFlat));
    source_->SetEventSink(sink_);
    auto unstarted = std::make_shared<StillRenderer>();
    std::shared_ptr<Frame> frame;
    EXPECT_EQ(source_->GetFrame(unstarted, frame), Results::Failure);
    EXPECT_EQ(source_->GetFrame(nullptr, frame), Results::Failure);
    EXPECT_EQ(unstarted->textures, 0);

    // Never loaded: no picture, so no frame, and the sink hears the end.
    sink_->Reset();
    // The sink count was reset after the calls above, so this single notice comes from the missing
    // picture alone.
    EXPECT_EQ(FrameAt(0, frame), Results::Failure);
    EXPECT_EQ(sink_->finished, 1);
    EXPECT_EQ(renderer_->textures, 0);
    // Once loaded it builds.
    source_->Play(renderer_);
    EXPECT_EQ(FrameAt(0, frame), Results::Completion);
}

// A missing local file fails with FileNotFound, and so does a remote URI while no file cache is
// set. In both cases out stays null.
TEST_F(StillSource, MissingFilesAreNotMade) {
    std::shared_ptr<IFrameSource> out;
    EXPECT_EQ(make_still_frame_source(Dir() + "/missing.png", out), Results::FileNotFound);
    EXPECT_EQ(out, nullptr);
    // Remote media without a file cache.
    EXPECT_EQ(make_still_frame_source("https://example.invalid/a.png", out), Results::FileNotFound);
    EXPECT_EQ(out, nullptr);
}

// The fake cache maps any URI to a local 5x7 picture. Load(nullptr) returns ErrorInParams for the
// remote source, but Play loads it from the cache, so the height comes from the cached file.
TEST_F(StillSource, RemoteMediaComeThroughTheFileCache) {
    auto cache = std::make_shared<test::FakeFileCache>(utf8_to_wide(Picture("cached.png", 5, 7)));
    set_source_file_cache([cache] { return cache; });
    source_ = Make("https://example.invalid/a.png");
    ASSERT_NE(source_, nullptr);
    EXPECT_EQ(source_->Load(nullptr), Results::ErrorInParams);
    source_->Play(renderer_);
    std::int32_t h = 0;
    source_->GetHeight(h);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(cache->asked, (std::vector<std::wstring>(2, L"https://example.invalid/a.png")));  // made, then loaded
    std::shared_ptr<Frame> frame;
    EXPECT_EQ(FrameAt(0, frame), Results::Completion);

    // A cache that cannot fetch it: nothing is made.
    auto failing = std::make_shared<test::FakeFileCache>(L"");
    set_source_file_cache([failing] { return failing; });
    std::shared_ptr<IFrameSource> out;
    EXPECT_EQ(make_still_frame_source("https://example.invalid/b.png", out), Results::FileNotFound);
    EXPECT_EQ(out, nullptr);
}

// The asset is read from the source tree. Its 4050 x 4095 size and 5x9 quilt go to CreateTexture,
// and it takes one conversion.
TEST_F(StillSource, TheShippedDefaultQuiltPlaysAsAQuilt) {
    std::shared_ptr<IFrameSource> out;
    ASSERT_EQ(make_frame_source(std::string(VANTLE_SOURCE_DIR) + "/assets/default-quilt_qs5x9a1.78.jpg", out),
              Results::Completion);
    out->SetEventSink(sink_);
    ASSERT_EQ(out->Play(renderer_), Results::Completion);
    EXPECT_EQ(renderer_->last_width, 4050);
    EXPECT_EQ(renderer_->last_height, 4095);
    EXPECT_EQ(renderer_->last_columns, 5);
    EXPECT_EQ(renderer_->last_rows, 9);
    EXPECT_FLOAT_EQ(renderer_->last_aspect, 1.78f);
    std::shared_ptr<Frame> frame;
    clock_->tick_count = 999;  // 19,980 ms of the default 20 s
    ASSERT_EQ(out->GetFrame(renderer_, frame), Results::Completion);
    EXPECT_NE(frame->prepared_texture, nullptr);
    EXPECT_EQ(renderer_->conversions, 1);
    clock_->tick_count = 1000;
    // Tick 1000 is 20000 ms, the end of the default duration.
    EXPECT_EQ(out->GetFrame(renderer_, frame), Results::Failure);
    EXPECT_EQ(sink_->finished, 1);
}

// The playlist's total is 1000 + 400 = 1400 ms. Tick 49 is 980 ms into the first still, which is
// flat, so it has no prepared texture.
TEST_F(StillSource, APlaylistOfStillsPlaysEachForItsDuration) {
    auto first = Make(Picture("first_qs1x1a1.png"));
    auto second = Make(Picture("second_qs5x9a1.78.png"));
    first->SetDuration(1000);
    second->SetDuration(400);
    std::shared_ptr<IPlaylist> playlist;
    auto sink = std::make_shared<RecordingSink>();
    ASSERT_EQ(make_playlist(0, sink, playlist), Results::Completion);
    playlist->AppendEntry(first);
    playlist->AppendEntry(second);
    playlist->SetLoop(true);
    ASSERT_EQ(playlist->Play(renderer_), Results::Completion);

    std::shared_ptr<Frame> frame;
    clock_->tick_count = 49;
    ASSERT_EQ(playlist->GetFrame(renderer_, frame), Results::Completion);
    EXPECT_EQ(frame->playlist_time, 980);
    EXPECT_EQ(frame->playlist_total, 1400);
    EXPECT_EQ(frame->prepared_texture, nullptr);

    // At tick 50 the first still reaches its 1000 ms. The playlist moves to the next entry and the
    // sink hears one available.
    clock_->tick_count = 50;
    playlist->GetFrame(renderer_, frame);  // the first ends and hands over
    EXPECT_EQ(sink->available, 1);
    // The stepped clock counts from the renderer's start; each still is timed
    // from a fresh count here.
    clock_->tick_count = 5;
    ASSERT_EQ(playlist->GetFrame(renderer_, frame), Results::Completion);
    // 1000 ms of the first still plus 5 * 20 = 100 ms of the second gives 1100.
    EXPECT_EQ(frame->playlist_time, 1100);
    EXPECT_NE(frame->prepared_texture, nullptr) << "the quilt was encoded for the lens";

    // Tick 20 is 400 ms, the end of the second still. Looping goes back to the first, so finished
    // stays 0.
    clock_->tick_count = 20;
    playlist->GetFrame(renderer_, frame);
    EXPECT_EQ(sink->available, 2);
    std::wstring path;
    playlist->GetPath(path);
    EXPECT_NE(path.find(L"first_qs1x1a1.png"), std::wstring::npos) << "looped back";
    clock_->tick_count = 1;
    ASSERT_EQ(playlist->GetFrame(renderer_, frame), Results::Completion);
    // Timed afresh, tick 1 of the first still is 20 ms into the playlist.
    EXPECT_EQ(frame->playlist_time, 20);
    EXPECT_EQ(sink->finished, 0);
}

}  // namespace
}  // namespace vantle
