#include "service_engine/framesources/FrameSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "service_engine/pictures/Image.h"
#include "tests/framesources/StillTestSupport.h"
#include "tests/framesources/VideoTestSupport.h"
#include "tests/support/ProcessLog.h"

namespace vantle {
namespace {

using test::make_clip;
using test::pattern;
using test::ReferencePicture;
using test::StillRenderer;

constexpr const char* kNoDecoder = " unsupported codec?";

class VideoSource : public test::MediaFolder {
protected:
    void SetUp() override {
        MediaFolder::SetUp();
        av_log_set_level(AV_LOG_QUIET);  // the library's start-up does this in the product
    }
    std::string Clip(const std::string& name, std::vector<std::string> args) {
        const std::string path = (dir_ / name).string();
        EXPECT_TRUE(make_clip(path, args)) << name;
        return path;
    }
    // An H.264 clip of 30 pictures at 25 a second (1.2 s).
    std::string H264(const std::string& name = "clip.mp4", int pictures = 30) {
        auto args = pattern("64x48", 25, pictures);
        args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
        return Clip(name, args);
    }
    std::shared_ptr<FrameSource> Make(const std::string& path) {
        std::shared_ptr<IFrameSource> out;
        EXPECT_EQ(make_libav_frame_source(path, out), Results::Completion) << path;
        return std::dynamic_pointer_cast<FrameSource>(out);
    }
    std::vector<std::shared_ptr<Frame>> All(FrameSource& source) {
        return test::take_all_frames(source, renderer_, *clock_);
    }
    Results FrameAt(std::int64_t ticks, std::shared_ptr<Frame>& frame) {
        clock_->tick_count = ticks;
        return source_->GetFrame(renderer_, frame);
    }
    // The next frame at this clock time, once the decoder has caught up.
    std::shared_ptr<Frame> NextAt(std::int64_t ticks, const std::shared_ptr<Frame>& after) {
        std::shared_ptr<Frame> frame;
        for (int i = 0; i < 500; ++i)
            if (FrameAt(ticks, frame) == Results::Completion && frame != after) return frame;
        ADD_FAILURE() << "no new frame";
        return frame;
    }

