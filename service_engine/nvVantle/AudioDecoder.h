#pragma once
// The audio track of a media file, opened a second time beside the video's
// demuxer, decoded and converted by FFmpeg's filter graph to the output's
// 48 kHz signed 16-bit stereo. Used by one thread at a time.
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVFilterGraph;
struct AVFilterContext;

namespace vantle {

using AudioChunk = std::vector<std::uint8_t>;

inline constexpr const char* kAudioFilterDescription =
    "aresample=resampler=soxr:sample_rate=48000,aformat=sample_fmts=s16:channel_layouts=stereo";

class AudioDecoder {
public:
    AudioDecoder() = default;
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // False when the media has no audio it can play (then it plays silently),
    // the filter graph for `filters` included.
    bool Open(const std::string& path, const char* filters = kAudioFilterDescription);
    bool HasAudio() const { return stream_index_ >= 0; }
    // Rewinds; false without audio.
    bool Seek(std::int64_t position_us);
    // Appends the converted audio of the next packet (maybe none) to `chunk`;
    // false at the end of the input, after the decoder and graph gave up the
    // rest.
    bool Next(AudioChunk& chunk);
    void Close();

    // FFmpeg's error code; 0 when built.
    int BuildAudioFilterGraph(const char* description);

private:
    bool decode(const AVPacket* packet, AudioChunk& chunk);
    void drain_graph(AudioChunk& chunk);
    void free_graph();

    AVFormatContext* input_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* buffer_source_ = nullptr;
    AVFilterContext* buffer_sink_ = nullptr;
    int stream_index_ = -1;
    bool flushed_ = false;
    std::string filters_ = kAudioFilterDescription;
};

}  // namespace vantle
