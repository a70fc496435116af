#pragma once
// Opens a media file, describes its best video stream and hands out that
// stream's packets one at a time as the hardware parser takes them: H.264 and
// HEVC from MP4-family containers rewritten to start-code byte streams, the
// first MPEG-4 part 2 packet with the stream's header in front. Every other
// stream's packets are skipped.
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace vantle {

class FFmpegDemuxer {
public:
    // Opens the file (UTF-8 path or URL). Failures are only logged: the
    // object then has no input, or no video stream, and Demux is false.
    explicit FFmpegDemuxer(const char* path);
    // Takes over an input already open (null is allowed and logged).
    explicit FFmpegDemuxer(AVFormatContext* format_context);
    ~FFmpegDemuxer();
    FFmpegDemuxer(const FFmpegDemuxer&) = delete;
    FFmpegDemuxer& operator=(const FFmpegDemuxer&) = delete;

    // The next video packet: true with its data and size (the data stays
    // valid until the next call), false with size 0 at the end of input or
    // when there is nothing to read from. `pts`, when given, is the packet's
    // presentation time in whole seconds.
    bool Demux(std::uint8_t** data, int* size, std::int64_t* pts = nullptr);

    AVCodecID GetVideoCodec() const { return codec_; }
    // The stream's format, or yuv420p for one that is not 8, 10 or 12-bit
    // 4:2:0 or 4:4:4 (or grey or full-range 8-bit).
    AVPixelFormat GetPixelFormat() const { return pixel_format_; }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    int GetBitDepth() const { return bit_depth_; }
    int GetBytesPerSample() const { return bytes_per_sample_; }
    int GetChromaHeight() const { return chroma_height_; }
    // Seconds per tick of the video stream.
    double GetTimeBase() const { return time_base_; }
    AVFormatContext* GetFormatContext() const { return format_context_; }
    int GetVideoStreamIndex() const { return video_stream_index_; }

private:
    void Describe();
    bool UseAnnexBFilter(const char* name);
    void DropPackets();

    AVFormatContext* format_context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVPacket* filtered_packet_ = nullptr;
    AVBSFContext* filter_context_ = nullptr;
    int video_stream_index_ = -1;
    bool h264_in_mp4_ = false;
    bool hevc_in_mp4_ = false;
    bool mpeg4_in_mp4_ = false;
    AVCodecID codec_ = AV_CODEC_ID_NONE;
    AVPixelFormat pixel_format_ = AV_PIX_FMT_NONE;
    int width_ = 0, height_ = 0;
    int bit_depth_ = 8;
    int bytes_per_sample_ = 1;
    int chroma_height_ = 0;
    double time_base_ = 0.0;
    std::uint8_t* header_buffer_ = nullptr;
    unsigned packet_count_ = 0;
};

}  // namespace vantle
