/*
 * Wraps the loaded decode library's video parser and hardware decoder. Decode hands one packet to
 * the parser, and the parser's callbacks run inside cuvidParseVideoData to do the work: they
 * create or reconfigure the decoder, decode each picture, and copy every displayed picture into a
 * reusable frame buffer, which NextFrame then hands out in order. An exception thrown inside a
 * callback is stored and rethrown from Decode once the parser returns. A decoder is not destroyed
 * with its NvDecoder: it is parked in a process-wide pool, and a later sequence callback with a
 * matching context and format can take it back instead of creating a new one. guard_mutex_ with
 * destroyed_ keeps callbacks off a decoder that DestroyDecoder has already removed, and
 * frame_stock_mutex_ guards the frame buffers and their counters.
 */
#include "service_engine/nvVantle/NvCodec/NvDecoder/NvDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>
#include <utility>

#include "service_engine/nvVantle/CUDAThreading.h"

namespace vantle {

namespace {

// Codes for failures that come from this code rather than from a driver call. kNotInitialized is
// also used as the call result when the driver's function table is null.
constexpr int kNotInitialized = 3;
constexpr int kNotSupported = 801;

// Each returns null when the corresponding library is not loaded.
const CudaFunctions* cu() { return cuda::cuda_driver().cu; }
const CuvidFunctions* cuvid() { return cuda::cuda_driver().cuvid; }

// The exception records the function, the text and the code, plus the file and line where the
// throw happens.
#define NVDEC_THROW(function, text, code) throw NVDECException((function), (text), (code), __FILE__, __LINE__)

// A failed decode-library call: its text and code.
#define NVDEC_CALL(function, call, text)                                                                     \
    do {                                                                                                     \
        const CUresult _result = (call);                                                                     \
        if (_result != CUDA_SUCCESS)                                                                         \
            NVDEC_THROW((function), std::string(text) + " returned error " + std::to_string(_result), _result); \
    } while (0)

// Falls back to the numeric code when the driver table is null, when the lookup fails, or when the
// lookup returns no name.
std::string driver_error_name(CUresult result) {
    const char* name = nullptr;
    if (!cu() || cu()->cuGetErrorName(result, &name) != CUDA_SUCCESS || !name) return std::to_string(result);
    return name;
}

// Works like NVDEC_CALL, but for driver API calls, and builds its message from the driver's error
// name.
#define CUDA_CALL(function, call)                                                                        \
    do {                                                                                                 \
        const CUresult _result = (call);                                                                 \
        if (_result != CUDA_SUCCESS)                                                                     \
            NVDEC_THROW((function), "CUDA driver API error " + driver_error_name(_result), _result);     \
    } while (0)

// Indexes the table by enum value. Anything outside 0 to 12, such as 13 or a negative value, gives
// "Unknown".
const char* codec_name(cudaVideoCodec codec) {
    static const char* const names[] = {"MPEG-1",     "MPEG-2",    "MPEG-4 (ASP)", "VC-1/WMV", "AVC/H.264",
                                        "M-JPEG",     "H.264/SVC", "H.264/MVC",    "H.265/HEVC", "VP8",
                                        "VP9",        "AV1",       "Invalid"};
    const int i = static_cast<int>(codec);
    return i >= 0 && i < 13 ? names[i] : "Unknown";
}

const char* chroma_name(cudaVideoChromaFormat format) {
    static const char* const names[] = {"YUV 400 (Monochrome)", "YUV 420", "YUV 422", "YUV 444"};
    const int i = static_cast<int>(format);
    return i >= 0 && i < 4 ? names[i] : "Unknown";
}

// Sets the frame geometry everywhere below: 444 formats get two chroma planes at full luma height,
// and every other format gets one plane at half height.
bool is_444(cudaVideoSurfaceFormat format) {
    return format == cudaVideoSurfaceFormat_YUV444 || format == cudaVideoSurfaceFormat_YUV444_16Bit;
}

long elapsed_ms(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Pushes the context for the scope; failures raise in the named function.
class PushedContext {
public:
    // If the push fails, or the driver table is null, CUDA_CALL throws out of the constructor, so
    // the destructor never pops a context that was never pushed.
    PushedContext(CUcontext context, const char* function) : function_(function) {
        CUDA_CALL(function_, cu() ? cu()->cuCtxPushCurrent(context) : static_cast<CUresult>(kNotInitialized));
    }
    // popped_ is set before the call, so a pop that throws is not tried again by the destructor.
    // Calling Pop explicitly lets a failure surface as an exception.
    void Pop() {
        if (popped_) return;
        popped_ = true;
        CUDA_CALL(function_, cu()->cuCtxPopCurrent(nullptr));
    }
    // Runs only when an exception left the context pushed. The result is ignored, because throwing
    // from a destructor during unwinding ends the process.
    ~PushedContext() {
        if (!popped_) cu()->cuCtxPopCurrent(nullptr);
    }

private:
    const char* function_;
    bool popped_ = false;
};

}  // namespace

// The message ends in a newline.
NVDECException::NVDECException(const std::string& function, const std::string& error, int code, const char* file,
                               int line)
    : message_(function + " : " + error + " at " + file + ":" + std::to_string(line) + "\n"), code_(code) {}

// From here the pool owns the entry's decoder and context lock. Nothing is destroyed here.
void DecoderPool::Park(const DecoderPoolEntry& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
}

// An entry's age counts the lookups it has sat through. EvictOldest removes the entry with the
// highest age.
void DecoderPool::Age() {
    std::lock_guard lock(mutex_);
    for (DecoderPoolEntry& e : entries_) ++e.age;
}

// Ages every entry, then gives away the first match: same context, codec, chroma format and luma
// bit depth, and, except for VP9, a max size at least as large as the coded size. For example, a
// parked H.264 decoder with a 1920x1088 max matches a 1280x720 stream but not a 3840x2160 one.
// Ownership of the decoder and its lock passes to the caller.
bool DecoderPool::Take(CUcontext context, const CUVIDEOFORMAT& format, DecoderPoolEntry* taken) {
    std::lock_guard lock(mutex_);
    for (DecoderPoolEntry& e : entries_) ++e.age;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->context != context || it->video_format.chroma_format != format.chroma_format ||
            it->video_format.bit_depth_luma_minus8 != format.bit_depth_luma_minus8 || it->codec != format.codec)
            continue;
        // The driver follows a VP9 decoder through any size change.
        if (format.codec != cudaVideoCodec_VP9 &&
            (it->max_width < format.coded_width || it->max_height < format.coded_height))
            continue;
        *taken = *it;
        entries_.erase(it);
        return true;
    }
    return false;
}

