// The GPU video source over the stand-in driver and decode library: what Load
// finds and refuses, the frames one packet turns into, the quilt settings from
// the name and the side-car, and the decoders shared between sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

#include "service_engine/nvVantle/NvCodec/NvDecoder/NvDecoder.h"
#include "service_engine/nvVantle/Utils/ColorSpaceLaunchers.h"
#include "service_engine/nvVantle/nvFrame.h"
#include "service_engine/nvVantle/nvFrameSource.h"
#include "tests/nvVantle/PluginMedia.h"
#include "tests/nvVantle/PluginTestHost.h"
#include "tests/support/TempFolder.h"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

// Both names start with "NVIDIA", so under the last-match rule tested below a load with these
// devices picks ordinal 1.
const char* const kTwoGpus[] = {"NVIDIA Stand-in A", "NVIDIA Stand-in B"};

// Copies a frame's fields at the moment it is decoded, so the frame itself can be released while
// the test still compares indices, times and sizes afterwards.
struct DecodedFrame {
    std::int64_t index, time, duration;
    std::uint32_t width, height, pitch;
    // Zero when fake_cuda cannot map the pixel pointer, or when the mapped allocation is not
    // exactly pitch × height long.
    std::size_t bytes;  // of the buffer the frame owns
};

// What one source decodes, packet by packet, until the stream ends (at most
// `limit` frames).
std::vector<DecodedFrame> decode_all(nvFrameSource& source, std::size_t limit = 1000) {
    std::vector<DecodedFrame> seen;
    // The 20'000-call bound ends the loop even if a source never reports FramesExhausted. A call
    // may hand out no frames while the decoder still holds pictures, so empty rounds do not stop
    // it.
    for (int call = 0; call < 20'000 && seen.size() < limit; ++call) {
        std::list<std::shared_ptr<Frame>> frames;
        // The result is checked only after the frames are collected, so pictures delivered in the
        // same call as FramesExhausted still count.
        const Results r = source.DecodeNextFrames(frames);
        for (const auto& f : frames) {
            // A frame that is not an nvFrame fails the test but is skipped, so its GPU fields are
            // never read through a null pointer.
            auto* gpu = dynamic_cast<nvFrame*>(f.get());
            EXPECT_NE(gpu, nullptr);
            if (!gpu) continue;
            std::size_t bytes = 0;
            // The buffer's exact size: its last byte is inside, one more is not.
            const std::size_t want = std::size_t(gpu->GetPitch()) * gpu->GetHeight();
            // For 320 × 240 at pitch 1280, want is 307200. The pointer must map for 307200 bytes
            // and must not map for 307201.
            if (fake_cuda().host_pointer(gpu->Pixels(), want) && !fake_cuda().host_pointer(gpu->Pixels(), want + 1))
                bytes = want;
            seen.push_back({f->index, f->time, f->duration, f->GetWidth(), f->GetHeight(), f->GetPitch(), bytes});
        }
        // The break comes after this call's frames are recorded, so the final pictures are kept.
        if (r == Results::FramesExhausted) break;
    }
    return seen;
}

// Every test starts with both fake libraries reset, two matching devices and plug-in log lines
// captured. TearDown detaches the logger before the fixture, and so the logger, is destroyed.
class NvFrameSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_cuda().reset();
        fake_nvcuvid().reset();
        fake_cuda().set_devices(kTwoGpus, 2);
        set_plugin_logger(&logger);
    }
    void TearDown() override { set_plugin_logger(nullptr); }

    // The source is returned even when Load gives another result, so callers can go on to check
    // its state. The clip path is attached to any mismatch.
    std::shared_ptr<nvFrameSource> Loaded(const std::string& clip, Results expected = Results::Completion) {
        auto source = std::make_shared<nvFrameSource>(clip);
        EXPECT_EQ(source->Load(nullptr), expected) << clip;
        return source;
    }
    // Keeps the captured lines of one level in the order they were logged. Callers compare counts
    // taken before and after a step.
    std::vector<std::string> LinesAt(int level) {
        std::vector<std::string> out;
        for (const auto& line : logger.Lines())
            if (line.level == level) out.push_back(line.text);
        return out;
    }

    CapturingLogger logger;
};

