#pragma once
// Tiny clips made by the ffmpeg tool in the test's own folder, an independent
// decode of them to compare the video source with, and a loop that takes
// every frame a source gives until its end.
#include <gtest/gtest.h>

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
#include "tests/support/ClipMaker.h"

namespace vantle::test {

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
