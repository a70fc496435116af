// A stand-in for the GPU's video-decode library that runs on the CPU: a
// parser is libavcodec's parser and software decoder for the codec, and a
// decoder keeps its pictures in host memory, so the plug-in's decoder logic
// (sequence handling, surfaces, mapping, copies, statuses) runs in tests on
// machines without the GPU. Mapped pictures are device memory of the stand-in
// driver. Every export the packaged loader insists on is here; the video
// source calls answer kCudaErrorNotSupported.
//
// How the callbacks line up with libavcodec: each parsed picture is first
// sent to the decoder, so its format is known; a new or changed format raises
// the sequence callback, then the decode callback gets the picture's surface
// index. cuvidDecodePicture only records which decoder takes the picture; its
// pixels are written into that decoder's surface when libavcodec hands the
// picture out (output order), and the display callback follows at once.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "tools/fake_cuda/FakeCudaControl.h"
#include "tools/fake_cuda/PlannedCalls.h"
#include "tools/fake_cuda/FakeNvcuvidControl.h"

namespace {

CUresult result(int code) { return static_cast<CUresult>(code); }

// The most surfaces a parser cycles through or a decoder holds.
constexpr int kMaxSurfaces = 32;
// Pitch of mapped pictures; wider than a row so a copy that ignores the
// pitch shows.
constexpr std::size_t kMappedPitchAlignment = 256;


using CapsKey = std::tuple<int, int, int>;

struct CapsRow {
    unsigned max_width, max_height, max_mb_count;
    unsigned short output_format_mask;
};

struct Surface {
    std::vector<unsigned char> bytes;
    // A picture was written since the surface was last decoded into.
    bool ready = false;
    // The area the last picture covered; the bytes around it are zero.
    int written_w = -1, written_h = -1;
    cuvidDecodeStatus status = cuvidDecodeStatus_Invalid;
};

struct Decoder {
    CUVIDDECODECREATEINFO info{};
    std::size_t pitch = 0;
    std::vector<Surface> surfaces;
    std::set<CUdeviceptr> mapped;
};

struct CtxLock {
    CUcontext context = nullptr;
};

// A picture between its decode callback and its display.
struct Pending {
    std::int64_t sequence = 0;
    int index = 0;
    CUvideotimestamp timestamp = 0;
    // The decode callback returned 0: decoded for later pictures' sake only.
    bool skipped = false;
    Decoder* decoder = nullptr;
    int planned_status = 0;
    // The stream's coded size at this picture.
    unsigned coded_width = 0, coded_height = 0;
};

struct Parser {
    CUVIDPARSERPARAMS params{};
    AVCodecContext* codec = nullptr;
    AVCodecParserContext* splitter = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    bool announced = false;
    CUVIDEOFORMAT format{};
    int pool = 1;
    std::vector<bool> in_use;
    std::deque<Pending> pending;
    std::int64_t next_sequence = 0;
    // What the decode callback gets, and the picture it stands for.
    CUVIDPICPARAMS picture{};
    unsigned slice_offset = 0;
    Pending* current = nullptr;
    std::vector<std::uint8_t> input;
};

struct State {
    std::mutex mutex;
    std::map<CapsKey, CapsRow> caps;
    int decoder_limit = -1;
    std::set<Decoder*> decoders;
    std::set<Parser*> parsers;
    std::set<CtxLock*> locks;
    vantle::fake::PlannedCalls planned;
    long decoded_pictures = 0;
    std::map<long, int> planned_statuses;
};

void default_caps(std::map<CapsKey, CapsRow>& caps) {
    caps.clear();
    constexpr unsigned short nv12 = 1 << cudaVideoSurfaceFormat_NV12, p016 = 1 << cudaVideoSurfaceFormat_P016,
                             yuv444 = 1 << cudaVideoSurfaceFormat_YUV444,
                             yuv444_16 = 1 << cudaVideoSurfaceFormat_YUV444_16Bit;
    auto row = [&](cudaVideoCodec codec, cudaVideoChromaFormat chroma, int depth, unsigned side,
                   unsigned short mask) {
        caps[{codec, chroma, depth}] = {side, side, (side / 16) * (side / 16), mask};
    };
    for (cudaVideoCodec c : {cudaVideoCodec_MPEG1, cudaVideoCodec_MPEG2, cudaVideoCodec_MPEG4, cudaVideoCodec_VC1})
        row(c, cudaVideoChromaFormat_420, 0, 4080, nv12);
    row(cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 4096, nv12);
    row(cudaVideoCodec_H264, cudaVideoChromaFormat_444, 0, 4096, yuv444);
    row(cudaVideoCodec_VP8, cudaVideoChromaFormat_420, 0, 4096, nv12);
    for (cudaVideoCodec c : {cudaVideoCodec_HEVC, cudaVideoCodec_VP9, cudaVideoCodec_AV1}) {
        row(c, cudaVideoChromaFormat_420, 0, 8192, nv12 | p016);
        row(c, cudaVideoChromaFormat_420, 2, 8192, nv12 | p016);
    }
    for (cudaVideoCodec c : {cudaVideoCodec_HEVC, cudaVideoCodec_VP9}) {
        row(c, cudaVideoChromaFormat_420, 4, 8192, nv12 | p016);
        row(c, cudaVideoChromaFormat_444, 0, 8192, yuv444 | yuv444_16);
        row(c, cudaVideoChromaFormat_444, 2, 8192, yuv444 | yuv444_16);
    }
}

// Never destroyed: a test's threads may still call in while the process ends.
State& state() {
    static State* s = [] {
        auto* made = new State;
        default_caps(made->caps);
        return made;
    }();
    return *s;
}

int enter(State& s, const char* function) { return s.planned.enter(function); }

#define FAKE_ENTER(s)                              \
    State& s = state();                            \
    std::unique_lock lock(s.mutex);                \
    if (int planned = enter(s, __func__)) return result(planned)

Decoder* find_decoder(State& s, CUvideodecoder handle) {
    auto* d = static_cast<Decoder*>(handle);
    return s.decoders.count(d) ? d : nullptr;
}

// A decoder takes the context lock it was made with on every call; where a
// driver would touch a freed lock, the stand-in refuses the call.
bool lost_lock(State& s, const Decoder& d) {
    return d.info.vidLock && !s.locks.count(reinterpret_cast<CtxLock*>(d.info.vidLock));
}

Parser* find_parser(State& s, CUvideoparser handle) {
    auto* p = static_cast<Parser*>(handle);
    return s.parsers.count(p) ? p : nullptr;
}

bool is_16_bit(cudaVideoSurfaceFormat f) {
    return f == cudaVideoSurfaceFormat_P016 || f == cudaVideoSurfaceFormat_YUV444_16Bit;
}
bool is_444(cudaVideoSurfaceFormat f) {
    return f == cudaVideoSurfaceFormat_YUV444 || f == cudaVideoSurfaceFormat_YUV444_16Bit;
}

std::size_t even(std::size_t n) { return (n + 1) / 2 * 2; }

// Luma rows, then chroma at pitch × even(height): interleaved pairs for the
// semi-planar formats, two full planes for 4:4:4.
std::size_t surface_bytes(const Decoder& d) {
    const std::size_t h = even(d.info.ulTargetHeight);
    return d.pitch * (is_444(d.info.OutputFormat) ? 3 * h : h + h / 2);
}

void size_surfaces(Decoder& d) {
    const std::size_t sample = is_16_bit(d.info.OutputFormat) ? 2 : 1;
    const std::size_t row = even(d.info.ulTargetWidth) * sample;
    d.pitch = (row + kMappedPitchAlignment - 1) / kMappedPitchAlignment * kMappedPitchAlignment;
    d.surfaces.assign(d.info.ulNumDecodeSurfaces, Surface{});
}

// ---- Pictures from libavcodec into a decoder's surface -----------------------

struct PlaneReader {
    const AVFrame* frame;
    const AVPixFmtDescriptor* desc;
    int depth;

