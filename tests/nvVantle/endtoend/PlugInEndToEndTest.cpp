// The video plug-in end to end, as the main library runs it: the factory binds
// the built library, whose source decodes on the stand-in driver and decode
// library; the OpenGL renderer on llvmpipe shows it, and SDL's disk driver
// keeps what was played.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/os/Os.h"
#include "service_engine/framesources/FrameSource.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/Texture.h"
#include "service_engine/snorvel/net/FilterNet.h"
#include "tests/nvVantle/PluginMedia.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/snorvel/LenticularReference.h"
#include "tests/snorvel/ProbeRenderer.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/TempFolder.h"
#include "tools/fake_cuda/FakeCudaControl.h"
#include "tools/fake_cuda/FakeNvcuvidControl.h"

namespace vantle::test {

// Reachable for the leak check: see KeepMesaLoaded.
os::DynamicLibrary* pinned_mesa_vendor = nullptr;

namespace {

using namespace std::chrono_literals;

// The clip as libavcodec decodes it: each picture's RGBA by the conversion's
// own rule (limited-range Y'CbCr, chroma of each 2 × 2 block, the matrix of
// the stream's coefficients), and the audio track's length.
struct Reference {
    int width = 0, height = 0;
    std::vector<std::vector<std::uint8_t>> pictures;
    std::int64_t audio_samples = 0;
    int audio_rate = 0;
    int coefficients = 2;  // of the pictures' matrix
};

std::array<std::array<double, 3>, 3> yuv_to_rgb_matrix(int coefficients) {
    double kr = 0.2126, kb = 0.0722;
    if (coefficients == 4) kr = 0.30, kb = 0.11;
    if (coefficients == 5 || coefficients == 6) kr = 0.299, kb = 0.114;
    if (coefficients == 7) kr = 0.212, kb = 0.087;
    const double s = 255.0 / 219.0, kg = 1 - kb - kr;
    return {{{s, 0, s * (1 - kr) / 0.5},
             {s, -s * kb * (1 - kb) / 0.5 / kg, -s * kr * (1 - kr) / 0.5 / kg},
             {s, s * (1 - kb) / 0.5, 0}}};
}

// 4:2:0 planes and their row pitches.
std::vector<std::uint8_t> to_rgba(const std::uint8_t* const planes[3], const std::size_t pitches[3], int width,
                                  int height, int coefficients) {
    const auto m = yuv_to_rgb_matrix(coefficients);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double yuv[3] = {planes[0][y * pitches[0] + x] - 16.0,
                                   planes[1][y / 2 * pitches[1] + x / 2] - 128.0,
                                   planes[2][y / 2 * pitches[2] + x / 2] - 128.0};
            std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const double v = m[c][0] * yuv[0] + m[c][1] * yuv[1] + m[c][2] * yuv[2];
                out[c] = static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
            }
            out[3] = 255;
        }
    return rgba;
}

std::vector<std::uint8_t> to_rgba(const AVFrame& f) {
    const std::uint8_t* const planes[3] = {f.data[0], f.data[1], f.data[2]};
    const std::size_t pitches[3] = {static_cast<std::size_t>(f.linesize[0]), static_cast<std::size_t>(f.linesize[1]),
                                    static_cast<std::size_t>(f.linesize[2])};
    return to_rgba(planes, pitches, f.width, f.height, f.colorspace);
}