// Uses a strict comparison, so on a tie the earlier entry in the list is evicted.
void DecoderPool::EvictOldest() {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return;
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->age > oldest->age) oldest = it;
    Destroy(*oldest);
    entries_.erase(oldest);
}

// Without the decode library nothing is freed. The decoder was created with this lock as its
// vidLock, so the decoder is destroyed first and the lock second.
void DecoderPool::Destroy(const DecoderPoolEntry& entry) {
    if (!cuvid()) return;
    if (entry.decoder) cuvid()->cuvidDestroyDecoder(entry.decoder);
    if (entry.lock) cuvid()->cuvidCtxLockDestroy(entry.lock);
}

// The list is swapped out under the mutex, so Park and Take on other threads see an empty pool
// while the old entries are destroyed.
void DecoderPool::Clear() {
    std::vector<DecoderPoolEntry> gone;
    {
        std::lock_guard lock(mutex_);
        gone.swap(entries_);
    }
    // The context lock ranks above the pool's mutex, so each is destroyed
    // with the pool released.
    for (const DecoderPoolEntry& e : gone) {
        // Makes each entry's own context current before its decoder is destroyed.
        CudaContextLock lock(e.context);
        Destroy(e);
    }
}

// Returns a copy taken under the mutex.
std::vector<DecoderPoolEntry> DecoderPool::Entries() {
    std::lock_guard lock(mutex_);
    return entries_;
}

// Allocated and never destroyed, so static destruction never calls the driver to free parked
// decoders.
DecoderPool& GetDecoderPool() {
    static DecoderPool* pool = new DecoderPool;
    return *pool;
}

// Negative max sizes clamp to 0. The first sequence callback then raises them to at least the
// coded size.
NvDecoder::NvDecoder(CUcontext context, bool use_device_frames, cudaVideoCodec codec, bool low_latency,
                     bool device_frame_pitched, const Rect* crop, const Dim* resize, bool extract_sei,
                     int max_width, int max_height, unsigned int clock_rate, bool force_zero_latency)
    : context_(context),
      use_device_frames_(use_device_frames),
      codec_(codec),
      device_frame_pitched_(device_frame_pitched),
      max_width_(static_cast<unsigned>(std::max(max_width, 0))),
      max_height_(static_cast<unsigned>(std::max(max_height, 0))),
      force_zero_latency_(force_zero_latency) {
    static const char* const fn = "NvDecoder::NvDecoder";
    // Rejected before any driver object exists, so nothing needs freeing.
    if (extract_sei) NVDEC_THROW(fn, "SEI extraction is not supported", kNotSupported);
    if (crop) crop_rect_ = *crop;
    if (resize) resize_dim_ = *resize;
    // Created first. A failure throws before a stream or parser exists.
    NVDEC_CALL(fn, cuvid() ? cuvid()->cuvidCtxLockCreate(&ctx_lock_, context) : static_cast<CUresult>(kNotInitialized),
               "cuvidCtxLockCreate(&m_ctxLock, cuContext)");
    // A failed stream creation is only logged, and construction goes on.
    if (cu()) CHECK_CUDA(cu()->cuStreamCreate(&stream_, 0));

    CUVIDPARSERPARAMS params{};
    params.CodecType = codec;
    // Only a starting value. The sequence callback returns min_num_decode_surfaces, and the parser
    // uses that count from then on.
    params.ulMaxNumDecodeSurfaces = 1;
    params.ulClockRate = clock_rate;
    // With low_latency the parser holds no pictures back before display.
    params.ulMaxDisplayDelay = low_latency ? 0 : 1;
    params.pUserData = this;
    params.pfnSequenceCallback = HandleVideoSequenceProc;
    params.pfnDecodePicture = HandlePictureDecodeProc;
    // With force_zero_latency the parser gets no display callback. HandlePictureDecode calls
    // HandlePictureDisplay itself once a frame or its second field is decoded.
    params.pfnDisplayPicture = force_zero_latency ? nullptr : HandlePictureDisplayProc;
    params.pfnGetOperatingPoint = HandleOperatingPointProc;
    // Makes up to ten tries, 33 ms apart. If every try fails, parser_ stays null and the
    // constructor still returns, so each later Decode throws with kNotInitialized.
    for (int attempt = 0; attempt < 10; ++attempt) {
        try {
            NVDEC_CALL(fn, cuvid()->cuvidCreateVideoParser(&parser_, &params),
                       "cuvidCreateVideoParser(&m_hParser, &videoParserParameters)");
            return;
        } catch (const NVDECException&) {
            parser_ = nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
            std::this_thread::yield();
        }
    }
}