    // The sample of component c at luma position x, y.
    unsigned sample(int c, int x, int y) const {
        if (c >= desc->nb_components) return 1u << (depth - 1);
        const AVComponentDescriptor& comp = desc->comp[c];
        if (c > 0) {
            x >>= desc->log2_chroma_w;
            y >>= desc->log2_chroma_h;
        }
        const std::uint8_t* row = frame->data[comp.plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[comp.plane];
        const std::uint8_t* at = row + static_cast<std::ptrdiff_t>(x) * comp.step + comp.offset;
        unsigned v = depth > 8 ? static_cast<unsigned>(at[0] | (at[1] << 8)) : at[0];
        return (v >> comp.shift) & ((1u << comp.depth) - 1);
    }
};

void write_sample(unsigned char* at, unsigned v, int depth, bool wide) {
    if (wide) {
        const unsigned w = depth >= 16 ? v : v << (16 - depth);
        at[0] = static_cast<unsigned char>(w & 0xFF);
        at[1] = static_cast<unsigned char>(w >> 8);
    } else {
        at[0] = static_cast<unsigned char>(depth > 8 ? v >> (depth - 8) : v << (8 - depth));
    }
}

// The common case, 8-bit planar pictures into 8-bit surfaces, row by row:
// the same bytes the sample-wise path writes, without its per-sample cost
// (a 1080p picture per frame would otherwise dwarf the decode itself).
bool write_planar_8bit(const Decoder& d, unsigned char* luma, unsigned char* chroma, const AVFrame* frame,
                       const AVPixFmtDescriptor* desc, int left, int top, int w, int h) {
    if (!(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || desc->nb_components < 3) return false;
    for (int c = 0; c < 3; ++c) {
        const AVComponentDescriptor& comp = desc->comp[c];
        if (comp.depth != 8 || comp.step != 1 || comp.shift != 0 || comp.offset != 0) return false;
    }
    const auto row = [&](int c, int y) {
        return frame->data[desc->comp[c].plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[desc->comp[c].plane];
    };
    for (int y = 0; y < h; ++y) std::memcpy(luma + y * d.pitch, row(0, top + y) + left, static_cast<std::size_t>(w));
    const int sx = desc->log2_chroma_w, sy = desc->log2_chroma_h;
    if (is_444(d.info.OutputFormat)) {
        const std::size_t plane = d.pitch * even(d.info.ulTargetHeight);
        for (int c = 1; c <= 2; ++c)
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* in = row(c, (top + y) >> sy);
                unsigned char* out = chroma + (c - 1) * plane + y * d.pitch;
                if (sx == 0) {
                    std::memcpy(out, in + left, static_cast<std::size_t>(w));
                } else {
                    for (int x = 0; x < w; ++x) out[x] = in[(left + x) >> sx];
                }
            }
        return true;
    }
    for (int y = 0; y < (h + 1) / 2; ++y) {
        const std::uint8_t* u = row(1, (top + 2 * y) >> sy);
        const std::uint8_t* v = row(2, (top + 2 * y) >> sy);
        unsigned char* out = chroma + y * d.pitch;
        const int pairs = (w + 1) / 2;
        if (sx == 1 && left % 2 == 0) {
            const std::uint8_t* __restrict cb = u + left / 2;
            const std::uint8_t* __restrict cr = v + left / 2;
            unsigned char* __restrict pair = out;
            for (int x = 0; x < pairs; ++x) {
                pair[2 * x] = cb[x];
                pair[2 * x + 1] = cr[x];
            }
        } else {
            for (int x = 0; x < pairs; ++x) {
                out[2 * x] = u[(left + 2 * x) >> sx];
                out[2 * x + 1] = v[(left + 2 * x) >> sx];
            }
        }
    }
    return true;
}

// The picture's display area (the whole picture when the decoder was given
// none) goes to the surface's top left, clipped to the target. Assumption to
// check on a GPU: the real decoder scales the area to the target; here a
// target other than the area's size is not scaled.
void write_picture(Decoder& d, Surface& surface, const AVFrame* frame) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL))) return;
    const PlaneReader in{frame, desc, desc->comp[0].depth};
    const auto& area = d.info.display_area;
    const bool whole = area.right <= area.left || area.bottom <= area.top;
    const int left = whole ? 0 : area.left, top = whole ? 0 : area.top;
    const int area_w = whole ? frame->width : area.right - area.left;
    const int area_h = whole ? frame->height : area.bottom - area.top;
    const int w = std::min({area_w, frame->width - left, static_cast<int>(d.info.ulTargetWidth)});
    const int h = std::min({area_h, frame->height - top, static_cast<int>(d.info.ulTargetHeight)});
    // A picture of the area the last one covered writes the same bytes, so
    // the zeros around it need no second clearing.
    const std::size_t size = surface_bytes(d);
    if (surface.bytes.size() != size || surface.written_w != w || surface.written_h != h) {
        surface.bytes.assign(size, 0);
        surface.written_w = w;
        surface.written_h = h;
    }
    surface.ready = true;
    if (w <= 0 || h <= 0) return;
    const bool wide = is_16_bit(d.info.OutputFormat);
    const std::size_t sample = wide ? 2 : 1;
    unsigned char* luma = surface.bytes.data();
    unsigned char* chroma = luma + d.pitch * even(d.info.ulTargetHeight);
    if (!wide && write_planar_8bit(d, luma, chroma, frame, desc, left, top, w, h)) return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            write_sample(luma + y * d.pitch + x * sample, in.sample(0, left + x, top + y), in.depth, wide);
    if (is_444(d.info.OutputFormat)) {
        const std::size_t plane = d.pitch * even(d.info.ulTargetHeight);
        for (int c = 1; c <= 2; ++c)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    write_sample(chroma + (c - 1) * plane + y * d.pitch + x * sample,
                                 in.sample(c, left + x, top + y), in.depth, wide);
        return;
    }
    // 4:2:0 pairs, taking every other sample of denser chroma.
    for (int y = 0; y < (h + 1) / 2; ++y)
        for (int x = 0; x < (w + 1) / 2; ++x)
            for (int c = 1; c <= 2; ++c)
                write_sample(chroma + y * d.pitch + (2 * x + c - 1) * sample,
                             in.sample(c, left + 2 * x, top + 2 * y), in.depth, wide);
}

