#pragma once
// One video stream decoded on the GPU: packets in, pictures out as buffers in
// device memory. Decoders are slow to make and scarce, so a finished one is
// parked in the process's DecoderPool and a later stream that fits takes it.
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cuda/CudaDriver.h"

namespace vantle {

class NVDECException : public std::exception {
public:
    NVDECException(const std::string& function, const std::string& error, int code, const char* file, int line);
    ~NVDECException() override = default;
    const char* what() const noexcept override { return message_.c_str(); }
    int getErrorCode() const { return code_; }

private:
    std::string message_;
    int code_;
};

// A parked decoder and what it was last set up for.
struct DecoderPoolEntry {
    CUvideodecoder decoder = nullptr;
    unsigned int max_width = 0, max_height = 0;
    cudaVideoCodec codec = cudaVideoCodec_NumCodecs;
    CUVIDEOFORMAT video_format{};
    unsigned int width = 0, luma_height = 0, chroma_height = 0;
    int age = 0;
    CUcontext context = nullptr;
    // The context lock the decoder was made with; it goes with the decoder.
    CUvideoctxlock lock = nullptr;
};

// Lock order everywhere: CudaContextLock, NvDecoder's guard mutex, the pool's
// mutex, NvDecoder's frame-stock mutex.
class DecoderPool {
public:
    void Park(const DecoderPoolEntry& entry);
    // One sequence start more for every entry.
    void Age();
    // Ages every entry, then hands out the first that fits the format.
    bool Take(CUcontext context, const CUVIDEOFORMAT& format, DecoderPoolEntry* taken);
    // Destroys the oldest entry; the caller holds the context's lock.
    void EvictOldest();
    // Destroys every entry, each under its context's lock; called without it.
    void Clear();
    // A decoder that leaves the pool for good, and its lock.
    static void Destroy(const DecoderPoolEntry& entry);
    std::vector<DecoderPoolEntry> Entries();

private:
    std::mutex mutex_;
    std::vector<DecoderPoolEntry> entries_;
};

// The process's pool. It is never destroyed: at exit parked decoders go with
// the process, and nothing logs or calls the driver then.
DecoderPool& GetDecoderPool();

struct Rect {
    int l = 0, t = 0, r = 0, b = 0;
};
struct Dim {
    int w = 0, h = 0;
};

class NvDecoder {
public:
    NvDecoder(CUcontext context, bool use_device_frames, cudaVideoCodec codec, bool low_latency = false,
              bool device_frame_pitched = false, const Rect* crop = nullptr, const Dim* resize = nullptr,
              bool extract_sei = false, int max_width = 0, int max_height = 0, unsigned int clock_rate = 1000,
              bool force_zero_latency = false);
    ~NvDecoder();
    NvDecoder(const NvDecoder&) = delete;
    NvDecoder& operator=(const NvDecoder&) = delete;

    // Hands one packet to the parser; the pictures that became ready.
    int Decode(const std::uint8_t* data, int size, int flags = 0, std::int64_t timestamp = 0);
    // The next ready picture, valid until the next Decode; null when none.
    std::uint8_t* NextFrame(std::int64_t* timestamp = nullptr);
    // Before a seek: whatever the parser and decoder still hold of the old
    // position is let out and dropped, so the next packet starts afresh.
    void Flush();
    // Destroys the decoder now; from then on nothing more is decoded.
    int DestroyDecoder();

    unsigned int GetWidth() const { return width_; }
    unsigned int GetHeight() const { return luma_height_; }
    unsigned int GetChromaHeight() const { return chroma_height_; }
    unsigned int GetNumChromaPlanes() const { return num_chroma_planes_; }
    int GetFrameSize() const;
    int GetBitDepth() const { return bit_depth_minus8_; }
    int GetBPP() const { return bpp_; }
    cudaVideoSurfaceFormat GetOutputFormat() const { return output_format_; }
    const CUVIDEOFORMAT& GetVideoFormatInfo() const { return video_format_; }
    std::string GetVideoInfo() const { return video_info_.str(); }
    bool HasDecoder() const { return decoder_ != nullptr; }

private:
    static int CUDAAPI HandleVideoSequenceProc(void* user, CUVIDEOFORMAT* format);
    static int CUDAAPI HandlePictureDecodeProc(void* user, CUVIDPICPARAMS* params);
    static int CUDAAPI HandlePictureDisplayProc(void* user, CUVIDPARSERDISPINFO* info);
    static int CUDAAPI HandleOperatingPointProc(void* user, CUVIDOPERATINGPOINTINFO* info);

    int HandleVideoSequence(CUVIDEOFORMAT* format);
    int HandlePictureDecode(CUVIDPICPARAMS* params);
    int HandlePictureDisplay(CUVIDPARSERDISPINFO* info);
    int HandleOperatingPoint(CUVIDOPERATINGPOINTINFO* info);
    int ReconfigureDecoder(CUVIDEOFORMAT* format, bool from_pool);
    void SetOutputSize(const CUVIDEOFORMAT& format);
    // Display area, output and target size for the crop and resize asked
    // for, then chroma height, planes, surface size and display rectangle.
    template <typename Area, typename Size>
    void SetOutputAreas(const CUVIDEOFORMAT& format, Area& area, Size& target_width, Size& target_height);
    unsigned int RowWidth() const;
    void FreeStock();
    void FreeFrame(std::uint8_t* frame);
    // Runs a callback body; an exception is kept for Decode and the parser
    // sees 0, so nothing is thrown through its C frames.
    template <typename Body>
    int Guarded(Body body);

    CUcontext context_ = nullptr;
    // The lock the NVDEC decoder was made with (a pooled one brings its own):
    // it lives as long as that decoder, parked or not.
    CUvideoctxlock ctx_lock_ = nullptr;
    CUvideoparser parser_ = nullptr;
    CUvideodecoder decoder_ = nullptr;
    bool use_device_frames_;
    unsigned int width_ = 0, luma_height_ = 0, chroma_height_ = 0, num_chroma_planes_ = 0;
    int surface_width_ = 0, surface_height_ = 0;
    cudaVideoCodec codec_;
    cudaVideoChromaFormat chroma_format_ = cudaVideoChromaFormat_420;
    cudaVideoSurfaceFormat output_format_ = cudaVideoSurfaceFormat_NV12;
    int bit_depth_minus8_ = 0;
    int bpp_ = 1;
    CUVIDEOFORMAT video_format_{};
    Rect display_rect_;
    std::vector<std::uint8_t*> frames_;
    std::vector<std::int64_t> timestamps_;
    std::vector<std::size_t> frame_bytes_;
    int decoded_frames_ = 0, returned_frames_ = 0;
    int decode_pic_cnt_ = 0, pic_num_in_decode_order_[32] = {};
    std::mutex frame_stock_mutex_;
    CUstream stream_ = nullptr;
    bool device_frame_pitched_;
    size_t device_frame_pitch_ = 0;
    Rect crop_rect_;
    Dim resize_dim_;
    std::ostringstream video_info_;
    unsigned int max_width_ = 0, max_height_ = 0;
    bool reconfig_external_ = false, reconfig_ext_pp_change_ = false;
    unsigned int operating_point_ = 0;
    bool display_all_layers_ = false;
    bool force_zero_latency_;
    std::exception_ptr callback_error_;
    std::mutex guard_mutex_;
    bool destroyed_ = false;
    // Pictures shown while flushing are not copied out.
    bool flushing_ = false;
};

}  // namespace vantle
