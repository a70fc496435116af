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

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IFrameSource.h"
#include "tests/support/ClipMaker.h"

namespace vantle::test {

// A file opened for reading, with its first video stream FFmpeg rates best;
// an empty input when either is missing.
inline void close_input(AVFormatContext* f) { avformat_close_input(&f); }
struct OpenedVideo {
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input{nullptr, close_input};
    int stream = -1;
    const AVCodec* codec = nullptr;
};

inline OpenedVideo open_video(const std::string& path) {
    OpenedVideo out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return out;
    out.input.reset(format);
    if (avformat_find_stream_info(format, nullptr) < 0 ||
        (out.stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &out.codec, 0)) < 0)
        out.input.reset();
    return out;
}

// The video stream's packets as stored, with the stream's size and tag.
struct StoredVideo {
    int width = 0, height = 0;
    std::uint32_t codec_tag = 0;
    std::vector<std::vector<std::uint8_t>> packets;
};

inline StoredVideo read_video_packets(const std::string& path) {
    StoredVideo out;
    const OpenedVideo video = open_video(path);
    if (!video.input) return out;
    AVFormatContext* format = video.input.get();
    const int stream = video.stream;
    const AVCodecParameters* parameters = format->streams[stream]->codecpar;
    out.width = parameters->width;
    out.height = parameters->height;
    out.codec_tag = parameters->codec_tag;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    while (av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == stream) out.packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet.get());
    }
    return out;
}

// A QuickTime file whose one video stream is the template's (codec, and tag
// unless one is given) with the given size, holding these packets as
// pictures at 25 a second: sizes and packets no encoder would write.
inline bool mux_video_packets(const std::filesystem::path& out, const std::string& template_path, int width,
                              int height, const std::vector<std::vector<std::uint8_t>>& packets,
                              std::uint32_t codec_tag = 0) {
    const OpenedVideo video = open_video(template_path);
    if (!video.input) return false;
    const AVCodecParameters* template_parameters = video.input->streams[video.stream]->codecpar;
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, "mov", out.string().c_str()) < 0) return false;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> out_guard(output, [](AVFormatContext* f) {
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    });
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, template_parameters) < 0) return false;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    if (codec_tag) stream->codecpar->codec_tag = codec_tag;
    stream->time_base = AVRational{1, 25};
    if (avio_open(&output->pb, out.string().c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(output, nullptr) < 0) return false;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (av_new_packet(packet.get(), static_cast<int>(packets[i].size())) < 0) return false;
        if (!packets[i].empty()) std::memcpy(packet->data, packets[i].data(), packets[i].size());
        packet->stream_index = stream->index;
        packet->pts = packet->dts = av_rescale_q(static_cast<std::int64_t>(i), AVRational{1, 25}, stream->time_base);
        packet->duration = av_rescale_q(1, AVRational{1, 25}, stream->time_base);
        packet->flags |= AV_PKT_FLAG_KEY;
        if (av_interleaved_write_frame(output, packet.get()) < 0) return false;
    }
    return av_write_trailer(output) == 0;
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
    const OpenedVideo video = open_video(path);
    if (!video.input) return out;
    AVFormatContext* format = video.input.get();
    const AVCodec* codec = video.codec;
    const int stream = video.stream;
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