// Each case is one Load with its own path, cache and device list. It must return the expected
// result and leave at most the expected last Error line.
TEST_F(NvFrameSourceTest, LoadRefusesWhatTheGpuCannotPlay) {
    TempFolder folder("nvv-source");
    const std::string h264 = plugin_clip("h264.mp4");
    const char* const plain[] = {"Stand-in GPU 0"};
    struct Case {
        std::string name;
        std::string path;
        std::shared_ptr<IFileCache> cache;
        bool no_gpu;
        Results expected;
        std::string error;  // the one Error line, or none
    };
    // The three URI cases go through the cache: only the cache that returns the local h264 path
    // lets the load complete.
    const std::vector<Case> cases = {
        {"a missing file", (folder / "absent.mp4").string(), nullptr, false, Results::FileNotFound, ""},
        {"a URI the cache cannot provide", "https://example.invalid/clip.mp4",
         std::make_shared<FakeFileCache>(Results::Failure), false, Results::FileNotFound, ""},
        {"a URI without a cache", "https://example.invalid/clip.mp4", nullptr, false, Results::FileNotFound, ""},
        {"a URI the cache provides", "https://example.invalid/clip.mp4",
         std::make_shared<FakeFileCache>(utf8_to_wide(h264)), false, Results::Completion, ""},
        {"no device of ours", h264, nullptr, true, Results::Failure, ""},
        {"H.264 in full range", plugin_clip("h264_yuvj420p.mp4"), nullptr, false, Results::Failure,
         "GPUs lack Hardware Acceration for format: Codec=H264, Format=Unknown, Bit Depth=8"},
        {"10-bit HEVC", plugin_clip("hevc_10bit.mkv"), nullptr, false, Results::Failure,
         "GPUs lack Hardware Acceration for format: Codec=HEVC, Format=Unknown, Bit Depth=10"},
        {"Motion JPEG", plugin_clip("mjpeg.avi"), nullptr, false, Results::Failure,
         "GPUs lack Hardware Acceration for format: Codec=Unknown, Format=Unknown, Bit Depth=8"},
        {"not a medium", folder.write("text.mp4", "not a video").string(), nullptr, false, Results::Failure,
         "GPUs lack Hardware Acceration for format: Codec=Unknown, Format=Unknown, Bit Depth=8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A logger per case keeps Error lines from earlier cases out of this case's check.
        CapturingLogger lines;
        set_plugin_logger(&lines);
        // This single name neither starts with NVIDIA nor contains quadro, so no device matches.
        if (c.no_gpu) fake_cuda().set_devices(plain, 1);
        auto source = std::make_shared<nvFrameSource>(c.path);
        EXPECT_EQ(source->Load(c.cache), c.expected);
        if (c.expected == Results::Completion) {
            // A source that is already loaded answers a second Load with Aborted instead of
            // loading again.
            EXPECT_EQ(source->Load(c.cache), Results::Aborted);
        }
        std::vector<std::string> errors;
        for (const auto& line : lines.Lines()) {
            // No case, failing or not, may log at Critical or above.
            EXPECT_LT(line.level, Critical) << line.text;
            if (line.level == Error) errors.push_back(line.text);
        }
        // The demuxer says what it could not open before.
        EXPECT_EQ(errors.empty() ? "" : errors.back(), c.error);
        // Only the text file posing as an MP4 leaves more than one Error line.
        EXPECT_EQ(errors.size() > 1, c.path.ends_with("text.mp4"));
        if (c.no_gpu) {
            // Finding no usable device is silent. The two GPUs are put back for the cases that
            // follow.
            EXPECT_TRUE(lines.Lines().empty());
            fake_cuda().set_devices(kTwoGpus, 2);
        }
        // The source is released while the case's logger is still attached, so anything logged on
        // teardown lands there and not in the fixture's logger.
        source.reset();
        set_plugin_logger(&logger);
    }
    // Neither check knows WMV3, which the decoder table still maps.
    EXPECT_FALSE(IsDecodeSupported(AV_CODEC_ID_WMV3, AV_PIX_FMT_YUV420P, 8));
    // NvdecCodecOf maps a libavcodec codec id to an NVDEC codec. ProRes has no entry and gets
    // cudaVideoCodec_NumCodecs.
    EXPECT_EQ(NvdecCodecOf(AV_CODEC_ID_WMV3), cudaVideoCodec_VC1);
    EXPECT_EQ(NvdecCodecOf(AV_CODEC_ID_MJPEG), cudaVideoCodec_JPEG);
    EXPECT_EQ(NvdecCodecOf(AV_CODEC_ID_AV1), cudaVideoCodec_AV1);
    EXPECT_EQ(NvdecCodecOf(AV_CODEC_ID_PRORES), cudaVideoCodec_NumCodecs);
    // The description names the codec Unknown for WMV3 even though the table maps it. The pixel
    // format is named when it is given.
    EXPECT_EQ(DescribeUnsupportedFormat(AV_CODEC_ID_WMV3, AV_PIX_FMT_YUV420P, 8),
              "GPUs lack Hardware Acceration for format: Codec=Unknown, Format=YUV420P, Bit Depth=8");
    EXPECT_EQ(DescribeUnsupportedFormat(AV_CODEC_ID_AV1, AV_PIX_FMT_YUV444P, 8),
              "GPUs lack Hardware Acceration for format: Codec=AV1, Format=YUV444P, Bit Depth=8");
}

// A listed entry whose file has since become a FIFO, by its path or as the
// cache's copy of a URI: refused at once, the render thread is not held.
TEST_F(NvFrameSourceTest, LoadRefusesAFileThatIsNoLongerRegularWithoutWaitingOnIt) {
    TempFolder folder("nvv-source");
    const std::filesystem::path fifo = folder.path() / "clip.mp4";
    // The FIFO sits at the path a clip would have. Opening it for reading would block until some
    // writer appears.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::shared_ptr<IFileCache>> cases[] = {
        {fifo.string(), nullptr},
        {"https://example.invalid/clip.mp4", std::make_shared<FakeFileCache>(utf8_to_wide(fifo.string()))},
    };
    for (const auto& [path, cache] : cases) {
        SCOPED_TRACE(path);
        auto source = std::make_shared<nvFrameSource>(path);
        // Load runs on its own thread so a blocking open cannot hang the test. The cache is copied
        // into the lambda; the source is captured by reference and stays alive until get().
        auto loaded = std::async(std::launch::async, [&, cache = cache] { return source->Load(cache); });
        if (loaded.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "Load waits on the FIFO";
            // A writer that comes and goes lets the blocked open end.
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        }
        // get() waits for Load in either branch, and the result must be Failure.
        EXPECT_EQ(loaded.get(), Results::Failure);
    }
}

