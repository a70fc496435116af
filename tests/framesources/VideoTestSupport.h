#pragma once
// Tiny clips made by the ffmpeg tool in the test's own folder, an independent
// decode of them to compare the video source with, and a loop that takes
// every frame a source gives until its end.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IFrameSource.h"

extern char** environ;

namespace vantle::test {

// Runs `ffmpeg <args> <out>`; true when it wrote a file.
inline bool make_clip(const std::filesystem::path& out, const std::vector<std::string>& args) {
    std::vector<std::string> words{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    words.insert(words.end(), args.begin(), args.end());
    words.push_back(out.string());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
    // A tool that hangs fails the test instead of holding it.
    int status = 0;
    for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
        if (waited_ms > 60'000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        usleep(10'000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(out);
}

// A test pattern of the size, rate and number of pictures, as lavfi input
// arguments; it ends by itself, so other inputs may run beside it.
inline std::vector<std::string> pattern(const std::string& size, int rate, int frames) {
    return {"-f", "lavfi", "-i",
            "testsrc=size=" + size + ":rate=" + std::to_string(rate) +
                ":duration=" + std::to_string(static_cast<double>(frames) / rate),
            "-frames:v", std::to_string(frames)};
}

// One picture as a plain single-threaded decode gives it.
struct ReferencePicture {
    int format = -1;
    int width = 0, height = 0;
    bool interlaced = false, top_field_first = false;
    int line_size[4] = {};
    int lines[4] = {};
    std::vector<std::uint8_t> plane[4];  // line_size × lines bytes each
};

inline std::vector<ReferencePicture> reference_decode(const std::string& path) {
    std::vector<ReferencePicture> out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return out;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format_guard(
        format, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(format, nullptr) < 0) return out;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0) return out;
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    avcodec_parameters_to_context(context.get(), format->streams[stream]->codecpar);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return out;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> picture(av_frame_alloc(), [](AVFrame* p) { av_frame_free(&p); });
    auto receive = [&] {
        while (avcodec_receive_frame(context.get(), picture.get()) == 0) {
            ReferencePicture r;
            r.format = picture->format;
            r.width = picture->width;
            r.height = picture->height;
            r.interlaced = picture->interlaced_frame;
            r.top_field_first = picture->top_field_first;
            const auto* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
            for (int p = 0; p < 4 && picture->data[p]; ++p) {
                r.line_size[p] = picture->linesize[p];
                r.lines[p] = p == 1 || p == 2 ? AV_CEIL_RSHIFT(picture->height, descriptor->log2_chroma_h)
                                              : picture->height;
                r.plane[p].assign(picture->data[p], picture->data[p] + r.line_size[p] * r.lines[p]);
            }
            out.push_back(std::move(r));
            av_frame_unref(picture.get());
        }
    };
    while (av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(context.get(), packet.get()) >= 0) receive();
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(context.get(), nullptr);
    receive();
    return out;
}

class FinishCounter : public IFrameSourceEventSink {
public:
    void OnFrameDropped() override {}
    void OnSourceFinished() override { ++finished; }
    void OnFrameAvailable() override {}
    int finished = 0;
};

// Every distinct frame the source hands out until it reports its end, the
// renderer's stepped clock set far ahead so that no frame is held back. A
// Failure before that is a decoder that has not caught up yet.
inline std::vector<std::shared_ptr<Frame>> take_all_frames(IFrameSource& source,
                                                           const std::shared_ptr<Renderer>& renderer,
                                                           Clock& clock, int max_calls = 20000) {
    auto sink = std::make_shared<FinishCounter>();
    source.SetEventSink(sink);
    clock.tick_count = 1'000'000;
    std::vector<std::shared_ptr<Frame>> frames;
    std::shared_ptr<Frame> frame;
    for (int call = 0; call < max_calls && sink->finished == 0; ++call) {
        if (source.GetFrame(renderer, frame) == Results::Completion && (frames.empty() || frames.back() != frame))
            frames.push_back(frame);
    }
    source.SetEventSink(nullptr);
    if (sink->finished == 0) ADD_FAILURE() << "the source never ended";
    return frames;
}

}  // namespace vantle::test
