/*
 * Opens the best audio stream of a media file and decodes it through an FFmpeg filter graph whose
 * sink takes only signed 16-bit stereo at 48 kHz. Open sets up the demuxer, the decoder and the
 * graph. Each Next reads packets up to the next one of the audio stream, decodes it, feeds the
 * frames to the graph's source and appends what the sink gives to the chunk. At the end of input a
 * null packet flushes the decoder and the graph and sets flushed_, which stops Next until Seek
 * builds a fresh graph. Close frees everything and leaves the decoder with no audio.
 */
#include "service_engine/nvVantle/AudioDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstring>

namespace vantle {

AudioDecoder::~AudioDecoder() { Close(); }

// FFmpeg's free functions take the pointer's address and null it, so Close also works on a
// half-opened or already closed decoder. Open calls it first and on every failure.
void AudioDecoder::Close() {
    free_graph();
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&input_);
    stream_index_ = -1;
    flushed_ = false;
}

bool AudioDecoder::Open(const std::string& path, const char* filters) {
    Close();
    // Kept so that Seek can rebuild the graph from the same description.
    filters_ = filters;
    if (avformat_open_input(&input_, path.c_str(), nullptr, nullptr) < 0) {
        std::printf("Cannot open input file '%s'\n", path.c_str());
        std::fflush(stdout);
        return false;
    }
    const AVCodec* decoder = nullptr;
    // The comma expression runs Close and then returns false.
    if (avformat_find_stream_info(input_, nullptr) < 0) return Close(), false;
    const int index = av_find_best_stream(input_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder) return Close(), false;
    codec_ = avcodec_alloc_context3(decoder);
    if (!codec_ || avcodec_parameters_to_context(codec_, input_->streams[index]->codecpar) < 0) return Close(), false;
    if (avcodec_open2(codec_, decoder, nullptr) < 0) {
        std::fprintf(stderr, "Failed to open codec for stream #%u\n", static_cast<unsigned>(index));
        return Close(), false;
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) return Close(), false;
    // This is set before the graph is built because BuildAudioFilterGraph returns EINVAL while
    // HasAudio is false.
    stream_index_ = index;
    // Only the graph's output has the device's format: without it, silence.
    if (BuildAudioFilterGraph(filters_.c_str()) < 0) return Close(), false;
    return true;
}

bool AudioDecoder::Seek(std::int64_t position_us) {
    if (!HasAudio()) return false;
    AVStream* stream = input_->streams[stream_index_];
    // The position is rescaled from microseconds to the stream's time base. For example, 1,500,000
    // µs with a time base of 1/44100 gives 66150.
    av_seek_frame(input_, stream_index_, av_rescale_q(position_us, AVRational{1, 1'000'000}, stream->time_base), 0);
    // Flushing drops frames the decoder buffered before the seek, so they do not come out after
    // it.
    avcodec_flush_buffers(codec_);
    // A graph flushed at the end takes no more input: a fresh one.
    if (flushed_) {
        free_graph();
        flushed_ = false;
        if (BuildAudioFilterGraph(filters_.c_str()) < 0) {
            Close();
            return false;
        }
    }
    return true;
}

// The graph owns the source and sink contexts, so their pointers are nulled along with it.
void AudioDecoder::free_graph() {
    avfilter_graph_free(&graph_);
    buffer_source_ = nullptr;
    buffer_sink_ = nullptr;
}