// ---- Parsing ------------------------------------------------------------------

AVCodecID their_codec(cudaVideoCodec codec) {
    switch (codec) {
    case cudaVideoCodec_MPEG1: return AV_CODEC_ID_MPEG1VIDEO;
    case cudaVideoCodec_MPEG2: return AV_CODEC_ID_MPEG2VIDEO;
    case cudaVideoCodec_MPEG4: return AV_CODEC_ID_MPEG4;
    case cudaVideoCodec_VC1: return AV_CODEC_ID_VC1;
    case cudaVideoCodec_H264: return AV_CODEC_ID_H264;
    case cudaVideoCodec_HEVC: return AV_CODEC_ID_HEVC;
    case cudaVideoCodec_VP8: return AV_CODEC_ID_VP8;
    case cudaVideoCodec_VP9: return AV_CODEC_ID_VP9;
    case cudaVideoCodec_AV1: return AV_CODEC_ID_AV1;
    default: return AV_CODEC_ID_NONE;
    }
}

bool macroblock_codec(cudaVideoCodec c) {
    return c == cudaVideoCodec_MPEG1 || c == cudaVideoCodec_MPEG2 || c == cudaVideoCodec_MPEG4 ||
           c == cudaVideoCodec_VC1 || c == cudaVideoCodec_H264 || c == cudaVideoCodec_VP8;
}

// Surfaces a stream needs: its references and reordering, and room for the
// picture being decoded and the one on display.
unsigned char needed_surfaces(const AVCodecContext* ctx, cudaVideoCodec codec) {
    int refs = codec == cudaVideoCodec_VP9 || codec == cudaVideoCodec_AV1 ? 8
               : codec == cudaVideoCodec_VP8                              ? 3
               : codec == cudaVideoCodec_H264 || codec == cudaVideoCodec_HEVC ? std::max(ctx->refs, 1)
                                                                              : 2;
    return static_cast<unsigned char>(std::clamp(refs + ctx->has_b_frames + 2, 1, kMaxSurfaces));
}