// The parser goes first so that no callback runs during teardown. A live decoder is parked in the
// pool together with its context lock rather than destroyed.
NvDecoder::~NvDecoder() {
    const auto start = std::chrono::steady_clock::now();
    if (parser_) cuvid()->cuvidDestroyVideoParser(parser_);
    if (cu()) cu()->cuCtxPushCurrent(context_);
    if (decoder_) {
        DecoderPoolEntry entry;
        entry.decoder = decoder_;
        entry.max_width = max_width_;
        entry.max_height = max_height_;
        entry.codec = codec_;
        entry.video_format = video_format_;
        entry.width = width_;
        entry.luma_height = luma_height_;
        entry.chroma_height = chroma_height_;
        entry.context = context_;
        // Exchanging the lock out leaves ctx_lock_ null, so the destroy call at the end does not
        // free a lock the pool now owns.
        entry.lock = std::exchange(ctx_lock_, nullptr);
        GetDecoderPool().Park(entry);
    }
    // Runs while the context is pushed, because device frames are freed with cuMemFree.
    FreeStock();
    if (stream_) cu()->cuStreamDestroy(stream_);
    if (cu()) cu()->cuCtxPopCurrent(nullptr);
    if (ctx_lock_) cuvid()->cuvidCtxLockDestroy(ctx_lock_);
    std::cout << "Session Deinitialization Time: " << elapsed_ms(start) << " ms " << std::endl;
}

// Frees every buffer and forgets the slot sizes, so the next display callback allocates slots
// again from the first one.
void NvDecoder::FreeStock() {
    std::lock_guard lock(frame_stock_mutex_);
    for (std::uint8_t* frame : frames_) FreeFrame(frame);
    frames_.clear();
    frame_bytes_.clear();
}

// Device frames hold a CUdeviceptr cast to a pointer, so they go back through cuMemFree, and host
// frames go through delete[]. The mode is fixed at construction, so all slots are of one kind.
void NvDecoder::FreeFrame(std::uint8_t* frame) {
    if (!frame) return;
    if (use_device_frames_)
        cu()->cuMemFree(reinterpret_cast<CUdeviceptr>(frame));
    else
        delete[] frame;
}

// Keeps only the first exception of a parse. A return of 0 reports the failed callback to the
// parser, and Decode rethrows the stored exception afterwards.
template <typename Body>
int NvDecoder::Guarded(Body body) {
    try {
        return body();
    } catch (...) {
        if (!callback_error_) callback_error_ = std::current_exception();
        return 0;
    }
}

int CUDAAPI NvDecoder::HandleVideoSequenceProc(void* user, CUVIDEOFORMAT* format) {
    auto* self = static_cast<NvDecoder*>(user);
    return self->Guarded([&] { return self->HandleVideoSequence(format); });
}
int CUDAAPI NvDecoder::HandlePictureDecodeProc(void* user, CUVIDPICPARAMS* params) {
    auto* self = static_cast<NvDecoder*>(user);
    return self->Guarded([&] { return self->HandlePictureDecode(params); });
}
int CUDAAPI NvDecoder::HandlePictureDisplayProc(void* user, CUVIDPARSERDISPINFO* info) {
    auto* self = static_cast<NvDecoder*>(user);
    return self->Guarded([&] { return self->HandlePictureDisplay(info); });
}
// Exceptions here are not stored. They become -1, the same value HandleOperatingPoint returns when
// it makes no choice.
int CUDAAPI NvDecoder::HandleOperatingPointProc(void* user, CUVIDOPERATINGPOINTINFO* info) {
    auto* self = static_cast<NvDecoder*>(user);
    try {
        return self->HandleOperatingPoint(info);
    } catch (...) {
        return -1;
    }
}

// Resetting the counters drops any frames from the previous call that NextFrame has not fetched.
// Their slots are reused. The result is the number of pictures displayed during this call.
int NvDecoder::Decode(const std::uint8_t* data, int size, int flags, std::int64_t timestamp) {
    {
        std::lock_guard lock(frame_stock_mutex_);
        decoded_frames_ = 0;
        returned_frames_ = 0;
    }
    CUVIDSOURCEDATAPACKET packet{};
    packet.payload = data;
    packet.payload_size = static_cast<unsigned long>(std::max(size, 0));
    packet.flags = static_cast<unsigned long>(flags) | CUVID_PKT_TIMESTAMP;
    packet.timestamp = timestamp;
    // Null data or a zero size marks end of stream, which makes the parser pass its remaining
    // pictures to the display callback. Flush relies on this with Decode(nullptr, 0).
    if (!data || size == 0) packet.flags |= CUVID_PKT_ENDOFSTREAM;
    // Cleared before parsing, so only errors from this call are rethrown. A stored callback error
    // wins over the parser's own result.
    callback_error_ = nullptr;
    const CUresult result =
        parser_ ? cuvid()->cuvidParseVideoData(parser_, &packet) : static_cast<CUresult>(kNotInitialized);
    if (callback_error_) {
        std::exception_ptr error = callback_error_;
        callback_error_ = nullptr;
        std::rethrow_exception(error);
    }
    if (result != CUDA_SUCCESS)
        NVDEC_THROW("NvDecoder::Decode",
                    "cuvidParseVideoData(m_hParser, &packet) returned error " + std::to_string(result), result);
    std::lock_guard lock(frame_stock_mutex_);
    return decoded_frames_;
}

