/*
 * Opens a video file (first fetched through the file cache when the path is a URI), picks a CUDA
 * device and decodes the video on the GPU into BGRA frames held in device memory. Load checks that
 * the path is a regular file, that the colour kernels load, and that the driver accepts the codec,
 * format, bit depth and size. It then creates the demuxer and NvDecoder under the context lock,
 * seeds the quilt settings from the name or a sibling .json, and opens the audio. DecodeNextFrames
 * and the video Seek share the demuxer, the decoder and the counters, and both take the context
 * lock before demux_mutex_. Frame indices come from converted_count_, which Load and each video
 * seek reset to 0. Unload caches the duration before release_media frees the decoder and demuxer
 * under the context lock.
 */
#include "service_engine/nvVantle/nvFrameSource.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/IFileCache.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/nvVantle/CUDAThreading.h"
#include "service_engine/nvVantle/NvCodec/NvDecoder/NvDecoder.h"
#include "service_engine/nvVantle/SDLAudioDevice.h"
#include "service_engine/nvVantle/Utils/ColorSpaceLaunchers.h"
#include "service_engine/nvVantle/Utils/FFmpegDemuxer.h"
#include "service_engine/nvVantle/nvFrame.h"
#include "service_engine/pictures/QuiltSettingsJson.h"