Reference decode_reference(const std::string& path) {
    Reference ref;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return ref;
    avformat_find_stream_info(format, nullptr);
    AVCodecContext* decoders[2] = {};
    int streams[2] = {av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
                      av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)};
    for (int k = 0; k < 2; ++k) {
        if (streams[k] < 0) continue;
        const AVCodecParameters* parameters = format->streams[streams[k]]->codecpar;
        decoders[k] = avcodec_alloc_context3(avcodec_find_decoder(parameters->codec_id));
        avcodec_parameters_to_context(decoders[k], parameters);
        avcodec_open2(decoders[k], nullptr, nullptr);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](int k) {
        while (avcodec_receive_frame(decoders[k], frame) == 0) {
            if (k == 0 && frame->format == AV_PIX_FMT_YUV420P) {
                ref.width = frame->width;
                ref.height = frame->height;
                ref.coefficients = frame->colorspace;
                ref.pictures.push_back(to_rgba(*frame));
            } else if (k == 1) {
                ref.audio_samples += frame->nb_samples;
                ref.audio_rate = frame->sample_rate;
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        for (int k = 0; k < 2; ++k)
            if (decoders[k] && packet->stream_index == streams[k] && avcodec_send_packet(decoders[k], packet) >= 0)
                drain(k);
        av_packet_unref(packet);
    }
    for (int k = 0; k < 2; ++k)
        if (decoders[k] && avcodec_send_packet(decoders[k], nullptr) >= 0) drain(k);
    av_frame_free(&frame);
    av_packet_free(&packet);
    for (AVCodecContext*& d : decoders) avcodec_free_context(&d);
    avformat_close_input(&format);
    return ref;
}

// The first picture that every channel of `rgba` lies within 2 of, or -1;
// `closest` gets the smallest largest difference seen.
int matching_picture(const Reference& ref, const std::vector<std::uint8_t>& rgba, int& closest) {
    closest = 256;
    for (std::size_t i = 0; i < ref.pictures.size(); ++i) {
        const auto& want = ref.pictures[i];
        if (want.size() != rgba.size()) continue;
        int worst = 0;
        for (std::size_t b = 0; b < want.size() && worst <= 2; ++b)
            worst = std::max(worst, std::abs(int(want[b]) - int(rgba[b])));
        closest = std::min(closest, worst);
        if (worst <= 2) return static_cast<int>(i);
    }
    return -1;
}

// SDL's output file, in a folder of this process's own; the disk driver reads
// the variable when the device opens (with the first audio track).
class DiskAudio : public testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<TempFolder>("nvv-e2e-audio");
        setenv("SDL_DISKAUDIOFILE", path().c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }
    static std::string path() { return (*folder_ / "played.raw").string(); }

private:
    static inline std::unique_ptr<TempFolder> folder_;
};
testing::Environment* const disk_audio = testing::AddGlobalTestEnvironment(new DiskAudio);

// The EGL dispatcher unloads Mesa's vendor library at exit, before the leak
// check, which then cannot name what Mesa keeps (its suppression goes by the
// library's name). Held open here for the life of the process.
struct KeepMesaLoaded : testing::Environment {
    void SetUp() override { pinned_mesa_vendor = os::DynamicLibrary::Open("libEGL_mesa.so.0").release(); }
};
testing::Environment* const keep_mesa = testing::AddGlobalTestEnvironment(new KeepMesaLoaded);

// Bytes of the stereo frames that are not silence: the played tone without
// the gaps a slow machine leaves in it (a frame of the tone that is silent on
// both sides is rare).
std::size_t sounding_bytes(const std::string& pcm) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i + 4 <= pcm.size(); i += 4)
        if (pcm.compare(i, 4, std::string(4, '\0')) != 0) bytes += 4;
    return bytes;
}

// The stand-in driver names its one device after no GPU maker; the source
// takes only devices that name one.
// A control call of a stand-in library, which stays open for the process
// as the plug-in keeps it; null when missing.
template <typename Call>
Call stand_in_call(const char* soname, const char* name) {
    static std::map<std::string, std::unique_ptr<os::DynamicLibrary>> opened;
    std::unique_ptr<os::DynamicLibrary>& library = opened[soname];
    std::string error;
    if (!library) library = os::DynamicLibrary::Open(soname, &error);
    EXPECT_NE(library, nullptr) << soname << " is not on the library path: " << error;
    return library ? reinterpret_cast<Call>(library->Symbol(name)) : nullptr;
}

