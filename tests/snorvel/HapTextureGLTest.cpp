// HAP video on llvmpipe: the DXT1 blocks our parser gives, uploaded as they
// are, read back as the picture FFmpeg's own decoder makes of them; and a
// "Hap1" clip played through a renderer arrives in its input texture so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "service_engine/framesources/FrameSource.h"
#include "service_engine/framesources/HapFrame.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/CalibrationBlock.h"
#include "service_engine/snorvel/net/FilterNet.h"
#include "service_engine/snorvel/opengl/OpenGLTexture.h"
#include "tests/framesources/VideoTestSupport.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/snorvel/HeadlessContext.h"
#include "tests/snorvel/LenticularReference.h"
#include "tests/snorvel/ProbeRenderer.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/TempFolder.h"

namespace vantle {
namespace {

// The size of every clip made here; block images and textures are built from these values, so the
// "64x32" in the clip arguments has to match.
constexpr int kClipWidth = 64, kClipHeight = 32;

// Pixels of an RGBA read-back off by more than 2 in a colour channel from
// FFmpeg's picture, or not opaque; the first one described.
struct Difference {
    // -1 means the pictures could not be compared at all, not a number of bad pixels.
    int count = 0;
    std::string first;
};
// Only 4-byte RGB0 or RGBA references are compared, and the read-back may be larger than the
// reference, in which case only the reference's area is checked.
Difference compare_with_ffmpeg(const Image& back, const test::ReferencePicture& ref) {
    Difference d;
    const int bytes_per_pixel = ref.format == AV_PIX_FMT_RGB0 || ref.format == AV_PIX_FMT_RGBA ? 4 : 0;
    if (bytes_per_pixel == 0 || int(back.GetWidth()) < ref.width || int(back.GetHeight()) < ref.height) {
        d.count = -1;
        d.first = "no comparable picture";
        return d;
    }
    const std::uint8_t* pixels = const_cast<Image&>(back).GetPixels();
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            // Read-back rows are taken as tightly packed at the image width, while reference rows
            // step by FFmpeg's line size, which may include padding.
            const std::uint8_t* got = pixels + (std::size_t(y) * back.GetWidth() + x) * 4;
            const std::uint8_t* want = ref.plane[0].data() + std::size_t(y) * ref.line_size[0] + x * 4;
            bool ok = got[3] == 255;
            // A channel passes within 2: got 100 against 102 passes, 103 fails.
            for (int k = 0; k < 3; ++k) ok = ok && std::abs(int(got[k]) - int(want[k])) <= 2;
            // `d.count++ == 0` holds only for the first mismatch, so `first` describes the
            // earliest bad pixel in row order.
            if (!ok && d.count++ == 0)
                d.first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(got[0]) + " " +
                          std::to_string(got[1]) + " " + std::to_string(got[2]) + " " + std::to_string(got[3]) +
                          " against " + std::to_string(want[0]) + " " + std::to_string(want[1]) + " " +
                          std::to_string(want[2]);
        }
    return d;
}

struct HapTextureGLTest : test::HeadlessContextTest {
    void SetUp() override {
        HeadlessContextTest::SetUp();
        av_log_set_level(AV_LOG_QUIET);
    }
    // Uses EXPECT rather than ASSERT, so a failed clip is recorded but the path is still returned
    // and the caller goes on.
    std::string Clip(const std::string& name, std::vector<std::string> args) {
        const std::string path = (folder / name).string();
        EXPECT_TRUE(test::make_clip(path, args)) << name;
        return path;
    }
    const test::TempFolder folder{"vantle-hap-gl"};
};

TEST_F(HapTextureGLTest, ParsedBlocksReadBackAsFfmpegDecodesThem) {
    ASSERT_NE(gl_, nullptr);
    // Both compressors are run through the same block and pixel checks, each under its own trace.
    for (const char* compressor : {"none", "snappy"}) {
        SCOPED_TRACE(compressor);
        auto args = test::pattern("64x32", 25, 3);
        args.insert(args.end(), {"-c:v", "hap", "-format", "hap", "-compressor", compressor, "-chunks", "2"});
        const std::string path = Clip(std::string(compressor) + ".mov", args);
        const auto stored = test::read_video_packets(path);
        const auto reference = test::reference_decode(path);
        ASSERT_EQ(stored.packets.size(), 3u);
        ASSERT_EQ(reference.size(), stored.packets.size());
        for (std::size_t i = 0; i < stored.packets.size(); ++i) {
            Image blocks(kClipWidth, kClipHeight, kGlCompressedRgbS3tcDxt1);
            std::size_t used = 0;
            // Decodes straight into a DXT1-sized image; `used` equal to the full byte size shows
            // the packet filled every block.
            ASSERT_EQ(HapDecode(stored.packets[i].data(), stored.packets[i].size(), 0, hap_decode_callback, nullptr,
                                blocks.GetPixels(), blocks.GetByteSize(), &used, nullptr),
                      HapResult::Success);
            ASSERT_EQ(used, blocks.GetByteSize());
            // The blocks are uploaded as they are in the compressed format, so the RGBA download
            // shows how the GL implementation decodes them.
            OpenGLTexture texture(gl_, kClipWidth, kClipHeight, kGlCompressedRgbS3tcDxt1, 1, 1, 1.0f, 0);
            ASSERT_EQ(texture.Create(), Results::Completion);
            ASSERT_EQ(upload_whole_image(texture, blocks), Results::Completion);
            auto back = std::make_shared<Image>(kClipWidth, kClipHeight, kGlRgba);
            ASSERT_EQ(texture.Download(back), Results::Completion);
            const Difference d = compare_with_ffmpeg(*back, reference[i]);
            EXPECT_EQ(d.count, 0) << "frame " << i << ", first " << d.first;
        }
    }
    // Called after every texture in the loop is gone, so the deletions they left pending run
    // before the test ends.
    run_pending_gl_deletions();
}

struct HapRendererGLTest : test::RenderThreadFixture {
    void TearDown() override {
        // Shuts down only a renderer that was made, since an earlier ASSERT may have ended the
        // test first.
        if (renderer) {
            EXPECT_EQ(renderer->Shutdown(), Results::Completion);
        }
    }
    std::shared_ptr<test::ProbeRenderer> renderer;
    const test::TempFolder folder{"vantle-hap-play"};
};

// Every picture of the clip is the same, so whichever one is due shows.
TEST_F(HapRendererGLTest, Hap1ClipArrivesInTheRenderersInputTexture) {
    // Null means the shared platform already recorded a failure.
    ASSERT_NE(test::headless_platform(), nullptr);
    av_log_set_level(AV_LOG_QUIET);
    const std::string path = (folder / "bars.mov").string();
    // 25 frames a second for 2 seconds gives the 50 frames the clip is cut to, in 4 chunks.
    ASSERT_TRUE(test::make_clip(path, {"-f", "lavfi", "-i", "smptebars=size=64x32:rate=25:duration=2", "-frames:v",
                                       "50", "-c:v", "hap", "-format", "hap", "-chunks", "4"}));
    const auto reference = test::reference_decode(path);
    ASSERT_FALSE(reference.empty());

    const CalibrationBlock block =
        test::PassCase{"plain", 1, 1, kClipWidth, kClipHeight, 9.1f, -0.19f, 0.3f, std::nullopt, false, 0, 0, 0.0f,
                       std::nullopt}
            .Block();
    renderer = std::make_shared<test::ProbeRenderer>(deps, std::make_shared<test::NullWindow>(), true);
    renderer->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
    auto clock = std::make_shared<Clock>(Clock::Make(50.0f, performance_counter_ns()));
    clock->mode = 1;  // stepped: time moves only with the frames
    ASSERT_EQ(renderer->Start(test::panel_start_record(block, clock)), Results::Completion);

    std::shared_ptr<IFrameSource> source;
    ASSERT_EQ(make_libav_frame_source(path, source), Results::Completion);
    ASSERT_EQ(renderer->SetFrameSource(source, nullptr), Results::Completion);
    std::shared_ptr<Texture> input;
    // Renders up to 200 steps and stops at the first one where the net exposes an RGBA input
    // texture.
    for (int frame = 0; frame < 200 && !input; ++frame) {
        renderer->RenderOnCallerThread();
        if (auto net = renderer->FrameNet()) input = net->InputTexture(FilterNet::SlotRgba);
    }
    ASSERT_NE(input, nullptr) << "no frame reached the renderer";
    ASSERT_EQ(input->GetWidth(), kClipWidth);
    ASSERT_EQ(input->GetHeight(), kClipHeight);
    // An EXPECT, so a wrong format is reported but the pixel comparison still runs.
    EXPECT_EQ(input->GetFormat(), kGlCompressedRgbS3tcDxt1) << "uploaded as compressed blocks";
    auto back = std::make_shared<Image>(kClipWidth, kClipHeight, kGlRgba);
    ASSERT_EQ(input->Download(back), Results::Completion);
    const Difference d = compare_with_ffmpeg(*back, reference[0]);
    EXPECT_EQ(d.count, 0) << "first " << d.first;
    // Stops the source before the fixture's TearDown shuts the renderer down.
    source->Stop(nullptr);
}

}  // namespace
}  // namespace vantle