namespace vantle {

namespace {

// Used when the stream reports no positive frame rate, and again by DecodeNextFrames when the rate
// it gets is not positive.
constexpr float kFallbackFrameRate = 30.0f;

// The codecs the capability check asks the driver about.
bool capability_codec(int codec_id, cudaVideoCodec& codec) {
    // Ids outside this list make IsDecodeSupported answer false before the driver is asked
    // anything.
    switch (codec_id) {
    case AV_CODEC_ID_MPEG1VIDEO: codec = cudaVideoCodec_MPEG1; return true;
    case AV_CODEC_ID_MPEG2VIDEO: codec = cudaVideoCodec_MPEG2; return true;
    case AV_CODEC_ID_MPEG4: codec = cudaVideoCodec_MPEG4; return true;
    case AV_CODEC_ID_H264: codec = cudaVideoCodec_H264; return true;
    case AV_CODEC_ID_VC1: codec = cudaVideoCodec_VC1; return true;
    case AV_CODEC_ID_VP8: codec = cudaVideoCodec_VP8; return true;
    case AV_CODEC_ID_VP9: codec = cudaVideoCodec_VP9; return true;
    case AV_CODEC_ID_HEVC: codec = cudaVideoCodec_HEVC; return true;
    case AV_CODEC_ID_AV1: codec = cudaVideoCodec_AV1; return true;
    default: return false;
    }
}

// Only feeds the unsupported-format message, so it names the same codecs the capability check
// knows; any other id reads "Unknown".
const char* codec_name(int codec_id) {
    switch (codec_id) {
    case AV_CODEC_ID_MPEG1VIDEO: return "MPEG1";
    case AV_CODEC_ID_MPEG2VIDEO: return "MPEG2";
    case AV_CODEC_ID_MPEG4: return "MPEG4";
    case AV_CODEC_ID_H264: return "H264";
    case AV_CODEC_ID_VC1: return "VC1";
    case AV_CODEC_ID_VP8: return "VP8";
    case AV_CODEC_ID_VP9: return "VP9";
    case AV_CODEC_ID_HEVC: return "HEVC";
    case AV_CODEC_ID_AV1: return "AV1";
    default: return "Unknown";
    }
}

const char* format_name(int pixel_format) {
    switch (pixel_format) {
    case AV_PIX_FMT_YUV420P: return "YUV420P";
    case AV_PIX_FMT_YUV422P: return "YUV422P";
    case AV_PIX_FMT_YUV444P: return "YUV444P";
    default: return "Unknown";
    }
}

// std::stoi / std::stof of the text, or nothing when they refuse it.
template <typename Value, typename Parse>
bool parse_number(const std::string& text, Parse parse, Value& value) {
    // std::invalid_argument and std::out_of_range both derive from std::logic_error, so
    // non-numeric or overflowing text returns false. The assignment never happens in that case, so
    // value keeps whatever default the caller put there.
    try {
        value = parse(text);
        return true;
    } catch (const std::logic_error&) {
        return false;
    }
}

}  // namespace

bool IsDecodeSupported(int codec_id, int pixel_format, int bit_depth, int width, int height) {
    CUVIDDECODECAPS caps{};
    if (!capability_codec(codec_id, caps.eCodecType)) return false;
    switch (pixel_format) {
    case AV_PIX_FMT_YUV420P: caps.eChromaFormat = cudaVideoChromaFormat_420; break;
    case AV_PIX_FMT_YUV422P: caps.eChromaFormat = cudaVideoChromaFormat_422; break;
    case AV_PIX_FMT_YUV444P: caps.eChromaFormat = cudaVideoChromaFormat_444; break;
    default: return false;
    }
    // The driver takes the depth as an offset from 8: 8-bit gives 0, 10-bit gives 2.
    caps.nBitDepthMinus8 = static_cast<unsigned>(bit_depth - 8);
    const cuda::CudaDriver& driver = cuda::cuda_driver();
    // The loader finds the call optional; a library without it answers nothing.
    if (!driver.cuvid || !driver.cuvid->cuvidGetDecoderCaps || !CHECK_CUDA(driver.cuvid->cuvidGetDecoderCaps(&caps)))
        return false;
    // The driver fills bIsSupported during the call above; the size limits it also filled in are
    // only read below.
    if (caps.bIsSupported != 1) return false;
    // With no size given, only codec, format and depth are checked. If just one dimension is
    // given, the other is clamped to 0 below.
    if (width <= 0 && height <= 0) return true;
    // A stream the GPU cannot start would load and play nothing. Macroblocks
    // are counted whole, as the coded size rounds up to them.
    const auto w = static_cast<unsigned>(std::max(width, 0)), h = static_cast<unsigned>(std::max(height, 0));
    // Example: 1920 × 1080 gives 120 × 68 = 8160 macroblocks, because 1080 rounds up to 1088. The
    // product is taken in 64 bits so it cannot wrap.
    const unsigned long long macroblocks = static_cast<unsigned long long>((w + 15) / 16) * ((h + 15) / 16);
    return w <= caps.nMaxWidth && h <= caps.nMaxHeight && macroblocks <= caps.nMaxMBCount;
}

std::string DescribeUnsupportedFormat(int codec_id, int pixel_format, int bit_depth) {
    std::ostringstream text;
    text << "GPUs lack Hardware Acceration for format: Codec=" << codec_name(codec_id)
         << ", Format=" << format_name(pixel_format) << ", Bit Depth=" << bit_depth;
    return text.str();
}

// Codecs the capability check knows map first. MJPEG and WMV3 have decoder codecs here, but
// IsDecodeSupported answers false for them.
cudaVideoCodec NvdecCodecOf(int codec_id) {
    cudaVideoCodec codec = cudaVideoCodec_NumCodecs;
    if (capability_codec(codec_id, codec)) return codec;
    switch (codec_id) {
    case AV_CODEC_ID_MJPEG: return cudaVideoCodec_JPEG;
    case AV_CODEC_ID_WMV3: return cudaVideoCodec_VC1;
    default: return cudaVideoCodec_NumCodecs;
    }
}

// Example: "clip_qs8x6a0.75.mp4" gives 8 columns, 6 rows and aspect 0.75, because std::stof stops
// at the second '.'. The last "qs" is used. The 'a' is searched from the 'x', so "qs4x2_name.mp4"
// finds the 'a' of "name". Its empty number leaves aspect at 1.0.
void ParseQuiltSettingsFromName(const std::string& text, std::uint32_t& columns, std::uint32_t& rows, float& aspect) {
    columns = 1;
    rows = 1;
    aspect = 1.0f;
    const std::size_t qs = text.rfind("qs");
    if (qs == std::string::npos) return;
    const std::size_t x = text.find('x', qs);
    if (x == std::string::npos) return;
    const std::size_t rows_end = text.find_first_not_of("0123456789", x + 1);
    // A count below 1 would make a quilt of no views.
    auto count = [](const std::string& digits, std::uint32_t& out) {
        int value = 0;
        if (parse_number(digits, [](const std::string& s) { return std::stoi(s); }, value) && value >= 1)
            out = static_cast<std::uint32_t>(value);
    };
    count(text.substr(qs + 2, x - qs - 2), columns);
    count(text.substr(x + 1, rows_end == std::string::npos ? std::string::npos : rows_end - x - 1), rows);
    const std::size_t a = text.find('a', x);
    if (a == std::string::npos) return;
    const std::size_t aspect_end = text.find_first_not_of("0123456789.", a + 1);
    parse_number(text.substr(a + 1, aspect_end == std::string::npos ? std::string::npos : aspect_end - a - 1),
                 [](const std::string& s) { return std::stof(s); }, aspect);
}

nvFrameSource::nvFrameSource(std::string path) : path_(std::move(path)) {}

nvFrameSource::~nvFrameSource() {
    Unload();
    // The poll thread decodes through this object's members.
    StopThreads();
    // A failed load may have left media behind.
    release_media();
}

// Before a context exists no lock can be taken, so the members are dropped directly. In both
// branches the decoder goes before the demuxer.
void nvFrameSource::release_media() {
    if (!context_) {
        decoder_.reset();
        demuxer_.reset();
        return;
    }
    CudaContextLock lock(context_);
    decoder_.reset();
    demuxer_.reset();
}

Results nvFrameSource::Play(std::shared_ptr<Renderer> renderer) {
    // Whatever the base class answers, the caller always sees Completion.
    if (QueuedFrameSource::Play(std::move(renderer)) != Results::Completion) RestartVideo();
    return Results::Completion;
}

Results nvFrameSource::GetFrameRate(float& rate) {
    if (!demuxer_) return Results::Failure;
    // Set before any lookup, so every Completion leaves a usable rate. Example: an r_frame_rate of
    // 30000/1001 gives about 29.97.
    rate = kFallbackFrameRate;
    const AVFormatContext* format = demuxer_->GetFormatContext();
    const int index = demuxer_->GetVideoStreamIndex();
    if (!format || index < 0) return Results::Completion;
    const AVStream* stream = format->streams[index];
    for (const AVRational r : {stream->r_frame_rate, stream->avg_frame_rate}) {
        if (r.num > 0 && r.den > 0) {
            rate = static_cast<float>(r.num) / static_cast<float>(r.den);
            break;
        }
    }
    return Results::Completion;
}

Results nvFrameSource::SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) {
    event_sink_ = std::move(sink);
    return Results::Completion;
}