TEST_F(NvFrameSourceTest, TheLastMatchingDeviceWinsAndEverySourceSharesOneContext) {
    const std::string h264 = plugin_clip("h264.mp4");
    struct Case {
        std::vector<const char*> devices;
        int ordinal;
    };
    // The process's context exists before these loads, made on device 0.
    const CUcontext first = fresh_process_context();
    ASSERT_NE(first, nullptr);
    // Names starting with NVIDIA, or containing quadro in any case, match, and the last match
    // wins. So A,B gives 1; A plus Other gives 0; Other plus "quadro rtx" gives 1; "QuAdRo P1000"
    // ahead of two non-matches gives 0.
    for (const Case& c : {Case{{"NVIDIA A", "NVIDIA B"}, 1}, Case{{"NVIDIA A", "Other GPU"}, 0},
                          Case{{"Other GPU", "quadro rtx"}, 1}, Case{{"QuAdRo P1000", "Other GPU", "Other"}, 0}}) {
        SCOPED_TRACE(c.devices.front());
        // Resetting clears call counts, so the cuCtxCreate_v2 count below covers only this load.
        fake_cuda().reset();
        fake_cuda().set_devices(c.devices.data(), static_cast<int>(c.devices.size()));
        auto source = Loaded(h264);
        EXPECT_EQ(source->GpuOrdinal(), c.ordinal);
        // Whatever device this load chose, the process's context stays.
        EXPECT_EQ(GetProcessCudaContext(c.ordinal), first);
        // No load creates a context of its own; each reuses the process's context.
        EXPECT_EQ(fake_cuda().call_count("cuCtxCreate_v2"), 0);
        // One decoded frame shows that the shared context actually works for this device choice.
        EXPECT_EQ(decode_all(*source, 1).size(), 1u);
    }
}