// The stream's format as the decoder knows it after a picture went in;
// false while it knows none yet.
bool read_format(const Parser& p, CUVIDEOFORMAT& f) {
    const AVCodecContext* ctx = p.codec;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(ctx->pix_fmt);
    if (ctx->width <= 0 || ctx->height <= 0 || !desc) return false;
    f = {};
    f.codec = p.params.CodecType;
    if (ctx->framerate.num > 0 && ctx->framerate.den > 0) {
        f.frame_rate.numerator = static_cast<unsigned>(ctx->framerate.num);
        f.frame_rate.denominator = static_cast<unsigned>(ctx->framerate.den);
    }
    const AVFieldOrder order = p.splitter && p.splitter->field_order != AV_FIELD_UNKNOWN
                                   ? static_cast<AVFieldOrder>(p.splitter->field_order)
                                   : ctx->field_order;
    f.progressive_sequence = order == AV_FIELD_UNKNOWN || order == AV_FIELD_PROGRESSIVE;
    const int depth = desc->comp[0].depth;
    f.bit_depth_luma_minus8 = static_cast<unsigned char>(std::max(depth - 8, 0));
    f.bit_depth_chroma_minus8 =
        static_cast<unsigned char>(std::max((desc->nb_components > 1 ? desc->comp[1].depth : depth) - 8, 0));
    f.min_num_decode_surfaces = needed_surfaces(ctx, p.params.CodecType);
    unsigned cw = static_cast<unsigned>(std::max(ctx->coded_width, ctx->width));
    unsigned ch = static_cast<unsigned>(std::max(ctx->coded_height, ctx->height));
    if (macroblock_codec(p.params.CodecType)) {
        cw = (cw + 15) / 16 * 16;
        ch = (ch + 15) / 16 * 16;
    }
    f.coded_width = cw;
    f.coded_height = ch;
    f.display_area = {0, 0, ctx->width, ctx->height};
    f.chroma_format = desc->nb_components < 3 ? cudaVideoChromaFormat_Monochrome
                      : desc->log2_chroma_w == 0 && desc->log2_chroma_h == 0 ? cudaVideoChromaFormat_444
                      : desc->log2_chroma_h == 0                             ? cudaVideoChromaFormat_422
                                                                             : cudaVideoChromaFormat_420;
    f.bitrate = static_cast<unsigned>(std::max<std::int64_t>(ctx->bit_rate, 0));
    AVRational aspect = ctx->sample_aspect_ratio.num > 0 ? ctx->sample_aspect_ratio : AVRational{1, 1};
    av_reduce(&f.display_aspect_ratio.x, &f.display_aspect_ratio.y,
              static_cast<std::int64_t>(ctx->width) * aspect.num, static_cast<std::int64_t>(ctx->height) * aspect.den,
              1 << 20);
    // Colour descriptions use the same numbers as libavcodec's.
    f.video_signal_description.video_format = 5;
    f.video_signal_description.video_full_range_flag = ctx->color_range == AVCOL_RANGE_JPEG ||
                                                       ctx->pix_fmt == AV_PIX_FMT_YUVJ420P ||
                                                       ctx->pix_fmt == AV_PIX_FMT_YUVJ422P ||
                                                       ctx->pix_fmt == AV_PIX_FMT_YUVJ444P;
    f.video_signal_description.color_primaries = static_cast<unsigned char>(ctx->color_primaries);
    f.video_signal_description.transfer_characteristics = static_cast<unsigned char>(ctx->color_trc);
    f.video_signal_description.matrix_coefficients = static_cast<unsigned char>(ctx->colorspace);
    return true;
}

bool same_format(const CUVIDEOFORMAT& a, const CUVIDEOFORMAT& b) {
    return a.coded_width == b.coded_width && a.coded_height == b.coded_height &&
           a.display_area.right == b.display_area.right && a.display_area.bottom == b.display_area.bottom &&
           a.chroma_format == b.chroma_format && a.bit_depth_luma_minus8 == b.bit_depth_luma_minus8 &&
           a.bit_depth_chroma_minus8 == b.bit_depth_chroma_minus8 &&
           a.progressive_sequence == b.progressive_sequence;
}

void free_parser_codec(Parser& p) {
    avcodec_free_context(&p.codec);
    if (p.splitter) av_parser_close(p.splitter);
    p.splitter = nullptr;
}

bool open_parser_codec(Parser& p) {
    const AVCodecID id = their_codec(p.params.CodecType);
    const AVCodec* decoder = avcodec_find_decoder(id);
    if (!decoder) return false;
    p.codec = avcodec_alloc_context3(decoder);
    if (!p.codec) return false;
    // One thread: pictures come out during the call that put them in, in
    // the same order every run.
    p.codec->thread_count = 1;
    p.codec->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    if (avcodec_open2(p.codec, decoder, nullptr) < 0) {
        avcodec_free_context(&p.codec);
        return false;
    }
    p.splitter = av_parser_init(id);
    return true;
}

// A free surface index; when every surface holds a picture not yet shown,
// the oldest is given up.
int take_surface(Parser& p) {
    for (int i = 0; i < p.pool; ++i) {
        if (!p.in_use[static_cast<std::size_t>(i)]) {
            p.in_use[static_cast<std::size_t>(i)] = true;
            return i;
        }
    }
    auto oldest = std::find_if(p.pending.begin(), p.pending.end(), [](const Pending& e) { return !e.skipped; });
    if (oldest == p.pending.end()) return 0;
    const int index = oldest->index;
    p.pending.erase(oldest);
    return index;
}

void release_surface(Parser& p, int index) {
    if (index >= 0 && index < p.pool) p.in_use[static_cast<std::size_t>(index)] = false;
}

void resize_pool(Parser& p, int pool) {
    p.pool = std::clamp(pool, 1, kMaxSurfaces);
    p.in_use.assign(static_cast<std::size_t>(p.pool), false);
    // Pictures on surfaces the new pool lacks can no longer be shown.
    std::deque<Pending> kept;
    for (const Pending& e : p.pending) {
        if (e.index < p.pool) {
            kept.push_back(e);
            if (!e.skipped) p.in_use[static_cast<std::size_t>(e.index)] = true;
        }
    }
    p.pending.swap(kept);
}

// A VP9 decoder follows the stream through a size change by itself, with
// no reconfiguration: its surfaces take the picture's coded size, all shown.
// Pictures are written into them only when shown, so none waiting is lost.
void follow_vp9_size(Decoder& d, const Pending& picture) {
    if (d.info.CodecType != cudaVideoCodec_VP9 || picture.coded_width == 0 || picture.coded_height == 0 ||
        (picture.coded_width == d.info.ulWidth && picture.coded_height == d.info.ulHeight))
        return;
    d.info.ulWidth = d.info.ulTargetWidth = picture.coded_width;
    d.info.ulHeight = d.info.ulTargetHeight = picture.coded_height;
    d.info.ulMaxWidth = std::max(d.info.ulMaxWidth, d.info.ulWidth);
    d.info.ulMaxHeight = std::max(d.info.ulMaxHeight, d.info.ulHeight);
    d.info.display_area = {};
    size_surfaces(d);
}

