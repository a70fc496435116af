/*
 * Wraps an FFmpeg input in a demuxer that picks the best video stream, records its codec, size,
 * sample layout and time base, and sets up a start-code conversion filter for H.264 or HEVC in an
 * MP4-family container. Demux reads packets in file order, skips other streams, and returns each
 * video packet as read, through the filter, or (for the first MPEG-4 part 2 packet) spliced behind
 * the stream header. A setup failure frees both packets, which is how every later Demux call
 * learns to return false.
 */
#include "service_engine/nvVantle/Utils/FFmpegDemuxer.h"

#include <climits>
#include <cstring>
#include <string_view>

extern "C" {
#include <libavutil/mem.h>
}

#include "service_engine/core/Logger.h"
#include "service_engine/nvVantle/CUDAThreading.h"

namespace vantle {

namespace {

// FFmpeg results are only reported; callers go on either way.
bool CheckFFmpegResult(int result, int line, const char* file) {
    if (result >= 0) return true;
    LogMessage(Error) << "General error " << result << " at line " << line << " in file " << file;
    return false;
}
#define CHECK_FFMPEG(call) CheckFFmpegResult((call), __LINE__, __FILE__)

#define LOG_FFMPEG_ERROR(text) LogMessage(Error) << "FFmpeg error: " << __FILE__ << " " << __LINE__ << " " << text

// Containers that store H.264 and HEVC with length fields instead of start
// codes, and MPEG-4 part 2 with its header apart from the first packet.
bool is_mp4_family(const AVInputFormat* format) {
    // Matches the format's full descriptive name exactly, so a container whose long name differs
    // in any way counts as outside the family.
    if (!format || !format->long_name) return false;
    const std::string_view name(format->long_name);
    return name == "QuickTime / MOV" || name == "FLV (Flash Video)" || name == "Matroska / WebM";
}

struct SampleLayout {
    AVPixelFormat format;
    int bit_depth;
    bool full_chroma_rows;  // 4:4:4: chroma planes as tall as the picture
};

// Looked up by Describe; a format missing here is treated as 8-bit 4:2:0 using the first row.
constexpr SampleLayout kLayouts[] = {
    {AV_PIX_FMT_YUV420P, 8, false},      {AV_PIX_FMT_GRAY8, 8, false},        {AV_PIX_FMT_YUVJ420P, 8, false},
    {AV_PIX_FMT_YUVJ422P, 8, false},     {AV_PIX_FMT_YUVJ444P, 8, false},     {AV_PIX_FMT_YUV444P, 8, true},
    {AV_PIX_FMT_YUV420P10LE, 10, false}, {AV_PIX_FMT_GRAY10LE, 10, false},    {AV_PIX_FMT_YUV444P10LE, 10, true},
    {AV_PIX_FMT_YUV420P12LE, 12, false}, {AV_PIX_FMT_YUV444P12LE, 12, true},
};

// Ticks to whole seconds, towards zero. A time that no int64 holds (a
// broken file's) is held at the limit rather than cast.
std::int64_t whole_seconds(std::int64_t ticks, double time_base) {
    // Example: 134999 ticks at a time base of 1/90000 give about 1.4999 s and return 1; -1.5 s
    // returns -1.
    const double seconds = static_cast<double>(ticks) * time_base;
    // True only for NaN, which no comparison below would catch and whose cast would be undefined.
    if (seconds != seconds) return 0;
    // The bounds sit just inside the int64 range (about ±9.22e18), so the final cast cannot
    // overflow.
    if (seconds <= -9.2e18) return INT64_MIN;
    if (seconds >= 9.2e18) return INT64_MAX;
    return static_cast<std::int64_t>(seconds);
}

}  // namespace

// avformat_network_init runs on every construction so URL paths work; a null path is opened as an
// empty name, and any open failure leaves a null context that the delegated constructor logs.
FFmpegDemuxer::FFmpegDemuxer(const char* path) : FFmpegDemuxer([path] {
    avformat_network_init();
    AVFormatContext* context = nullptr;
    // On failure FFmpeg frees the context and nulls the pointer.
    CHECK_FFMPEG(avformat_open_input(&context, path ? path : "", nullptr, nullptr));
    return context;
}()) {}

FFmpegDemuxer::FFmpegDemuxer(AVFormatContext* format_context) : format_context_(format_context) {
    if (!format_context_) {
        LogMessage(Error) << "No AVFormatContext provided.";
        return;
    }
    packet_ = av_packet_alloc();
    filtered_packet_ = av_packet_alloc();
    if (!packet_ || !filtered_packet_) {
        LogMessage(Error) << "AVPacket allocation failed";
        DropPackets();
        return;
    }
    const AVInputFormat* input = format_context_->iformat;
    LogMessage(Info) << "Media format: " << (input && input->long_name ? input->long_name : "")
                     << " (" << (input && input->name ? input->name : "") << ")";
    // Probing fills codec parameters that container headers may lack; a failure is only logged and
    // setup goes on with what is known.
    CHECK_FFMPEG(avformat_find_stream_info(format_context_, nullptr));
    const int stream = av_find_best_stream(format_context_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        LOG_FFMPEG_ERROR("Could not find stream in input file");
        DropPackets();
        return;
    }
    video_stream_index_ = stream;
    Describe();

    const bool mp4_family = is_mp4_family(input);
    h264_in_mp4_ = codec_ == AV_CODEC_ID_H264 && mp4_family;
    hevc_in_mp4_ = codec_ == AV_CODEC_ID_HEVC && mp4_family;
    mpeg4_in_mp4_ = codec_ == AV_CODEC_ID_MPEG4 && mp4_family;
    if (h264_in_mp4_) UseAnnexBFilter("h264_mp4toannexb");
    if (hevc_in_mp4_) UseAnnexBFilter("hevc_mp4toannexb");
}

FFmpegDemuxer::~FFmpegDemuxer() {
    if (!format_context_) return;
    DropPackets();
    av_bsf_free(&filter_context_);
    avformat_close_input(&format_context_);
    av_freep(&header_buffer_);
}

void FFmpegDemuxer::Describe() {
    const AVStream* stream = format_context_->streams[video_stream_index_];
    const AVCodecParameters* parameters = stream->codecpar;
    codec_ = parameters->codec_id;
    width_ = parameters->width;
    height_ = parameters->height;
    pixel_format_ = static_cast<AVPixelFormat>(parameters->format);
    // A zero denominator gives a time base of 0, so every pts later converts to 0 seconds.
    time_base_ = stream->time_base.den ? static_cast<double>(stream->time_base.num) / stream->time_base.den : 0.0;

    const SampleLayout* layout = nullptr;
    for (const SampleLayout& l : kLayouts)
        if (l.format == pixel_format_) layout = &l;
    if (!layout) {
        LogMessage(Warning) << "ChromaFormat not recognized. Assuming 420";
        pixel_format_ = AV_PIX_FMT_YUV420P;
        layout = &kLayouts[0];
    }
    bit_depth_ = layout->bit_depth;
    bytes_per_sample_ = bit_depth_ > 8 ? 2 : 1;
    // Rows of chroma below the luma: for 4:4:4 the two planes are each as tall as the picture
    // (1080 gives 2160); otherwise one row per two luma rows, rounded up (1081 gives 541).
    chroma_height_ = layout->full_chroma_rows ? 2 * height_ : (height_ + 1) / 2;
}

bool FFmpegDemuxer::UseAnnexBFilter(const char* name) {
    const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
    if (!filter) {
        LOG_FFMPEG_ERROR("av_bsf_get_by_name() failed");
        DropPackets();
        return false;
    }
    const AVCodecParameters* parameters = format_context_->streams[video_stream_index_]->codecpar;
    // A filter that did not start (a broken stream header) must never see a
    // packet: it would read the packets with a length field it never learnt.
    if (!CHECK_FFMPEG(av_bsf_alloc(filter, &filter_context_)) ||
        !CHECK_FFMPEG(avcodec_parameters_copy(filter_context_->par_in, parameters)) ||
        !CHECK_FFMPEG(av_bsf_init(filter_context_))) {
        // Freeing resets the context pointer to null, so the destructor's own free then does
        // nothing.
        av_bsf_free(&filter_context_);
        DropPackets();
        return false;
    }
    return true;
}

void FFmpegDemuxer::DropPackets() {
    // av_packet_free nulls each pointer, and Demux refuses to work while either is null.
    av_packet_free(&packet_);
    av_packet_free(&filtered_packet_);
}

bool FFmpegDemuxer::Demux(std::uint8_t** data, int* size, std::int64_t* pts) {
    // The caller reads the size whatever the result.
    if (size) *size = 0;
    if (data) *data = nullptr;
    if (!format_context_ || !packet_ || !filtered_packet_ || !data || !size) return false;
    // Releases the previous call's packet, which ends the validity of the data handed out then.
    if (packet_->data) av_packet_unref(packet_);

    for (;;) {
        if (av_read_frame(format_context_, packet_) < 0) return false;
        if (packet_->stream_index == video_stream_index_) break;
        av_packet_unref(packet_);
    }

    const AVCodecParameters* parameters = format_context_->streams[video_stream_index_]->codecpar;
    if (h264_in_mp4_ || hevc_in_mp4_) {
        if (filtered_packet_->data) av_packet_unref(filtered_packet_);
        // One packet in, one out: the filter results are only logged, and whatever the filtered
        // packet holds is handed out.
        CHECK_FFMPEG(av_bsf_send_packet(filter_context_, packet_));
        CHECK_FFMPEG(av_bsf_receive_packet(filter_context_, filtered_packet_));
        *data = filtered_packet_->data;
        *size = filtered_packet_->size;
        if (pts) *pts = whole_seconds(filtered_packet_->pts, time_base_);
    } else {
        // The first MPEG-4 packet repeats the header's first 3 bytes (its
        // start code); a packet shorter than that goes as it is.
        if (mpeg4_in_mp4_ && packet_count_ == 0 && packet_->size >= 3) {
            const int extra = parameters->extradata ? parameters->extradata_size : 0;
            if (extra > 0) {
                // Example: 30 header bytes and a 100-byte packet give 30 + 97 = 127 bytes; the sum
                // is taken in 64 bits so it cannot wrap before the INT_MAX check.
                const std::int64_t spliced = static_cast<std::int64_t>(extra) + packet_->size - 3;
                // Any earlier splice buffer is released first; above INT_MAX the buffer stays null
                // and the call fails below.
                av_freep(&header_buffer_);
                if (spliced <= INT_MAX)
                    header_buffer_ = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(spliced)));
                if (!header_buffer_) {
                    LogMessage(Error) << "FFmpeg error: " << __FILE__ << " " << __LINE__;
                    return false;
                }
                std::memcpy(header_buffer_, parameters->extradata, static_cast<std::size_t>(extra));
                std::memcpy(header_buffer_ + extra, packet_->data + 3, static_cast<std::size_t>(packet_->size - 3));
                *data = header_buffer_;
                *size = static_cast<int>(spliced);
            }
        } else {
            *data = packet_->data;
            *size = packet_->size;
        }
        if (pts) *pts = whole_seconds(packet_->pts, time_base_);
    }
    // Counted only for packets handed out, so the splice applies only to the first successful one.
    ++packet_count_;
    return true;
}

}  // namespace vantle