// The clip is 30 frames at 30 fps, and GetDuration reports it as 1000.
TEST_F(NvFrameSourceTest, FramesCountFromTheLastSeekAtTheStreamsRate) {
    auto source = Loaded(plugin_clip("h264.mp4"));
    float rate = 0;
    EXPECT_EQ(source->GetFrameRate(rate), Results::Completion);
    EXPECT_FLOAT_EQ(rate, 30.0f);
    std::uint64_t duration = 0;
    EXPECT_EQ(source->GetDuration(duration), Results::Completion);
    EXPECT_EQ(duration, 1000u);
    TimeBase base;
    EXPECT_EQ(source->GetTimeBase(base), Results::Completion);
    EXPECT_GT(base.denominator, 0);

    // The second pass runs after Seek(0, 0) and must repeat the first pass exactly.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const auto frames = decode_all(*source);
        // Every picture, the ones the decoder still held at the end too.
        ASSERT_EQ(frames.size(), 30u);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].index, static_cast<std::int64_t>(i));
            // Times are whole units from the index, truncated: frame 1 is 1000/30 = 33, frame 2 is
            // 66, frame 29 is 966.
            EXPECT_EQ(frames[i].time, static_cast<std::int64_t>(i * 1000 / 30));
            // Each frame carries 1000, the same value GetDuration gives for the whole clip.
            EXPECT_EQ(frames[i].duration, 1000);
            // 320 pixels × 4 bytes × 240 rows = 307200 bytes per frame buffer.
            EXPECT_EQ(frames[i].bytes, 320u * 4 * 240);
        }
        EXPECT_EQ(frames[1].time, 33);
        EXPECT_EQ(frames[2].time, 66);
        // Once ended it stays ended, until a seek.
        std::list<std::shared_ptr<Frame>> none;
        EXPECT_EQ(source->DecodeNextFrames(none), Results::FramesExhausted);
        EXPECT_EQ(source->Seek(0, 0), Results::Completion);
    }
    int descriptions = 0;
    // rfind with start position 0 only matches at the front, so this is a prefix test.
    for (const auto& line : LinesAt(Info)) descriptions += line.rfind("Video Input Information", 0) == 0;
    EXPECT_EQ(descriptions, 2) << "the decoder's description after every seek";
}

TEST_F(NvFrameSourceTest, PicturesFitTheEvenWidthAndTheBuffer) {
    {
        // 1919 wide in 4:4:4: the frame rounds up to 1920 and the conversion
        // writes its 1919 columns.
        auto source = Loaded(plugin_clip("h264_444_1919.mp4"));
        std::int32_t width = 0;
        source->GetWidth(width);
        EXPECT_EQ(width, 1920);
        // 1920 × 4 bytes = 7680, the pitch of the rounded-up width.
        EXPECT_EQ(source->Pitch(), 7680);
        const auto frames = decode_all(*source, 2);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].width, 1920u);
        EXPECT_EQ(frames[0].pitch, 7680u);
        EXPECT_EQ(frames[0].bytes, 7680u * 240);
    }
    {
        // The picture grows to 640 × 480 mid-stream: whatever the decoder
        // does with that, nothing is written past the 320 × 240 buffers.
        auto source = Loaded(plugin_clip("h264_grows.ts"));
        const auto frames = decode_all(*source);
        ASSERT_GE(frames.size(), 30u);
        // Every frame, before and after the size change, owns exactly a 320 × 240 buffer at 4
        // bytes a pixel.
        for (const auto& f : frames) EXPECT_EQ(f.bytes, 320u * 4 * 240);
        for (const auto& line : LinesAt(Critical))
            EXPECT_EQ(line.find("CUDA_ERROR_ILLEGAL_ADDRESS"), std::string::npos) << line;
    }
}

TEST_F(NvFrameSourceTest, AFailedBufferSkipsItsPictureAndADecoderErrorEndsTheStream) {
    {
        auto source = Loaded(plugin_clip("h264.mp4"));
        ASSERT_EQ(decode_all(*source, 1).size(), 1u);
        // The decoder's own stock is made by now: the next allocation is the
        // second picture's buffer.
        fake_cuda().fail_call("cuMemAlloc_v2", 1, kCudaErrorOutOfMemory);
        const auto frames = decode_all(*source);
        // Of the 30 pictures, frame 0 was taken before and frame 1 lost its buffer, which leaves
        // 28. The first of them is index 2 at time 2 × 1000 / 30 = 66.
        ASSERT_EQ(frames.size(), 28u);
        EXPECT_EQ(frames.front().index, 2);  // the rest keep their places
        EXPECT_EQ(frames.front().time, 66);
        const auto critical = LinesAt(Critical);
        ASSERT_EQ(critical.size(), 1u);
        // Exactly one Critical line, starting with the driver error's name; the line number that
        // follows is not checked.
        EXPECT_EQ(critical[0].rfind("CUDA driver API error CUDA_ERROR_OUT_OF_MEMORY at line ", 0), 0u) << critical[0];
    }
    {
        // A GPU that takes less than it said at the load: the decoder refuses
        // the picture when the stream starts.
        auto source = Loaded(plugin_clip("h264.mp4"));
        // Limits of 256 fall below the clip's 320 × 240 and its 300 macroblocks. They are set
        // after the load has already passed its own check.
        fake_nvcuvid().set_caps(cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 1, 256, 256, 256,
                                1 << cudaVideoSurfaceFormat_NV12);
        // Only Error lines logged after this point count toward the single expected one.
        const std::size_t errors_before = LinesAt(Error).size();
        EXPECT_TRUE(decode_all(*source).empty());
        std::list<std::shared_ptr<Frame>> none;
        // Once stopped by the decoder error, the source stays exhausted.
        EXPECT_EQ(source->DecodeNextFrames(none), Results::FramesExhausted);
        const auto errors = LinesAt(Error);
        ASSERT_EQ(errors.size(), errors_before + 1);
        EXPECT_EQ(errors.back().rfind("Decoding stopped: ", 0), 0u) << errors.back();
    }
}