// A picture libavcodec handed out: into its decoder's surface, then shown.
void show(Parser& p, const AVFrame* frame) {
    auto it = std::find_if(p.pending.begin(), p.pending.end(),
                           [&](const Pending& e) { return e.sequence == frame->pts; });
    if (it == p.pending.end()) return;
    const Pending picture = *it;
    p.pending.erase(it);
    if (picture.skipped) return;
    bool decoded = false;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        Decoder* d = picture.decoder && s.decoders.count(picture.decoder) ? picture.decoder : nullptr;
        if (d && picture.index < static_cast<int>(d->surfaces.size())) {
            follow_vp9_size(*d, picture);
            Surface& surface = d->surfaces[static_cast<std::size_t>(picture.index)];
            const auto start = std::chrono::steady_clock::now();
            write_picture(*d, surface, frame);
            fake_cuda_add_device_nanoseconds(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
            const bool damaged = frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT);
            surface.status = picture.planned_status ? static_cast<cuvidDecodeStatus>(picture.planned_status)
                             : damaged            ? cuvidDecodeStatus_Error
                                                  : cuvidDecodeStatus_Success;
            decoded = true;
        }
    }
    // Assumption to check on a GPU: a picture is shown as soon as it leaves
    // the decoder, with no extra display delay whatever ulMaxDisplayDelay says.
    if (decoded && p.params.pfnDisplayPicture) {
        CUVIDPARSERDISPINFO info{};
        info.picture_index = picture.index;
        info.progressive_frame = !frame->interlaced_frame;
        info.top_field_first = frame->top_field_first;
        info.repeat_first_field = frame->repeat_pict;
        info.timestamp = picture.timestamp;
        p.params.pfnDisplayPicture(p.params.pUserData, &info);
    }
    release_surface(p, picture.index);
}

void receive(Parser& p) {
    while (avcodec_receive_frame(p.codec, p.frame) == 0) {
        show(p, p.frame);
        av_frame_unref(p.frame);
    }
}

// One whole picture's bytes: decoded, announced, handed to the callbacks.
int submit(Parser& p, const std::uint8_t* data, int size, CUvideotimestamp timestamp) {
    if (av_new_packet(p.packet, size) < 0) return kCudaErrorOutOfMemory;
    std::memcpy(p.packet->data, data, static_cast<std::size_t>(size));
    const std::int64_t sequence = p.next_sequence++;
    p.packet->pts = sequence;
    int sent = avcodec_send_packet(p.codec, p.packet);
    if (sent == AVERROR(EAGAIN)) {
        receive(p);
        sent = avcodec_send_packet(p.codec, p.packet);
    }
    av_packet_unref(p.packet);
    CUVIDEOFORMAT format{};
    // A picture libavcodec refuses is lost; one it cannot place in any known
    // format is too.
    if (sent >= 0 && read_format(p, format)) {
        // Assumption to check on a GPU: the sequence callback runs with the
        // first picture of a new format, before its decode callback, not as
        // soon as the sequence header is seen.
        if (!p.announced || !same_format(format, p.format)) {
            int surfaces = 1;
            if (p.params.pfnSequenceCallback) surfaces = p.params.pfnSequenceCallback(p.params.pUserData, &format);
            if (surfaces == 0) {
                // Nothing of this format is shown; what libavcodec holds goes.
                receive(p);
                return kCudaErrorUnknown;
            }
            p.format = format;
            p.announced = true;
            resize_pool(p, surfaces > 1 ? surfaces : static_cast<int>(std::max(p.params.ulMaxNumDecodeSurfaces, 1u)));
        }
        Pending picture;
        picture.sequence = sequence;
        picture.index = take_surface(p);
        picture.timestamp = timestamp;
        picture.coded_width = format.coded_width;
        picture.coded_height = format.coded_height;
        p.pending.push_back(picture);
        Pending& current = p.pending.back();
        p.picture = {};
        p.picture.PicWidthInMbs = static_cast<int>((format.coded_width + 15) / 16);
        p.picture.FrameHeightInMbs = static_cast<int>((format.coded_height + 15) / 16);
        p.picture.CurrPicIdx = current.index;
        p.picture.field_pic_flag =
            p.splitter && (p.splitter->picture_structure == AV_PICTURE_STRUCTURE_TOP_FIELD ||
                           p.splitter->picture_structure == AV_PICTURE_STRUCTURE_BOTTOM_FIELD);
        p.picture.bottom_field_flag = p.splitter && p.splitter->picture_structure == AV_PICTURE_STRUCTURE_BOTTOM_FIELD;
        p.picture.nBitstreamDataLen = static_cast<unsigned>(size);
        p.picture.pBitstreamData = data;
        p.picture.nNumSlices = 1;
        p.slice_offset = 0;
        p.picture.pSliceDataOffsets = &p.slice_offset;
        p.picture.intra_pic_flag = p.splitter && p.splitter->key_frame == 1;
        p.picture.ref_pic_flag = 1;
        p.current = &current;
        const int decoded = p.params.pfnDecodePicture ? p.params.pfnDecodePicture(p.params.pUserData, &p.picture) : 0;
        p.current = nullptr;
        if (decoded == 0) {
            // Still decoded, for the pictures that refer to it, but not shown.
            current.skipped = true;
            release_surface(p, current.index);
        }
    }
    receive(p);
    return kCudaSuccess;
}