Results nvFrameSource::GetPath(std::wstring& path) {
    path = utf8_to_wide(path_);
    return Results::Completion;
}

std::int64_t nvFrameSource::container_duration_ms() const {
    const AVFormatContext* format = demuxer_ ? demuxer_->GetFormatContext() : nullptr;
    if (!format || format->duration == AV_NOPTS_VALUE || format->duration <= 0) return 0;
    return static_cast<std::int64_t>(static_cast<double>(format->duration) * 0.001);
}

Results nvFrameSource::GetDuration(std::uint64_t& duration_ms) {
    // Written before the media check, so a Failure after Unload still carries the cached value.
    // The cache's -1 means none, and the argument is then left untouched.
    if (duration_cache_ >= 0) duration_ms = static_cast<std::uint64_t>(duration_cache_);
    if (!demuxer_) return Results::Failure;
    duration_ms = static_cast<std::uint64_t>(container_duration_ms());
    return Results::Completion;
}

Results nvFrameSource::ReleaseResources() {
    // The pool is cleared and this source's decoder destroyed before Unload, which still reads the
    // duration and then frees the decoder object and the demuxer.
    GetDecoderPool().Clear();
    if (decoder_) decoder_->DestroyDecoder();
    return Unload();
}

Results nvFrameSource::GetTimeBase(TimeBase& time_base) {
    const AVFormatContext* format = demuxer_ ? demuxer_->GetFormatContext() : nullptr;
    const int index = demuxer_ ? demuxer_->GetVideoStreamIndex() : -1;
    if (!format || index < 0) return Results::Failure;
    time_base.numerator = format->streams[index]->time_base.num;
    time_base.denominator = format->streams[index]->time_base.den;
    return Results::Completion;
}

