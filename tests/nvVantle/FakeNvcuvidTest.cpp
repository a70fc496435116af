// The stand-in decode library behaves as the plug-in's decoder relies on:
// formats announced through the sequence callback, every picture through the
// decode and display callbacks, mapped pictures that are exactly what
// libavcodec decodes, and the failures tests set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "platform/cuda/CudaDriver.h"
#include "tests/nvVantle/PluginMedia.h"
#include "tests/nvVantle/PluginTestHost.h"

namespace vantle::test {
namespace {

// Rounds up to an even count: 5 becomes 6, and 4 stays 4. It sizes NV12 chroma rows and surface
// heights.
std::size_t even(std::size_t n) { return (n + 1) / 2 * 2; }

// A clip's video packets as start-code byte streams, with their pts.
struct Packet {
    std::vector<std::uint8_t> bytes;
    std::int64_t pts;
};

// A picture's planes packed with no row padding, so that two pictures compare byte for byte.
struct Picture {
    std::int64_t pts = 0;
    int width = 0, height = 0;
    std::vector<std::uint8_t> y, u, v;
};

struct Clip {
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::vector<Packet> packets;
    // libavcodec's own decode of the same packets, in output order.
    std::vector<Picture> reference;
    // The reference decoder's AVColorSpace, compared with the matrix_coefficients each sequence
    // reports.
    int colorspace = 0;
};

// Copies each plane's visible bytes row by row and drops the linesize padding. Chroma sizes round
// up, so a width of 1919 with log2_chroma_w 1 gives 960. One byte per sample matches only 8-bit
// formats.
Picture planes_of(const AVFrame* f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    Picture p;
    p.pts = f->pts;
    p.width = f->width;
    p.height = f->height;
    const int cw = AV_CEIL_RSHIFT(f->width, d->log2_chroma_w), ch = AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
    auto plane = [&](int i, int w, int h, std::vector<std::uint8_t>& out) {
        for (int row = 0; row < h; ++row)
            out.insert(out.end(), f->data[i] + row * f->linesize[i], f->data[i] + row * f->linesize[i] + w);
    };
    plane(0, f->width, f->height, p.y);
    plane(1, cw, ch, p.u);
    plane(2, cw, ch, p.v);
    return p;
}

// Reads the best video stream once. It keeps every packet for parsing and also decodes each one
// with libavcodec, so the clip carries the expected output. If the file cannot be opened, the clip
// comes back empty.
Clip read_clip(const std::string& path) {
    Clip clip;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return clip;
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecParameters* par = format->streams[stream]->codecpar;
    clip.codec = par->codec_id;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, par);
    decoder->thread_count = 1;
    avcodec_open2(decoder, codec, nullptr);
    AVBSFContext* bsf = nullptr;
    // avcC and hvcC extradata begin with the version byte 1. Their packets are length-prefixed, so
    // they are converted to the start-code form that Packet holds.
    const bool length_prefixed = par->extradata_size > 0 && par->extradata[0] == 1;
    if (length_prefixed && (clip.codec == AV_CODEC_ID_H264 || clip.codec == AV_CODEC_ID_HEVC)) {
        av_bsf_alloc(av_bsf_get_by_name(clip.codec == AV_CODEC_ID_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb"),
                     &bsf);
        avcodec_parameters_copy(bsf->par_in, par);
        av_bsf_init(bsf);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto take = [&](AVPacket* p) {
        clip.packets.push_back({{p->data, p->data + p->size}, p->pts});
    };
    auto decode = [&](AVPacket* p) {
        avcodec_send_packet(decoder, p);
        while (avcodec_receive_frame(decoder, frame) == 0) {
            clip.reference.push_back(planes_of(frame));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) {
            // The packet is decoded before av_bsf_send_packet takes its reference. libavcodec
            // accepts the length-prefixed form because of the extradata.
            decode(packet);
            if (bsf) {
                av_bsf_send_packet(bsf, packet);
                // The filter may return none, one or several packets per input, and each one
                // reuses `packet` as its output.
                while (av_bsf_receive_packet(bsf, packet) == 0) {
                    take(packet);
                    av_packet_unref(packet);
                }
            } else {
                take(packet);
            }
        }
        av_packet_unref(packet);
    }
    // A null packet drains the decoder, so the reference also holds the pictures it was still
    // delaying.
    decode(nullptr);
    // The colour space is read after decoding, once the stream has been parsed.
    clip.colorspace = decoder->colorspace;
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_bsf_free(&bsf);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return clip;
}

// What a shown picture held, read back the way the plug-in's decoder copies it.
struct Shown {
    CUvideotimestamp timestamp = 0;
    int status = 0;
    Picture planes;
    // Copies one row past the luma and chroma, and after unmapping.
    int overrun = 0, after_unmap = 0;
};

// Plays the plug-in's decoder: one decoder made at the first sequence and
// reconfigured at later ones, every picture mapped, copied and unmapped.
struct Client {
    CuvidFunctions* cuvid = cuda::cuda_driver().cuvid;
    CudaFunctions* cu = cuda::cuda_driver().cu;
    CUcontext context = nullptr;
    CUvideoctxlock lock = nullptr;
    CUvideoparser parser = nullptr;
    CUvideodecoder decoder = nullptr;
    CUVIDDECODECREATEINFO info{};
    std::vector<CUVIDEOFORMAT> sequences;
    // The parser creation result; when it is nonzero the tests go no further with this client.
    int create_result = 0;
    int decode_calls = 0;
    // Every nth decode callback answers 0.
    int skip_every = 0;
    std::vector<Shown> shown;

    // pUserData carries `this`, so the captureless lambdas can convert to the parser's function
    // pointers and still reach the members. The client must stay at its address while the parser
    // lives.
    explicit Client(CUcontext c, cudaVideoCodec codec) : context(c) {
        EXPECT_EQ(cuvid->cuvidCtxLockCreate(&lock, context), CUDA_SUCCESS);
        CUVIDPARSERPARAMS params{};
        params.CodecType = codec;
        params.ulMaxNumDecodeSurfaces = 1;
        params.ulClockRate = 1000;
        params.ulMaxDisplayDelay = 1;
        params.pUserData = this;
        params.pfnSequenceCallback = [](void* me, CUVIDEOFORMAT* f) { return static_cast<Client*>(me)->Sequence(*f); };
        params.pfnDecodePicture = [](void* me, CUVIDPICPARAMS* p) { return static_cast<Client*>(me)->Decode(p); };
        params.pfnDisplayPicture = [](void* me, CUVIDPARSERDISPINFO* d) {
            return static_cast<Client*>(me)->Display(*d);
        };
        create_result = cuvid->cuvidCreateVideoParser(&parser, &params);
    }
    // The parser goes first and the decoder next. The lock goes last because the decoder's create
    // info still names it.
    ~Client() {
        if (parser) {
            EXPECT_EQ(cuvid->cuvidDestroyVideoParser(parser), CUDA_SUCCESS);
        }
        if (decoder) {
            EXPECT_EQ(cuvid->cuvidDestroyDecoder(decoder), CUDA_SUCCESS);
        }
        EXPECT_EQ(cuvid->cuvidCtxLockDestroy(lock), CUDA_SUCCESS);
    }

    // Returning 0 fails the sequence, and returning the surface count accepts it. The first
    // sequence creates the decoder. Later ones reconfigure it within the 1920 x 1088 maximum given
    // at creation.
    int Sequence(const CUVIDEOFORMAT& f) {
        sequences.push_back(f);
        const bool wide = f.chroma_format == cudaVideoChromaFormat_444;
        if (decoder) {
            CUVIDRECONFIGUREDECODERINFO again{};
            again.ulWidth = f.coded_width;
            again.ulHeight = f.coded_height;
            again.ulTargetWidth = f.coded_width;
            again.ulTargetHeight = f.coded_height;
            again.ulNumDecodeSurfaces = f.min_num_decode_surfaces;
            again.display_area = {0, 0, static_cast<short>(f.display_area.right),
                                  static_cast<short>(f.display_area.bottom)};
            // If reconfiguring fails, info keeps the old sizes and the sequence is refused.
            if (cuvid->cuvidReconfigureDecoder(decoder, &again) != CUDA_SUCCESS) return 0;
            // info is kept in step with the new sequence because Display takes plane sizes and
            // offsets from it.
            info.ulTargetWidth = f.coded_width;
            info.ulTargetHeight = f.coded_height;
            info.display_area = {0, 0, static_cast<short>(f.display_area.right),
                                 static_cast<short>(f.display_area.bottom)};
            return f.min_num_decode_surfaces;
        }
        info = {};
        info.ulWidth = f.coded_width;
        info.ulHeight = f.coded_height;
        info.ulMaxWidth = 1920;
        info.ulMaxHeight = 1088;
        info.ulNumDecodeSurfaces = f.min_num_decode_surfaces;
        info.CodecType = f.codec;
        info.ChromaFormat = f.chroma_format;
        info.bitDepthMinus8 = f.bit_depth_luma_minus8;
        info.OutputFormat = wide ? cudaVideoSurfaceFormat_YUV444 : cudaVideoSurfaceFormat_NV12;
        // Progressive streams use Weave and interlaced ones Adaptive. This matches the
        // mpeg2_interlaced case, which reports non-progressive sequences.
        info.DeinterlaceMode = f.progressive_sequence ? cudaVideoDeinterlaceMode_Weave : cudaVideoDeinterlaceMode_Adaptive;
        info.ulTargetWidth = f.coded_width;
        info.ulTargetHeight = f.coded_height;
        info.ulNumOutputSurfaces = 2;
        info.ulCreationFlags = cudaVideoCreate_PreferCUVID;
        info.vidLock = lock;
        info.display_area = {0, 0, static_cast<short>(f.display_area.right), static_cast<short>(f.display_area.bottom)};
        if (cuvid->cuvidCreateDecoder(&decoder, &info) != CUDA_SUCCESS) return 0;
        return f.min_num_decode_surfaces;
    }

    // With skip_every = 3, calls 3, 6 and so on answer 0 without decoding. From 30 pictures that
    // drops 10 and leaves 20 to show.
    int Decode(CUVIDPICPARAMS* p) {
        ++decode_calls;
        if (skip_every && decode_calls % skip_every == 0) return 0;
        return cuvid->cuvidDecodePicture(decoder, p) == CUDA_SUCCESS ? 1 : 0;
    }

    // The context is pushed before the mapped surface is copied and popped after. The mapped frame
    // is copied the way the plug-in's decoder copies it, then its status and out-of-bounds copies
    // are recorded.
    int Display(const CUVIDPARSERDISPINFO& d) {
        EXPECT_EQ(cu->cuCtxPushCurrent(context), CUDA_SUCCESS);
        unsigned long long frame = 0;
        unsigned pitch = 0;
        CUVIDPROCPARAMS proc{};
        proc.progressive_frame = d.progressive_frame;
        Shown s;
        s.timestamp = d.timestamp;
        if (cuvid->cuvidMapVideoFrame(decoder, d.picture_index, &frame, &pitch, &proc) == CUDA_SUCCESS) {
            CUVIDGETDECODESTATUS status{};
            cuvid->cuvidGetDecodeStatus(decoder, d.picture_index, &status);
            s.status = status.decodeStatus;
            const std::size_t w = static_cast<std::size_t>(info.display_area.right);
            const std::size_t h = static_cast<std::size_t>(info.display_area.bottom);
            const bool wide = info.OutputFormat == cudaVideoSurfaceFormat_YUV444;
            // The chroma plane starts after the luma rows rounded up to even. A target height of
            // 1088 places it at pitch * 1088, and 241 rows would place it at pitch * 242.
            const std::size_t chroma_at = pitch * even(info.ulTargetHeight);
            // A 2D copy from the mapped surface at `offset` into a tightly packed host buffer. It
            // returns the driver's result so that refused copies can be recorded.
            auto copy = [&](std::size_t offset, std::size_t row_bytes, std::size_t rows, std::vector<std::uint8_t>& out) {
                out.assign(row_bytes * rows, 0);
                CUDA_MEMCPY2D c{};
                c.srcMemoryType = CU_MEMORYTYPE_DEVICE;
                c.srcDevice = frame + offset;
                c.srcPitch = pitch;
                c.dstMemoryType = CU_MEMORYTYPE_HOST;
                c.dstHost = out.data();
                c.dstPitch = row_bytes;
                c.WidthInBytes = row_bytes;
                c.Height = rows;
                return cu->cuMemcpy2D(&c);
            };
            s.planes.width = static_cast<int>(w);
            s.planes.height = static_cast<int>(h);
            EXPECT_EQ(copy(0, w, h, s.planes.y), CUDA_SUCCESS);
            std::vector<std::uint8_t> scratch;
            if (wide) {
                EXPECT_EQ(copy(chroma_at, w, h, s.planes.u), CUDA_SUCCESS);
                EXPECT_EQ(copy(2 * chroma_at, w, h, s.planes.v), CUDA_SUCCESS);
                // V starts at 2 * chroma_at, so even(height) + 1 rows from there run one row past
                // the end of the surface.
                s.overrun = copy(2 * chroma_at, w, even(info.ulTargetHeight) + 1, scratch);
            } else {
                std::vector<std::uint8_t> pairs;
                // NV12 chroma is interleaved U and V bytes with half as many rows, rounded up. At
                // 320 x 240 that is 120 rows of 320 bytes, split into 160 U and 160 V per row.
                EXPECT_EQ(copy(chroma_at, even(w), (h + 1) / 2, pairs), CUDA_SUCCESS);
                for (std::size_t i = 0; i < pairs.size(); i += 2) {
                    if ((i % even(w)) / 2 >= (w + 1) / 2) continue;
                    s.planes.u.push_back(pairs[i]);
                    s.planes.v.push_back(pairs[i + 1]);
                }
                // The chroma plane has even(height) / 2 rows, so asking for one more reaches past
                // the surface.
                s.overrun = copy(chroma_at, even(w), even(info.ulTargetHeight) / 2 + 1, scratch);
            }
            EXPECT_EQ(cuvid->cuvidUnmapVideoFrame(decoder, frame), CUDA_SUCCESS);
            // The same frame address read after unmapping must be refused.
            s.after_unmap = copy(0, w, 1, scratch);
        }
        // A failed map still records a Shown, with status 0 and empty planes, so the shown count
        // stays one per display callback.
        shown.push_back(std::move(s));
        EXPECT_EQ(cu->cuCtxPopCurrent(nullptr), CUDA_SUCCESS);
        return 1;
    }

    CUresult Parse(const std::uint8_t* data, std::size_t size, std::int64_t timestamp, unsigned flags = 0) {
        CUVIDSOURCEDATAPACKET p{};
        p.payload = data;
        p.payload_size = size;
        p.timestamp = timestamp;
        // The timestamp flag is always set so that pts reaches the display callback. A size of 0
        // marks the end of the stream.
        p.flags = flags | CUVID_PKT_TIMESTAMP | (size == 0 ? CUVID_PKT_ENDOFSTREAM : 0);
        return cuvid->cuvidParseVideoData(parser, &p);
    }

    // Every packet, then the end of the stream; the calls that failed.
    int ParseAll(const Clip& clip, bool end = true) {
        int failed = 0;
        // Each failed call adds one, since the comparison converts to 0 or 1.
        for (const Packet& p : clip.packets) failed += Parse(p.bytes.data(), p.bytes.size(), p.pts) != CUDA_SUCCESS;
        if (end) failed += Parse(nullptr, 0, 0) != CUDA_SUCCESS;
        return failed;
    }
};

// TearDown requires that no decoder, parser or mapped surface is left alive. Each Client must
// therefore be destroyed, and every map undone, before the test ends.
class FakeNvcuvid : public ::testing::Test {
protected:
    void SetUp() override {
        context = fresh_process_context();
        ASSERT_NE(context, nullptr);
        // The decode library table is null when the library could not be loaded.
        ASSERT_NE(cuda::cuda_driver().cuvid, nullptr) << "the stand-in decode library is not on the library path";
        nv.reset();
    }
    void TearDown() override {
        EXPECT_EQ(nv.live_decoders(), 0);
        EXPECT_EQ(nv.live_parsers(), 0);
        EXPECT_EQ(fake_cuda().mapped_surfaces(), 0);
    }

    // A static cache shared by all tests in the process, so each clip is read and decoded once.
    // References stay valid because std::map nodes never move.
    const Clip& clip(const std::string& name) {
        static std::map<std::string, Clip> clips;
        auto it = clips.find(name);
        if (it == clips.end()) it = clips.emplace(name, read_clip(plugin_clip(name))).first;
        return it->second;
    }

    CUcontext context = nullptr;
    FakeNvcuvidLibrary& nv = fake_nvcuvid();
    CuvidFunctions* cuvid = cuda::cuda_driver().cuvid;
};

TEST_F(FakeNvcuvid, ClipsDecodeThroughTheCallbacksAsLibavcodecDecodesThem) {
    struct Case {
        const char* clip;
        std::size_t frames;
        std::vector<std::pair<unsigned, unsigned>> coded, displayed;
        bool progressive;
    };
    // Coded sizes round up to whole 16-pixel macroblocks, so 1080 shows as coded 1088 and 1919 as
    // coded 1920. h264_grows announces two sequences, and the second is handled by reconfiguring.
    const Case cases[] = {
        {"h264.mp4", 30, {{320, 240}}, {{320, 240}}, true},
        {"hevc.mkv", 30, {{320, 240}}, {{320, 240}}, true},
        {"vp9.webm", 30, {{320, 240}}, {{320, 240}}, true},
        {"mpeg2_interlaced.ts", 30, {{320, 240}}, {{320, 240}}, false},
        {"h264_1080p_2frames.mp4", 2, {{1920, 1088}}, {{1920, 1080}}, true},
        {"h264_444_1919.mp4", 30, {{1920, 240}}, {{1919, 240}}, true},
        {"h264_grows.ts", 60, {{320, 240}, {640, 480}}, {{320, 240}, {640, 480}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        const Clip& media = clip(c.clip);
        ASSERT_EQ(media.reference.size(), c.frames);
        {
            // Scoped to this case, so the client's parser and decoder are destroyed before the
            // next clip.
            Client client(context, codec_of(media.codec));
            ASSERT_EQ(client.create_result, CUDA_SUCCESS);
            EXPECT_EQ(client.ParseAll(media), 0);
            std::vector<std::pair<unsigned, unsigned>> coded, displayed;
            for (const CUVIDEOFORMAT& f : client.sequences) {
                coded.emplace_back(f.coded_width, f.coded_height);
                displayed.emplace_back(f.display_area.right - f.display_area.left,
                                       f.display_area.bottom - f.display_area.top);
                EXPECT_EQ(f.progressive_sequence, c.progressive);
                EXPECT_EQ(f.bit_depth_luma_minus8, 0);
                EXPECT_EQ(f.video_signal_description.matrix_coefficients, media.colorspace);
                EXPECT_GT(f.min_num_decode_surfaces, 1);
                EXPECT_EQ(f.codec, codec_of(media.codec));
            }
            EXPECT_EQ(coded, c.coded);
            EXPECT_EQ(displayed, c.displayed);
            ASSERT_EQ(client.shown.size(), c.frames);
            for (std::size_t i = 0; i < c.frames; ++i) {
                const Shown& s = client.shown[i];
                const Picture& want = media.reference[i];
                SCOPED_TRACE(i);
                EXPECT_EQ(s.timestamp, want.pts);
                EXPECT_EQ(s.status, cuvidDecodeStatus_Success);
                EXPECT_EQ(s.planes.width, want.width);
                EXPECT_EQ(s.planes.height, want.height);
                EXPECT_TRUE(s.planes.y == want.y) << "luma differs";
                EXPECT_TRUE(s.planes.u == want.u && s.planes.v == want.v) << "chroma differs";
                // Every picture, in every clip, must refuse both the copy past its surface and the
                // copy after unmapping.
                EXPECT_EQ(s.overrun, kCudaErrorInvalidValue);
                EXPECT_EQ(s.after_unmap, kCudaErrorInvalidValue);
            }
        }
    }
}

TEST_F(FakeNvcuvid, SkipsDrainCapsLimitsAndFailuresBehaveAsSet) {
    const Clip& media = clip("h264.ts");
    ASSERT_EQ(media.reference.size(), 30u);
    using Set = std::function<void(FakeNvcuvidLibrary&)>;
    // The output format mask has one bit per surface format.
    const unsigned short nv12 = 1 << cudaVideoSurfaceFormat_NV12, p016 = 1 << cudaVideoSurfaceFormat_P016;
    struct Case {
        const char* what;
        Set set;
        int skip_every;
        bool end;
        int parser_result;
        int failed_parses;
        std::size_t shown;
        std::vector<std::size_t> errors;
    };
    // From the query below, set_caps takes codec, chroma, bit depth minus 8, supported flag,
    // maximum width, maximum height, maximum macroblock count and format mask. A refused decoder
    // turns each of the 30 packet parses into a failure, while the end-of-stream call still
    // succeeds.
    const Case cases[] = {
        {"every picture, drained at the end", [](FakeNvcuvidLibrary&) {}, 0, true, 0, 0, 30, {}},
        {"a decode callback answering 0 skips its picture", [](FakeNvcuvidLibrary&) {}, 3, true, 0, 0, 20, {}},
        {"without the end of stream the last picture stays inside", [](FakeNvcuvidLibrary&) {}, 0, false, 0, 0, 29,
         {}},
        {"a codec the table lacks makes no decoder, so every sequence fails",
         [](FakeNvcuvidLibrary& nv) { nv.set_caps(cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 0, 0, 0, 0, 0); },
         0, true, 0, 30, 0, {}},
        {"a picture above the maximum size",
         [&](FakeNvcuvidLibrary& nv) {
             // A maximum width of 256 is below the clip's 320.
             nv.set_caps(cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 1, 256, 4096, 65536, nv12);
         },
         0, true, 0, 30, 0, {}},
        {"more macroblocks than the table allows",
         [&](FakeNvcuvidLibrary& nv) {
             // 320 x 240 is 20 x 15 = 300 macroblocks, one over 299.
             nv.set_caps(cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 1, 4096, 4096, 299, nv12);
         },
         0, true, 0, 30, 0, {}},
        {"an output format outside the mask",
         [&](FakeNvcuvidLibrary& nv) {
             nv.set_caps(cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 1, 4096, 4096, 65536, p016);
         },
         0, true, 0, 30, 0, {}},
        {"no room for another decoder", [](FakeNvcuvidLibrary& nv) { nv.set_decoder_limit(0); }, 0, true, 0, 30, 0,
         {}},
        {"a failed parser creation",
         [](FakeNvcuvidLibrary& nv) { nv.fail_call("cuvidCreateVideoParser", 1, kCudaErrorUnknown); }, 0, true,
         kCudaErrorUnknown, 0, 0, {}},
        {"a failed parse loses its packet only",
         [](FakeNvcuvidLibrary& nv) { nv.fail_call("cuvidParseVideoData", 31, kCudaErrorUnknown); }, 0, true, 0, 1,
         29, {}},
        {"an Error status for the third picture",
         [](FakeNvcuvidLibrary& nv) { nv.set_picture_status(3, cuvidDecodeStatus_Error); }, 0, true, 0, 0, 30, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a reset so that caps, limits and planned failures from the
        // previous case do not carry over.
        nv.reset();
        c.set(nv);
        Client client(context, cudaVideoCodec_H264);
        ASSERT_EQ(client.create_result, c.parser_result);
        // With no parser there is nothing to parse, and the destructor skips destroying it.
        if (c.parser_result != 0) continue;
        client.skip_every = c.skip_every;
        EXPECT_EQ(client.ParseAll(media, c.end), c.failed_parses);
        ASSERT_EQ(client.shown.size(), c.shown);
        std::vector<std::size_t> errors;
        for (std::size_t i = 0; i < client.shown.size(); ++i) {
            if (client.shown[i].status != cuvidDecodeStatus_Success) errors.push_back(i);
            // Skipped pictures leave no gap in the order the rest are shown.
            if (i > 0) {
                // Display order here follows pts, so the shown timestamps must rise strictly.
                EXPECT_GT(client.shown[i].timestamp, client.shown[i - 1].timestamp);
            }
        }
        EXPECT_EQ(errors, c.errors);
    }

    // The table answers the query; a row it lacks answers all zero.
    nv.reset();
    nv.set_caps(cudaVideoCodec_HEVC, cudaVideoChromaFormat_444, 2, 1, 1000, 500, 77, p016);
    CUVIDDECODECAPS caps{};
    caps.eCodecType = cudaVideoCodec_HEVC;
    caps.eChromaFormat = cudaVideoChromaFormat_444;
    caps.nBitDepthMinus8 = 2;
    ASSERT_EQ(cuvid->cuvidGetDecoderCaps(&caps), CUDA_SUCCESS);
    EXPECT_EQ(std::make_tuple(caps.bIsSupported, caps.nMaxWidth, caps.nMaxHeight, caps.nMaxMBCount,
                              caps.nOutputFormatMask),
              std::make_tuple(1, 1000u, 500u, 77u, p016));
    caps.eCodecType = cudaVideoCodec_JPEG;
    // A row the table lacks still answers with success, only with every field zero.
    ASSERT_EQ(cuvid->cuvidGetDecoderCaps(&caps), CUDA_SUCCESS);
    EXPECT_EQ(std::make_tuple(caps.bIsSupported, caps.nMaxWidth, caps.nOutputFormatMask),
              std::make_tuple(0, 0u, 0));

    // A limit of one: the second decoder fits only once the first is gone.
    nv.set_decoder_limit(1);
    CUVIDDECODECREATEINFO info{};
    info.ulWidth = info.ulTargetWidth = 320;
    info.ulHeight = info.ulTargetHeight = 240;
    info.ulNumDecodeSurfaces = 4;
    info.ulNumOutputSurfaces = 1;
    info.CodecType = cudaVideoCodec_H264;
    info.ChromaFormat = cudaVideoChromaFormat_420;
    CUvideodecoder first = nullptr, second = nullptr;
    ASSERT_EQ(cuvid->cuvidCreateDecoder(&first, &info), CUDA_SUCCESS);
    EXPECT_EQ(cuvid->cuvidCreateDecoder(&second, &info), kCudaErrorOutOfMemory);
    // A refused creation leaves the handle null.
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(cuvid->cuvidDestroyDecoder(first), CUDA_SUCCESS);
    // A second destroy of the same decoder finds its handle gone.
    EXPECT_EQ(cuvid->cuvidDestroyDecoder(first), kCudaErrorInvalidHandle);
    ASSERT_EQ(cuvid->cuvidCreateDecoder(&second, &info), CUDA_SUCCESS);
    EXPECT_EQ(cuvid->cuvidDestroyDecoder(second), CUDA_SUCCESS);
}

TEST_F(FakeNvcuvid, CorruptAndCutStreamsEndCleanly) {
    using Mutate = std::function<void(std::size_t, std::vector<std::uint8_t>&)>;
    struct Damage {
        const char* what;
        Mutate mutate;
        // libavcodec's HEVC and VP9 decoders read a cut picture's missing
        // tail without complaint, so there the damage may not show.
        bool shows_in_every_codec = true;
    };
    // Each mutation sees the packet index and the bytes, and it may empty a packet to remove it.
    const Damage damages[] = {
        {"bytes flipped after the first picture",
         [](std::size_t i, std::vector<std::uint8_t>& b) {
             // Packet 0 stays intact, so only later pictures are damaged.
             if (i == 0) return;
             // XORs every 23rd byte, starting at byte 7.
             for (std::size_t at = 7; at < b.size(); at += 23) b[at] ^= 0xA5;
         }},
        {"every packet cut in half", [](std::size_t, std::vector<std::uint8_t>& b) { b.resize(b.size() / 2); },
         false},
        {"the stream cut mid-packet",
         [](std::size_t i, std::vector<std::uint8_t>& b) {
             // Packet 10 keeps a third of its bytes, and every later packet is emptied, so the
             // stream ends partway through a picture.
             if (i == 10) b.resize(b.size() / 3);
             if (i > 10) b.clear();
         }},
        {"noise", [](std::size_t i, std::vector<std::uint8_t>& b) {
             // A fixed pattern from packet index and offset, so every run damages the same way.
             for (std::size_t at = 0; at < b.size(); ++at) b[at] = static_cast<std::uint8_t>((at * 131 + i * 7) >> 2);
         }},
    };
    // The decoders' complaints about the damage are expected.
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_FATAL);
    for (const char* name : {"h264.ts", "hevc.mkv", "vp9.webm", "mpeg2_interlaced.ts"}) {
        const Clip& media = clip(name);
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string(name) + ": " + d.what);
            Clip damaged;
            for (std::size_t i = 0; i < media.packets.size(); ++i) {
                Packet p = media.packets[i];
                d.mutate(i, p.bytes);
                // Emptied packets are left out because a zero-size Parse would mark the end of the
                // stream early.
                if (!p.bytes.empty()) damaged.packets.push_back(std::move(p));
            }
            Client client(context, codec_of(media.codec));
            ASSERT_EQ(client.create_result, CUDA_SUCCESS);
            // Failed parse calls are allowed here, so the count is not checked.
            client.ParseAll(damaged);
            // The damage shows as Error statuses or missing pictures.
            std::size_t errors = 0;
            for (const Shown& s : client.shown) {
                EXPECT_TRUE(s.status == cuvidDecodeStatus_Success || s.status == cuvidDecodeStatus_Error) << s.status;
                errors += s.status == cuvidDecodeStatus_Error;
            }
            // For the other codecs, cut packets may decode without an error, so their missing-tail
            // damage is not required to show.
            const bool reports_cuts = media.codec == AV_CODEC_ID_H264 || media.codec == AV_CODEC_ID_MPEG2VIDEO;
            if (d.shows_in_every_codec || reports_cuts) {
                EXPECT_TRUE(errors > 0 || client.shown.size() < media.reference.size())
                    << client.shown.size() << " shown, " << errors << " with errors";
            }
        }
    }
    // Restores the level saved before the loop, so later tests log as before.
    av_log_set_level(level);
}

}  // namespace
}  // namespace vantle::test