// Every picture still inside libavcodec is shown; then the parser starts
// afresh, ready for another stream.
int drain(Parser& p) {
    int failure = kCudaSuccess;
    if (p.splitter) {
        std::uint8_t* out = nullptr;
        int out_size = 0;
        av_parser_parse2(p.splitter, p.codec, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (out_size > 0) {
            const CUvideotimestamp ts = p.splitter->pts == AV_NOPTS_VALUE ? 0 : p.splitter->pts;
            failure = submit(p, out, out_size, ts);
        }
    }
    avcodec_send_packet(p.codec, nullptr);
    receive(p);
    avcodec_flush_buffers(p.codec);
    for (const Pending& e : p.pending) release_surface(p, e.index);
    p.pending.clear();
    if (p.splitter) av_parser_close(p.splitter);
    p.splitter = av_parser_init(their_codec(p.params.CodecType));
    return failure;
}

int parse(Parser& p, const CUVIDSOURCEDATAPACKET& packet) {
    const bool stamped = packet.flags & CUVID_PKT_TIMESTAMP;
    const CUvideotimestamp timestamp = stamped ? packet.timestamp : 0;
    int failure = kCudaSuccess;
    if (packet.payload && packet.payload_size > 0) {
        if (packet.payload_size > static_cast<tcu_ulong>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
            return kCudaErrorInvalidValue;
        // libavcodec reads a little past the end of what it parses, so the
        // caller's bytes go into a padded copy.
        p.input.assign(packet.payload, packet.payload + packet.payload_size);
        p.input.resize(packet.payload_size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        const std::uint8_t* data = p.input.data();
        int left = static_cast<int>(packet.payload_size);
        if ((packet.flags & CUVID_PKT_ENDOFPICTURE) || !p.splitter) {
            failure = submit(p, data, left, timestamp);
        } else {
            // The whole packet goes through even when a picture in it fails,
            // so the next packet starts where this one ended.
            while (left > 0) {
                std::uint8_t* out = nullptr;
                int out_size = 0;
                const int used = av_parser_parse2(p.splitter, p.codec, &out, &out_size, data, left,
                                                  stamped ? timestamp : AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                if (used < 0) break;
                data += used;
                left -= used;
                if (out_size > 0) {
                    const CUvideotimestamp ts = p.splitter->pts == AV_NOPTS_VALUE ? 0 : p.splitter->pts;
                    const int code = submit(p, out, out_size, ts);
                    if (!failure) failure = code;
                }
                if (used == 0 && out_size == 0) break;
            }
        }
    }
    if (packet.flags & CUVID_PKT_ENDOFSTREAM) {
        const int code = drain(p);
        if (!failure) failure = code;
    }
    return failure;
}

}  // namespace

extern "C" {

// ---- Capabilities ---------------------------------------------------------------

CUresult cuvidGetDecoderCaps(CUVIDDECODECAPS* caps) {
    FAKE_ENTER(s);
    if (!caps) return result(kCudaErrorInvalidValue);
    const CapsKey key{caps->eCodecType, caps->eChromaFormat, static_cast<int>(caps->nBitDepthMinus8)};
    const cudaVideoCodec codec = caps->eCodecType;
    const cudaVideoChromaFormat chroma = caps->eChromaFormat;
    const unsigned depth = caps->nBitDepthMinus8;
    *caps = {};
    caps->eCodecType = codec;
    caps->eChromaFormat = chroma;
    caps->nBitDepthMinus8 = depth;
    auto it = s.caps.find(key);
    if (it == s.caps.end()) return CUDA_SUCCESS;
    caps->bIsSupported = 1;
    caps->nNumNVDECs = 1;
    caps->nOutputFormatMask = it->second.output_format_mask;
    caps->nMaxWidth = it->second.max_width;
    caps->nMaxHeight = it->second.max_height;
    caps->nMaxMBCount = it->second.max_mb_count;
    caps->nMinWidth = 48;
    caps->nMinHeight = 16;
    return CUDA_SUCCESS;
}

// ---- Decoders -------------------------------------------------------------------

CUresult cuvidCreateDecoder(CUvideodecoder* decoder, CUVIDDECODECREATEINFO* info) {
    FAKE_ENTER(s);
    if (!decoder) return result(kCudaErrorInvalidValue);
    *decoder = nullptr;
    if (!info) return result(kCudaErrorInvalidValue);
    auto row = s.caps.find({info->CodecType, info->ChromaFormat, static_cast<int>(info->bitDepthMinus8)});
    if (row == s.caps.end()) return result(kCudaErrorNotSupported);
    const CapsRow& caps = row->second;
    const tcu_ulong max_width = std::max(info->ulMaxWidth, info->ulWidth);
    const tcu_ulong max_height = std::max(info->ulMaxHeight, info->ulHeight);
    if (info->ulWidth == 0 || info->ulHeight == 0 || max_width > caps.max_width || max_height > caps.max_height ||
        (max_width / 16) * (max_height / 16) > caps.max_mb_count)
        return result(kCudaErrorNotSupported);
    if (info->OutputFormat > cudaVideoSurfaceFormat_YUV444_16Bit ||
        !(caps.output_format_mask & (1u << info->OutputFormat)))
        return result(kCudaErrorNotSupported);
    if (info->ulNumDecodeSurfaces == 0 || info->ulNumDecodeSurfaces > kMaxSurfaces ||
        info->ulNumOutputSurfaces == 0 || info->ulTargetWidth == 0 || info->ulTargetHeight == 0 ||
        info->ulTargetWidth > max_width || info->ulTargetHeight > max_height)
        return result(kCudaErrorInvalidValue);
    if (info->vidLock && !s.locks.count(reinterpret_cast<CtxLock*>(info->vidLock)))
        return result(kCudaErrorInvalidHandle);
    if (s.decoder_limit >= 0 && static_cast<int>(s.decoders.size()) >= s.decoder_limit)
        return result(kCudaErrorOutOfMemory);
    auto* d = new Decoder;
    d->info = *info;
    d->info.ulMaxWidth = max_width;
    d->info.ulMaxHeight = max_height;
    size_surfaces(*d);
    s.decoders.insert(d);
    *decoder = d;
    return CUDA_SUCCESS;
}

CUresult cuvidDestroyDecoder(CUvideodecoder decoder) {
    FAKE_ENTER(s);
    Decoder* d = find_decoder(s, decoder);
    if (!d) return result(kCudaErrorInvalidHandle);
    s.decoders.erase(d);
    const std::set<CUdeviceptr> mapped = std::move(d->mapped);
    delete d;
    lock.unlock();
    for (CUdeviceptr address : mapped) fake_cuda_unmap_surface(address);
    return CUDA_SUCCESS;
}

CUresult cuvidReconfigureDecoder(CUvideodecoder decoder, CUVIDRECONFIGUREDECODERINFO* info) {
    FAKE_ENTER(s);
    Decoder* d = find_decoder(s, decoder);
    if (!d) return result(kCudaErrorInvalidHandle);
    if (!info || info->ulWidth == 0 || info->ulHeight == 0 || info->ulWidth > d->info.ulMaxWidth ||
        info->ulHeight > d->info.ulMaxHeight || info->ulNumDecodeSurfaces > kMaxSurfaces)
        return result(kCudaErrorInvalidValue);
    d->info.ulWidth = info->ulWidth;
    d->info.ulHeight = info->ulHeight;
    if (info->ulTargetWidth && info->ulTargetHeight) {
        d->info.ulTargetWidth = info->ulTargetWidth;
        d->info.ulTargetHeight = info->ulTargetHeight;
    }
    if (info->ulNumDecodeSurfaces) d->info.ulNumDecodeSurfaces = info->ulNumDecodeSurfaces;
    d->info.display_area.left = info->display_area.left;
    d->info.display_area.top = info->display_area.top;
    d->info.display_area.right = info->display_area.right;
    d->info.display_area.bottom = info->display_area.bottom;
    // Pictures decoded before are gone; mapped ones stay valid until unmapped.
    size_surfaces(*d);
    return CUDA_SUCCESS;
}

CUresult cuvidDecodePicture(CUvideodecoder decoder, CUVIDPICPARAMS* picture) {
    FAKE_ENTER(s);
    Decoder* d = find_decoder(s, decoder);
    if (!d || lost_lock(s, *d)) return result(kCudaErrorInvalidHandle);
    if (!picture) return result(kCudaErrorInvalidValue);
    // Only pictures a parser is handing out right now can be decoded.
    Parser* owner = nullptr;
    for (Parser* p : s.parsers)
        if (p->current && &p->picture == picture) owner = p;
    if (!owner || picture->CurrPicIdx < 0 || picture->CurrPicIdx >= static_cast<int>(d->surfaces.size()))
        return result(kCudaErrorInvalidValue);
    owner->current->decoder = d;
    const long n = ++s.decoded_pictures;
    if (auto planned = s.planned_statuses.find(n); planned != s.planned_statuses.end()) {
        owner->current->planned_status = planned->second;
        s.planned_statuses.erase(planned);
    }
    Surface& surface = d->surfaces[static_cast<std::size_t>(picture->CurrPicIdx)];
    surface.ready = false;
    surface.status = cuvidDecodeStatus_InProgress;
    return CUDA_SUCCESS;
}

CUresult cuvidGetDecodeStatus(CUvideodecoder decoder, int index, CUVIDGETDECODESTATUS* status) {
    FAKE_ENTER(s);
    Decoder* d = find_decoder(s, decoder);
    if (!d) return result(kCudaErrorInvalidHandle);
    if (!status || index < 0 || index >= static_cast<int>(d->surfaces.size())) return result(kCudaErrorInvalidValue);
    *status = {};
    status->decodeStatus = d->surfaces[static_cast<std::size_t>(index)].status;
    return CUDA_SUCCESS;
}

// Assumption to check on a GPU: a mapped picture stays valid until it is
// unmapped, whatever is decoded into its surface meanwhile (here it is a copy).
CUresult cuvidMapVideoFrame64(CUvideodecoder decoder, int index, unsigned long long* address, unsigned int* pitch,
                              CUVIDPROCPARAMS*) {
    FAKE_ENTER(s);
    Decoder* d = find_decoder(s, decoder);
    if (!d || lost_lock(s, *d)) return result(kCudaErrorInvalidHandle);
    if (!address || !pitch || index < 0 || index >= static_cast<int>(d->surfaces.size()))
        return result(kCudaErrorInvalidValue);
    const Surface& surface = d->surfaces[static_cast<std::size_t>(index)];
    if (!surface.ready) return result(kCudaErrorInvalidValue);
    if (d->mapped.size() >= d->info.ulNumOutputSurfaces) return result(kCudaErrorMapFailed);
    const CUdeviceptr mapped = fake_cuda_map_surface(surface.bytes.data(), surface.bytes.size());
    if (!mapped) return result(kCudaErrorOutOfMemory);
    d->mapped.insert(mapped);
    *address = mapped;
    *pitch = static_cast<unsigned>(d->pitch);
    return CUDA_SUCCESS;
}

CUresult cuvidUnmapVideoFrame64(CUvideodecoder decoder, unsigned long long address) {
    FAKE_ENTER(s);
    Decoder* d = find_decoder(s, decoder);
    if (!d) return result(kCudaErrorInvalidHandle);
    if (!d->mapped.erase(address)) return result(kCudaErrorNotMapped);
    return result(fake_cuda_unmap_surface(address));
}

// ---- Context locks (the stand-in driver needs none) -----------------------------

CUresult cuvidCtxLockCreate(CUvideoctxlock* made, CUcontext context) {
    FAKE_ENTER(s);
    if (!made) return result(kCudaErrorInvalidValue);
    auto* l = new CtxLock{context};
    s.locks.insert(l);
    *made = reinterpret_cast<CUvideoctxlock>(l);
    return CUDA_SUCCESS;
}

CUresult cuvidCtxLockDestroy(CUvideoctxlock handle) {
    FAKE_ENTER(s);
    auto* l = reinterpret_cast<CtxLock*>(handle);
    if (!s.locks.erase(l)) return result(kCudaErrorInvalidHandle);
    delete l;
    return CUDA_SUCCESS;
}

CUresult cuvidCtxLock(CUvideoctxlock handle, unsigned int) {
    FAKE_ENTER(s);
    return s.locks.count(reinterpret_cast<CtxLock*>(handle)) ? CUDA_SUCCESS : result(kCudaErrorInvalidHandle);
}

CUresult cuvidCtxUnlock(CUvideoctxlock handle, unsigned int) {
    FAKE_ENTER(s);
    return s.locks.count(reinterpret_cast<CtxLock*>(handle)) ? CUDA_SUCCESS : result(kCudaErrorInvalidHandle);
}

// ---- Parsers --------------------------------------------------------------------

CUresult cuvidCreateVideoParser(CUvideoparser* made, CUVIDPARSERPARAMS* params) {
    FAKE_ENTER(s);
    if (!made || !params) return result(kCudaErrorInvalidValue);
    *made = nullptr;
    if (their_codec(params->CodecType) == AV_CODEC_ID_NONE) return result(kCudaErrorNotSupported);
    auto* p = new Parser;
    p->params = *params;
    p->packet = av_packet_alloc();
    p->frame = av_frame_alloc();
    if (!p->packet || !p->frame || !open_parser_codec(*p)) {
        free_parser_codec(*p);
        av_packet_free(&p->packet);
        av_frame_free(&p->frame);
        delete p;
        return result(kCudaErrorNotSupported);
    }
    resize_pool(*p, static_cast<int>(std::max(params->ulMaxNumDecodeSurfaces, 1u)));
    s.parsers.insert(p);
    *made = p;
    return CUDA_SUCCESS;
}

// The callbacks run on the caller's thread without the library's lock, so
// they may call back in; one parser is driven by one thread at a time.
CUresult cuvidParseVideoData(CUvideoparser parser, CUVIDSOURCEDATAPACKET* packet) {
    FAKE_ENTER(s);
    Parser* p = find_parser(s, parser);
    if (!p) return result(kCudaErrorInvalidHandle);
    if (!packet) return result(kCudaErrorInvalidValue);
    lock.unlock();
    return result(parse(*p, *packet));
}

CUresult cuvidDestroyVideoParser(CUvideoparser parser) {
    FAKE_ENTER(s);
    Parser* p = find_parser(s, parser);
    if (!p) return result(kCudaErrorInvalidHandle);
    s.parsers.erase(p);
    lock.unlock();
    free_parser_codec(*p);
    av_packet_free(&p->packet);
    av_frame_free(&p->frame);
    delete p;
    return CUDA_SUCCESS;
}

// ---- Video sources (not used: the plug-in demuxes with FFmpeg) ------------------

#define FAKE_NOT_SUPPORTED(name, ...)              \
    CUresult name(__VA_ARGS__) {                   \
        FAKE_ENTER(s);                             \
        return result(kCudaErrorNotSupported);     \
    }

FAKE_NOT_SUPPORTED(cuvidCreateVideoSource, CUvideosource*, const char*, CUVIDSOURCEPARAMS*)
FAKE_NOT_SUPPORTED(cuvidCreateVideoSourceW, CUvideosource*, const wchar_t*, CUVIDSOURCEPARAMS*)
FAKE_NOT_SUPPORTED(cuvidDestroyVideoSource, CUvideosource)
FAKE_NOT_SUPPORTED(cuvidSetVideoSourceState, CUvideosource, cudaVideoState)
FAKE_NOT_SUPPORTED(cuvidGetSourceVideoFormat, CUvideosource, CUVIDEOFORMAT*, unsigned int)
FAKE_NOT_SUPPORTED(cuvidGetSourceAudioFormat, CUvideosource, CUAUDIOFORMAT*, unsigned int)

cudaVideoState cuvidGetVideoSourceState(CUvideosource) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    enter(s, __func__);
    return cudaVideoState_Error;
}

// ---- Control --------------------------------------------------------------------

void fake_nvcuvid_reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    default_caps(s.caps);
    s.decoder_limit = -1;
    s.planned.clear();
    s.decoded_pictures = 0;
    s.planned_statuses.clear();
}

void fake_nvcuvid_set_caps(int codec, int chroma_format, int bit_depth_minus8, int supported, unsigned max_width,
                           unsigned max_height, unsigned max_mb_count, unsigned short output_format_mask) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const CapsKey key{codec, chroma_format, bit_depth_minus8};
    if (supported)
        s.caps[key] = {max_width, max_height, max_mb_count, output_format_mask};
    else
        s.caps.erase(key);
}

void fake_nvcuvid_set_decoder_limit(int count) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.decoder_limit = count;
}

void fake_nvcuvid_fail_call(const char* function, int nth, int code) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.planned.fail(function, nth, code);
}

long fake_nvcuvid_call_count(const char* function) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.planned.count(function);
}

void fake_nvcuvid_set_picture_status(int nth, int status) {
    if (nth < 1) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.planned_statuses[s.decoded_pictures + nth] = status;
}

int fake_nvcuvid_live_decoders() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.decoders.size());
}

int fake_nvcuvid_live_parsers() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.parsers.size());
}

int fake_nvcuvid_live_locks() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.locks.size());
}

}  // extern "C"
