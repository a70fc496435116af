#pragma once
// Video files and URIs decoded in software. A decode thread of the source's
// own fills a bounded queue of CPU frames (the planes of planar YUV pictures,
// one RGBA picture, or the DXT1 blocks of "Hap1" video, read by our own HAP
// parser); the renderer takes one per call, paced by its clock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/pictures/IFrameSource.h"

struct AVCodec;
struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace vantle {

// Decoded entries the queue holds at most; decoding runs this far ahead.
inline constexpr std::size_t kVideoQueueBound = 31;
// Bytes of pictures the queue holds at most (one picture always fits).
inline constexpr std::size_t kVideoQueueByteBound = std::size_t{128} << 20;

class FrameSource : public IFrameSource {
public:
    // Takes the quilt settings from the name; opens nothing.
    explicit FrameSource(std::string path);
    ~FrameSource() override;

    // Loads on demand when not loaded; Failure when that load fails.
    Results Play(std::shared_ptr<Renderer> renderer) override;
    Results Stop(std::shared_ptr<Renderer> renderer) override;
    Results Pause(std::shared_ptr<Renderer> renderer) override;
    // Completion with a frame (the current one again while the next is not
    // yet due, paused, or slow to decode); Failure with none before the
    // first frame, once stopped, and at the end of input, where every call
    // tells the event sink that the source has finished; the same after a
    // load that failed (the file gone, say).
    Results GetFrame(std::shared_ptr<Renderer> renderer, std::shared_ptr<Frame>& frame) override;
    // The stream's rate, doubled once an interlaced picture was seen (each
    // picture shows as one field); 0 with no stream open or no rate known.
    Results GetFrameRate(float& rate) override;
    Results SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) override;
    Results GetPath(std::wstring& path) override;
    // Failure while the media's duration is unknown (0 is written).
    Results GetDuration(std::uint64_t& duration_ms) override;
    Results ReleaseResources() override;
    // Aborted when loaded, FileNotFound when the file or URI cannot be had,
    // Failure (nothing left open) when the media cannot be decoded or the
    // path names no regular file.
    Results Load(std::shared_ptr<IFileCache> file_cache) override;
    Results Unload() override;

    // FFmpeg pixel format of the last opened decoder; -1 before the first load.
    std::int32_t DecoderPixelFormat() const { return pixel_format_.load(); }
    // Bytes of the pictures queued for the renderer.
    std::size_t QueuedBytes();
    // True while decoding waits for room in the queue or has reached the end.
    bool DecodingHeld();

private:
    // False, with nothing left open, when FFmpeg cannot decode the file.
    bool OpenMedia(const std::string& local_path);
    Results LoadMedia(std::shared_ptr<IFileCache> file_cache);
    void CloseMedia();
    void StopDecoding();
    void frame_loop();
    // Sends one packet (null: end of input) and builds every picture the
    // decoder gives back. False once the source is being stopped.
    bool Decode(AVPacket* packet, AVFrame* picture);
    std::shared_ptr<Frame> BuildFrame(const AVFrame& picture, std::int64_t index);
    // A "Hap1" packet parsed straight into a DXT1 image, FFmpeg's decoder
    // left out. No frame (and a Warning) for a packet that fails to parse.
    std::shared_ptr<Frame> BuildHapFrame(const AVPacket& packet, std::int64_t index);
    // A HAP picture FFmpeg decoded, other than "Hap1" and RGBA, as RGBA rows
    // in hap_rgba_; false when it cannot be converted.
    bool ConvertHapPicture(const AVFrame& picture);
    // Frame time in ms from the stream's start; -1 without a timestamp.
    std::int64_t FrameTime(std::int64_t stamp) const;
    // Waits for room in the queue; false once the source is being stopped.
    bool Append(std::shared_ptr<Frame> entry);
    std::shared_ptr<IFrameSourceEventSink> Sink();

    std::string path_;
    std::shared_ptr<std::thread> decode_thread_;
    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    // Oldest first; an empty entry marks the end of input.
    std::list<std::shared_ptr<Frame>> queue_;
    std::size_t queued_bytes_ = 0;  // under queue_mutex_
    bool held_ = false;             // under queue_mutex_
    std::shared_ptr<Frame> current_;
    std::int64_t picture_counter_ = -1;
    std::mutex pause_mutex_;
    std::condition_variable pause_changed_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> load_failed_{false};  // the last load did not succeed
    std::int32_t quilt_columns_ = 0;
    std::int32_t quilt_rows_ = 0;
    float quilt_aspect_ = 0;

    AVFormatContext* demuxer_ = nullptr;
    const AVCodec* decoder_ = nullptr;
    AVCodecParameters* stream_parameters_ = nullptr;
    AVCodecContext* decoder_context_ = nullptr;
    std::atomic<std::int32_t> pixel_format_{-1};
    int video_stream_index_ = -1;
    // Stream time base and start, for frame times in ms from the start.
    int time_base_numerator_ = 0;
    int time_base_denominator_ = 1;
    std::int64_t stream_start_ = 0;
    std::atomic<float> stream_rate_{0};
    std::int64_t duration_ms_ = 0;
    std::atomic<bool> interlaced_{false};
    // Read at the first load only: a later one (a playlist loads its entries
    // in turn) would undo the settings a client gave the entry since.
    bool side_car_read_ = false;
    bool unsupported_logged_ = false;
    bool oversized_logged_ = false;
    // HAP streams: "Hap1" packets bypass the decoder; the other tags' pictures
    // are converted to RGBA (on the decode thread).
    bool hap_stream_ = false;
    bool hap_direct_ = false;
    bool hap_failing_ = false;  // the last "Hap1" packet failed to parse
    SwsContext* hap_scaler_ = nullptr;
    std::vector<std::uint8_t> hap_rgba_;

    std::mutex sink_mutex_;
    std::shared_ptr<IFrameSourceEventSink> event_sink_;
};

// Resets out. FileNotFound, without making anything, for a path that is
// neither a URI nor an existing file, Failure (logged) for one that names no
// regular file; Failure (logged) when the source cannot
// be loaded; else Completion with the loaded source.
Results make_libav_frame_source(const std::string& path, std::shared_ptr<IFrameSource>& out);

}  // namespace vantle