// Returns slots in display order, oldest first. The buffer stays owned by the decoder, and later
// Decode calls reuse or reallocate the same slot.
std::uint8_t* NvDecoder::NextFrame(std::int64_t* timestamp) {
    std::lock_guard lock(frame_stock_mutex_);
    if (decoded_frames_ <= 0) return nullptr;
    --decoded_frames_;
    if (timestamp) *timestamp = timestamps_[returned_frames_];
    return frames_[returned_frames_++];
}

// While flushing_ is set, HandlePictureDisplay drops pictures. Done clears the flag and the
// counters even when Decode throws.
void NvDecoder::Flush() {
    flushing_ = true;
    struct Done {
        NvDecoder& self;
        ~Done() {
            self.flushing_ = false;
            std::lock_guard lock(self.frame_stock_mutex_);
            self.decoded_frames_ = 0;
            self.returned_frames_ = 0;
        }
    } done{*this};
    Decode(nullptr, 0);
}

// Repeated calls do nothing. The parser stays alive, and its later callbacks return 0 through
// destroyed_. The destructor then finds decoder_ null and parks nothing.
int NvDecoder::DestroyDecoder() {
    // The context lock before the guard mutex: the poll thread holds it while
    // its callbacks take the guard mutex.
    CudaContextLock context_lock(context_);
    std::lock_guard guard(guard_mutex_);
    if (!destroyed_) {
        if (decoder_) cuvid()->cuvidDestroyDecoder(decoder_);
        decoder_ = nullptr;
        destroyed_ = true;
    }
    return 0;
}

// Outside 444, odd widths round up to even. For example, 1279 gives 1280.
unsigned int NvDecoder::RowWidth() const {
    return is_444(output_format_) ? width_ : (width_ + 1) & ~1u;
}

// Covers the luma rows plus every chroma plane. For example, 1920x1080 NV12 at 8 bits gives 1920 ×
// (1080 + 540 × 1) × 1 = 3,110,400 bytes.
int NvDecoder::GetFrameSize() const {
    return static_cast<int>(RowWidth() * (luma_height_ + chroma_height_ * num_chroma_planes_) * bpp_);
}

// Takes the output size from the display area. output_format_ must already be set. Chroma height
// rounds up, so 1081 luma rows give 541 chroma rows.
void NvDecoder::SetOutputSize(const CUVIDEOFORMAT& format) {
    width_ = static_cast<unsigned>(format.display_area.right - format.display_area.left);
    luma_height_ = static_cast<unsigned>(format.display_area.bottom - format.display_area.top);
    const double factor = is_444(output_format_) ? 1.0 : 0.5;
    chroma_height_ = static_cast<unsigned>(std::ceil(luma_height_ * factor));
    num_chroma_planes_ = is_444(output_format_) ? 2 : 1;
}

// Crop and resize each apply only when both of their far edges are nonzero. When both apply, the
// crop size wins over the resize size. For example, a crop of {0, 0, 1280, 720} on a 1920x1080
// stream gives a 1280x720 output and target. With neither, the target is the coded size. The
// results are kept in surface_* and display_rect_ for ReconfigureDecoder.
template <typename Area, typename Size>
void NvDecoder::SetOutputAreas(const CUVIDEOFORMAT& format, Area& area, Size& target_width, Size& target_height) {
    const bool cropped = crop_rect_.r && crop_rect_.b;
    const bool resized = resize_dim_.w && resize_dim_.h;
    area.left = static_cast<short>(format.display_area.left);
    area.top = static_cast<short>(format.display_area.top);
    area.right = static_cast<short>(format.display_area.right);
    area.bottom = static_cast<short>(format.display_area.bottom);
    if (!cropped && !resized) {
        SetOutputSize(format);
        target_width = format.coded_width;
        target_height = format.coded_height;
    } else {
        if (resized) {
            width_ = static_cast<unsigned>(resize_dim_.w);
            luma_height_ = static_cast<unsigned>(resize_dim_.h);
        }
        if (cropped) {
            area.left = static_cast<short>(crop_rect_.l);
            area.top = static_cast<short>(crop_rect_.t);
            area.right = static_cast<short>(crop_rect_.r);
            area.bottom = static_cast<short>(crop_rect_.b);
            width_ = static_cast<unsigned>(crop_rect_.r - crop_rect_.l);
            luma_height_ = static_cast<unsigned>(crop_rect_.b - crop_rect_.t);
        }
        target_width = width_;
        target_height = luma_height_;
    }
    chroma_height_ = static_cast<unsigned>(std::ceil(luma_height_ * (is_444(output_format_) ? 1.0 : 0.5)));
    num_chroma_planes_ = is_444(output_format_) ? 2 : 1;
    surface_width_ = static_cast<int>(target_width);
    surface_height_ = static_cast<int>(target_height);
    display_rect_ = {area.left, area.top, area.right, area.bottom};
}

