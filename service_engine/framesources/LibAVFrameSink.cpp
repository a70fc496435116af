#include "service_engine/framesources/LibAVFrameSink.h"

#include <climits>
#include <cmath>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/os/FileBeside.h"
#include "service_engine/core/Logger.h"
#include "service_engine/pictures/Image.h"

namespace vantle {
namespace {

struct EncoderChoice {
    const char* text;
    AVCodecID codec;
    const char* encoder;
};

// The encoders Debian's FFmpeg is built with, picked by name so that no
// hardware or experimental encoder of the same codec is taken instead.
constexpr EncoderChoice kEncoders[] = {
    {"h265", AV_CODEC_ID_HEVC, "libx265"},
    {"h264", AV_CODEC_ID_H264, "libx264"},
    {"vp8", AV_CODEC_ID_VP8, "libvpx"},
    {"vp9", AV_CODEC_ID_VP9, "libvpx-vp9"},
};

const EncoderChoice* find_encoder(const std::string& text) {
    for (const auto& choice : kEncoders)
        if (text == choice.text) return &choice;
    return nullptr;
}

// Pictures of a horizontally subsampled format are widened twice.
int width_factor(const FrameSinkInitialization& settings, AVPixelFormat format) {
    if (!settings.widen_subsampled_chroma) return 1;
    for (const char* name : {"yuv420p", "yuv422p", "yuvj420p", "yuvj422p"})
        if (format == av_get_pix_fmt(name)) return 2;
    return 1;
}

int round_up_even(int side) { return side + (side & 1); }

}  // namespace

FrameRateFraction frame_rate_fraction(double rate) {
    if (!std::isfinite(rate) || rate <= 0.0) return {};
    // For each denominator only the numerators around den x rate can hit it.
    for (int den = 1; den <= kMaxExactRateDenominator; ++den) {
        const double start = std::trunc(den * rate);
        if (start >= INT_MAX) break;
        for (auto num = static_cast<long long>(start); num <= INT_MAX; ++num) {
            const double q = static_cast<double>(num) / den;
            if (q == rate) return {static_cast<int>(num), den};
            if (q > rate) break;
        }
    }
    const AVRational q = av_d2q(rate, INT_MAX);
    if (q.num <= 0 || q.den <= 0) return {};
    return {q.num, q.den};
}

std::string frame_sink_settings_refusal(const std::string& encoder, const std::string& pixel_format) {
    const EncoderChoice* choice = find_encoder(encoder);
    const AVCodec* codec = choice ? avcodec_find_encoder_by_name(choice->encoder) : nullptr;
    if (!codec) return "unknown encoder: " + encoder;
    const AVPixelFormat format = av_get_pix_fmt(pixel_format.c_str());
    bool taken = format != AV_PIX_FMT_NONE && !codec->pix_fmts;
    for (const AVPixelFormat* f = codec->pix_fmts; format != AV_PIX_FMT_NONE && f && *f != AV_PIX_FMT_NONE; ++f)
        taken = taken || *f == format;
    return taken ? std::string() : "unsupported pixel_format: " + pixel_format;
}

LibAVFrameSink::LibAVFrameSink(std::shared_ptr<FrameSinkInitialization> settings) : settings_(std::move(settings)) {
    if (!settings_) settings_ = std::make_shared<FrameSinkInitialization>();
}

LibAVFrameSink::~LibAVFrameSink() {
    Finish();
    Free();
}

int LibAVFrameSink::GetWidth() { return settings_->width; }
int LibAVFrameSink::GetHeight() { return settings_->height; }

Results LibAVFrameSink::Fail(const char* message) {
    if (message) log_utf8(Error, message);
    Free();
    // What a failed open began is taken back; the file at the output path
    // was never touched.
    if (!partial_path_.empty()) {
        std::error_code ec;
        std::filesystem::remove(partial_path_, ec);
        partial_path_.clear();
    }
    state_ = State::Failed;
    return Results::Failure;
}

float LibAVFrameSink::GetFrameRate() { return settings_ ? settings_->frame_rate : 0.0f; }

void LibAVFrameSink::SetFrameRate(float rate) {
    if (settings_ && state_ == State::Constructed && std::isfinite(rate) && rate > 0) settings_->frame_rate = rate;
}

Results LibAVFrameSink::Open() {
    if (state_ == State::Opened || state_ == State::Closed) return Results::Aborted;
    // A sink whose open failed stays failed: nothing half-built is ever used.
    if (state_ == State::Failed) return Results::Failure;
    const FrameSinkInitialization& s = *settings_;
    if (s.output_path.empty()) return Fail(nullptr);
    // FFmpeg takes a C string: a NUL would cut the name and write another file.
    if (s.output_path.find('\0') != std::string::npos) return Fail("LibAVFrameSink: output path holds a NUL");
    // Searched before anything is built; NaN, 0 and rates no fraction holds are refused.
    const FrameRateFraction rate = frame_rate_fraction(s.frame_rate);
    if (rate.num <= 0 || rate.den <= 0) return Fail("LibAVFrameSink: frame rate out of range");
    // No picture can ever be larger than an Image allows.
    if (s.width < 1 || s.height < 1 || s.width > static_cast<int>(kMaxImageSide) ||
        s.height > static_cast<int>(kMaxImageSide))
        return Fail("LibAVFrameSink: picture size out of range");

    const AVOutputFormat* format = av_guess_format(nullptr, s.output_path.c_str(), nullptr);
    if (!format) return Fail("LibAVFrameSink: can't create output format");
    const EncoderChoice* choice = find_encoder(s.encoder);
    if (!choice) return Fail("LibAVFrameSink: currently only supporting h264/5 & vp8/9");

    // The path comes from clients: it names a local file and nothing else,
    // never a network or pipe protocol.
    const std::string url = "file:" + s.output_path;
    if (avformat_alloc_output_context2(&output_, format, nullptr, url.c_str()) != 0 || !output_)
        return Fail("LibAVFrameSink: Could not create output context");
    if (av_opt_set(output_, "protocol_whitelist", "file", 0) < 0)
        return Fail("LibAVFrameSink: Could not create output context");
    writes_file_ = !(output_->oformat->flags & AVFMT_NOFILE);

    const AVCodec* codec = avcodec_find_encoder_by_name(choice->encoder);
    if (!codec) return Fail("LibAVFrameSink: can't create codec context");
    stream_ = avformat_new_stream(output_, codec);
    if (!stream_) return Fail("LibAVFrameSink: can't find format");
    encoder_ = avcodec_alloc_context3(codec);
    if (!encoder_) return Fail("LibAVFrameSink: can't create codec context");

    const AVPixelFormat pixel_format = av_get_pix_fmt(s.pixel_format.c_str());
    const int factor = width_factor(s, pixel_format);
    AVCodecParameters* par = stream_->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = choice->codec;
    par->width = factor * round_up_even(s.width);
    par->height = round_up_even(s.height);
    par->format = pixel_format;
    par->bit_rate = choice->codec == AV_CODEC_ID_HEVC ? 0 : 400000;
    // Players show the proportions of the pictures handed in.
    par->sample_aspect_ratio = AVRational{1, factor};
    if (avcodec_parameters_to_context(encoder_, par) < 0) return Fail("LibAVFrameSink: can't create codec context");
    encoder_->framerate = AVRational{rate.num, rate.den};
    encoder_->time_base = AVRational{rate.den, rate.num};
    encoder_->max_b_frames = 0;
    encoder_->gop_size = 10;
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    stream_->time_base = encoder_->time_base;
    stream_->sample_aspect_ratio = par->sample_aspect_ratio;

    if (avcodec_open2(encoder_, codec, nullptr) < 0) return Fail("LibAVFrameSink: Failed to open codec");
    // After opening, so that the stream carries the encoder's global header.
    if (avcodec_parameters_from_context(par, encoder_) < 0) return Fail("LibAVFrameSink: Failed to open codec");

    AVDictionary* options = nullptr;
    if (writes_file_) {
        // Written into a new file beside the output and renamed over it once
        // the header is in: a failed open leaves a file that was there as it was.
        std::filesystem::path partial;
        if (!os::make_file_beside(s.output_path, partial)) return Fail("LibAVFrameSink: Failed to open file");
        partial_path_ = partial.string();
        const std::string partial_url = "file:" + partial_path_;
        AVDictionary* io_options = nullptr;
        av_dict_set(&io_options, "protocol_whitelist", "file", 0);
        const int opened = avio_open2(&output_->pb, partial_url.c_str(), AVIO_FLAG_WRITE, nullptr, &io_options);
        av_dict_free(&io_options);
        if (opened < 0) return Fail("LibAVFrameSink: Failed to open file");
        if (s.output_path.find(".mov") != std::string::npos || s.output_path.find(".mp4") != std::string::npos) {
            av_dict_set(&options, "movflags", "default_base_moof+faststart", 0);
            av_dict_set(&options, "flush_packets", "1", 0);
        }
    }
    const int header = avformat_write_header(output_, &options);
    av_dict_free(&options);
    if (header < 0) return Fail("LibAVFrameSink: Failed to write header");
    // The muxer reads the finished file back by the output's name (to move
    // its index to the front), so the name holds it from here on.
    if (writes_file_) {
        std::error_code ec;
        std::filesystem::rename(partial_path_, s.output_path, ec);
        if (ec) return Fail("LibAVFrameSink: Failed to open file");
        partial_path_.clear();
    }
    av_dump_format(output_, 0, url.c_str(), 1);
    state_ = State::Opened;
    return Results::Completion;
}

bool LibAVFrameSink::MakePicture() {
    picture_ = av_frame_alloc();
    if (picture_) {
        picture_->format = encoder_->pix_fmt;
        picture_->width = encoder_->width;
        picture_->height = encoder_->height;
    }
    if (!picture_ || av_frame_get_buffer(picture_, 32) < 0) {
        log_utf8(Error, "LibAVFrameSink: Failed to allocate picture");
        av_frame_free(&picture_);
        return false;
    }
    return true;
}

Results LibAVFrameSink::WriteFrame(std::shared_ptr<Image> image) {
    if (state_ == State::Closed || state_ == State::Failed) return Results::Failure;
    if (state_ != State::Opened && Open() != Results::Completion) return Results::Failure;
    if (!image || image->GetFormat() != kGlRgba) return Results::ErrorInParams;
    // The scaler reads width x height pixels: a smaller picture would be read past.
    const int width = settings_->width, height = settings_->height;
    if (image->GetWidth() != static_cast<std::uint32_t>(width) ||
        image->GetHeight() != static_cast<std::uint32_t>(height))
        return Results::ErrorInParams;

    if (!picture_ && !MakePicture()) return Results::Completion;
    if (!scaler_) {
        scaler_ = sws_getContext(width, height, AV_PIX_FMT_RGBA, encoder_->width, encoder_->height,
                                 encoder_->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!scaler_) {
            log_utf8(Error, "LibAVFrameSink: can't create scaler");
            return Results::Completion;
        }
    }
    // The encoder may still hold the previous picture's buffers.
    if (av_frame_make_writable(picture_) < 0) {
        log_utf8(Error, "LibAVFrameSink: Failed to allocate picture");
        return Results::Completion;
    }
    const std::uint8_t* rows[1] = {image->GetPixels()};  // read under the image's mutex
    const int strides[1] = {width * 4};
    if (!rows[0]) return Results::ErrorInParams;
    sws_scale(scaler_, rows, strides, 0, height, picture_->data, picture_->linesize);
    picture_->pts = frame_counter_++;
    Encode(picture_);
    return Results::Completion;
}

void LibAVFrameSink::Encode(AVFrame* picture) {
    int result = avcodec_send_frame(encoder_, picture);
    if (result < 0) {
        log_utf8(Error, "LibAVFrameSink: Error encoding video frame: " + std::to_string(result));
        return;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        log_utf8(Error, "LibAVFrameSink: Error encoding video frame: " + std::to_string(AVERROR(ENOMEM)));
        return;
    }
    // Look-ahead encoders hand out none, one or several packets per picture.
    while ((result = avcodec_receive_packet(encoder_, packet)) == 0) {
        // One tick of the encoder's time base per picture; without it the
        // muxer cannot tell how long the last picture lasts.
        if (packet->duration == 0) packet->duration = 1;
        av_packet_rescale_ts(packet, encoder_->time_base, stream_->time_base);
        packet->stream_index = stream_->index;
        const int written = av_interleaved_write_frame(output_, packet);
        if (written < 0)
            log_utf8(Error, "LibAVFrameSink: Error while writing video frame: " + std::to_string(written));
    }
    if (result != AVERROR(EAGAIN) && result != AVERROR_EOF)
        log_utf8(Error, "LibAVFrameSink: Error encoding video frame: " + std::to_string(result));
    av_packet_free(&packet);
}

Results LibAVFrameSink::Flush() { return Results::Completion; }

void LibAVFrameSink::Finish() {
    if (state_ != State::Opened) return;
    state_ = State::Closed;
    Encode(nullptr);
    av_write_trailer(output_);
    if (writes_file_) {
        const int closed = avio_closep(&output_->pb);
        if (closed < 0) log_utf8(Warning, "LibAVFrameSink: Failed to close file " + std::to_string(closed));
    }
}

void LibAVFrameSink::Free() {
    av_frame_free(&picture_);
    avcodec_free_context(&encoder_);
    if (output_) {
        if (writes_file_) avio_closep(&output_->pb);
        avformat_free_context(output_);
        output_ = nullptr;
    }
    stream_ = nullptr;
    sws_freeContext(scaler_);
    scaler_ = nullptr;
}

Results LibAVFrameSink::Close() {
    Finish();
    Free();
    state_ = State::Closed;
    return Results::Completion;
}

Results make_frame_sink(std::shared_ptr<FrameSinkInitialization> settings, std::shared_ptr<IFrameSink>& out) {
    out.reset();
    try {
        out = std::make_shared<LibAVFrameSink>(std::move(settings));
        return Results::Completion;
    } catch (...) {
        return Results::Failure;
    }
}

}  // namespace vantle
