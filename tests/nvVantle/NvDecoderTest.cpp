// The decoder over the stand-in decode library: sizes, information text,
// failures, and the pool that hands parked decoders on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <memory>
#include <set>
#include <string>

#include "service_engine/nvVantle/CUDAThreading.h"
#include "service_engine/nvVantle/NvCodec/NvDecoder/NvDecoder.h"
#include "service_engine/nvVantle/Utils/FFmpegDemuxer.h"
#include "tests/nvVantle/PluginMedia.h"
#include "tests/nvVantle/PluginTestHost.h"

namespace vantle::test {
namespace {

// One clip opened for decoding, as the frame source does it: every Decode
// under the context's lock.
struct Session {
    // The demuxer opens the clip in the initializer list, so its codec is already known when the
    // decoder is made in the body.
    Session(CUcontext context, const std::string& clip)
        : context(context), demuxer(plugin_clip(clip).c_str()) {
        decoder = std::make_unique<NvDecoder>(context, true, codec_of(demuxer.GetVideoCodec()), false, false,
                                              nullptr, nullptr, false, 0, 0, 1000, false);
    }
    // Pictures out of up to `packets` packets (all when negative), the
    // end-of-stream drain included when the input runs out.
    int decode(int packets = -1) {
        int pictures = 0;
        std::uint8_t* data = nullptr;
        int size = 0;
        // A negative count never ends the loop by itself; only the demuxer running dry does, after
        // one last Decode with a null buffer and size 0, which the end-of-stream drain relies on.
        for (int n = 0; packets < 0 || n < packets; ++n) {
            const bool more = demuxer.Demux(&data, &size);
            // The lock is taken per packet and only after Demux, so reading the file never holds
            // the context.
            CudaContextLock lock(context);
            pictures += decoder->Decode(more ? data : nullptr, more ? size : 0);
            // Each frame is pulled and dropped at once, so frames do not pile up between packets;
            // only the count returned by Decode is kept.
            while (decoder->NextFrame()) {
            }
            if (!more) break;
        }
        return pictures;
    }
    // Parked as the frame source's unload does it, under the lock.
    ~Session() {
        // Resetting here, rather than leaving it to member destruction, makes the decoder go while
        // the context lock is still held.
        CudaContextLock lock(context);
        decoder.reset();
    }
    CUcontext context;
    FFmpegDemuxer demuxer;
    std::unique_ptr<NvDecoder> decoder;
};

class NvDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts on a newly made context with the counters reset and the process-wide
        // pool emptied, so a decoder parked by one test cannot be taken by the next.
        context = fresh_process_context();
        ASSERT_NE(context, nullptr);
        nv.reset();
        GetDecoderPool().Clear();
    }
    void TearDown() override {
        // Clearing first destroys any decoder still parked, so the counts below reach zero only if
        // nothing leaked.
        GetDecoderPool().Clear();
        EXPECT_EQ(nv.live_decoders(), 0);
        EXPECT_EQ(nv.live_parsers(), 0);
        // Each lock goes with the decoder it was made for, parked or not.
        EXPECT_EQ(nv.live_locks(), 0);
    }
    CUcontext context = nullptr;
    FakeNvcuvidLibrary& nv = fake_nvcuvid();
};

