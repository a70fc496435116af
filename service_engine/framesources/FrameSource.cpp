/*
 * Plays a video file or URI by decoding it on a thread of its own and handing the renderer one
 * frame per call. Load fetches a URI through the file cache, opens the media with libavformat and
 * libavcodec, and starts frame_loop. That loop reads packets, turns video ones into Frame objects
 * (planar YUV planes, RGBA rows, or DXT1 blocks parsed straight from "Hap1" packets), and appends
 * them to a queue bounded by count and bytes; an empty entry marks the end. GetFrame pops from
 * that queue, paced by the renderer's clock, and tells the event sink when the end marker is
 * reached. queue_, queued_bytes_ and held_ are shared under queue_mutex_, while stop_ and paused_
 * are set under pause_mutex_ so the loop's waits cannot miss them.
 */
#include "service_engine/framesources/FrameSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/os/Os.h"
#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/pictures/QuiltSettingsJson.h"
#include "service_engine/pictures/QuiltSource.h"
#include "service_engine/framesources/HapFrame.h"
#include "service_engine/framesources/SourceFileCache.h"

namespace vantle {
namespace {

// A read that fails with EIO is tried again, but a run of them ends the
// input: a source that keeps failing must not spin the decode thread.
constexpr int kMaxEioRun = 16;
// Pause between EIO retries: the 16th consecutive EIO ends the input, so at most 15 sleeps, about
// 75 ms, are spent before giving up.
constexpr unsigned kEioRetryMs = 5;
// How long a full queue waits for the renderer before looking again.
constexpr auto kQueueRecheck = std::chrono::milliseconds(30);
// GetFrame's wait for a slow decoder when the renderer's clock has no period.
constexpr std::int64_t kFallbackWaitMs = 17;

// Lets unique_ptr free a packet; av_packet_free takes the pointer's address and clears it, so it
// gets a copy.
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// The same for decoded pictures, through av_frame_free.
struct PictureDeleter {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};

// One image row per picture line, starting at line `first` and stepping by
// `step` lines (2 for one field of an interlaced picture). Rows take the whole
// line, up to the image's pitch; whatever the picture cannot fill is zeroed,
// so every byte of the (unfilled) image is written.
void copy_lines(Image& image, const std::uint8_t* plane, int line_size, int plane_lines, int first, int step) {
    // The image's pitch and the picture's line size can differ: with a line size of 1920 and a
    // pitch of 2048, 1920 bytes are copied and 128 zeroed.
    const std::size_t pitch = image_row_bytes(image);
    const std::size_t bytes = std::min(pitch, static_cast<std::size_t>(line_size));
    std::uint8_t* out = image.GetPixels();
    for (std::uint32_t row = 0; row < image.GetHeight(); ++row) {
        std::uint8_t* to = out + row * pitch;
        const std::int64_t line = first + std::int64_t{step} * row;
        // Rows past the plane's last line, such as the last row of a field from an odd-height
        // picture, are zeroed whole.
        if (line < plane_lines) {
            std::memcpy(to, plane + line * line_size, bytes);
            std::memset(to + bytes, 0, pitch - bytes);
        } else {
            std::memset(to, 0, pitch);
        }
    }
}

// The renderer samples only the picture's columns, but filtering at its
// right edge (and a lens pass reading past it) takes columns beyond: the
// alignment repeats the edge.
void repeat_last_column(Image& image, int visible) {
    // Nothing to pad when the visible width is not positive or already covers the whole pitch.
    const std::size_t pitch = image_row_bytes(image);
    if (visible <= 0 || static_cast<std::size_t>(visible) >= pitch) return;
    std::uint8_t* out = image.GetPixels();
    for (std::uint32_t row = 0; row < image.GetHeight(); ++row) {
        std::uint8_t* line = out + row * pitch;
        // With 1918 visible bytes and a pitch of 1920, the last two bytes of each row repeat byte
        // 1917.
        std::memset(line + visible, line[visible - 1], pitch - static_cast<std::size_t>(visible));
    }
}

// The 8-bit planar formats BuildFrame handles by copying three one-byte-per-pixel planes; any
// other non-RGBA format yields no frame.
bool is_planar_yuv(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P: return true;
        default: return false;
    }
}

// Only these formats halve the chroma rows; 4:2:2 and 4:4:4 keep as many chroma rows as luma rows.
bool is_420(AVPixelFormat format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// Text for the warning BuildHapFrame logs when a "Hap1" packet fails.
const char* hap_result_text(HapResult result) {
    switch (result) {
        case HapResult::Success: return "no error";
        case HapResult::BadArguments: return "bad arguments";
        case HapResult::BufferTooSmall: return "texture larger than the picture";
        case HapResult::BadFrame: return "malformed frame";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown error";
}

// Sums the sizes of the planes present; the end marker, a null frame, counts 0 bytes.
std::size_t frame_bytes(const Frame* frame) {
    std::size_t bytes = 0;
    if (frame)
        for (const auto& plane : frame->planes)
            if (plane) bytes += plane->GetByteSize();
    return bytes;
}

// Checks positivity before the cast, so a negative side cannot wrap to a large unsigned value.
bool side_in_range(int side) { return side > 0 && static_cast<std::uint32_t>(side) <= kMaxImageSide; }

// Unknown formats get no name from FFmpeg, so the number is shown instead.
std::string pixel_format_name(int format) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? name : "unknown (" + std::to_string(format) + ")";
}

}  // namespace

// Only parses the quilt columns, rows and aspect from the name; the media stays closed until Load.
FrameSource::FrameSource(std::string path) : path_(std::move(path)) {
    parse_quilt_settings_from_name(path_, quilt_columns_, quilt_rows_, quilt_aspect_);
}

// The decode thread is joined first, so it no longer reads the demuxer or decoder when CloseMedia
// frees them.
FrameSource::~FrameSource() {
    StopDecoding();
    CloseMedia();
}

bool FrameSource::OpenMedia(const std::string& local_path) {
    // Whatever fails below leaves nothing open.
    struct Undo {
        FrameSource& source;
        bool keep = false;
        // Runs on every return from OpenMedia; only the success path sets keep, so any early
        // return closes what was opened so far.
        ~Undo() {
            if (!keep) source.CloseMedia();
        }
    } undo{*this};

    demuxer_ = avformat_alloc_context();
    if (!demuxer_) return false;
    // Always as a file: a local name with a colon is not a protocol.
    const std::string url = "file:" + local_path;
    if (avformat_open_input(&demuxer_, url.c_str(), nullptr, nullptr) != 0) return false;  // frees demuxer_
    // Probes the streams so their codec parameters and frame rates are filled before a stream is
    // chosen.
    if (avformat_find_stream_info(demuxer_, nullptr) < 0) return false;

    // The first video stream with an available decoder wins; later video streams and all other
    // streams are ignored. With none, the index stays -1 and the open fails.
    for (unsigned i = 0; i < demuxer_->nb_streams; ++i) {
        AVCodecParameters* parameters = demuxer_->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        if (!decoder) continue;
        video_stream_index_ = static_cast<int>(i);
        decoder_ = decoder;
        stream_parameters_ = parameters;
        break;
    }
    if (video_stream_index_ < 0) return false;

    decoder_context_ = avcodec_alloc_context3(decoder_);
    if (!decoder_context_) return false;
    if (avcodec_parameters_to_context(decoder_context_, stream_parameters_) < 0) return false;
    // libavcodec picks the thread count; left alone it decodes on one core.
    decoder_context_->thread_count = 0;
    if (avcodec_open2(decoder_context_, decoder_, nullptr) < 0) return false;
    // Stored atomically so DecoderPixelFormat can be read from another thread.
    pixel_format_ = decoder_context_->pix_fmt;
    // Every HAP stream is marked; only the "Hap1" fourcc sends packets to BuildHapFrame, bypassing
    // the opened decoder.
    hap_stream_ = stream_parameters_->codec_id == AV_CODEC_ID_HAP;
    hap_direct_ = hap_stream_ && stream_parameters_->codec_tag == MKTAG('H', 'a', 'p', '1');

    const AVStream* stream = demuxer_->streams[video_stream_index_];
    time_base_numerator_ = stream->time_base.num;
    time_base_denominator_ = stream->time_base.den;
    // Times count from the stream's start: some containers (MPEG-TS) start
    // their clock well above 0.
    stream_start_ = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    // r_frame_rate is preferred, avg_frame_rate used when it is unknown, and 0 when both are;
    // 30000/1001 gives about 29.97.
    AVRational rate = stream->r_frame_rate;
    if (rate.num == 0 || rate.den == 0) rate = stream->avg_frame_rate;
    stream_rate_ = rate.num != 0 && rate.den != 0 ? static_cast<float>(rate.num) / static_cast<float>(rate.den) : 0.0f;
    undo.keep = true;
    return true;
}

// Resets every media field, so it can run after a partial open from Undo and again from the
// destructor after Unload.
void FrameSource::CloseMedia() {
    video_stream_index_ = -1;
    stream_rate_ = 0;
    if (demuxer_) avformat_close_input(&demuxer_);
    demuxer_ = nullptr;
    if (decoder_context_) avcodec_free_context(&decoder_context_);
    decoder_ = nullptr;
    stream_parameters_ = nullptr;
    sws_freeContext(hap_scaler_);
    hap_scaler_ = nullptr;
    hap_rgba_.clear();
    hap_rgba_.shrink_to_fit();
    hap_stream_ = hap_direct_ = false;
    hap_failing_ = false;
}

// Aborted while loaded, leaving the current media as is; load_failed_ records the outcome for
// GetFrame, which then reports Failure at once.
Results FrameSource::Load(std::shared_ptr<IFileCache> file_cache) {
    if (loaded_) return Results::Aborted;
    const Results loaded = LoadMedia(std::move(file_cache));
    load_failed_ = loaded != Results::Completion;
    return loaded;
}

Results FrameSource::LoadMedia(std::shared_ptr<IFileCache> file_cache) {
    // Kept so that Play can load again after Stop with the same cache.
    file_cache_ = file_cache;
    std::string local;
    if (file_kind(path_, true) == "uri") {
        std::wstring fetched;
        if (fetch_remote_file(file_cache, utf8_to_wide(path_), fetched) != Results::Completion)
            return Results::FileNotFound;
        local = wide_to_utf8(fetched);
    } else {
        local = path_;
    }
    // Opened by FFmpeg itself, which would block on a FIFO or read a device.
    if (const Results regular = check_regular_file(path_from_wide(utf8_to_wide(local)));
        regular != Results::Completion)
        return regular;
    // OpenMedia closes what it opened on failure, so nothing more is undone here.
    if (!OpenMedia(local)) return Results::Failure;
    // Checked before any picture is built: too large a stream fails the whole load rather than
    // yielding no frames.
    if (stream_parameters_->width > static_cast<int>(kMaxImageSide) ||
        stream_parameters_->height > static_cast<int>(kMaxImageSide)) {
        log_utf8(Error, uri_for_log(path_) + ": pictures of " + std::to_string(stream_parameters_->width) + "x" +
                            std::to_string(stream_parameters_->height) + " are larger than a picture may be");
        CloseMedia();
        return Results::Failure;
    }
    local_path_ = local;
    width_ = stream_parameters_->width;
    height_ = stream_parameters_->height;
    const std::int64_t duration = demuxer_->duration;
    // demuxer duration is in microseconds: 12,345,678 gives 12345 ms; an unknown or non-positive
    // duration gives 0, which GetDuration reports as Failure.
    duration_ms_ = duration == AV_NOPTS_VALUE || duration <= 0 ? 0 : duration / 1000;

    // Reset before the thread starts, since the thread reads both.
    stop_ = false;
    picture_counter_ = -1;
    try {
        // The thread captures this; StopDecoding joins it before the source is destroyed.
        decode_thread_ = std::make_shared<std::thread>([this] {
            try {
                frame_loop();
            } catch (const std::exception& e) {
                // Out of memory for a picture, say: the input ends here.
                log_utf8(Error, "decoding " + uri_for_log(path_) + " stopped: " + e.what());
                // Queues the end marker so GetFrame reports the end instead of waiting forever;
                // Append may itself throw, hence the inner try.
                try {
                    Append(nullptr);
                } catch (...) {
                }
            }
        });
    } catch (const std::system_error&) {
        // The thread could not be started: the media is closed and the load fails.
        CloseMedia();
        return Results::Failure;
    }

    // exchange marks the sidecar as read, so only the first load reads the path's ".json" file;
    // the duration it yields is not used.
    if (!std::exchange(side_car_read_, true)) {
        std::int32_t unused_duration = 0;
        read_quilt_settings_json(*this, utf8_to_wide(path_) + L".json", unused_duration);
    }
    {
        std::lock_guard lock(pause_mutex_);
        pause_changed_.notify_all();
    }
    // Set only after the thread is running, so GetFrame never sees a loaded source without a
    // decoder thread.
    loaded_ = true;
    return Results::Completion;
}

void FrameSource::StopDecoding() {
    // Nothing to stop when no thread was started.
    if (!decode_thread_) return;
    {
        // stop_ is set under pause_mutex_ so frame_loop cannot check its wait predicate and then
        // miss the notification.
        std::lock_guard lock(pause_mutex_);
        stop_ = true;
        pause_changed_.notify_all();
    }
    {
        // Wakes an Append waiting for room; it also rechecks stop_ every 30 ms.
        std::lock_guard lock(queue_mutex_);
        queue_changed_.notify_all();
    }
    if (decode_thread_->joinable()) decode_thread_->join();
    decode_thread_.reset();
}

// Aborted when not loaded. Stops the thread before clearing shared state, then drops the queue,
// the end marker included; file_cache_ is kept for a later Play.
Results FrameSource::Unload() {
    if (!loaded_) return Results::Aborted;
    StopDecoding();
    picture_counter_ = -1;
    stop_ = false;
    relative_clock_.reset();
    loaded_ = false;
    current_.reset();
    {
        std::lock_guard lock(queue_mutex_);
        queue_.clear();
        queued_bytes_ = 0;
        held_ = false;
    }
    CloseMedia();
    return Results::Completion;
}

// Called only from the decode thread; the renderer frees room through GetFrame.
bool FrameSource::Append(std::shared_ptr<Frame> entry) {
    std::unique_lock lock(queue_mutex_);
    // Bounded by bytes too: 31 large pictures would take gigabytes. A queue
    // with room for nothing still takes one, or decoding would stop for good.
    const std::size_t bytes = frame_bytes(entry.get());
    // Waits while 31 entries are queued or the entry would push the bytes past 128 MiB; an empty
    // queue takes any entry. With 100 MiB queued, a 40 MiB picture waits for the renderer to take
    // frames.
    while (queue_.size() >= kVideoQueueBound ||
           (!queue_.empty() && queued_bytes_ + bytes > kVideoQueueByteBound)) {
        if (stop_) return false;
        // Seen by DecodingHeld while the decoder waits.
        held_ = true;
        queue_changed_.wait_for(lock, kQueueRecheck);
    }
    // Stays true after the end marker is queued: decoding has nothing more to add.
    held_ = !entry;
    // Checked again after the wait, so a stopping source queues nothing more.
    if (stop_) return false;
    queued_bytes_ += bytes;
    queue_.push_back(std::move(entry));
    // Wakes a GetFrame waiting for an entry.
    queue_changed_.notify_all();
    return true;
}

void FrameSource::frame_loop() {
    os::set_current_thread_name("FrameSource::frame_loop()");
    // One packet and one picture are reused for the whole loop and freed on every return.
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, PictureDeleter> picture(av_frame_alloc());
    // Without them nothing can be decoded: the input ends at once.
    if (!packet || !picture) {
        Append(nullptr);
        return;
    }
    int eio_run = 0;
    for (;;) {
        {
            std::unique_lock lock(pause_mutex_);
            // While paused no packets are read, so the queue stops growing; a stop also ends the
            // wait.
            pause_changed_.wait(lock, [&] { return stop_.load() || !paused_.load(); });
        }
        if (stop_) return;
        // Returns packets of every stream; only those of the chosen video stream are used.
        const int read = av_read_frame(demuxer_, packet.get());
        if (read == AVERROR(EIO) && ++eio_run < kMaxEioRun) {
            os::sleep_ms(kEioRetryMs);
            continue;
        }
        if (read < 0) {
            // The end of input, or a read error that ends it: what the
            // decoder still holds comes out before the end marker.
            if (Decode(nullptr, picture.get())) Append(nullptr);
            return;
        }
        // Only consecutive EIO failures count toward the limit.
        eio_run = 0;
        const bool video = packet->stream_index == video_stream_index_;
        bool going = true;
        if (video && hap_direct_) {
            // The counter advances even when the packet fails to parse, so indices count packets,
            // skipped ones included.
            std::shared_ptr<Frame> frame = BuildHapFrame(*packet, ++picture_counter_);
            // A packet that yields no frame does not end the loop; a refused Append or a stop
            // does.
            going = (!frame || Append(std::move(frame))) && !stop_;
        } else if (video) {
            // Packets of other streams are dropped unread.
            going = Decode(packet.get(), picture.get());
        }
        // Releases the packet's data before the next read reuses it.
        av_packet_unref(packet.get());
        if (!going) return;
    }
}

bool FrameSource::Decode(AVPacket* packet, AVFrame* picture) {
    // A null packet puts the decoder into draining, after which the loop below takes its remaining
    // pictures until it reports the end.
    int sent = avcodec_send_packet(decoder_context_, packet);
    for (;;) {
        const int received = avcodec_receive_frame(decoder_context_, picture);
        if (received == AVERROR(EAGAIN) && sent == AVERROR(EAGAIN)) {
            // The decoder had no room for the packet until now.
            sent = avcodec_send_packet(decoder_context_, packet);
            if (sent == AVERROR(EAGAIN)) return true;
            continue;
        }
        if (received < 0) return true;  // wants more input, drained, or a broken packet
        // Counted before building, so a picture that yields no frame still uses an index;
        // BuildFrame uses its parity to choose a field.
        const std::int64_t index = ++picture_counter_;
        std::shared_ptr<Frame> frame = BuildFrame(*picture, index);
        // Clears the picture so the next receive can fill it.
        av_frame_unref(picture);
        // Append refuses only while stopping, so false here ends frame_loop.
        if (frame && !Append(std::move(frame))) return false;
        if (stop_) return false;
    }
}

// -1 marks a missing timestamp. With a 1/90000 time base, start 90000 and stamp 180000, 90000
// ticks become 1,000,000 microseconds, then 1000 ms.
std::int64_t FrameSource::FrameTime(std::int64_t stamp) const {
    if (stamp == AV_NOPTS_VALUE) return -1;
    const AVRational base{time_base_numerator_, time_base_denominator_};
    return av_rescale_q(stamp - stream_start_, base, AV_TIME_BASE_Q) / 1000;
}

std::shared_ptr<Frame> FrameSource::BuildHapFrame(const AVPacket& packet, std::int64_t index) {
    // Texture sides are whole 4x4 blocks.
    const auto width = static_cast<std::uint32_t>(std::max(stream_parameters_->width, 0) + 3) / 4 * 4;
    const auto height = static_cast<std::uint32_t>(std::max(stream_parameters_->height, 0) + 3) / 4 * 4;
    // Such a stream yields no frame and nothing is logged for it.
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) return {};
    auto image = Image::MakeUnfilled(width, height, kGlCompressedRgbS3tcDxt1, 0, quilt_columns_, quilt_rows_,
                                     quilt_aspect_);
    // The whole texture's size: HapDecode may write up to this many bytes, and must write exactly
    // this many to succeed.
    const std::size_t size = image_row_bytes(*image) * image->GetHeight();
    std::size_t used = 0;
    unsigned format = 0;
    // An empty packet is not parsed at all.
    HapResult result = packet.size > 0 ? HapDecode(packet.data, static_cast<std::size_t>(packet.size), 0,
                                                   hap_decode_callback, nullptr, image->GetPixels(), size, &used,
                                                   &format)
                                       : HapResult::BadFrame;
    // Only a whole DXT1 texture of the picture's size fills every byte.
    if (result == HapResult::Success && (format != kHapRgbDxt1 || used != size)) result = HapResult::BadFrame;
    // A broken run is logged where it starts and where it ends, not per
    // packet: long clips would flood the log.
    if (result != HapResult::Success) {
        if (!hap_failing_)
            log_utf8(Warning, "HAP frame " + std::to_string(index) + " of " + uri_for_log(path_) + " skipped: " +
                                  hap_result_text(result) + " (later ones are not reported until one decodes)");
        hap_failing_ = true;
        return {};
    }
    if (hap_failing_) log_utf8(Info, "HAP frames of " + uri_for_log(path_) + " decode again from frame " + std::to_string(index));
    // Cleared on success so the next failure is logged again.
    hap_failing_ = false;
    auto frame = std::make_shared<Frame>(index, -1, -1);
    frame->pixel_format = kHapPixelFormat;
    // The presentation time when known, else the decode time; -1 when both are missing.
    frame->time = FrameTime(packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts);
    // Every frame carries the duration of the whole media in ms.
    frame->duration = duration_ms_;
    frame->planes[kPlaneDxt1] = std::move(image);
    return frame;
}

