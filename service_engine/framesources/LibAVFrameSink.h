#pragma once
// Encodes the pictures a renderer hands over into a video file: RGBA is
// converted to the configured pixel format, encoded as H.264, H.265, VP8 or
// VP9 and muxed into the container the file name selects.
#include <memory>
#include <string>

#include "service_engine/core/Results.h"
#include "service_engine/pictures/IFrameSink.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVStream;
struct SwsContext;

namespace vantle {

// Filled by the encode verb and the playlist sync job; copied member by
// member when one record serves several files.
struct FrameSinkInitialization {
    std::string output_path;  // UTF-8; the name selects the container
    std::string crf;          // carried with the settings, not applied by the sink
    std::string encoder;      // "h264", "h265", "vp8" or "vp9"
    float frame_rate = 0.0f;
    int width = 0;  // of the pictures handed to the sink
    int height = 0;
    std::string pixel_format = "yuv420p";
    // A horizontally subsampled format gets a picture twice as wide (with a
    // 1:2 sample aspect), so no colour detail of the lens pattern is lost.
    bool widen_subsampled_chroma = true;
};

struct FrameRateFraction {
    int num = 0;
    int den = 0;
};

// The smallest fraction whose double quotient equals `rate` exactly; beyond
// a denominator of kMaxExactRateDenominator (or a numerator past int) the
// closest fraction av_d2q finds. {0, 0} for a rate that is not positive and
// finite or that no int fraction holds.
inline constexpr int kMaxExactRateDenominator = 1 << 20;
FrameRateFraction frame_rate_fraction(double rate);

class LibAVFrameSink : public IFrameSink {
public:
    explicit LibAVFrameSink(std::shared_ptr<FrameSinkInitialization> settings);
    ~LibAVFrameSink() override;
    LibAVFrameSink(const LibAVFrameSink&) = delete;
    LibAVFrameSink& operator=(const LibAVFrameSink&) = delete;

    int GetWidth() override;
    int GetHeight() override;
    // Aborted when opened already or closed; Failure for any failure (a path
    // holding a NUL among them), after which the sink stays failed and never
    // encodes. The file is written beside the output path and renamed over
    // it once its header is in, so a failed open leaves what was there.
    Results Open() override;
    // Opens the sink first when needed (Failure when it cannot be opened);
    // ErrorInParams for an empty pointer, a picture that is not GL_RGBA or
    // one whose size is not the settings' width x height. Encoding and
    // muxing trouble is logged, not returned; Failure after Close.
    Results WriteFrame(std::shared_ptr<Image> image) override;
    Results Flush() override;
    float GetFrameRate() override;
    // Only before the sink is opened; a rate that is not a positive number
    // is passed by.
    void SetFrameRate(float rate) override;
    // Finishes the file of an opened sink and releases the encoder.
    Results Close() override;

    // The opened encoder and output stream (null before Open and after Close).
    const AVCodecContext* EncoderContext() const { return encoder_; }
    const AVStream* Stream() const { return stream_; }

private:
    enum class State { Constructed, Opened, Failed, Closed };

    Results Fail(const char* message);
    bool MakePicture();
    // Sends a picture (null: the end of stream) and muxes every packet the
    // encoder has ready.
    void Encode(AVFrame* picture);
    void Finish();
    void Free();

    std::shared_ptr<FrameSinkInitialization> settings_;
    State state_ = State::Constructed;
    AVFormatContext* output_ = nullptr;
    AVStream* stream_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    SwsContext* scaler_ = nullptr;
    AVFrame* picture_ = nullptr;
    long long frame_counter_ = 0;
    bool writes_file_ = false;
    std::string partial_path_;  // the file being opened, until it is renamed into place
};

// Why a sink with this encoder and pixel format could never open: "unknown
// encoder: <text>" or "unsupported pixel_format: <text>" (one the encoder
// does not take); empty when both will do.
std::string frame_sink_settings_refusal(const std::string& encoder, const std::string& pixel_format);

// Completion with a new LibAVFrameSink in out; Failure with out empty when
// making it throws.
Results make_frame_sink(std::shared_ptr<FrameSinkInitialization> settings, std::shared_ptr<IFrameSink>& out);

}  // namespace vantle