// Returns the number of decode surfaces for the parser, or 0 once the decoder is destroyed.
int NvDecoder::HandleVideoSequence(CUVIDEOFORMAT* format) {
    static const char* const fn = "NvDecoder::HandleVideoSequence";
    {
        std::lock_guard guard(guard_mutex_);
        if (destroyed_) return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    // str("") empties the text, and clear() resets the stream's state flags.
    video_info_.str("");
    video_info_.clear();
    video_info_ << "Video Input Information\n"
                << "\tCodec        : " << codec_name(format->codec) << "\n"
                << "\tFrame rate   : " << format->frame_rate.numerator << "/" << format->frame_rate.denominator
                << " = " << 1.0 * format->frame_rate.numerator / format->frame_rate.denominator << " fps\n"
                << "\tSequence     : " << (format->progressive_sequence ? "Progressive" : "Interlaced") << "\n"
                << "\tCoded size   : [" << format->coded_width << ", " << format->coded_height << "]\n"
                << "\tDisplay area : [" << format->display_area.left << ", " << format->display_area.top << ", "
                << format->display_area.right << ", " << format->display_area.bottom << "]\n"
                << "\tChroma       : " << chroma_name(format->chroma_format) << "\n"
                << "\tBit depth    : " << format->bit_depth_luma_minus8 + 8 << "\n";
    const int surfaces = format->min_num_decode_surfaces;

    CUVIDDECODECAPS caps{};
    caps.eCodecType = format->codec;
    caps.eChromaFormat = format->chroma_format;
    caps.nBitDepthMinus8 = format->bit_depth_luma_minus8;
    {
        // The caps are read with the context pushed. Pop runs before leaving the block, so a
        // failed pop throws.
        PushedContext pushed(context_, fn);
        // Optional in the loader: a library without it can say nothing.
        if (!cuvid()->cuvidGetDecoderCaps) NVDEC_THROW(fn, "cuvidGetDecoderCaps is missing", kNotSupported);
        NVDEC_CALL(fn, cuvid()->cuvidGetDecoderCaps(&caps), "cuvidGetDecoderCaps(&decodecaps)");
        pushed.Pop();
    }
    if (!caps.bIsSupported) NVDEC_THROW(fn, "Codec not supported on this GPU", kNotSupported);
    if (format->coded_width > caps.nMaxWidth || format->coded_height > caps.nMaxHeight) {
        std::ostringstream text;
        text << "\nResolution          : " << format->coded_width << "x" << format->coded_height
             << "\nMax Supported (wxh) : " << caps.nMaxWidth << "x" << caps.nMaxHeight
             << "\nResolution not supported on this GPU";
        NVDEC_THROW(fn, text.str(), kNotSupported);
    }
    // Counts 16x16 macroblocks with truncation. For example, 1920x1080 gives 120 × 67 = 8040.
    const unsigned mb_count = (format->coded_width >> 4) * (format->coded_height >> 4);
    if (mb_count > caps.nMaxMBCount) {
        std::ostringstream text;
        text << "\nMBCount             : " << mb_count << "\nMax Supported mbcnt : " << caps.nMaxMBCount
             << "\nMBCount not supported on this GPU";
        NVDEC_THROW(fn, text.str(), kNotSupported);
    }

    DecoderPoolEntry taken;
    bool from_pool = false;
    // A running decoder follows its stream itself: taking another would
    // lose it, so the pool only ages.
    if (decoder_) {
        GetDecoderPool().Age();
    } else if (GetDecoderPool().Take(context_, *format, &taken)) {
        from_pool = true;
        // The parked decoder keeps the lock it was made with; this one's own
        // is no decoder's.
        if (ctx_lock_) cuvid()->cuvidCtxLockDestroy(ctx_lock_);
        ctx_lock_ = taken.lock;
        decoder_ = taken.decoder;
        max_width_ = taken.max_width;
        max_height_ = taken.max_height;
        codec_ = taken.codec;
        video_format_ = taken.video_format;
        width_ = taken.width;
        luma_height_ = taken.luma_height;
        chroma_height_ = taken.chroma_height;
    }
    // Needs a known output geometry. For this object's own decoder, the reconfigure result is
    // returned at once. A pooled decoder is reconfigured to the new stream, and the code then
    // falls through to recompute formats without creating a decoder.
    if (decoder_ && width_ && luma_height_ && chroma_height_) {
        const int reconfigured = ReconfigureDecoder(format, from_pool);
        if (!from_pool) return reconfigured;
    }

    codec_ = format->codec;
    chroma_format_ = format->chroma_format;
    bit_depth_minus8_ = format->bit_depth_luma_minus8;
    // Any bit depth above 8 uses two bytes per sample.
    bpp_ = bit_depth_minus8_ > 0 ? 2 : 1;
    // 444 stays 444, in 16 bits above 8-bit depth. 422 is decoded to NV12. Every other format gets
    // NV12, or P016 at high bit depth.
    if (chroma_format_ == cudaVideoChromaFormat_444)
        output_format_ = bit_depth_minus8_ ? cudaVideoSurfaceFormat_YUV444_16Bit : cudaVideoSurfaceFormat_YUV444;
    else if (chroma_format_ == cudaVideoChromaFormat_422)
        output_format_ = cudaVideoSurfaceFormat_NV12;
    else
        output_format_ = bit_depth_minus8_ ? cudaVideoSurfaceFormat_P016 : cudaVideoSurfaceFormat_NV12;
    // If the caps mask lacks the chosen format, the first supported format in this order is used,
    // and no supported format at all throws.
    if (!(caps.nOutputFormatMask & (1 << output_format_))) {
        const cudaVideoSurfaceFormat order[] = {cudaVideoSurfaceFormat_NV12, cudaVideoSurfaceFormat_P016,
                                                cudaVideoSurfaceFormat_YUV444, cudaVideoSurfaceFormat_YUV444_16Bit};
        bool found = false;
        for (cudaVideoSurfaceFormat f : order)
            if (caps.nOutputFormatMask & (1 << f)) {
                output_format_ = f;
                found = true;
                break;
            }
        if (!found) NVDEC_THROW(fn, "No supported output format found", kNotSupported);
    }
    video_format_ = *format;

    CUVIDDECODECREATEINFO info{};
    info.CodecType = format->codec;
    info.ChromaFormat = format->chroma_format;
    info.OutputFormat = output_format_;
    info.bitDepthMinus8 = format->bit_depth_luma_minus8;
    info.DeinterlaceMode =
        format->progressive_sequence ? cudaVideoDeinterlaceMode_Weave : cudaVideoDeinterlaceMode_Adaptive;
    info.ulNumOutputSurfaces = 2;
    info.ulCreationFlags = cudaVideoCreate_PreferCUVID;
    info.ulNumDecodeSurfaces = static_cast<unsigned long>(surfaces);
    info.vidLock = ctx_lock_;
    info.ulWidth = format->coded_width;
    info.ulHeight = format->coded_height;
    // For AV1 with a sequence header, and a requested max no larger than the coded size, the max
    // comes from the AV1 fields of the extended format, whose leading part is this CUVIDEOFORMAT.
    if (format->codec == cudaVideoCodec_AV1 && format->seqhdr_data_length > 0 &&
        max_width_ <= format->coded_width && max_height_ <= format->coded_height) {
        const auto* ext = reinterpret_cast<const CUVIDEOFORMATEX*>(format);
        max_width_ = ext->av1.max_width;
        max_height_ = ext->av1.max_height;
    }
    // The max is never below the coded size. For example, a max_width of 0 becomes the coded
    // width.
    max_width_ = std::max(max_width_, format->coded_width);
    max_height_ = std::max(max_height_, format->coded_height);
    info.ulMaxWidth = max_width_;
    info.ulMaxHeight = max_height_;

    SetOutputAreas(*format, info.display_area, info.ulTargetWidth, info.ulTargetHeight);
    // Indexed by the mode. The code above only ever sets Weave or Adaptive.
    static const char* const deinterlace[] = {"Weave", "Bob", "Adaptive"};
    video_info_ << "Video Decoding Params:\n"
                << "\tNum Surfaces : " << info.ulNumDecodeSurfaces << "\n"
                << "\tCrop         : [" << info.display_area.left << ", " << info.display_area.top << ", "
                << info.display_area.right << ", " << info.display_area.bottom << "]\n"
                << "\tResize       : " << info.ulTargetWidth << "x" << info.ulTargetHeight << "\n"
                << "\tDeinterlace  : " << deinterlace[info.DeinterlaceMode] << "\n";

    // A pooled decoder already exists. Otherwise up to ten tries are made, and each failure evicts
    // the oldest parked decoder first. If decoder_ is still null after that, HandlePictureDecode
    // throws "Decoder not initialized".
    if (!from_pool) {
        PushedContext pushed(context_, fn);
        for (int attempt = 0; attempt < 10 && !decoder_; ++attempt) {
            cuvid()->cuvidCreateDecoder(&decoder_, &info);
            if (!decoder_) GetDecoderPool().EvictOldest();
        }
        pushed.Pop();
    }
    std::cout << "Session Initialization Time: " << elapsed_ms(start) << " ms " << std::endl;
    return surfaces;
}

// Changes of bit depth or chroma format throw. A coded size above the max throws too, except for
// VP9 without an external request, which returns 1 and lets the driver follow the stream.
int NvDecoder::ReconfigureDecoder(CUVIDEOFORMAT* format, bool from_pool) {
    static const char* const fn = "NvDecoder::ReconfigureDecoder";
    if (format->bit_depth_luma_minus8 != video_format_.bit_depth_luma_minus8 ||
        format->bit_depth_chroma_minus8 != video_format_.bit_depth_chroma_minus8)
        NVDEC_THROW(fn, "Reconfigure Not supported for bit depth change", kNotSupported);
    if (format->chroma_format != video_format_.chroma_format)
        NVDEC_THROW(fn, "Reconfigure Not supported for chroma format change", kNotSupported);
    const bool resolution_change =
        format->coded_width != video_format_.coded_width || format->coded_height != video_format_.coded_height;
    const bool display_change = format->display_area.left != video_format_.display_area.left ||
                                format->display_area.top != video_format_.display_area.top ||
                                format->display_area.right != video_format_.display_area.right ||
                                format->display_area.bottom != video_format_.display_area.bottom;
    if (format->coded_width > max_width_ || format->coded_height > max_height_) {
        if (codec_ == cudaVideoCodec_VP9 && !reconfig_external_) return 1;
        NVDEC_THROW(fn, "Reconfigure Not supported when width/height > maxwidth/maxheight", kNotSupported);
    }
    // When only the display area changed, the output sizes are updated without any driver call.
    if (!from_pool && !resolution_change && !reconfig_ext_pp_change_) {
        if (display_change) {
            SetOutputSize(*format);
            video_format_.display_area = format->display_area;
        }
        return 1;
    }
    // For a pooled decoder, the output size comes from the new stream's display area.
    if (from_pool) SetOutputSize(*format);

    CUVIDRECONFIGUREDECODERINFO params{};
    // Records the new coded size while filling in the request.
    params.ulWidth = video_format_.coded_width = format->coded_width;
    params.ulHeight = video_format_.coded_height = format->coded_height;
    // By default the previous crop and target size are kept.
    params.display_area.left = static_cast<short>(display_rect_.l);
    params.display_area.top = static_cast<short>(display_rect_.t);
    params.display_area.right = static_cast<short>(display_rect_.r);
    params.display_area.bottom = static_cast<short>(display_rect_.b);
    params.ulTargetWidth = static_cast<unsigned>(surface_width_);
    params.ulTargetHeight = static_cast<unsigned>(surface_height_);
    // Output areas are recomputed on an external request with a resolution change, on a
    // post-processing change, or for a pooled decoder. The request flags are cleared here.
    if ((reconfig_external_ && resolution_change) || reconfig_ext_pp_change_ || from_pool) {
        reconfig_external_ = false;
        reconfig_ext_pp_change_ = false;
        video_format_ = *format;
        unsigned target_width = 0, target_height = 0;
        SetOutputAreas(*format, params.display_area, target_width, target_height);
        params.ulTargetWidth = target_width;
        params.ulTargetHeight = target_height;
    }
    params.ulNumDecodeSurfaces = format->min_num_decode_surfaces;

    const auto start = std::chrono::steady_clock::now();
    PushedContext pushed(context_, fn);
    NVDEC_CALL(fn, cuvid()->cuvidReconfigureDecoder(decoder_, &params),
               "cuvidReconfigureDecoder(m_hDecoder, &reconfigParams)");
    pushed.Pop();
    std::cout << "Session Reconfigure Time: " << elapsed_ms(start) << " ms " << std::endl;
    return format->min_num_decode_surfaces;
}

int NvDecoder::HandlePictureDecode(CUVIDPICPARAMS* params) {
    static const char* const fn = "NvDecoder::HandlePictureDecode";
    {
        std::lock_guard guard(guard_mutex_);
        if (destroyed_) return 0;
    }
    if (!decoder_) NVDEC_THROW(fn, "Decoder not initialized.", kNotInitialized);
    // Indexes by picture index mod 32, so index 33 lands in slot 1. The decode-order number lets
    // the display callback name the picture in its error message.
    pic_num_in_decode_order_[params->CurrPicIdx & 31] = decode_pic_cnt_++;
    PushedContext pushed(context_, fn);
    NVDEC_CALL(fn, cuvid()->cuvidDecodePicture(decoder_, params), "cuvidDecodePicture(m_hDecoder, pPicParams)");
    // A frame is complete once it is progressive or its second field is decoded. The display info
    // is built here, and the context is popped first because HandlePictureDisplay pushes it again
    // itself.
    if (force_zero_latency_ && (!params->field_pic_flag || params->second_field)) {
        CUVIDPARSERDISPINFO info{};
        info.picture_index = params->CurrPicIdx;
        info.progressive_frame = !params->field_pic_flag;
        info.top_field_first = !params->bottom_field_flag;
        pushed.Pop();
        return HandlePictureDisplay(&info);
    }
    pushed.Pop();
    return 1;
}

int NvDecoder::HandlePictureDisplay(CUVIDPARSERDISPINFO* info) {
    static const char* const fn = "NvDecoder::HandlePictureDisplay";
    {
        // A picture still held for display when the decoder went.
        std::lock_guard guard(guard_mutex_);
        if (destroyed_) return 0;
    }
    // Returning 1 lets the parser go on while the picture is dropped.
    if (flushing_) return 1;
    CUVIDPROCPARAMS proc{};
    proc.progressive_frame = info->progressive_frame;
    // repeat_first_field becomes the second_field value, and a negative value marks an unpaired
    // field.
    proc.second_field = info->repeat_first_field + 1;
    proc.top_field_first = info->top_field_first;
    proc.unpaired_field = info->repeat_first_field < 0;
    proc.output_stream = stream_;

    PushedContext pushed(context_, fn);
    CUdeviceptr src = 0;
    unsigned int src_pitch = 0;
    NVDEC_CALL(fn, cuvid()->cuvidMapVideoFrame(decoder_, info->picture_index, &src, &src_pitch, &proc),
               "cuvidMapVideoFrame(m_hDecoder, pDispInfo->picture_index, &dpSrcFrame, &nSrcPitch, "
               "&videoProcessingParameters)");
    // Unmapped however the copy ends.
    struct Mapped {
        CUvideodecoder decoder;
        CUdeviceptr frame;
        bool unmapped = false;
        ~Mapped() {
            if (!unmapped) cuvid()->cuvidUnmapVideoFrame(decoder, frame);
        }
    } mapped{decoder_, src};
    // A decode error is only printed, and the picture is still copied.
    CUVIDGETDECODESTATUS status{};
    if (cuvid()->cuvidGetDecodeStatus(decoder_, info->picture_index, &status) == CUDA_SUCCESS &&
        (status.decodeStatus == cuvidDecodeStatus_Error || status.decodeStatus == cuvidDecodeStatus_Error_Concealed))
        std::printf("Decode Error occurred for picture %d\n", pic_num_in_decode_order_[info->picture_index & 31]);

    std::uint8_t* frame = nullptr;
    const unsigned int row_width = RowWidth();
    const std::size_t frame_bytes = static_cast<std::size_t>(GetFrameSize());
    {
        std::lock_guard lock(frame_stock_mutex_);
        ++decoded_frames_;
        const std::size_t slot = static_cast<std::size_t>(decoded_frames_ - 1);
        if (slot == frames_.size()) {
            frames_.push_back(nullptr);
            frame_bytes_.push_back(0);
        }
        // A buffer made for a smaller picture would overflow: it is made
        // again at the new size.
        if (frame_bytes_[slot] < frame_bytes) {
            FreeFrame(frames_[slot]);
            frames_[slot] = nullptr;
            frame_bytes_[slot] = 0;
            std::uint8_t* made = nullptr;
            if (use_device_frames_) {
                CUdeviceptr device = 0;
                // With pitched allocation the driver picks the pitch, which is stored and used
                // below as the destination pitch. The height covers the luma rows plus every
                // chroma plane.
                if (device_frame_pitched_)
                    CUDA_CALL(fn, cu()->cuMemAllocPitch(&device, &device_frame_pitch_, row_width * bpp_,
                                                        luma_height_ + chroma_height_ * num_chroma_planes_, 16));
                else
                    CUDA_CALL(fn, cu()->cuMemAlloc(&device, frame_bytes));
                made = reinterpret_cast<std::uint8_t*>(device);
            } else {
                made = new std::uint8_t[frame_bytes];
            }
            frames_[slot] = made;
            frame_bytes_[slot] = frame_bytes;
        }
        frame = frames_[decoded_frames_ - 1];
    }

    // Unpitched destinations are packed at exactly one row width.
    const std::size_t dst_pitch = device_frame_pitched_ ? device_frame_pitch_ : row_width * bpp_;
    CUDA_MEMCPY2D copy{};
    copy.srcMemoryType = CU_MEMORYTYPE_DEVICE;
    copy.srcDevice = src;
    copy.srcPitch = src_pitch;
    copy.dstMemoryType = use_device_frames_ ? CU_MEMORYTYPE_DEVICE : CU_MEMORYTYPE_HOST;
    copy.dstDevice = reinterpret_cast<CUdeviceptr>(frame);
    copy.dstHost = frame;
    copy.dstPitch = dst_pitch;
    copy.WidthInBytes = row_width * bpp_;
    copy.Height = luma_height_;
    CUDA_CALL(fn, cu()->cuMemcpy2DAsync(&copy, stream_));
    // Source chroma starts after the surface height rounded up to even. With a pitch of 2048 and a
    // height of 1081, it starts at 2048 × 1082. Plane 2 starts at twice that offset.
    const std::size_t src_chroma = static_cast<std::size_t>(src_pitch) * ((surface_height_ + 1) & ~1);
    for (unsigned plane = 1; plane <= num_chroma_planes_; ++plane) {
        copy.srcDevice = src + src_chroma * plane;
        // Both destination fields are set, and the copy reads the one that matches dstMemoryType.
        copy.dstDevice = reinterpret_cast<CUdeviceptr>(frame + dst_pitch * luma_height_ * plane);
        copy.dstHost = frame + dst_pitch * luma_height_ * plane;
        copy.Height = chroma_height_;
        CUDA_CALL(fn, cu()->cuMemcpy2DAsync(&copy, stream_));
    }
    // Waits for the copies, so the frame is complete before it is unmapped and before NextFrame
    // hands it out.
    CUDA_CALL(fn, cu()->cuStreamSynchronize(stream_));
    pushed.Pop();
    {
        std::lock_guard lock(frame_stock_mutex_);
        // Grows with frames_, so every slot has a timestamp.
        if (timestamps_.size() < frames_.size()) timestamps_.resize(frames_.size());
        timestamps_[decoded_frames_ - 1] = info->timestamp;
    }
    // The flag is set first, so an unmap that throws is not repeated by Mapped's destructor.
    mapped.unmapped = true;
    NVDEC_CALL(fn, cuvid()->cuvidUnmapVideoFrame(decoder_, src), "cuvidUnmapVideoFrame(m_hDecoder, dpSrcFrame)");
    return 1;
}

// For an AV1 clip with several operating points, an out-of-range choice resets to 0. The point
// goes in the low bits and the all-layers flag at bit 10, so point 2 with all layers gives 2 |
// 1024 = 1026. Anything else returns -1.
int NvDecoder::HandleOperatingPoint(CUVIDOPERATINGPOINTINFO* info) {
    if (info->codec == cudaVideoCodec_AV1 && info->av1.operating_points_cnt > 1) {
        if (operating_point_ >= info->av1.operating_points_cnt) operating_point_ = 0;
        std::printf("AV1 SVC clip: operating point count %d  ", info->av1.operating_points_cnt);
        std::printf("Selected operating point: %d, IDC 0x%x bOutputAllLayers %d\n", operating_point_,
                    info->av1.operating_points_idc[operating_point_], display_all_layers_);
        return static_cast<int>(operating_point_ | (display_all_layers_ << 10));
    }
    return -1;
}

}  // namespace vantle