bool FrameSource::ConvertHapPicture(const AVFrame& picture) {
    const auto format = static_cast<AVPixelFormat>(picture.format);
    // Reuses hap_scaler_ while size and format are unchanged; source and target sizes match, so
    // only the pixel format is converted.
    hap_scaler_ = sws_getCachedContext(hap_scaler_, picture.width, picture.height, format, picture.width,
                                       picture.height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
    if (!hap_scaler_) return false;
    // Four bytes per pixel, tightly packed: a 1920-wide picture gives lines of 7680 bytes.
    const int line = picture.width * 4;
    hap_rgba_.resize(static_cast<std::size_t>(line) * static_cast<std::size_t>(picture.height));
    std::uint8_t* planes[4] = {hap_rgba_.data(), nullptr, nullptr, nullptr};
    const int lines[4] = {line, 0, 0, 0};
    // Succeeds only when every line of the picture was written.
    return sws_scale(hap_scaler_, picture.data, picture.linesize, 0, picture.height, planes, lines) ==
           picture.height;
}

std::shared_ptr<Frame> FrameSource::BuildFrame(const AVFrame& picture, std::int64_t index) {
    auto format = static_cast<AVPixelFormat>(picture.format);
    // HAP colour pictures other than "Hap1" play as the RGBA pictures FFmpeg
    // decodes them to: the renderer has no YCoCg or separate-alpha pass.
    const bool converted = hap_stream_ && format != AV_PIX_FMT_RGBA && picture.width > 0 && picture.height > 0;
    if (converted) {
        if (!ConvertHapPicture(picture)) {
            log_utf8(Warning, "HAP frame " + std::to_string(index) + " of " + uri_for_log(path_) + " skipped: no RGBA picture");
            return {};
        }
        format = AV_PIX_FMT_RGBA;
    }
    const bool rgba = format == AV_PIX_FMT_RGBA;
    // Logged once per source; later pictures of the same format are skipped silently.
    if (!rgba && !is_planar_yuv(format)) {
        if (!unsupported_logged_) {
            unsupported_logged_ = true;
            log_utf8(Warning, "unsupported pixel format " + pixel_format_name(format) + " in " + uri_for_log(path_));
        }
        return {};
    }
    // Zero-sized pictures yield no frame, unlogged.
    if (picture.width <= 0 || picture.height <= 0) return {};
    // Also logged once per source.
    if (!side_in_range(picture.width) || !side_in_range(picture.height)) {
        if (!oversized_logged_) {
            oversized_logged_ = true;
            log_utf8(Warning, "pictures of " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                                  " in " + path_ + " skipped: larger than a picture may be");
        }
        return {};
    }

    auto frame = std::make_shared<Frame>(index, -1, -1);
    frame->pixel_format = format;
    // best_effort_timestamp is FFmpeg's guess at the presentation time.
    frame->time = FrameTime(picture.best_effort_timestamp);
    frame->duration = duration_ms_;

    // An interlaced picture shows one field: the even lines (3) or the odd (4).
    int organization = 0;
    int rows = picture.height;
    if (picture.interlaced_frame) {
        // Bottom-field-first pictures always show the odd lines; top-field-first ones alternate by
        // index, so index 6 shows the even lines (3) and index 7 the odd (4).
        organization = (!picture.top_field_first || (index & 1)) ? 4 : 3;
        // Only one field's lines are kept: 1080 becomes 540, and 1081 also 540.
        rows /= 2;
        // Once set, GetFrameRate reports double the stream rate for the rest of the source's life.
        interlaced_ = true;
    }
    const int first_line = organization == 4 ? 1 : 0;
    const int step = organization == 0 ? 1 : 2;
    // Every image carries the quilt settings; a negative height is clamped to 0.
    auto make = [&](std::uint32_t width, int height, int gl_format) {
        return Image::MakeUnfilled(width, static_cast<std::uint32_t>(std::max(height, 0)), gl_format, organization,
                                   quilt_columns_, quilt_rows_, quilt_aspect_);
    };

    if (rgba) {
        // Converted pictures are read from hap_rgba_ with a packed line of width times 4; decoded
        // ones use the decoder's line size, which may include padding.
        auto image = make(static_cast<std::uint32_t>(picture.width), rows, kGlRgba);
        if (converted)
            copy_lines(*image, hap_rgba_.data(), picture.width * 4, picture.height, first_line, step);
        else
            copy_lines(*image, picture.data[0], picture.linesize[0], picture.height, first_line, step);
        frame->planes[kPlaneRgba] = std::move(image);
        return frame;
    }

    // Gives the chroma shifts for the planar formats accepted above.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // Planes 0 to 2 are Y, U and V and go to consecutive slots from kPlaneY; a missing plane drops
    // the whole frame.
    for (int plane = 0; plane < 3; ++plane) {
        // One byte per pixel: the image is as wide as the decoder's line.
        if (!picture.data[plane] || picture.linesize[plane] <= 0) return {};
        const bool chroma = plane > 0;
        // Only 4:2:0 halves the chroma rows: a progressive 1080-line picture has 540 chroma rows,
        // one field of it 270.
        const int image_rows = chroma && is_420(format) ? rows / 2 : rows;
        // Rounded up: a height of 1081 with a chroma shift of 1 has 541 chroma lines.
        const int plane_lines = chroma ? AV_CEIL_RSHIFT(picture.height, descriptor->log2_chroma_h) : picture.height;
        // As wide as the decoder's line in bytes, so the padding columns belong to the image too.
        auto image = make(static_cast<std::uint32_t>(picture.linesize[plane]), image_rows, kGlRed);
        copy_lines(*image, picture.data[plane], picture.linesize[plane], plane_lines, first_line, step);
        // Fills those padding columns from the last visible one: a 1920-wide 4:2:0 picture has 960
        // visible chroma columns.
        repeat_last_column(*image, chroma ? AV_CEIL_RSHIFT(picture.width, descriptor->log2_chroma_w) : picture.width);
        frame->planes[kPlaneY + plane] = std::move(image);
    }
    // Records the visible width, since the plane images are as wide as the decoder's lines.
    frame->picture_width = static_cast<std::uint32_t>(picture.width);
    return frame;
}

// Returns a copy taken under the lock, so callers can use the sink after releasing it.
std::shared_ptr<IFrameSourceEventSink> FrameSource::Sink() {
    std::lock_guard lock(sink_mutex_);
    return event_sink_;
}

Results FrameSource::GetFrame(std::shared_ptr<Renderer> renderer, std::shared_ptr<Frame>& out) {
    out.reset();
    // Every call on a failed load tells the sink again.
    if (!loaded_ && load_failed_) {
        // Media that could not be had ends at once, so a playlist moves on
        // instead of waiting on it.
        if (const auto sink = Sink()) sink->OnSourceFinished();
        return Results::Failure;
    }
    if (stop_ || !loaded_) return Results::Failure;
    // While paused, the frame last shown is repeated without consulting the clock or the queue.
    if (paused_ && current_) {
        out = current_;
        return Results::Completion;
    }
    // SyncClock must succeed and leave a clock to pace against.
    if (SyncClock(renderer) != Results::Completion || !relative_clock_) return Results::Failure;

    // Waits no longer than one display frame for a slow decoder.
    const std::int64_t period_of_display = relative_clock_->GetClock()->period;
    // A period of 0 or less falls back to 17 ms.
    const auto wait = std::chrono::milliseconds(period_of_display > 0 ? period_of_display : kFallbackWaitMs);
    std::shared_ptr<IFrameSourceEventSink> finished_sink;
    {
        std::unique_lock lock(queue_mutex_);
        if (!queue_changed_.wait_for(lock, wait, [&] { return !queue_.empty(); })) {
            // An encoding counts the frames it is given: the last one again
            // would lengthen the video. It asks again instead.
            if (relative_clock_->GetClock()->mode == 2) return Results::Failure;
            // With nothing decoded yet, this is Failure.
            out = current_;
            return current_ ? Results::Completion : Results::Failure;
        }
        // Read under the queue lock, after the wait, so it matches the front entry examined.
        const std::int64_t elapsed = relative_clock_->ElapsedMs();
        const std::shared_ptr<Frame>& next = queue_.front();
        if (next) {
            float rate = 0;
            GetFrameRate(rate);
            // A rate of 0 is unknown: frames go out as they come.
            if (rate > 0) {
                // Truncated to whole ms: a rate of 29.97 gives 33.
                const auto period = static_cast<std::int64_t>(1.0 / rate * 1000.0);
                // The next frame is held back only while it is more than one period ahead and the
                // current one has shown for under one period. With elapsed 1000, next at 1040 and
                // current at 990, the current repeats; with current at 960, the next goes out
                // early.
                if (next->time > elapsed + period && current_ && elapsed - current_->time < period) {
                    out = current_;
                    return Results::Completion;
                }
            }
            current_ = next;
            // Clamped so the byte count cannot wrap below zero.
            queued_bytes_ -= std::min(queued_bytes_, frame_bytes(next.get()));
            queue_.pop_front();
            // Wakes an Append waiting for room.
            queue_changed_.notify_all();
            out = current_;
            return Results::Completion;
        }
        // The end marker stays, so every later call ends the same way.
        finished_sink = Sink();
    }
    // Told outside the queue lock: the sink may stop or unload this source.
    if (finished_sink) finished_sink->OnSourceFinished();
    return Results::Failure;
}

std::size_t FrameSource::QueuedBytes() {
    std::lock_guard lock(queue_mutex_);
    return queued_bytes_;
}

bool FrameSource::DecodingHeld() {
    std::lock_guard lock(queue_mutex_);
    return held_;
}

// An interlaced stream of 25 pictures a second reports 50, one per field shown.
Results FrameSource::GetFrameRate(float& rate) {
    rate = stream_rate_.load();
    if (interlaced_) rate *= 2;
    return Results::Completion;
}

Results FrameSource::SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) {
    std::lock_guard lock(sink_mutex_);
    event_sink_ = std::move(sink);
    return Results::Completion;
}