TEST_F(NvDecoderTest, SecondStreamTakesTheParkedDecoderOnlyWhenItFits) {
    struct Case {
        const char* first;
        const char* second;
        bool taken;
        // A larger VP9 stream is followed by the driver: nothing to reconfigure.
        bool reconfigured;
    };
    // A parked decoder serves the second clip only when it fits: the 640x480 H.264 one serves
    // 320x240 but not the reverse, a VP9 one serves any VP9 size, and a change of codec never
    // matches.
    const Case cases[] = {
        {"h264_640x480.ts", "h264.ts", true, true},
        {"h264.ts", "h264_640x480.ts", false, false},
        {"vp9.webm", "vp9.webm", true, true},
        {"vp9.webm", "vp9_640x480.webm", true, false},
        {"h264.ts", "hevc.mkv", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        // The pool is emptied per case, so the single entry checked below is the one the first
        // session's destructor parked.
        GetDecoderPool().Clear();
        {
            Session first(context, c.first);
            EXPECT_GT(first.decode(), 0);
        }
        ASSERT_EQ(GetDecoderPool().Entries().size(), 1u);
        // Standard output is captured around the second session to see whether it prints the
        // reconfigure timing line.
        testing::internal::CaptureStdout();
        Session second(context, c.second);
        const int pictures = second.decode();
        const std::string out = testing::internal::GetCapturedStdout();
        // A taken decoder decodes under the lock it was made with.
        EXPECT_GT(pictures, 0);
        EXPECT_EQ(out.find("Session Reconfigure Time: ") != std::string::npos, c.reconfigured) << out;
        const CUVIDEOFORMAT& format = second.decoder->GetVideoFormatInfo();
        // Whichever decoder ends up used, the reported size follows the second stream's display
        // area, not the parked decoder's maximum.
        EXPECT_EQ(second.decoder->GetWidth(), static_cast<unsigned>(format.display_area.right));
        EXPECT_EQ(second.decoder->GetHeight(), static_cast<unsigned>(format.display_area.bottom));
        const auto parked = GetDecoderPool().Entries();
        // A taken decoder leaves the pool and is the only one live; one that was passed over aged
        // from 0 to 1 on the failed Take, and the second session made its own decoder, giving two.
        if (c.taken) {
            EXPECT_TRUE(parked.empty());
            EXPECT_EQ(nv.live_decoders(), 1);
        } else {
            ASSERT_EQ(parked.size(), 1u);
            EXPECT_EQ(parked[0].age, 1);
            EXPECT_EQ(nv.live_decoders(), 2);
        }
    }
}

TEST_F(NvDecoderTest, SizesAndInformationText) {
    Session full_hd(context, "h264_1080p_2frames.mp4");
    // For 1920x1080 at 4:2:0, chroma is 1080 / 2 = 540 rows in one interleaved plane, so a frame
    // is 1920 × (1080 + 540) = 1920 × 1620 bytes at 8 bits.
    EXPECT_EQ(full_hd.decode(), 2);
    const NvDecoder& d = *full_hd.decoder;
    EXPECT_EQ(d.GetWidth(), 1920u);
    EXPECT_EQ(d.GetHeight(), 1080u);
    EXPECT_EQ(d.GetChromaHeight(), 540u);
    EXPECT_EQ(d.GetNumChromaPlanes(), 1u);
    EXPECT_EQ(d.GetFrameSize(), 1920 * 1620);
    // The coded height 1088 is 1080 rounded up to a multiple of 16; the decoder is made at that
    // size (Resize) while Crop keeps the 1080 shown rows, and the surface count is read back
    // rather than fixed.
    EXPECT_EQ(d.GetVideoInfo(),
              "Video Input Information\n"
              "\tCodec        : AVC/H.264\n"
              "\tFrame rate   : 30/1 = 30 fps\n"
              "\tSequence     : Progressive\n"
              "\tCoded size   : [1920, 1088]\n"
              "\tDisplay area : [0, 0, 1920, 1080]\n"
              "\tChroma       : YUV 420\n"
              "\tBit depth    : 8\n"
              "Video Decoding Params:\n"
              "\tNum Surfaces : " +
                  std::to_string(d.GetVideoFormatInfo().min_num_decode_surfaces) +
                  "\n"
                  "\tCrop         : [0, 0, 1920, 1080]\n"
                  "\tResize       : 1920x1088\n"
                  "\tDeinterlace  : Weave\n");

    // An interlaced MPEG-2 clip turns the deinterlace mode from Weave to Adaptive, and that mode
    // is the last line of the text.
    Session interlaced(context, "mpeg2_interlaced.ts");
    EXPECT_GT(interlaced.decode(), 0);
    const std::string info = interlaced.decoder->GetVideoInfo();
    const std::string tail = "\tDeinterlace  : Adaptive\n";
    ASSERT_GE(info.size(), tail.size());
    EXPECT_EQ(info.substr(info.size() - tail.size()), tail);
    EXPECT_NE(info.find("\tSequence     : Interlaced\n"), std::string::npos);
}

TEST_F(NvDecoderTest, FailuresReachTheCaller) {
    // Above the largest size the GPU decodes.
    nv.set_caps(cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 1, 256, 4096, 65536,
                1 << cudaVideoSurfaceFormat_NV12);
    {
        // The clip is 320 wide, above the 256 maximum width set just before, so the sequence is
        // refused and the exception comes out of Decode to the caller; rfind at 0 checks only that
        // the message starts with this text.
        Session s(context, "h264.ts");
        try {
            s.decode();
            ADD_FAILURE() << "no exception";
        } catch (const NVDECException& e) {
            EXPECT_EQ(e.getErrorCode(), 801);
            EXPECT_EQ(std::string(e.what()).rfind("NvDecoder::HandleVideoSequence : \n"
                                                  "Resolution          : 320x240\n"
                                                  "Max Supported (wxh) : 256x4096\n"
                                                  "Resolution not supported on this GPU at ",
                                                  0),
                      0u)
                << e.what();
        }
    }
    // Reset between the parts so that the capability limit and the queued failures of one part do
    // not carry into the next.
    nv.reset();
    // No parser after ten refusals: the first Decode fails.
    for (int n = 1; n <= 10; ++n) nv.fail_call("cuvidCreateVideoParser", n, 999);
    {
        Session s(context, "h264.ts");
        EXPECT_THROW(s.decode(1), NVDECException);
    }
    nv.reset();
    {
        // A decode library without the capability call: the stream is refused.
        WithoutDecoderCaps missing;
        // WithoutDecoderCaps lasts only for this block, so the session is made and destroyed while
        // the call is absent.
        Session s(context, "h264.ts");
        try {
            s.decode();
            ADD_FAILURE() << "no exception";
        } catch (const NVDECException& e) {
            EXPECT_EQ(e.getErrorCode(), 801);
        }
    }
    // Asking for SEI messages is refused at once.
    EXPECT_THROW(NvDecoder(context, true, cudaVideoCodec_H264, false, false, nullptr, nullptr, true), NVDECException);
}

TEST_F(NvDecoderTest, TallerDisplayAreaRemakesTheFrameStock) {
    // One coded size, 320x240, with 232 rows shown and then 240: every
    // picture's buffer holds the frame of the size it is handed out at.
    Session s(context, "h264_taller.ts");
    std::set<unsigned> heights;
    int pictures = 0;
    std::uint8_t* data = nullptr;
    int size = 0;
    // The Demux result decides the last pass: the body still runs once with no data, so the
    // pictures from the drain are counted and checked too.
    for (bool more = true; more;) {
        more = s.demuxer.Demux(&data, &size);
        CudaContextLock lock(context);
        pictures += s.decoder->Decode(more ? data : nullptr, more ? size : 0);
        // Height is read per frame because it changes mid-stream; a non-null host_pointer over the
        // whole GetFrameSize span shows that the buffer handed out covers a frame of the current
        // height.
        while (std::uint8_t* frame = s.decoder->NextFrame()) {
            heights.insert(s.decoder->GetHeight());
            EXPECT_NE(fake_cuda().host_pointer(reinterpret_cast<CUdeviceptr>(frame),
                                               static_cast<std::size_t>(s.decoder->GetFrameSize())),
                      nullptr);
        }
    }
    // 30 pictures come from each of the two joined one-second clips.
    EXPECT_EQ(pictures, 60);
    EXPECT_EQ(heights, (std::set<unsigned>{232, 240}));
    EXPECT_EQ(s.decoder->GetVideoFormatInfo().coded_height, 240u);
    // At the end the frame size follows the 240-row display: 320 × (240 + 120) = 320 × 360.
    EXPECT_EQ(s.decoder->GetFrameSize(), 320 * 360);
}

TEST_F(NvDecoderTest, DestroyedDecoderDecodesNothingAndParksNothing) {
    {
        Session s(context, "h264.ts");
        EXPECT_GT(s.decode(5), 0);
        // DestroyDecoder returns 0 both times, so a second call on an already destroyed decoder is
        // accepted; Decode afterwards yields no pictures, and the session's destructor then parks
        // nothing.
        EXPECT_EQ(s.decoder->DestroyDecoder(), 0);
        EXPECT_EQ(nv.live_decoders(), 0);
        EXPECT_EQ(s.decode(), 0);
        EXPECT_EQ(s.decoder->DestroyDecoder(), 0);
    }
    EXPECT_TRUE(GetDecoderPool().Entries().empty());
}

TEST_F(NvDecoderTest, NoCapacityEvictsTheFirstOldest) {
    // Decoders are made directly through the driver's cuvid table and parked by hand, with ages 5,
    // 7 and 7 so that two entries tie as oldest.
    CuvidFunctions* cuvid = cuda::cuda_driver().cuvid;
    const int ages[] = {5, 7, 7};
    std::vector<CUvideodecoder> made;
    for (int age : ages) {
        CUVIDDECODECREATEINFO info{};
        info.CodecType = cudaVideoCodec_HEVC;
        info.ChromaFormat = cudaVideoChromaFormat_420;
        info.OutputFormat = cudaVideoSurfaceFormat_NV12;
        info.ulWidth = info.ulTargetWidth = 320;
        info.ulHeight = info.ulTargetHeight = 240;
        info.ulNumDecodeSurfaces = 1;
        info.ulNumOutputSurfaces = 1;
        CUvideodecoder decoder = nullptr;
        {
            CudaContextLock lock(context);
            ASSERT_EQ(cuvid->cuvidCreateDecoder(&decoder, &info), CUDA_SUCCESS);
        }
        made.push_back(decoder);
        DecoderPoolEntry entry;
        entry.decoder = decoder;
        entry.max_width = 320;
        entry.max_height = 240;
        entry.codec = cudaVideoCodec_HEVC;
        entry.video_format.codec = cudaVideoCodec_HEVC;
        entry.age = age;
        entry.context = context;
        GetDecoderPool().Park(entry);
    }
    // With three decoders live and a limit of three, the H.264 session cannot make its own decoder
    // and no parked HEVC entry matches it, so one entry must be evicted.
    nv.set_decoder_limit(3);
    Session s(context, "h264.ts");
    EXPECT_GT(s.decode(), 0);
    const auto parked = GetDecoderPool().Entries();
    ASSERT_EQ(parked.size(), 2u);
    // Of the two entries tied at age 7, the first parked, made[1], is the one gone; the other two
    // were each passed over by one Take, so 5 becomes 6 and 7 becomes 8.
    EXPECT_EQ(parked[0].decoder, made[0]);
    EXPECT_EQ(parked[1].decoder, made[2]);
    EXPECT_EQ(parked[0].age, 6);
    EXPECT_EQ(parked[1].age, 8);

    DecoderPool empty;
    // Evicting from an empty pool changes nothing.
    empty.EvictOldest();
    EXPECT_TRUE(empty.Entries().empty());
}

TEST(DecoderPool, TakeMatchesContextChromaDepthCodecAndSize) {
    // Two distinct context values, so a mismatch on context alone can be tested.
    auto* const here = reinterpret_cast<CUcontext>(0x10);
    auto* const there = reinterpret_cast<CUcontext>(0x20);
    struct Case {
        const char* what;
        CUcontext context;
        cudaVideoCodec codec;
        cudaVideoChromaFormat chroma;
        unsigned char depth;
        unsigned width, height;
        bool taken;
    };
    const Case cases[] = {
        {"same, no larger", here, cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 320, 240, true},
        {"wider", here, cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 321, 240, false},
        {"taller", here, cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 320, 241, false},
        {"VP9 of any size", here, cudaVideoCodec_VP9, cudaVideoChromaFormat_420, 0, 4096, 2160, true},
        {"other context", there, cudaVideoCodec_H264, cudaVideoChromaFormat_420, 0, 16, 16, false},
        {"other chroma", here, cudaVideoCodec_H264, cudaVideoChromaFormat_444, 0, 16, 16, false},
        {"other depth", here, cudaVideoCodec_H264, cudaVideoChromaFormat_420, 2, 16, 16, false},
        {"other codec", here, cudaVideoCodec_HEVC, cudaVideoChromaFormat_420, 0, 16, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecoderPool pool;
        // Each case gets a new pool holding a 320x240 H.264 entry and a 320x240 VP9 entry, both on
        // `here` with 4:2:0 chroma.
        for (cudaVideoCodec codec : {cudaVideoCodec_H264, cudaVideoCodec_VP9}) {
            DecoderPoolEntry e;
            // A handle derived from the codec keeps the two entries distinct.
            e.decoder = reinterpret_cast<CUvideodecoder>(codec + 1);
            e.max_width = 320;
            e.max_height = 240;
            e.codec = codec;
            e.video_format.codec = codec;
            e.video_format.chroma_format = cudaVideoChromaFormat_420;
            e.context = here;
            pool.Park(e);
        }
        CUVIDEOFORMAT format{};
        format.codec = c.codec;
        format.chroma_format = c.chroma;
        format.bit_depth_luma_minus8 = c.depth;
        format.coded_width = c.width;
        format.coded_height = c.height;
        DecoderPoolEntry taken;
        EXPECT_EQ(pool.Take(c.context, format, &taken), c.taken);
        const auto left = pool.Entries();
        EXPECT_EQ(left.size(), c.taken ? 1u : 2u);
        // Every entry left in the pool ends at age 1 after the one Take, whether or not another
        // entry was taken.
        for (const DecoderPoolEntry& e : left) EXPECT_EQ(e.age, 1);
        if (c.taken) {
            EXPECT_EQ(taken.codec, c.codec);
        }
    }
}

TEST_F(NvDecoderTest, GrowingStreamStopsCleanlyAtItsNewSize) {
    // 320x240 joined by 640x480: the first part decodes, every copy inside
    // the stand-in's bounds; the larger sequence is refused, not overrun.
    Session s(context, "h264_grows.ts");
    int pictures = 0;
    try {
        // One packet per call, so the pictures counted before the throw are kept in the total.
        for (int n = 0; n < 200; ++n) pictures += s.decode(1);
        ADD_FAILURE() << "no exception";
    } catch (const NVDECException& e) {
        EXPECT_EQ(e.getErrorCode(), 801);
        EXPECT_EQ(std::string(e.what()).rfind(
                      "NvDecoder::ReconfigureDecoder : "
                      "Reconfigure Not supported when width/height > maxwidth/maxheight",
                      0),
                  0u)
            << e.what();
    }
    // More than 20 of the first part's 30 pictures must come out, and no surface may stay mapped
    // after the throw.
    EXPECT_GT(pictures, 20);
    EXPECT_EQ(fake_cuda().mapped_surfaces(), 0);
}

TEST_F(NvDecoderTest, DestroyAndClearRaceDecodingThreads) {
    {
        Session s(context, "h264.ts");
        std::atomic<int> pictures{0};
        // Decoding runs one packet at a time, each under the context lock, so the DestroyDecoder
        // below lands between or during this thread's Decode calls.
        std::thread decoding([&] {
            for (int n = 0; n < 200; ++n) pictures += s.decode(1);
        });
        // Waits up to about 2 s for the first picture, so the destroy races decoding that has
        // already begun.
        for (int i = 0; i < 2000 && pictures.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(s.decoder->DestroyDecoder(), 0);
        decoding.join();
        EXPECT_GT(pictures.load(), 0);
    }
    // A decoder destroyed mid-stream is not parked when its session ends.
    EXPECT_TRUE(GetDecoderPool().Entries().empty());

    // One thread parks and takes decoders while another empties the pool.
    std::atomic<bool> done{false};
    // Clear loops until the sessions below are done, racing the parking in each session's
    // destructor and the take by the next session.
    std::thread clearing([&] {
        while (!done.load()) GetDecoderPool().Clear();
    });
    for (int round = 0; round < 20; ++round) {
        Session s(context, "h264.ts");
        EXPECT_GT(s.decode(3), 0);
    }
    done = true;
    clearing.join();
}

}  // namespace
}  // namespace vantle::test