// Each device's properties are printed even when cuDeviceGet fails; that device then shows an
// empty name and zeros and can never match. Example bandwidth: 7,000,000 kHz on a 256-bit bus
// gives 2 × 7e6 × 32 / 1e6 = 448 GB/s. When nothing matches, gpu_ordinal_ keeps its previous value
// and false is returned.
bool nvFrameSource::choose_device(int& count) {
    count = CountCudaDevices();
    const cuda::CudaDriver& driver = cuda::cuda_driver();
    bool found = false;
    for (int ordinal = 0; ordinal < count; ++ordinal) {
        CUdevice device = 0;
        char name[256] = {};
        int clock_khz = 0, bus_bits = 0;
        if (CHECK_CUDA(driver.cu->cuDeviceGet(&device, ordinal))) {
            CHECK_CUDA(driver.cu->cuDeviceGetName(name, sizeof name - 1, device));
            CHECK_CUDA(driver.cu->cuDeviceGetAttribute(&clock_khz, CU_DEVICE_ATTRIBUTE_MEMORY_CLOCK_RATE, device));
            CHECK_CUDA(
                driver.cu->cuDeviceGetAttribute(&bus_bits, CU_DEVICE_ATTRIBUTE_GLOBAL_MEMORY_BUS_WIDTH, device));
        }
        std::printf("Device Number: %d\n", ordinal);
        std::printf("  Device name: %s\n", name);
        std::printf("  Memory Clock Rate (KHz): %d\n", clock_khz);
        std::printf("  Memory Bus Width (bits): %d\n", bus_bits);
        std::printf("  Peak Memory Bandwidth (GB/s): %f\n\n", 2.0 * clock_khz * (bus_bits / 8) / 1.0e6);
        // The last device that names itself a GPU of ours wins.
        std::string lower(name);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("nvidia") != std::string::npos || lower.find("quadro") != std::string::npos) {
            gpu_ordinal_ = ordinal;
            found = true;
        }
    }
    std::fflush(stdout);
    return found;
}

Results nvFrameSource::Load(std::shared_ptr<IFileCache> file_cache) {
    // A second Load without an Unload changes nothing.
    if (loaded_) return Results::Aborted;
    file_cache_ = std::move(file_cache);
    try {
        // Only the cached copy is local, so every later step uses local_path_. path_ still feeds
        // GetPath, the quilt name parse and the .json lookup.
        if (file_kind(path_, true) == "uri") {
            std::wstring local;
            if (!file_cache_ || file_cache_->CacheFile(utf8_to_wide(path_), local) != Results::Completion)
                return Results::FileNotFound;
            local_path_ = wide_to_utf8(local);
        } else {
            local_path_ = path_;
        }
        // The demuxer opens the file itself and would wait for good on a
        // FIFO: an entry's file may have become one since it was listed.
        if (const Results regular = check_regular_file(path_from_wide(utf8_to_wide(local_path_)));
            regular != Results::Completion) {
            // Cleared so that no path to a rejected file remains.
            local_path_.clear();
            return regular;
        }

        int count = 0;
        if (!choose_device(count)) return Results::Failure;
        // Thrown exceptions land in the catch below, which prints the message and answers Failure.
        if (gpu_ordinal_ < 0 || gpu_ordinal_ >= count) {
            std::ostringstream message;
            message << "GPU ordinal out of range. Should be within [0, " << count - 1 << "]\n";
            throw std::invalid_argument(message.str());
        }
        context_ = GetProcessCudaContext(gpu_ordinal_);
        if (!context_) throw std::invalid_argument("Failed to create CUDA context.\n");

        {
            CudaContextLock lock(context_);
            // The conversion kernels go with the context; a refusal is logged
            // once. Without them every picture would stay white, so another
            // source plays the file.
            if (!LoadColorSpaceKernels()) return Results::Failure;
            demuxer_ = std::make_shared<FFmpegDemuxer>(local_path_.c_str());
            const int codec = demuxer_->GetVideoCodec();
            const int format = demuxer_->GetPixelFormat();
            const int depth = demuxer_->GetBitDepth();
            if (!IsDecodeSupported(codec, format, depth, demuxer_->GetWidth(), demuxer_->GetHeight())) {
                if (ILogger* logger = plugin_logger()) logger->Log(Error, DescribeUnsupportedFormat(codec, format, depth));
                return Results::Failure;
            }
            // The codec passed here is one IsDecodeSupported has just accepted.
            decoder_ = std::make_shared<NvDecoder>(context_, true, NvdecCodecOf(codec), false, false, nullptr,
                                                   nullptr, false, 0, 0, 1000, false);
            // The width is rounded up to even (1919 becomes 1920), and the pitch is 4 bytes per
            // BGRA pixel (7680). The height stays as the stream gives it.
            width_ = (demuxer_->GetWidth() + 1) & ~1;
            height_ = demuxer_->GetHeight();
            pitch_ = 4 * width_;
            std::printf("Decode with NvDecoder.\n");
            std::fflush(stdout);
        }
        // Frame indices start again from 0 for the newly opened media.
        converted_count_ = 0;
        input_ended_ = false;

        // Values parsed from the name only fill settings whose getter answers Aborted. If any of
        // the three was unset, the file named path_ + ".json" is read afterwards.
        std::uint32_t columns = 1, rows = 1;
        float aspect = 1.0f;
        ParseQuiltSettingsFromName(path_, columns, rows, aspect);
        bool unset = false;
        std::uint32_t have_count = 0;
        float have_aspect = 0;
        if (GetQuiltColumns(have_count) == Results::Aborted) {
            SetQuiltColumns(columns);
            unset = true;
        }
        if (GetQuiltRows(have_count) == Results::Aborted) {
            SetQuiltRows(rows);
            unset = true;
        }
        if (GetQuiltAspect(have_aspect) == Results::Aborted) {
            SetQuiltAspect(aspect);
            unset = true;
        }
        if (unset) {
            std::int32_t unused_duration = 0;
            read_quilt_settings_json(*this, utf8_to_wide(path_ + ".json"), unused_duration);
        }

        // The audio track is the same file opened a second time.
        audio_path_ = local_path_;
        // Its result is not checked, so video loads with or without audio.
        OpenAudio();
        loaded_ = true;
        return Results::Completion;
    } catch (const std::exception& e) {
        std::fputs(e.what(), stdout);
        std::fflush(stdout);
        return Results::Failure;
    }
}