Results FrameSource::GetPath(std::wstring& path) {
    path = utf8_to_wide(path_);
    return Results::Completion;
}

Results FrameSource::GetDuration(std::uint64_t& duration_ms) {
    // 0 is written when the duration is unknown.
    duration_ms = static_cast<std::uint64_t>(duration_ms_);
    return duration_ms_ == 0 ? Results::Failure : Results::Completion;
}

Results FrameSource::ReleaseResources() { return Results::NotImplemented; }

// paused_ is set under pause_mutex_ so frame_loop's wait sees it; the clock's pause is begun only
// when none is open, so repeated calls begin it once.
Results FrameSource::Pause(std::shared_ptr<Renderer>) {
    {
        std::lock_guard lock(pause_mutex_);
        paused_ = true;
    }
    if (relative_clock_ && !relative_clock_->PauseOpen()) relative_clock_->BeginPause();
    return Results::Completion;
}

Results FrameSource::Play(std::shared_ptr<Renderer>) {
    // Loads on demand, with the cache of the last load or the default one.
    if (!loaded_ && Load(file_cache_ ? file_cache_ : source_file_cache()) != Results::Completion)
        return Results::Failure;
    // Ends the clock's open pause and wakes the decode loop; nothing is done when not paused.
    if (paused_) {
        std::lock_guard lock(pause_mutex_);
        paused_ = false;
        if (relative_clock_ && relative_clock_->PauseOpen()) relative_clock_->EndPause();
        pause_changed_.notify_all();
    }
    return Results::Completion;
}

// Clearing load_failed_ makes later GetFrame calls fail without telling the sink, until Play loads
// again.
Results FrameSource::Stop(std::shared_ptr<Renderer>) {
    Unload();
    load_failed_ = false;
    return Results::Completion;
}

Results make_libav_frame_source(const std::string& path, std::shared_ptr<IFrameSource>& out) {
    out.reset();
    // URIs skip this check: they are fetched during Load and checked there.
    if (file_kind(path, true) != "uri") {
        const Results regular = check_regular_file(path_from_wide(utf8_to_wide(path)));
        if (regular != Results::Completion) return regular;
    }
    // Exceptions from constructing or loading are caught and end up as the same logged Failure.
    try {
        auto source = std::make_shared<FrameSource>(path);
        if (source->Load(source_file_cache()) == Results::Completion) {
            out = std::move(source);
            return Results::Completion;
        }
    } catch (...) {
    }
    // Reached when Load fails or throws; the source made for it is released.
    log_utf8(Error, "Unable to instance software decoder for: " + uri_for_log(path) + " unsupported codec?");
    return Results::Failure;
}

}  // namespace vantle
