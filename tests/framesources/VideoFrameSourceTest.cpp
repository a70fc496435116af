#include "service_engine/framesources/FrameSource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "service_engine/framesources/HapFrame.h"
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
    // A HAP clip of the format ("hap", "hap_alpha", "hap_q") and encoder options.
    std::string Hap(const std::string& name, const std::string& format, const std::string& size, int pictures,
                    std::vector<std::string> options = {}) {
        auto args = pattern(size, 25, pictures);
        args.insert(args.end(), {"-c:v", "hap", "-format", format});
        args.insert(args.end(), options.begin(), options.end());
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
            const int visible = av_image_get_linesize(c.format, ref.width, p);
            expect_rows(image, ref, p, visible, 0, 1, what);
            // Past the picture each row repeats its last pixel, which filtering at the edge reads.
            if (static_cast<std::uint32_t>(visible) < image->GetWidth()) {
                EXPECT_EQ(image->GetPixels()[visible], image->GetPixels()[visible - 1]) << what << " plane " << p;
            }
        }
        EXPECT_EQ(f.picture_width, static_cast<std::uint32_t>(ref.width)) << what;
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
    } else if (kind == "Fifo") {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);  // would block the demuxer for good
    } else if (kind == "Oversized") {
        ASSERT_TRUE(make_clip(path, {"-f", "lavfi", "-i", "color=black:size=20000x16:rate=25", "-frames:v", "2",
                                     "-c:v", "png", "-pix_fmt", "rgba"}));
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
                                           BadCase{"Folder", "folder.mp4", Results::Failure, false},
                                           BadCase{"Fifo", "fifo.mp4", Results::Failure, false},
                                           BadCase{"Oversized", "wide.mov", Results::Failure, true},
                                           BadCase{"Missing", "gone.mp4", Results::FileNotFound, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The queue is bounded by bytes as well as pictures: large pictures may not
// pile up to gigabytes ahead of the renderer.
TEST_F(VideoSource, LargePicturesAreQueuedWithinTheByteBound) {
    // Nine pictures of 16 MiB hold more than the bound, far fewer than the
    // queue's count of entries.
    constexpr std::size_t kPicture = std::size_t{2048} * 2048 * 4;
    const std::string path = Clip("large.mov", {"-f", "lavfi", "-i", "color=black:size=2048x2048:rate=25",
                                                "-frames:v", "9", "-c:v", "png", "-pix_fmt", "rgba"});
    source_ = Make(path);
    ASSERT_NE(source_, nullptr);
    for (int i = 0; i < 3000 && !source_->DecodingHeld(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(source_->DecodingHeld());
    EXPECT_LE(source_->QueuedBytes(), kVideoQueueByteBound);
    EXPECT_GT(source_->QueuedBytes() + kPicture, kVideoQueueByteBound) << "decoding runs ahead up to the bound";
    // A picture taken makes room for the next.
    std::shared_ptr<Frame> frame;
    ASSERT_EQ(FrameAt(1'000'000, frame), Results::Completion);
    for (int i = 0; i < 3000 && source_->QueuedBytes() + kPicture <= kVideoQueueByteBound; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(source_->QueuedBytes() + kPicture, kVideoQueueByteBound);
}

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

// The DXT1 texture a "Hap1" packet stored without a second stage holds.
std::vector<std::uint8_t> stored_texture(const std::vector<std::uint8_t>& packet) {
    const std::size_t header = packet.size() >= 8 && (packet[0] | packet[1] | packet[2]) == 0 ? 8 : 4;
    return {packet.begin() + static_cast<std::ptrdiff_t>(std::min(header, packet.size())), packet.end()};
}

void expect_dxt1_frames(const std::vector<std::shared_ptr<Frame>>& frames,
                        const std::vector<std::vector<std::uint8_t>>& plain_packets, std::uint32_t width,
                        std::uint32_t height) {
    ASSERT_EQ(frames.size(), plain_packets.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(frames[i]->pixel_format, kHapPixelFormat);
        EXPECT_EQ(frames[i]->time, static_cast<std::int64_t>(i) * 40);
        const auto& image = frames[i]->planes[kPlaneDxt1];
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetFormat(), kGlCompressedRgbS3tcDxt1);
        EXPECT_EQ(image->GetWidth(), width);
        EXPECT_EQ(image->GetHeight(), height);
        const auto expected = stored_texture(plain_packets[i]);
        ASSERT_EQ(image->GetByteSize(), expected.size());
        EXPECT_EQ(std::memcmp(image->GetPixels(), expected.data(), expected.size()), 0);
        for (int slot : {kPlaneY, kPlaneRgba, kPlaneDxt5, kPlaneAlpha}) EXPECT_EQ(frames[i]->planes[slot], nullptr);
    }
}

// "Hap1" packets go straight to our parser: what it gives for snappy in
// four chunks is the texture FFmpeg's encoder stores plainly. A stream of a
// size that is not whole blocks gets textures of whole blocks.
TEST_F(VideoSource, Hap1PacketsBecomeDxt1Textures) {
    struct Case {
        const char* name;
        std::string encoded_size;
        int muxed_width, muxed_height;  // 0: as encoded
        std::uint32_t width, height;
    } const cases[] = {
        {"whole blocks", "64x32", 0, 0, 64, 32},
        {"1918x1078", "1920x1080", 1918, 1078, 1920, 1080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain = Hap(std::string(c.name) + "-plain.mov", "hap", c.encoded_size, 3,
                                      {"-compressor", "none"});
        std::string played = Hap(std::string(c.name) + "-chunks.mov", "hap", c.encoded_size, 3,
                                 {"-compressor", "snappy", "-chunks", "4"});
        const auto stored = test::read_video_packets(played);
        ASSERT_EQ(stored.packets.size(), 3u);
        ASSERT_EQ(stored.packets[0][3], 0xCB) << "chunked DXT1";
        if (c.muxed_width) {
            played = (dir_ / (std::string(c.name) + "-muxed.mov")).string();
            ASSERT_TRUE(test::mux_video_packets(played, plain, c.muxed_width, c.muxed_height, stored.packets));
        }
        source_ = Make(played);
        ASSERT_NE(source_, nullptr);
        EXPECT_EQ(source_->DecoderPixelFormat(), kHapPixelFormat);
        expect_dxt1_frames(All(*source_), test::read_video_packets(plain).packets, c.width, c.height);
        source_.reset();
    }
}

// Packets that do not parse, or do not fill the picture's DXT1 texture, add
// no frame; the good ones around them play. A Warning marks where each run
// of bad packets starts, however long it is.
TEST_F(VideoSource, HostileHapPacketsAreSkipped) {
    const std::string plain = Hap("plain.mov", "hap", "16x8", 3, {"-compressor", "none"});
    const auto good = test::read_video_packets(plain).packets;
    ASSERT_EQ(good.size(), 3u);
    const std::vector<std::uint8_t> texture = stored_texture(good[0]);  // 64 bytes
    auto with_type = [&](std::uint8_t type, std::size_t bytes) {
        std::vector<std::uint8_t> p(4 + bytes, 0);
        p[0] = static_cast<std::uint8_t>(bytes);
        p[3] = type;
        std::memcpy(p.data() + 4, texture.data(), std::min(bytes, texture.size()));
        return p;
    };
    const std::vector<std::vector<std::uint8_t>> hostile = {
        {0x40, 0, 0},                                          // cut header
        {0, 0, 0, 0xAB, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4},  // 8-byte header with a huge size
        with_type(0xA7, 64),                                   // unknown texture format
        with_type(0xAE, 64),                                   // DXT5 under a "Hap1" tag
        with_type(0xAB, 32),                                   // half a texture
        with_type(0xAB, 128),                                  // twice the texture
    };
    std::vector<std::vector<std::uint8_t>> packets;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        if (i % 2 == 0 && i / 2 < good.size()) packets.push_back(good[i / 2]);
        packets.push_back(hostile[i]);
    }
    for (int i = 0; i < 40; ++i) packets.push_back(hostile[i % hostile.size()]);  // a long broken tail
    const std::string path = (dir_ / "hostile.mov").string();
    ASSERT_TRUE(test::mux_video_packets(path, plain, 16, 8, packets));
    test_support::ProcessLogMark mark;
    source_ = Make(path);
    ASSERT_NE(source_, nullptr);
    const auto frames = All(*source_);
    ASSERT_EQ(frames.size(), good.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& image = frames[i]->planes[kPlaneDxt1];
        ASSERT_NE(image, nullptr);
        const auto expected = stored_texture(good[i]);
        EXPECT_EQ(std::memcmp(image->GetPixels(), expected.data(), expected.size()), 0) << i;
    }
    // Three runs of two between the good packets; the tail goes on from the last.
    EXPECT_EQ(mark.Count("HAP frame "), 3u);
    EXPECT_EQ(mark.Count(path + " skipped"), 3u);
}

// HAP Q and HAP Alpha play as the RGBA pictures FFmpeg decodes them to
// (HAP Q's RGB0 with an opaque alpha), not as black textures.
TEST_F(VideoSource, HapQAndAlphaPlayInFfmpegColours) {
    for (const char* format : {"hap_q", "hap_alpha"}) {
        SCOPED_TRACE(format);
        const std::string path = Hap(std::string(format) + ".mov", format, "32x16", 3);
        const auto reference = test::reference_decode(path);
        ASSERT_EQ(reference.size(), 3u);
        const bool opaque = reference[0].format == AV_PIX_FMT_RGB0;
        ASSERT_TRUE(opaque || reference[0].format == AV_PIX_FMT_RGBA);
        source_ = Make(path);
        ASSERT_NE(source_, nullptr);
        const auto frames = All(*source_);
        ASSERT_EQ(frames.size(), reference.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i]->pixel_format, AV_PIX_FMT_RGBA);
            const auto& image = frames[i]->planes[kPlaneRgba];
            ASSERT_NE(image, nullptr);
            ASSERT_EQ(image->GetFormat(), kGlRgba);
            ASSERT_EQ(image->GetWidth(), 32u);
            ASSERT_EQ(image->GetHeight(), 16u);
            int differing = 0, bright = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 32 * 4; ++x) {
                    const std::uint8_t got = image->GetPixels()[y * 32 * 4 + x];
                    const auto& ref = reference[i];
                    const std::uint8_t want =
                        opaque && x % 4 == 3 ? 255 : ref.plane[0][std::size_t(y) * ref.line_size[0] + x];
                    differing += got != want;
                    bright += x % 4 != 3 && got > 128;
                }
            EXPECT_EQ(differing, 0) << "frame " << i;
            EXPECT_GT(bright, 0) << "frame " << i;
        }
        source_.reset();
    }
}

// Alpha-only and two-texture streams, which FFmpeg's encoder does not write,
// made here from a HAP Q clip's textures and RGTC1 blocks of one alpha.
TEST_F(VideoSource, HapAlphaOnlyAndTwoTextureStreamsPlay) {
    const std::string hap_q = Hap("q.mov", "hap_q", "32x16", 2, {"-compressor", "none"});
    const auto q = test::read_video_packets(hap_q);
    const auto q_reference = test::reference_decode(hap_q);
    ASSERT_EQ(q.packets.size(), 2u);
    ASSERT_EQ(q_reference.size(), 2u);
    ASSERT_EQ(q_reference[0].format, AV_PIX_FMT_RGB0);
    auto section = [](std::uint8_t type, const std::vector<std::uint8_t>& payload) {
        std::vector<std::uint8_t> out{static_cast<std::uint8_t>(payload.size()),
                                      static_cast<std::uint8_t>(payload.size() >> 8),
                                      static_cast<std::uint8_t>(payload.size() >> 16), type};
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    };
    std::vector<std::uint8_t> blocks;
    for (int b = 0; b < 32 * 16 / 16; ++b) blocks.insert(blocks.end(), {200, 200, 0, 0, 0, 0, 0, 0});
    const auto alpha = section(0xA1, blocks);
    std::vector<std::vector<std::uint8_t>> two_textures, alpha_only;
    for (const auto& packet : q.packets) {
        // The colour texture again behind a 4-byte header, the form FFmpeg's
        // decoder takes inside a frame of two.
        ASSERT_EQ(packet.size(), 8u + 32 * 16);
        auto both = section(packet[3], std::vector<std::uint8_t>(packet.begin() + 8, packet.end()));
        both.insert(both.end(), alpha.begin(), alpha.end());
        two_textures.push_back(section(0x0D, both));
        alpha_only.push_back(alpha);
    }
    struct Case {
        const char* tag;
        const std::vector<std::vector<std::uint8_t>>& packets;
        bool colour;  // the HAP Q picture's colours, else grey 200
        int alpha;
    } const cases[] = {
        {"HapM", two_textures, true, 200},
        {"HapA", alpha_only, false, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string path = (dir_ / (std::string(c.tag) + ".mov")).string();
        const std::uint32_t tag = MKTAG(c.tag[0], c.tag[1], c.tag[2], c.tag[3]);
        ASSERT_TRUE(test::mux_video_packets(path, hap_q, 32, 16, c.packets, tag));
        ASSERT_EQ(test::reference_decode(path).size(), 2u) << "FFmpeg takes the stream";
        source_ = Make(path);
        ASSERT_NE(source_, nullptr);
        const auto frames = All(*source_);
        ASSERT_EQ(frames.size(), 2u);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i]->pixel_format, AV_PIX_FMT_RGBA);
            const auto& image = frames[i]->planes[kPlaneRgba];
            ASSERT_NE(image, nullptr);
            ASSERT_EQ(image->GetWidth(), 32u);
            ASSERT_EQ(image->GetHeight(), 16u);
            int differing = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 32 * 4; ++x) {
                    const std::uint8_t got = image->GetPixels()[y * 32 * 4 + x];
                    const auto& q_ref = q_reference[i];
                    const int want = x % 4 == 3 ? c.alpha
                                     : c.colour ? q_ref.plane[0][std::size_t(y) * q_ref.line_size[0] + x]
                                                : 200;
                    differing += got != want;
                }
            EXPECT_EQ(differing, 0) << "frame " << i;
        }
        source_.reset();
    }
}

}  // namespace
}  // namespace vantle