    std::shared_ptr<StillRenderer> renderer_ = std::make_shared<StillRenderer>();
    std::shared_ptr<Clock> clock_ = renderer_->StartStepped(50);  // 20 ms a tick
    std::shared_ptr<FrameSource> source_;
};

// Rows of the image against lines of the picture: `first` and `step` pick
// every line (progressive) or one field.
void expect_rows(const std::shared_ptr<Image>& image, const ReferencePicture& ref, int plane, int row_bytes,
                 int first, int step, const std::string& what) {
    ASSERT_NE(image, nullptr) << what;
    const std::size_t pitch = image_row_bytes(*image);
    for (std::uint32_t row = 0; row < image->GetHeight(); ++row) {
        const int line = first + step * static_cast<int>(row);
        ASSERT_LT(line, ref.lines[plane]) << what;
        ASSERT_EQ(std::memcmp(image->GetPixels() + row * pitch,
                              ref.plane[plane].data() + std::size_t(line) * ref.line_size[plane], row_bytes),
                  0)
            << what << " row " << row;
    }
}

struct FormatCase {
    const char* name;
    const char* file;
    std::vector<std::string> codec;  // after the pattern's arguments
    const char* size;
    int pictures;
    AVPixelFormat format;
    int chroma_rows_divisor;  // 0: one RGBA picture
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class VideoFormats : public VideoSource, public ::testing::WithParamInterface<FormatCase> {};

// Every picture comes out, in order, as a copy of what the decoder made:
// planes as wide as its line sizes, 4:2:0 chroma half the height (rounded
// down), times from 0 at the stream's start.
TEST_P(VideoFormats, EveryPictureComesOutAsTheDecoderMadeIt) {
    const FormatCase& c = GetParam();
    const int width = std::atoi(c.size);
    auto args = pattern(c.size, 25, c.pictures);
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    const std::string path = Clip(c.file, args);
    const auto reference = test::reference_decode(path);
    ASSERT_EQ(static_cast<int>(reference.size()), c.pictures);

    source_ = Make(path);
    ASSERT_NE(source_, nullptr);
    EXPECT_EQ(source_->DecoderPixelFormat(), c.format);
    std::int32_t w = 0, h = 0;
    source_->GetWidth(w);
    source_->GetHeight(h);
    EXPECT_EQ(w, width);
    float rate = 0;
    source_->GetFrameRate(rate);
    EXPECT_FLOAT_EQ(rate, 25.0f);

    const auto frames = All(*source_);
    ASSERT_EQ(static_cast<int>(frames.size()), c.pictures) << "pictures out of " << c.pictures;
    for (int i = 0; i < c.pictures; ++i) {
        const Frame& f = *frames[i];
        const ReferencePicture& ref = reference[i];
        const std::string what = std::string(c.name) + " picture " + std::to_string(i);
        EXPECT_EQ(f.index, i) << what;
        EXPECT_EQ(f.pixel_format, c.format) << what;
        EXPECT_EQ(f.time, i * 40) << what;
        if (c.chroma_rows_divisor == 0) {
            ASSERT_NE(f.planes[kPlaneRgba], nullptr) << what;
            EXPECT_EQ(f.planes[kPlaneRgba]->GetFormat(), kGlRgba);
            EXPECT_EQ(f.planes[kPlaneRgba]->GetWidth(), static_cast<std::uint32_t>(ref.width));
            EXPECT_EQ(f.planes[kPlaneRgba]->GetHeight(), static_cast<std::uint32_t>(ref.height));
            expect_rows(f.planes[kPlaneRgba], ref, 0, ref.width * 4, 0, 1, what);
            continue;
        }
        for (int p = 0; p < 3; ++p) {
            const auto& image = f.planes[kPlaneY + p];
            ASSERT_NE(image, nullptr) << what;
            EXPECT_EQ(image->GetFormat(), kGlRed);
            EXPECT_EQ(image->GetOrganization(), 0);
            EXPECT_EQ(image->GetWidth(), static_cast<std::uint32_t>(ref.line_size[p])) << what << " plane " << p;
            const int rows = p == 0 ? ref.height : ref.height / c.chroma_rows_divisor;
            EXPECT_EQ(image->GetHeight(), static_cast<std::uint32_t>(rows)) << what << " plane " << p;
            expect_rows(image, ref, p, av_image_get_linesize(c.format, ref.width, p), 0, 1, what);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VideoFormats,
    ::testing::Values(
        FormatCase{"H264", "clip.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "64x48", 30,
                   AV_PIX_FMT_YUV420P, 2},
        // The container's clock starts well above 0.
        FormatCase{"H264InMpegTs", "clip.ts", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "64x48", 12,
                   AV_PIX_FMT_YUV420P, 2},
        FormatCase{"Ffv1Yuv420OddHeight", "odd.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, "40x37", 4,
                   AV_PIX_FMT_YUV420P, 2},
        FormatCase{"Ffv1Yuv422OddHeight", "odd.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv422p"}, "40x37", 4,
                   AV_PIX_FMT_YUV422P, 1},
        FormatCase{"Ffv1Yuv444OddHeight", "odd.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv444p"}, "40x37", 4,
                   AV_PIX_FMT_YUV444P, 1},
        FormatCase{"PngRgbaInMov", "rgba.mov", {"-c:v", "png", "-pix_fmt", "rgba"}, "40x37", 4, AV_PIX_FMT_RGBA,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// Each interlaced picture shows one field, the top one first: the even lines
// (organization 3) and then the odd (4), each half the picture's height; the
// rate counts fields.
TEST_F(VideoSource, InterlacedPicturesAlternateTheirFields) {
    auto args = pattern("64x48", 25, 6);
    args.insert(args.end(), {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1"});
    const std::string path = Clip("fields.ts", args);
    const auto reference = test::reference_decode(path);
    ASSERT_EQ(reference.size(), 6u);
    ASSERT_TRUE(reference[0].interlaced && reference[0].top_field_first);

    source_ = Make(path);
    ASSERT_NE(source_, nullptr);
    const auto frames = All(*source_);
    ASSERT_EQ(frames.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const int organization = i % 2 == 0 ? 3 : 4;
        const std::string what = "picture " + std::to_string(i);
        EXPECT_EQ(frames[i]->time, i * 40) << what;
        for (int p = 0; p < 3; ++p) {
            const auto& image = frames[i]->planes[kPlaneY + p];
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->GetOrganization(), organization) << what;
            EXPECT_EQ(image->GetHeight(), p == 0 ? 24u : 12u) << what;
            expect_rows(image, reference[i], p, p == 0 ? 64 : 32, organization == 3 ? 0 : 1, 2, what);
        }
    }
    float rate = 0;
    source_->GetFrameRate(rate);
    EXPECT_FLOAT_EQ(rate, 50.0f);
}

// The first video stream is chosen even when audio comes first; the
// audio's packets are read past.
TEST_F(VideoSource, AudioBeforeVideoPlaysTheVideo) {
    std::vector<std::string> args{"-f", "lavfi", "-i", "sine=duration=1"};
    const auto video = pattern("64x48", 25, 30);
    args.insert(args.end(), video.begin(), video.end());
    args.insert(args.end(), {"-map", "0:a", "-map", "1:v", "-c:v", "libx264", "-c:a", "aac"});
    source_ = Make(Clip("audio-first.mp4", args));
    ASSERT_NE(source_, nullptr);
    const auto frames = All(*source_);
    ASSERT_EQ(frames.size(), 30u);
    EXPECT_EQ(frames.back()->time, 29 * 40);
}

// An elementary stream carries no times and no duration.
TEST_F(VideoSource, UnknownTimesAndDurationReadAsUnknown) {
    auto args = pattern("64x48", 25, 5);
    args.insert(args.end(), {"-c:v", "libx264", "-f", "h264"});
    source_ = Make(Clip("raw.h264", args));
    ASSERT_NE(source_, nullptr);
    std::uint64_t duration = 7;
    EXPECT_EQ(source_->GetDuration(duration), Results::Failure);
    EXPECT_EQ(duration, 0u);
    const auto frames = All(*source_);
    ASSERT_EQ(frames.size(), 5u);
    for (const auto& f : frames) EXPECT_EQ(f->time, -1);
}

// After the last picture every call fails without a frame and tells the
// sink again, until the source is stopped; stopped, it gives nothing.
TEST_F(VideoSource, EachCallAfterTheEndReportsTheFinish) {
    source_ = Make(H264());
    ASSERT_NE(source_, nullptr);
    ASSERT_EQ(All(*source_).size(), 30u);
    auto sink = std::make_shared<test::FinishCounter>();
    source_->SetEventSink(sink);
    std::shared_ptr<Frame> frame;
    for (int call = 1; call <= 3; ++call) {
        EXPECT_EQ(source_->GetFrame(renderer_, frame), Results::Failure);
        EXPECT_EQ(frame, nullptr);
        EXPECT_EQ(sink->finished, call);
    }
    EXPECT_EQ(source_->Stop(renderer_), Results::Completion);
    EXPECT_EQ(source_->GetFrame(renderer_, frame), Results::Failure);
    EXPECT_EQ(sink->finished, 3);
    // Played again, it starts over from the first picture.
    ASSERT_EQ(source_->Play(renderer_), Results::Completion);
    const auto again = All(*source_);
    ASSERT_EQ(again.size(), 30u);
    EXPECT_EQ(again.front()->index, 0);
}

TEST_F(VideoSource, LoadAndUnloadOnlyOnce) {
    source_ = Make(H264());
    ASSERT_NE(source_, nullptr);
    EXPECT_EQ(source_->Load(nullptr), Results::Aborted);
    EXPECT_EQ(source_->Unload(), Results::Completion);
    EXPECT_EQ(source_->Unload(), Results::Aborted);
    float rate = 1;
    source_->GetFrameRate(rate);
    EXPECT_EQ(rate, 0.0f) << "no stream open";
    std::uint64_t duration = 0;
    EXPECT_EQ(source_->GetDuration(duration), Results::Completion);
    EXPECT_EQ(duration, 1200u) << "kept after unloading";
    EXPECT_EQ(source_->Load(nullptr), Results::Completion);
}

// A frame is handed out at most one frame period ahead of the clock; late
// frames still go out one per call, none skipped.
TEST_F(VideoSource, FramesArePacedByTheClock) {
    source_ = Make(H264());
    ASSERT_NE(source_, nullptr);
    std::shared_ptr<Frame> frame = NextAt(0, nullptr);
    EXPECT_EQ(frame->index, 0);
    frame = NextAt(0, frame);
    EXPECT_EQ(frame->index, 1) << "one period ahead is still due";
    std::shared_ptr<Frame> held;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(FrameAt(0, held), Results::Completion);
        EXPECT_EQ(held, frame) << "the next is more than a period ahead";
    }
    // 20 ticks is 400 ms: frames 2 to 10 are due and come one per call.
    for (std::int64_t expected = 2; expected < 8; ++expected) {
        frame = NextAt(20, frame);
        EXPECT_EQ(frame->index, expected);
    }
}

// Paused, the source repeats its frame and its time stands still; resumed,
// the time goes on from where it stopped.
TEST_F(VideoSource, PauseHoldsTheFrameAndTheTime) {
    source_ = Make(H264());
    ASSERT_NE(source_, nullptr);
    std::shared_ptr<Frame> frame = NextAt(5, nullptr);  // 100 ms
    ASSERT_EQ(source_->Pause(renderer_), Results::Completion);
    std::shared_ptr<Frame> paused;
    for (std::int64_t ticks : {6, 20, 40}) {
        ASSERT_EQ(FrameAt(ticks, paused), Results::Completion);
        EXPECT_EQ(paused, frame);
    }
    bool is_paused = false;
    source_->IsPaused(is_paused);
    EXPECT_TRUE(is_paused);
    clock_->tick_count = 45;
    ASSERT_EQ(source_->Play(renderer_), Results::Completion);
    ASSERT_NE(source_->GetRelativeClock(), nullptr);
    EXPECT_EQ(source_->GetRelativeClock()->PausedTotalMs(), 40 * 20);
    EXPECT_EQ(source_->GetRelativeClock()->ElapsedMs(), 100);
    std::shared_ptr<Frame> next = NextAt(45, frame);
    EXPECT_EQ(next->index, frame->index + 1);
    EXPECT_LE(next->time, 100 + 40);
}

// Nothing to show yet: GetFrame returns after one display frame instead of
// waiting for a decoder that will not deliver.
TEST_F(VideoSource, PausedBeforeTheFirstFrameNothingWaits) {
    source_ = std::make_shared<FrameSource>(H264());
    ASSERT_EQ(source_->Pause(renderer_), Results::Completion);
    ASSERT_EQ(source_->Load(nullptr), Results::Completion);
    std::shared_ptr<Frame> frame;
    EXPECT_EQ(FrameAt(0, frame), Results::Failure);
    EXPECT_EQ(frame, nullptr);
    // Unloading wakes and joins the sleeping decode thread.
    EXPECT_EQ(source_->Unload(), Results::Completion);
    EXPECT_EQ(FrameAt(0, frame), Results::Failure);
}

// A URI is fetched through the file cache; its quilt settings go by the URI.
TEST_F(VideoSource, RemoteVideoIsFetchedThroughTheFileCache) {
    const std::string local = H264("fetched.mp4");
    auto cache = std::make_shared<test::FakeFileCache>(utf8_to_wide(local));
    set_source_file_cache([cache] { return cache; });
    std::shared_ptr<IFrameSource> out;
    ASSERT_EQ(make_libav_frame_source("https://example.invalid/show_qs8x6a0.75.mp4", out), Results::Completion);
    ASSERT_EQ(cache->asked.size(), 1u);
    EXPECT_EQ(cache->asked[0], L"https://example.invalid/show_qs8x6a0.75.mp4");
    auto source = std::dynamic_pointer_cast<FrameSource>(out);
    ASSERT_NE(source, nullptr);
    const auto frames = All(*source);
    ASSERT_EQ(frames.size(), 30u);
    EXPECT_EQ(frames[0]->planes[kPlaneY]->GetColumns(), 8) << "quilt settings from the URI's name";
    EXPECT_FLOAT_EQ(frames[0]->planes[kPlaneY]->GetAspect(), 0.75f);

    auto refusing = std::make_shared<test::FakeFileCache>(L"");
    set_source_file_cache([refusing] { return refusing; });
    test_support::ProcessLogMark mark;
    EXPECT_EQ(make_libav_frame_source("https://example.invalid/gone.mp4", out), Results::Failure);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(mark.Count("https://example.invalid/gone.mp4" + std::string(kNoDecoder)), 1u);
}

// Unloading while the decoder is ahead (full queue) or asleep joins it.
TEST_F(VideoSource, UnloadJoinsTheDecodeThreadInEveryState) {
    const std::string path = H264("long.mp4", 3 * static_cast<int>(kVideoQueueBound));
    for (int state = 0; state < 3; ++state) {
        auto source = std::make_shared<FrameSource>(path);
        if (state == 1) source->Pause(renderer_);
        ASSERT_EQ(source->Load(nullptr), Results::Completion);
        if (state == 2) {
            std::shared_ptr<Frame> frame;
            source->GetFrame(renderer_, frame);
            source->Pause(renderer_);
        }
        EXPECT_EQ(source->Unload(), Results::Completion) << state;
    }
    // Dropped while loaded, it stops its thread too.
    auto source = std::make_shared<FrameSource>(path);
    ASSERT_EQ(source->Load(nullptr), Results::Completion);
}

struct BadCase {
    const char* name;
    const char* file;
    Results expected;
    bool logged;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class VideoBadInput : public VideoSource, public ::testing::WithParamInterface<BadCase> {};

// Media that cannot be decoded fails cleanly with the log line; a file that
// is not there is not looked at further.
TEST_P(VideoBadInput, FailsCleanly) {
    const BadCase& c = GetParam();
    const std::string path = (dir_ / c.file).string();
    const std::string kind = c.name;
    if (kind == "CorruptBytes") {
        std::string bytes(8192, '\0');
        std::uint32_t x = 12345;
        for (char& b : bytes) b = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
        WriteText(path, bytes);
    } else if (kind == "EmptyFile") {
        WriteText(path, "");
    } else if (kind == "TextNamedMp4") {
        WriteText(path, "this is not a video\n");
    } else if (kind == "AudioOnly") {
        ASSERT_TRUE(make_clip(path, {"-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "aac"}));
    } else if (kind == "Folder") {
        std::filesystem::create_directory(path);
    }
    test_support::ProcessLogMark mark;
    std::shared_ptr<IFrameSource> out = test::fake_pointer<IFrameSource>();
    EXPECT_EQ(make_libav_frame_source(path, out), c.expected);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(mark.Count("Unable to instance software decoder for: " + path + kNoDecoder), c.logged ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, VideoBadInput,
                         ::testing::Values(BadCase{"CorruptBytes", "noise.mp4", Results::Failure, true},
                                           BadCase{"EmptyFile", "empty.mp4", Results::Failure, true},
                                           BadCase{"TextNamedMp4", "notes.mp4", Results::Failure, true},
                                           BadCase{"AudioOnly", "tone.mp4", Results::Failure, true},
                                           BadCase{"Folder", "folder.mp4", Results::Failure, true},
                                           BadCase{"Missing", "gone.mp4", Results::FileNotFound, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A clip cut short plays the pictures it holds, then ends.
TEST_F(VideoSource, TruncatedClipPlaysWhatItHolds) {
    auto args = pattern("64x48", 25, 30);
    args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "5"});
    const std::string path = Clip("cut.ts", args);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    source_ = Make(path);
    ASSERT_NE(source_, nullptr);
    const auto frames = All(*source_);
    EXPECT_GT(frames.size(), 3u);
    EXPECT_LT(frames.size(), 30u);
}

// Pictures of a format the renderer cannot take add no frames; the format
// is named once in the log, not for every picture.
TEST_F(VideoSource, UnsupportedPixelFormatIsLoggedOnceByName) {
    auto args = pattern("40x30", 25, 4);
    args.insert(args.end(), {"-c:v", "png", "-pix_fmt", "rgb24"});
    const std::string path = Clip("rgb.mov", args);
    test_support::ProcessLogMark mark;
    source_ = Make(path);
    ASSERT_NE(source_, nullptr);
    EXPECT_TRUE(All(*source_).empty());
    EXPECT_EQ(mark.Count("unsupported pixel format rgb24"), 1u);
}

}  // namespace
}  // namespace vantle