void name_the_stand_in_gpu() {
    std::string error;
    static auto driver = os::DynamicLibrary::Open("libcuda.so.1", &error);
    ASSERT_NE(driver, nullptr) << "the stand-in driver is not on the library path: " << error;
    using SetDevices = void (*)(const char* const* names, int count);
    auto set_devices = reinterpret_cast<SetDevices>(driver->Symbol("fake_cuda_set_devices"));
    ASSERT_NE(set_devices, nullptr);
    const char* const names[] = {"NVIDIA Stand-in"};
    set_devices(names, 1);
}

// Keeps the texture each frame of the source's size was uploaded into; the
// frame net hands it back once the frame is drawn.
class UploadWatcher : public ProbeRenderer {
public:
    using ProbeRenderer::ProbeRenderer;
    std::shared_ptr<Texture> AcquireTexture(int width, int height, int format, int columns, int rows, float aspect,
                                            int organization) override {
        auto texture = ProbeRenderer::AcquireTexture(width, height, format, columns, rows, aspect, organization);
        if (width == 320 && height == 240) uploaded = texture;
        return texture;
    }
    std::shared_ptr<Texture> uploaded;
};

struct PlugInEndToEnd : RenderThreadFixture {
    std::shared_ptr<Clock> clock = std::make_shared<Clock>(Clock::Make(60.0f, performance_counter_ns()));
    std::shared_ptr<UploadWatcher> renderer;

    void SetUp() override {
        ASSERT_NE(headless_platform(), nullptr);
        CalibrationBlock block;
        block.shader_pitch = 9.1f;
        block.shader_slope = -0.19f;
        block.center = 0.3f;
        block.screen_width = kPanelWidth;
        block.screen_height = kPanelHeight;
        renderer = std::make_shared<UploadWatcher>(deps, std::make_shared<NullWindow>(), true);
        renderer->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
        ASSERT_EQ(renderer->Start(panel_start_record(block, clock)), Results::Completion);
    }
    void TearDown() override {
        if (renderer) {
            EXPECT_EQ(renderer->Shutdown(), Results::Completion);
        }
    }
    // The picture of the last frame drawn, R, G, B, A; empty before the first.
    std::vector<std::uint8_t> UploadedPicture() {
        const std::shared_ptr<Texture> texture = std::exchange(renderer->uploaded, nullptr);
        if (!texture || !renderer->MakeCurrent()) return {};
        auto image = std::make_shared<Image>(texture->GetWidth(), texture->GetHeight(), kGlRgba);
        std::vector<std::uint8_t> pixels;
        if (texture->Download(image) == Results::Completion)
            pixels.assign(image->GetPixels(), image->GetPixels() + image->GetByteSize());
        return pixels;
    }
};

TEST_F(PlugInEndToEnd, TheGpuSourcePlaysTheClipWithItsSound) {
    const std::string clip = plugin_clip("h264_flac.mkv");
    ASSERT_FALSE(clip.empty());
    const Reference ref = decode_reference(clip);
    ASSERT_EQ(ref.pictures.size(), 30u);
    ASSERT_GT(ref.audio_rate, 0);

    name_the_stand_in_gpu();
    std::shared_ptr<IFrameSource> source;
    ASSERT_EQ(make_frame_source(clip, source), Results::Completion);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(std::dynamic_pointer_cast<FrameSource>(source), nullptr) << "the software source took it";
    EXPECT_EQ(video_plugin_load_attempts(), 1u);
    ASSERT_EQ(renderer->SetFrameSource(source, nullptr), Results::Completion);
    source.reset();  // the renderer's from here on

    std::set<int> shown;
    int mismatched = 0, worst = 0;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    // The source comes in with the first frame drawn, and the renderer
    // drops it when it reports its end.
    bool came_in = false, ended = false;
    while (!ended && std::chrono::steady_clock::now() < give_up) {
        renderer->RenderOnCallerThread();
        ended = came_in && !renderer->CurrentSource();
        came_in = came_in || renderer->CurrentSource();
        const auto picture = UploadedPicture();
        if (picture.empty()) continue;
        int closest = 0;
        const int index = matching_picture(ref, picture, closest);
        if (index < 0) {
            ++mismatched;
            worst = std::max(worst, closest);
        } else {
            shown.insert(index);
        }
    }
    EXPECT_TRUE(came_in);
    EXPECT_EQ(renderer->CurrentSource(), nullptr) << "the end was never reported";
    EXPECT_EQ(mismatched, 0) << "pictures off by up to " << worst;
    // How many come between depends on the pace of the frames drawn; the
    // last one always shows.
    EXPECT_GE(shown.size(), 2u);
    EXPECT_TRUE(shown.count(29)) << "the last picture";

    // The device keeps playing what was queued; then silence follows.
    const std::size_t expected = static_cast<std::size_t>(ref.audio_samples * 48000 / ref.audio_rate) * 4;
    std::string played;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        played = file_bytes(DiskAudio::path());
        const std::size_t last = played.find_last_not_of('\0');
        if (last != std::string::npos && played.size() > last + 48'000) break;
        std::this_thread::sleep_for(50ms);
    }
    // Within one tick's share either way.
    EXPECT_NEAR(static_cast<double>(sounding_bytes(played)), static_cast<double>(expected), 6400.0);
}