int AudioDecoder::BuildAudioFilterGraph(const char* description) {
    // An existing graph is kept as it is, which is why Seek frees the flushed graph before calling
    // this.
    if (graph_) return 0;
    if (!HasAudio()) return AVERROR(EINVAL);
    const AVFilter* abuffer = avfilter_get_by_name("abuffer");
    const AVFilter* abuffersink = avfilter_get_by_name("abuffersink");
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    graph_ = avfilter_graph_alloc();
    int err = 0;
    if (!abuffer || !abuffersink || !outputs || !inputs || !graph_) err = AVERROR(ENOMEM);
    if (err == 0) {
        // abuffer needs a layout it can describe, so an unspecified or empty layout is replaced by
        // the default one for the channel count.
        if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || codec_->ch_layout.nb_channels == 0) {
            const int channels = codec_->ch_layout.nb_channels;
            av_channel_layout_uninit(&codec_->ch_layout);
            av_channel_layout_default(&codec_->ch_layout, channels);
        }
        char layout[128] = {};
        av_channel_layout_describe(&codec_->ch_layout, layout, sizeof layout);
        const AVRational tb = input_->streams[stream_index_]->time_base;
        char args[512];
        // A typical result is
        // "time_base=1/44100:sample_rate=44100:sample_fmt=fltp:channel_layout=stereo".
        std::snprintf(args, sizeof args, "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", tb.num,
                      tb.den, codec_->sample_rate, av_get_sample_fmt_name(codec_->sample_fmt), layout);
        err = avfilter_graph_create_filter(&buffer_source_, abuffer, "in", args, nullptr, graph_);
        if (err < 0) av_log(nullptr, AV_LOG_ERROR, "Cannot create audio buffer source\n");
    }
    if (err == 0) {
        err = avfilter_graph_create_filter(&buffer_sink_, abuffersink, "out", nullptr, nullptr, graph_);
        if (err < 0) av_log(nullptr, AV_LOG_ERROR, "Cannot create audio buffer sink\n");
    }
    if (err == 0) {
        // Both option lists end with a terminator (AV_SAMPLE_FMT_NONE, -1). avfilter_graph_config
        // fails if the description cannot reach these formats.
        const AVSampleFormat formats[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
        err = av_opt_set_int_list(buffer_sink_, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
        if (err < 0) av_log(nullptr, AV_LOG_ERROR, "Cannot set output sample format\n");
    }
    if (err == 0) {
        err = av_opt_set(buffer_sink_, "ch_layouts", "stereo", AV_OPT_SEARCH_CHILDREN);
        if (err < 0) av_log(nullptr, AV_LOG_ERROR, "Cannot set output channel layout\n");
    }
    if (err == 0) {
        const int rates[] = {48000, -1};
        err = av_opt_set_int_list(buffer_sink_, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN);
        if (err < 0) av_log(nullptr, AV_LOG_ERROR, "Cannot set output sample rate\n");
    }
    if (err == 0) {
        // "outputs" is the source's open pad labelled "in", and "inputs" is the sink's open pad
        // labelled "out". The parser links the description between them. The names are
        // av_strdup'ed because avfilter_inout_free frees them.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = buffer_source_;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = buffer_sink_;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        err = avfilter_graph_parse_ptr(graph_, description, &inputs, &outputs, nullptr);
        if (err >= 0) err = avfilter_graph_config(graph_, nullptr);
    }
    if (err >= 0) {
        const AVFilterLink* link = buffer_sink_->inputs[0];
        const char* format = av_get_sample_fmt_name(static_cast<AVSampleFormat>(link->format));
        char layout[128] = {};
        av_channel_layout_describe(&link->ch_layout, layout, sizeof layout);
        av_log(nullptr, AV_LOG_INFO, "Output: srate:%dHz fmt:%s chlayout:%s\n", link->sample_rate,
               format ? format : "?", layout);
    }
    // Whatever the parser left in the lists is freed on success and on failure alike.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    // A graph that failed part way is not fed.
    if (err < 0) free_graph();
    return err;
}

void AudioDecoder::drain_graph(AudioChunk& chunk) {
    AVFrame* out = av_frame_alloc();
    if (!out) return;
    // The loop ends when the sink needs more input or has reached its end.
    while (av_buffersink_get_frame(buffer_sink_, out) >= 0) {
        // S16 is interleaved at 2 bytes a sample, so data[0] holds the whole frame. For example,
        // 1024 stereo samples give 4096 bytes.
        const std::size_t bytes = static_cast<std::size_t>(out->nb_samples) * out->ch_layout.nb_channels * 2;
        if (out->nb_samples > 0) {
            const std::size_t at = chunk.size();
            chunk.resize(at + bytes);
            std::memcpy(chunk.data() + at, out->data[0], bytes);
        }
        av_frame_unref(out);
    }
    av_frame_free(&out);
}

// Every frame the packet gives is taken; a null packet flushes decoder and graph.
bool AudioDecoder::decode(const AVPacket* packet, AudioChunk& chunk) {
    // A real packet the decoder refuses is skipped. A failed flush still goes on to drain the
    // decoder and flush the graph.
    if (avcodec_send_packet(codec_, packet) < 0 && packet) return true;  // the packet is dropped
    for (;;) {
        const int got = avcodec_receive_frame(codec_, frame_);
        if (got < 0) break;
        if (frame_->nb_samples > 0 && av_buffersrc_add_frame_flags(buffer_source_, frame_, 0) < 0)
            av_log(nullptr, AV_LOG_ERROR, "Error while feeding the audio filtergraph\n");
        av_frame_unref(frame_);
        // The graph is drained after each frame, so the converted audio reaches the chunk as it is
        // made.
        drain_graph(chunk);
    }
    if (!packet) {
        flushed_ = true;
        // A null frame marks the end of the graph's input, which releases the audio the resampler
        // still holds.
        if (av_buffersrc_add_frame_flags(buffer_source_, nullptr, 0) >= 0) drain_graph(chunk);
    }
    return true;
}

bool AudioDecoder::Next(AudioChunk& chunk) {
    // The flushed_ check makes every call after the flush return false.
    if (!HasAudio() || flushed_) return false;
    for (;;) {
        const int read = av_read_frame(input_, packet_);
        if (read < 0) {
            decode(nullptr, chunk);
            // The return value tells whether the chunk holds any bytes, so a flushed tail is still
            // delivered with true.
            return !chunk.empty();
        }
        const bool ours = packet_->stream_index == stream_index_;
        if (ours) decode(packet_, chunk);
        av_packet_unref(packet_);
        // This returns true even when the packet gave no converted audio yet, because the graph
        // may still be holding it.
        if (ours) return true;
    }
}

}  // namespace vantle