// What the GPU cannot play right fails the load, so that the main library
// plays the file in software: conversion kernels the driver refuses (every
// picture would stay white), a picture larger than the GPU decodes, a decode
// library that cannot say what it decodes.
TEST_F(NvFrameSourceTest, LoadFailsWhereTheGpuWouldShowNothingRight) {
    const std::string h264 = plugin_clip("h264.mp4");
    const CUcontext context = fresh_process_context();
    ASSERT_NE(context, nullptr);
    // The devices are set again right after fresh_process_context, before any case loads.
    fake_cuda().set_devices(kTwoGpus, 2);
    struct Case {
        const char* name;
        void (*arrange)();
        std::string error;  // the last Error line
    };
    const Case cases[] = {
        {"no binary for this GPU", [] { fake_cuda().fail_call("cuModuleLoadData", 1, 209); },
         "The GPU colour conversion cannot run: the driver refused the kernel image"},
        {"wider than the GPU decodes",
         [] {
             // Width is the limit that fails here; the height and macroblock limits are ample.
             fake_nvcuvid().set_caps(cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 1, 256, 4096, 65536,
                                     1 << cudaVideoSurfaceFormat_NV12);
         },
         "GPUs lack Hardware Acceration for format: Codec=H264, Format=YUV420P, Bit Depth=8"},
        {"more macroblocks than the GPU decodes",
         [] {
             // 299 is one below the clip's 300 macroblocks, while width and height are ample.
             fake_nvcuvid().set_caps(cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 1, 4096, 4096, 299,
                                     1 << cudaVideoSurfaceFormat_NV12);
         },
         "GPUs lack Hardware Acceration for format: Codec=H264, Format=YUV420P, Bit Depth=8"},
        {"no capability call", nullptr,
         "GPUs lack Hardware Acceration for format: Codec=H264, Format=YUV420P, Bit Depth=8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kernels load on the first use in a context: this one starts afresh.
        ForgetColorSpaceKernels(context);
        CapturingLogger lines;
        set_plugin_logger(&lines);
        // WithoutDecoderCaps is held in an optional so it exists only for the case without an
        // arrange step. It is reset after that case so later loads have the capability call again.
        std::optional<WithoutDecoderCaps> missing;
        if (c.arrange)
            c.arrange();
        else
            missing.emplace();
        auto source = std::make_shared<nvFrameSource>(h264);
        EXPECT_EQ(source->Load(nullptr), Results::Failure);
        std::string error;
        for (const auto& line : lines.Lines())
            if (line.level == Error) error = line.text;
        // Prefix match, so the refused-kernel message may carry more text after the part checked.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // The source goes first, then the guard and the decode library state, so the next case
        // starts from nothing this case left behind.
        source.reset();
        missing.reset();
        fake_nvcuvid().reset();
        set_plugin_logger(&logger);
    }
    // The last case also loaded kernels in this context, so they are forgotten again before the
    // load that must succeed.
    ForgetColorSpaceKernels(context);
    // 320 × 240 is 20 × 15 macroblocks: a limit of exactly that passes.
    fake_nvcuvid().set_caps(cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 1, 320, 240, 300,
                            1 << cudaVideoSurfaceFormat_NV12);
    auto fits = Loaded(h264);
    EXPECT_EQ(decode_all(*fits, 1).size(), 1u);
}

// The pictures of each frame, by index, as bytes.
std::vector<std::string> decode_pictures(nvFrameSource& source, std::size_t count) {
    std::vector<std::string> pictures;
    for (int call = 0; call < 1000 && pictures.size() < count; ++call) {
        std::list<std::shared_ptr<Frame>> frames;
        const Results r = source.DecodeNextFrames(frames);
        for (const auto& f : frames) {
            auto* gpu = dynamic_cast<nvFrame*>(f.get());
            if (!gpu) continue;
            // Indices must run 0, 1, 2… without gaps or repeats across calls.
            EXPECT_EQ(f->index, static_cast<std::int64_t>(pictures.size()));
            const std::size_t bytes = std::size_t(gpu->GetPitch()) * gpu->GetHeight();
            const auto* host = static_cast<const char*>(fake_cuda().host_pointer(gpu->Pixels(), bytes));
            pictures.push_back(host ? std::string(host, bytes) : std::string());
        }
        if (r == Results::FramesExhausted) break;
    }
    return pictures;
}

// Play on a playing source starts its picture over, and so does Stop: the
// pictures that follow are the clip's own from its first, not what the
// decoder still held of the old position.
TEST_F(NvFrameSourceTest, AfterARestartTheClipPlaysFromItsFirstPicture) {
    for (const char* clip : {"h264.mp4", "h264_bframes.mp4"}) {
        const std::string path = plugin_clip(clip);
        // The reference pictures come from a fresh source.
        const std::vector<std::string> first = decode_pictures(*Loaded(path), 30);
        ASSERT_EQ(first.size(), 30u) << clip;
        // Neighbouring pictures differ, so a picture from the wrong position cannot pass the
        // comparison below.
        for (std::size_t i = 1; i < first.size(); ++i) ASSERT_NE(first[i], first[i - 1]) << clip << " " << i;
        for (const bool stop : {false, true}) {
            SCOPED_TRACE(std::string(clip) + (stop ? ", stopped" : ", played again"));
            auto source = Loaded(path);
            // Twenty pictures in, the restart must throw away whatever the decoder still held of
            // that position.
            ASSERT_EQ(decode_pictures(*source, 20).size(), 20u);
            if (stop)
                EXPECT_EQ(source->Stop(nullptr), Results::Completion);
            else
                EXPECT_EQ(source->Play(nullptr), Results::Completion);
            const std::vector<std::string> again = decode_pictures(*source, 30);
            ASSERT_EQ(again.size(), 30u);
            // mismatch returns again.end() only when all 30 pictures equal the reference in order.
            const auto differ = std::mismatch(again.begin(), again.end(), first.begin()).first;
            EXPECT_TRUE(differ == again.end()) << "picture " << differ - again.begin() << " is not the clip's";
        }
    }
}

TEST(NvQuiltNames, ThePlugInsOwnRule) {
    struct Case {
        const char* text;
        std::uint32_t columns, rows;
        float aspect;
    };
    // Each part that fails to parse falls back to 1 on its own. "qs-5x9" keeps rows 9, overflowing
    // columns become 1, and zero becomes 1. The last qs in the whole path wins:
    // "old_qs2x2/new_qs3x4a2" gives 3, 4, 2. Without a usable number after a the aspect is 1.0.
    for (const Case& c : {
             Case{"/media/clip_qs5x9a1.78.mp4", 5, 9, 1.78f},
             Case{"qs8x6_landscape.mp4", 8, 6, 1.0f},
             Case{"scene_qs8x6a0.75.mp4", 8, 6, 0.75f},
             Case{"plain.mp4", 1, 1, 1.0f},
             Case{"qs-5x9.mp4", 1, 9, 1.0f},
             Case{"qs0x0.mp4", 1, 1, 1.0f},
             Case{"qs4xZ.mp4", 4, 1, 1.0f},
             Case{"qs99999999999x2a.mp4", 1, 2, 1.0f},
             Case{"old_qs2x2/new_qs3x4a2.mp4", 3, 4, 2.0f},
             Case{"qs5", 1, 1, 1.0f},
         }) {
        std::uint32_t columns = 0, rows = 0;
        float aspect = 0;
        // All three outputs are written even for a plain name, which is why they start at zero
        // here.
        ParseQuiltSettingsFromName(c.text, columns, rows, aspect);
        EXPECT_EQ(columns, c.columns) << c.text;
        EXPECT_EQ(rows, c.rows) << c.text;
        EXPECT_FLOAT_EQ(aspect, c.aspect) << c.text;
    }
}

TEST_F(NvFrameSourceTest, TheSideCarWinsOverTheNameAndSetValuesStay) {
    TempFolder folder("nvv-quilt");
    // The clip is copied under a name that carries quilt settings, in a folder the test owns.
    const std::filesystem::path clip = folder / "scene_qs8x6a0.75.mp4";
    std::filesystem::copy_file(plugin_clip("h264.mp4"), clip);
    // Returns the three settings as one tuple, so each check is a single comparison.
    const auto read = [](IFrameSource& s) {
        std::uint32_t columns = 0, rows = 0;
        float aspect = 0;
        s.GetQuiltColumns(columns);
        s.GetQuiltRows(rows);
        s.GetQuiltAspect(aspect);
        return std::tuple(columns, rows, aspect);
    };
    {
        auto source = Loaded(clip.string());
        // With no side-car the name alone gives 8 columns, 6 rows and aspect 0.75.
        EXPECT_EQ(read(*source), std::tuple(8u, 6u, 0.75f));
    }
    // The side-car sits next to the clip under the clip's name plus ".json". Its viewX, viewY and
    // aspect give 4, 3 and 1.5.
    folder.write(clip.filename().string() + ".json",
                 R"({"mediaType":"quilt","quilt_settings":{"viewX":4,"viewY":3,"viewTotal":12,"invertViews":false,)"
                 R"("aspect":1.5},"zoom":1,"position_x":0,"position_y":0,"duration":0,"depthiness":0,)"
                 R"("depthInversion":false,"chromaDepth":false,"depthPosition":"bottom","focus":0,)"
                 R"("viewOrderReversed":false,"movie":true})");
    {
        auto source = Loaded(clip.string());
        EXPECT_EQ(read(*source), std::tuple(4u, 3u, 1.5f));
        // A reload keeps what is set now and reads no side-car.
        EXPECT_EQ(source->Unload(), Results::Completion);
        source->SetQuiltColumns(2);
        EXPECT_EQ(source->Load(nullptr), Results::Completion);
        // Columns keep the value set before the reload; rows and aspect keep 3 and 1.5.
        EXPECT_EQ(read(*source), std::tuple(2u, 3u, 1.5f));
    }
}

TEST_F(NvFrameSourceTest, TheDurationOutlivesTheMediaAndUnloadIsOnce) {
    auto source = Loaded(plugin_clip("h264.mp4"));
    std::uint64_t duration = 0;
    EXPECT_EQ(source->Unload(), Results::Completion);
    // A second Unload is refused with Aborted.
    EXPECT_EQ(source->Unload(), Results::Aborted);
    EXPECT_EQ(source->GetDuration(duration), Results::Failure);
    // GetDuration fails after Unload but still writes the last known value, 1000.
    EXPECT_EQ(duration, 1000u);
    float rate = -1;
    EXPECT_EQ(source->GetFrameRate(rate), Results::Failure);
    // GetFrameRate leaves the output untouched when it fails.
    EXPECT_EQ(rate, -1);
    TimeBase base;
    EXPECT_EQ(source->GetTimeBase(base), Results::Failure);
    // Never loaded: nothing is known.
    nvFrameSource fresh(plugin_clip("h264.mp4"));
    duration = 7;
    EXPECT_EQ(fresh.GetDuration(duration), Results::Failure);
    // A source that was never loaded writes nothing, so the caller's 7 survives.
    EXPECT_EQ(duration, 7u);
}

TEST_F(NvFrameSourceTest, ABrokenFilePlaysWhatItHoldsOrFailsToLoad) {
    TempFolder folder("nvv-cut");
    const std::string whole = file_bytes(plugin_clip("h264.ts"));
    // More than 4096 bytes keeps the half-file large enough to hold several packets.
    ASSERT_GT(whole.size(), 4096u);
    {
        // The cut transport stream loads and plays only some of its 30 frames.
        auto source = Loaded(folder.write("half.ts", whole.substr(0, whole.size() / 2)).string());
        const auto frames = decode_all(*source);
        EXPECT_GT(frames.size(), 5u);
        EXPECT_LT(frames.size(), 30u);
    }
    {
        const std::string mp4 = file_bytes(plugin_clip("h264.mp4"));
        // Forty bytes of an MP4 header are not enough to load at all.
        Loaded(folder.write("header.mp4", mp4.substr(0, 40)).string(), Results::Failure);
    }
}

// Where each video packet of the file starts.
std::vector<std::int64_t> packet_positions(const std::string& path) {
    std::vector<std::int64_t> positions;
    AVFormatContext* format = nullptr;
    // The positions are packet->pos byte offsets from libavformat. A file that cannot be opened
    // gives an empty list.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return positions;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        positions.push_back(packet->pos);
        // Each packet is unreferenced before the next read reuses it.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return positions;
}

TEST_F(NvFrameSourceTest, APacketTheFilterRefusesIsSkippedNotTheEnd) {
    // The tenth packet's first length field runs past the packet, so the
    // start-code filter refuses it and the packet comes out empty.
    TempFolder folder("nvv-filter");
    std::string bytes = file_bytes(plugin_clip("h264.mp4"));
    const auto positions = packet_positions(plugin_clip("h264.mp4"));
    ASSERT_EQ(positions.size(), 30u);
    ASSERT_GT(positions[9], 0);
    // Four bytes at the tenth packet's start are overwritten in a copy; the original clip is left
    // alone.
    bytes.replace(static_cast<std::size_t>(positions[9]), 4, "\x7f\xff\xff\xff", 4);
    auto source = Loaded(folder.write("refused.mp4", bytes).string());
    // The reset comes after Load, so the count below covers decoding only.
    fake_nvcuvid().reset();
    const auto frames = decode_all(*source);
    // Every other packet reached the decoder, then the end of the stream.
    EXPECT_EQ(fake_nvcuvid().call_count("cuvidParseVideoData"), 30);
    EXPECT_GT(frames.size(), 10u);
}

struct FinishFlag : IFrameSourceEventSink {
    // Atomic, because a thread polls the count while the source reports the finish.
    std::atomic<int> finished{0};
    void OnFrameDropped() override {}
    void OnSourceFinished() override { ++finished; }
    void OnFrameAvailable() override {}
};

// Asks for frames until `done` or 10 s; the indices handed out, in order, once each.
template <typename Done>
std::vector<std::int64_t> present_until(IFrameSource& source, Done done) {
    std::vector<std::int64_t> shown;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 5 ms. An index is recorded only when it differs from the last one shown, so a
    // frame held across polls counts once. The 10 s deadline ends the loop if done never holds.
    while (std::chrono::steady_clock::now() < deadline && !done(shown)) {
        std::shared_ptr<Frame> frame;
        if (source.GetFrame(nullptr, frame) == Results::Completion && (shown.empty() || shown.back() != frame->index))
            shown.push_back(frame->index);
        std::this_thread::sleep_for(5ms);
    }
    return shown;
}

TEST_F(NvFrameSourceTest, PlayOnARunningSourceStartsThePictureOver) {
    auto source = Loaded(plugin_clip("h264.mp4"));
    auto sink = std::make_shared<FinishFlag>();
    source->SetEventSink(sink);
    // The source plays on its own until frame 5 or later has been handed out.
    auto shown = present_until(*source, [](const auto& s) { return !s.empty() && s.back() >= 5; });
    ASSERT_FALSE(shown.empty());
    ASSERT_GE(shown.back(), 5);
    EXPECT_EQ(source->Play(nullptr), Results::Completion);
    shown = present_until(*source, [](const auto& s) { return !s.empty(); });
    ASSERT_FALSE(shown.empty());
    // After Play, the first frame shown is frame 0 or 1.
    EXPECT_LE(shown.front(), 1);
    // Paused, Play resumes where it was.
    EXPECT_EQ(source->Pause(nullptr), Results::Completion);
    std::shared_ptr<Frame> held;
    ASSERT_EQ(source->GetFrame(nullptr, held), Results::Completion);
    EXPECT_EQ(source->Play(nullptr), Results::Completion);
    shown = present_until(*source, [&](const auto&) { return sink->finished.load() > 0; });
    ASSERT_FALSE(shown.empty());
    // After the pause, play resumes at the held frame or later, never earlier.
    EXPECT_GE(shown.front(), held->index);
    // The decoder is not flushed by the seek: a picture it held may follow.
    EXPECT_GE(shown.back(), 29);
}

TEST_F(NvFrameSourceTest, ReleasingOneSourceLeavesAnotherDecoding) {
    const std::string h264 = plugin_clip("h264.mp4");
    auto playing = Loaded(h264);
    auto sink = std::make_shared<FinishFlag>();
    playing->SetEventSink(sink);
    std::vector<std::int64_t> shown;
    // The render thread keeps presenting the first source until it finishes, while other sources
    // come and go on this thread.
    std::thread render([&] { shown = present_until(*playing, [&](const auto&) { return sink->finished.load() > 0; }); });
    for (int i = 0; i < 3; ++i) {
        auto other = Loaded(h264);
        EXPECT_EQ(decode_all(*other, 3).size(), 3u);
        EXPECT_EQ(other->ReleaseResources(), Results::Completion);
        // A second ReleaseResources is refused with Aborted.
        EXPECT_EQ(other->ReleaseResources(), Results::Aborted);
    }
    render.join();
    ASSERT_FALSE(shown.empty());
    // The playing source still reaches its last frame, 29, despite the other sources' releases.
    EXPECT_EQ(shown.back(), 29);
    // Its decoder goes back to the (emptied) pool and a new source takes it.
    EXPECT_EQ(playing->Unload(), Results::Completion);
    EXPECT_EQ(GetDecoderPool().Entries().size(), 1u);
    auto next = Loaded(h264);
    EXPECT_EQ(decode_all(*next, 1).size(), 1u);
    // The new source took the pooled decoder, leaving the pool empty.
    EXPECT_TRUE(GetDecoderPool().Entries().empty());
}

}  // namespace
}  // namespace vantle::test