// What the GPU would show white or not at all is played by the software
// source, in the clip's own colours.
struct PlaysInSoftware : PlugInEndToEnd {
    void Check(const std::string& clip) {
        const Reference ref = decode_reference(clip);
        ASSERT_EQ(ref.pictures.size(), 30u);
        std::shared_ptr<IFrameSource> source;
        ASSERT_EQ(make_frame_source(clip, source), Results::Completion);
        EXPECT_EQ(video_plugin_load_attempts(), 1u);
        ASSERT_NE(std::dynamic_pointer_cast<FrameSource>(source), nullptr) << "the GPU source took it";
        std::shared_ptr<Frame> frame;
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            if (source->GetFrame(renderer, frame) == Results::Completion && frame && frame->planes[kPlaneV]) break;
            frame.reset();
        }
        ASSERT_NE(frame, nullptr) << "no picture";
        ASSERT_EQ(frame->pixel_format, AV_PIX_FMT_YUV420P);
        const std::uint8_t* planes[3];
        std::size_t pitches[3];
        for (int k = 0; k < 3; ++k) {
            planes[k] = frame->planes[k]->GetPixels();
            pitches[k] = image_row_bytes(frame->planes[k]);
        }
        int closest = 0;
        EXPECT_GE(matching_picture(ref, to_rgba(planes, pitches, ref.width, ref.height, ref.coefficients), closest), 0)
            << "off by up to " << closest;
    }
};

TEST_F(PlaysInSoftware, WhenTheDriverRefusesTheKernelImage) {
    // The kernels load once per context, at its first source.
    if (video_plugin_load_attempts() > 0) GTEST_SKIP() << "a source was loaded before; run the test alone";
    name_the_stand_in_gpu();
    auto fail_call = stand_in_call<decltype(&fake_cuda_fail_call)>("libcuda.so.1", "fake_cuda_fail_call");
    ASSERT_NE(fail_call, nullptr);
    // No binary for this GPU, as a build without the kernel compiler or an
    // older GPU than the image's gets.
    fail_call("cuModuleLoadData", 1, 209);
    Check(plugin_clip("h264.mp4"));
}

TEST_F(PlaysInSoftware, WhenThePictureIsLargerThanTheGpuDecodes) {
    name_the_stand_in_gpu();
    auto set_caps = stand_in_call<decltype(&fake_nvcuvid_set_caps)>("libnvcuvid.so.1", "fake_nvcuvid_set_caps");
    ASSERT_NE(set_caps, nullptr);
    // 320 wide against 256, as 4224 against 4096.
    set_caps(cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 1, 256, 4096, 65536, 1 << cudaVideoSurfaceFormat_NV12);
    Check(plugin_clip("h264.mp4"));
}

}  // namespace
}  // namespace vantle::test