// The duration is read while the demuxer still exists, so GetDuration can report it after
// release_media.
Results nvFrameSource::Unload() {
    if (!loaded_) return Results::Aborted;
    std::uint64_t duration = 0;
    GetDuration(duration);
    duration_cache_ = static_cast<std::int64_t>(duration);
    const Results result = QueuedFrameSource::Unload();
    release_media();
    input_ended_ = false;
    loaded_ = false;
    return result;
}

// Stream 0 is the video and stream 1 the audio. Any other stream number does nothing and still
// answers Completion.
Results nvFrameSource::Seek(int stream, std::int64_t position_us) {
    if (stream == 0) {
        // The frames go first: freeing them takes the context's lock, which
        // ranks above the demuxer's.
        ClearCurrentFrames();
        relative_clock_.reset();
        std::optional<CudaContextLock> context;
        if (context_) context.emplace(context_);
        std::lock_guard demux(demux_mutex_);
        // The counters restart, so the indices of the frames decoded after the seek count again
        // from 0.
        frame_requests_ = 0;
        converted_count_ = 0;
        input_ended_ = false;
        video_.end.store(false);
        // Pictures of the old position still inside the decoder would
        // otherwise come out first, each under a new position's index.
        if (decoder_) {
            try {
                decoder_->Flush();
            } catch (const NVDECException& e) {
                LogMessage(Error) << "Flushing the decoder failed: " << e.what();
            }
        }
        AVFormatContext* format = demuxer_ ? demuxer_->GetFormatContext() : nullptr;
        const int index = demuxer_ ? demuxer_->GetVideoStreamIndex() : -1;
        if (format && index >= 0) {
            // Microseconds are rescaled to the stream's time base: 2,000,000 µs at 1/90000 gives
            // 180000. AVSEEK_FLAG_ANY lets FFmpeg land on a frame that is not a keyframe. The
            // seek's result is not checked.
            const std::int64_t target = av_rescale_q(position_us, AV_TIME_BASE_Q, format->streams[index]->time_base);
            av_seek_frame(format, index, target, AVSEEK_FLAG_ANY);
        }
    } else if (stream == 1) {
        // Without audio the mixer may still hold what an earlier opening left.
        if (SeekAudio(position_us) != Results::Completion)
            if (std::shared_ptr<AudioMixer> mixer = existing_audio_mixer()) mixer->RemoveSource(this);
    }
    return Results::Completion;
}

std::shared_ptr<Frame> nvFrameSource::convert_picture(std::uint8_t* picture, std::int64_t index, float rate,
                                                      std::int64_t duration_ms) {
    const cuda::CudaDriver& driver = cuda::cuda_driver();
    // Example: 1080 rows × 7680 bytes = 8,294,400 bytes. The size is 0 when Load never set the
    // dimensions.
    const std::size_t bytes = static_cast<std::size_t>(height_) * static_cast<std::size_t>(pitch_);
    CUdeviceptr buffer = 0;
    if (bytes == 0 || !CHECK_CUDA(driver.cu->cuMemAlloc(&buffer, bytes)) || !buffer) return nullptr;
    // Every byte is set to 0xFF, so any area the conversion does not reach stays opaque white. The
    // call runs on the default stream.
    CHECK_CUDA(driver.cu->cuMemsetD8Async(buffer, 0xFF, bytes, nullptr));

    // The decoder's picture may be larger than the buffer (a stream that
    // grows mid-way): only what fits is converted.
    const NvDecoder& d = *decoder_;
    const bool is_444 = d.GetOutputFormat() == cudaVideoSurfaceFormat_YUV444 ||
                        d.GetOutputFormat() == cudaVideoSurfaceFormat_YUV444_16Bit;
    // 4:4:4 rows use the decoder's width as it is; others round up to even, as Load does for
    // width_. The high-bit-depth branches double this value because each sample takes 2 bytes.
    const int row = is_444 ? static_cast<int>(d.GetWidth()) : static_cast<int>((d.GetWidth() + 1) & ~1u);
    const int width = std::min(row, width_);
    const int height = std::min(static_cast<int>(d.GetHeight()), height_);
    const int matrix = d.GetVideoFormatInfo().video_signal_description.matrix_coefficients;
    auto* target = reinterpret_cast<std::uint8_t*>(buffer);
    // A bit depth of 0 selects the 8-bit surfaces; any other value selects the 16-bit ones.
    if (d.GetBitDepth() == 0) {
        if (is_444)
            ConvertYuv444ToColor32<BGRA32>(picture, row, target, pitch_, width, height, matrix);
        else
            ConvertNv12ToColor32<BGRA32>(picture, row, target, pitch_, width, height, matrix);
    } else {
        if (is_444)
            ConvertYuv444P16ToColor32<BGRA32>(picture, 2 * row, target, pitch_, width, height, matrix);
        else
            ConvertP016ToColor32<BGRA32>(picture, 2 * row, target, pitch_, width, height, matrix);
    }
    // Example: index 45 at 30 frames per second gives 1500 ms.
    const auto time = static_cast<std::int64_t>(static_cast<double>(index) / rate * 1000.0);
    // The new frame owns the buffer from here on and frees it in its own destructor.
    return std::make_shared<nvFrame>(index, time, duration_ms, buffer, width_, height_, pitch_, context_);
}

Results nvFrameSource::DecodeNextFrames(std::list<std::shared_ptr<Frame>>& frames) {
    frames.clear();
    // Without media nothing is locked and there is nothing to decode.
    if (!context_ || !demuxer_ || !decoder_) return Results::FramesExhausted;
    // The context lock comes before demux_mutex_, the same order Seek uses.
    CudaContextLock lock(context_);
    std::lock_guard demux(demux_mutex_);
    if (input_ended_) return Results::FramesExhausted;
    try {
        std::uint8_t* data = nullptr;
        int size = 0;
        // Once this returns false, the decoder receives the null end-of-stream packet below.
        // input_ended_ then makes every later call stop at the check above until a video seek.
        const bool more = demuxer_->Demux(&data, &size);
        // A packet that came through empty (a failed filter) holds nothing to
        // decode; it must not reach the decoder as the end of the stream.
        if (more && size == 0) return Results::Failure;
        const int ready = decoder_->Decode(more ? data : nullptr, more ? size : 0, 0, 0);
        if (!more) input_ended_ = true;
        // Logged for the first picture after a load or a video seek, since both reset the count.
        if (converted_count_ == 0 && ready > 0) LogMessage(Info) << decoder_->GetVideoInfo();

        float rate = kFallbackFrameRate;
        GetFrameRate(rate);
        // The negated comparison also catches NaN.
        if (!(rate > 0)) rate = kFallbackFrameRate;
        const std::int64_t duration = container_duration_ms();
        // Example: with a count of 10 and 3 pictures ready, the indices are 10, 11 and 12, and the
        // count becomes 13. A picture whose conversion fails is dropped but still counted.
        for (int i = 0; i < ready; ++i) {
            std::uint8_t* picture = decoder_->NextFrame();
            if (!picture) break;
            if (auto frame = convert_picture(picture, static_cast<std::int64_t>(converted_count_) + i, rate, duration))
                frames.push_back(std::move(frame));
        }
        // A negative return from Decode adds nothing.
        converted_count_ += static_cast<std::uint64_t>(std::max(ready, 0));
    } catch (const NVDECException& e) {
        LogMessage(Error) << "Decoding stopped: " << e.what();
        input_ended_ = true;
        return Results::FramesExhausted;
    }
    if (!frames.empty()) return Results::Completion;
    // Failure means no picture was ready this time while input remains, for example a packet the
    // decoder is still holding.
    return input_ended_ ? Results::FramesExhausted : Results::Failure;
}

}  // namespace vantle
