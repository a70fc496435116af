// The demuxer over the plug-in's clips: what it says of each video stream,
// the form its packets take for the hardware parser, and inputs that are not
// media at all.
#include "service_engine/nvVantle/Utils/FFmpegDemuxer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "service_engine/nvVantle/CUDAThreading.h"
#include "tests/nvVantle/PluginMedia.h"
#include "tests/nvVantle/PluginTestHost.h"
#include "tests/support/TempFolder.h"

namespace vantle::test {
namespace {

// Tests FFmpegDemuxer on the plug-in's clips and on files muxed here with libavformat. read_raw
// opens the same file straight through libavformat to get the container's own video packets and
// extradata, and demux_all drains the demuxer; each clip is then compared byte for byte or checked
// for start codes, by its expected Form. Other tests build MP4s with mux_mpeg4, or edit an opened
// context's extradata, and hand that context to the demuxer to reach the short-packet, header-less
// and refused-header paths. The rest feed empty, text, truncated, audio-only and missing inputs
// and check the results and the errors held by the fixture's CapturingLogger.
struct Packet {
    std::string bytes;
    std::int64_t pts = 0;
};

// The best video stream's packets as the container holds them, read without
// the demuxer, and how many packets of other streams came between.
struct RawRead {
    std::vector<Packet> video;
    std::string extradata;
    int others = 0;
};

// Returns an empty RawRead when the file does not open; without stream info or a video stream it
// only closes the input.
RawRead read_raw(const std::string& path) {
    RawRead out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return out;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream >= 0) {
            const AVCodecParameters* p = format->streams[stream]->codecpar;
            // With no extradata the length passed is 0, so the string stays empty.
            out.extradata.assign(reinterpret_cast<const char*>(p->extradata), p->extradata ? p->extradata_size : 0);
            AVPacket* packet = av_packet_alloc();
            while (av_read_frame(format, packet) >= 0) {
                // Other streams' packets are only counted, which lets the main test show its audio
                // clips really contain something to skip.
                if (packet->stream_index == stream)
                    out.video.push_back({std::string(reinterpret_cast<const char*>(packet->data), packet->size),
                                         packet->pts});
                else
                    ++out.others;
                // Each packet is unreferenced before av_read_frame fills it again.
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
        }
    }
    avformat_close_input(&format);
    return out;
}

// Every packet until Demux says no more, each call's size checked first.
std::vector<Packet> demux_all(FFmpegDemuxer& demuxer, int limit = 2000) {
    std::vector<Packet> out;
    std::uint8_t* data = nullptr;
    // size starts at -1 and is reset after each packet, so the checks see what Demux wrote: every
    // true call must leave it at least 0 and the final false call must set it to 0.
    int size = -1;
    std::int64_t pts = -1;
    // The limit bounds a demuxer that never reports the end; the largest clip here yields 60
    // packets.
    while (static_cast<int>(out.size()) < limit && demuxer.Demux(&data, &size, &pts)) {
        EXPECT_GE(size, 0);
        // A zero-size packet is kept as an empty string without reading data.
        out.push_back({size > 0 ? std::string(reinterpret_cast<const char*>(data), size) : std::string(), pts});
        size = -1;
    }
    EXPECT_EQ(size, 0) << "the last call leaves size 0";
    return out;
}

// True when a 4-byte or 3-byte start code opens the packet; a shorter string fails the comparison,
// so an empty one gives false.
bool starts_with_start_code(const std::string& b) {
    return b.compare(0, 4, std::string("\0\0\0\1", 4)) == 0 || b.compare(0, 3, std::string("\0\0\1", 3)) == 0;
}

// Silences FFmpeg's own logging and captures the plug-in's; Texts picks out the captured lines of
// one level.
class Demuxer : public ::testing::Test {
protected:
    void SetUp() override {
        av_log_set_level(AV_LOG_QUIET);
        set_plugin_logger(&logger);
    }
    void TearDown() override { set_plugin_logger(nullptr); }

    std::vector<std::string> Texts(int level) const {
        std::vector<std::string> out;
        for (const auto& line : logger.Lines())
            if (line.level == level) out.push_back(line.text);
        return out;
    }

    CapturingLogger logger;
};

// How the demuxer's packets must relate to the container's raw packets for a clip.
enum class Form {
    AnnexB,        // rewritten: every packet opens with a start code, the first with 4 bytes
    AsRead,        // byte for byte what the container holds
    HeaderInFront  // the header, then the first packet without its first 3 bytes
};

TEST_F(Demuxer, ClipsAreDescribedAndHandedOutInTheParserForm) {
    const std::string mov = "Media format: QuickTime / MOV (mov,mp4,m4a,3gp,3g2,mj2)";
    const std::string mkv = "Media format: Matroska / WebM (matroska,webm)";
    const std::string ts = "Media format: MPEG-TS (MPEG-2 Transport Stream) (mpegts)";
    struct Case {
        const char* clip;
        std::string format_line;
        AVCodecID codec;
        AVPixelFormat format;
        int width, height, depth, bytes, chroma_height;
        std::size_t packets;
        Form form;
        bool unrecognised = false;
    };
    // Each row: clip, expected format line, codec, pixel format, width, height, bit depth, bytes
    // per sample, chroma height, packet count, Form, and whether the chroma warning is logged.
    const Case cases[] = {
        {"h264.mp4", mov, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 320, 240, 8, 1, 120, 30, Form::AnnexB},
        {"hevc.mkv", mkv, AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P, 320, 240, 8, 1, 120, 30, Form::AnnexB},
        {"h264.flv", "Media format: FLV (Flash Video) (flv)", AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 320, 240, 8, 1,
         120, 30, Form::AnnexB},
        {"h264.ts", ts, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 320, 240, 8, 1, 120, 30, Form::AsRead},
        {"mpeg4.mp4", mov, AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, 320, 240, 8, 1, 120, 30, Form::HeaderInFront},
        // WebM is of the MP4 family, but VP9 needs no rewriting.
        {"vp9.webm", mkv, AV_CODEC_ID_VP9, AV_PIX_FMT_YUV420P, 320, 240, 8, 1, 120, 30, Form::AsRead},
        {"mpeg2_interlaced.ts", ts, AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, 320, 240, 8, 1, 120, 30,
         Form::AsRead},
        {"mjpeg.avi", "Media format: AVI (Audio Video Interleaved) (avi)", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P,
         320, 240, 8, 1, 120, 30, Form::AsRead},
        {"h264_yuvj420p.mp4", mov, AV_CODEC_ID_H264, AV_PIX_FMT_YUVJ420P, 320, 240, 8, 1, 120, 30, Form::AnnexB},
        {"h264_yuv422p.mp4", mov, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 320, 240, 8, 1, 120, 30, Form::AnnexB,
         true},
        {"hevc_10bit.mkv", mkv, AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P10LE, 320, 240, 10, 2, 120, 30, Form::AnnexB},
        {"h264_444_1919.mp4", mov, AV_CODEC_ID_H264, AV_PIX_FMT_YUV444P, 1919, 240, 8, 1, 480, 30, Form::AnnexB},
        {"h264_1080p_2frames.mp4", mov, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1920, 1080, 8, 1, 540, 2,
         Form::AnnexB},
        // The first picture's size is the stream's; every packet of both halves comes.
        {"h264_grows.ts", ts, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 320, 240, 8, 1, 120, 60, Form::AsRead},
        {"h264_aac51.mp4", mov, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 320, 240, 8, 1, 120, 30, Form::AnnexB},
        {"h264_flac.mkv", mkv, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 320, 240, 8, 1, 120, 30, Form::AnnexB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        const std::string path = plugin_clip(c.clip);
        ASSERT_FALSE(path.empty());
        const RawRead raw = read_raw(path);
        // Notes the log length first so only the constructor's own lines are compared.
        const std::size_t logged_before = logger.Lines().size();
        FFmpegDemuxer demuxer(path.c_str());

        std::vector<std::string> expected_lines{c.format_line};
        if (c.unrecognised) expected_lines.push_back("ChromaFormat not recognized. Assuming 420");
        std::vector<std::string> lines;
        for (std::size_t i = logged_before; i < logger.Lines().size(); ++i) lines.push_back(logger.Lines()[i].text);
        // The constructor must log exactly the format line, plus the chroma-format warning where
        // the row expects it.
        EXPECT_EQ(lines, expected_lines);

        EXPECT_EQ(demuxer.GetVideoCodec(), c.codec);
        EXPECT_EQ(demuxer.GetPixelFormat(), c.format);
        EXPECT_EQ(demuxer.GetWidth(), c.width);
        EXPECT_EQ(demuxer.GetHeight(), c.height);
        EXPECT_EQ(demuxer.GetBitDepth(), c.depth);
        EXPECT_EQ(demuxer.GetBytesPerSample(), c.bytes);
        EXPECT_EQ(demuxer.GetChromaHeight(), c.chroma_height);
        ASSERT_NE(demuxer.GetFormatContext(), nullptr);
        // The chosen stream must be the one libavformat ranks best.
        EXPECT_EQ(demuxer.GetVideoStreamIndex(), av_find_best_stream(demuxer.GetFormatContext(), AVMEDIA_TYPE_VIDEO,
                                                                     -1, -1, nullptr, 0));

        const std::vector<Packet> packets = demux_all(demuxer);
        ASSERT_EQ(packets.size(), c.packets);
        // read_raw counts only video packets, so equal counts show the demuxer skipped every other
        // stream's packets.
        ASSERT_EQ(raw.video.size(), c.packets) << "other streams' packets are skipped";
        switch (c.form) {
        case Form::AnnexB:
            // The first packet opens with a 4-byte start code while the raw one does not, which
            // shows the rewrite happened.
            EXPECT_EQ(packets[0].bytes.compare(0, 4, std::string("\0\0\0\1", 4)), 0);
            EXPECT_FALSE(starts_with_start_code(raw.video[0].bytes)) << "the container holds length fields";
            for (std::size_t i = 0; i < packets.size(); ++i)
                EXPECT_TRUE(starts_with_start_code(packets[i].bytes)) << "packet " << i;
            break;
        case Form::AsRead:
            for (std::size_t i = 0; i < packets.size(); ++i)
                EXPECT_EQ(packets[i].bytes, raw.video[i].bytes) << "packet " << i;
            break;
        case Form::HeaderInFront:
            ASSERT_FALSE(raw.extradata.empty());
            // The first packet is the extradata followed by the raw first packet minus its first 3
            // bytes; later packets are unchanged.
            EXPECT_EQ(packets[0].bytes, raw.extradata + raw.video[0].bytes.substr(3));
            for (std::size_t i = 1; i < packets.size(); ++i)
                EXPECT_EQ(packets[i].bytes, raw.video[i].bytes) << "packet " << i;
            break;
        }
    }
    // Confirms both clips do carry non-video packets, so the equal counts above prove the
    // skipping.
    EXPECT_GT(read_raw(plugin_clip("h264_aac51.mp4")).others, 0) << "the clip has its audio";
    EXPECT_GT(read_raw(plugin_clip("h264_flac.mkv")).others, 0) << "the clip has its audio";
}

// A 5 fps, 2 s clip must give five 0s then five 1s, so pts comes out in whole seconds rounded down
// rather than in stream ticks.
TEST_F(Demuxer, PresentationTimesComeInWholeSeconds) {
    FFmpegDemuxer demuxer(plugin_clip("h264_5fps_2s.mp4").c_str());
    std::vector<std::int64_t> seconds;
    for (const Packet& p : demux_all(demuxer)) seconds.push_back(p.pts);
    EXPECT_EQ(seconds, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
    // GetTimeBase returns the first stream's time base as a double.
    EXPECT_DOUBLE_EQ(demuxer.GetTimeBase(), av_q2d(demuxer.GetFormatContext()->streams[0]->time_base));
}

// Muxes an MPEG-4 stream with a header and the given packets into an MP4.
bool mux_mpeg4(const std::string& path, const std::string& header, const std::vector<std::string>& packets) {
    // Returns false on any failure; the guard closes the output file, if open, and frees the
    // context on every return path.
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mp4", path.c_str()) < 0) return false;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(out, [](AVFormatContext* f) {
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    });
    AVStream* stream = avformat_new_stream(out, nullptr);
    if (!stream) return false;
    stream->time_base = {1, 30};
    AVCodecParameters* p = stream->codecpar;
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    p->codec_id = AV_CODEC_ID_MPEG4;
    p->width = 320;
    p->height = 240;
    if (!header.empty()) {
        // Extradata is allocated through libavutil with zeroed padding, so the context owns it and
        // frees it with itself.
        p->extradata = static_cast<std::uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(p->extradata, header.data(), header.size());
        p->extradata_size = static_cast<int>(header.size());
    }
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0)
        return false;
    AVPacket* packet = av_packet_alloc();
    bool ok = true;
    for (std::size_t i = 0; i < packets.size() && ok; ++i) {
        ok = av_new_packet(packet, static_cast<int>(packets[i].size())) == 0;
        if (!ok) break;
        std::memcpy(packet->data, packets[i].data(), packets[i].size());
        // Every packet is a keyframe with pts and dts i in 1/30 ticks, one tick long.
        packet->pts = packet->dts = static_cast<std::int64_t>(i);
        packet->duration = 1;
        packet->flags = AV_PKT_FLAG_KEY;
        packet->stream_index = 0;
        ok = av_write_frame(out, packet) == 0;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return ok && av_write_trailer(out) == 0;
}

// A 2-byte first packet has no 3 bytes to drop, so no header is spliced in and both packets come
// out exactly as written.
TEST_F(Demuxer, ShortFirstMpeg4PacketPassesUnspliced) {
    TempFolder folder("demuxer");
    const std::string path = (folder / "short.mp4").string();
    const std::string header("\0\0\1\xb0\1\0\0\1\xb5\x89", 10);
    const std::vector<std::string> written{std::string("\xab\xcd", 2), std::string("\0\0\1\xb6 later", 10)};
    ASSERT_TRUE(mux_mpeg4(path, header, written));

    FFmpegDemuxer demuxer(path.c_str());
    ASSERT_EQ(demuxer.GetVideoCodec(), AV_CODEC_ID_MPEG4);
    const std::vector<Packet> packets = demux_all(demuxer);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].bytes, written[0]);
    EXPECT_EQ(packets[1].bytes, written[1]);
}

// An MPEG-4 stream whose header is not in the container, handed over open:
// the first call has nothing to give yet, later ones go as read.
TEST_F(Demuxer, Mpeg4WithoutHeaderGivesNothingFirst) {
    TempFolder folder("demuxer");
    const std::string path = (folder / "headless.mp4").string();
    const std::vector<std::string> written{std::string("\0\0\1\xb6 first", 10), std::string("\0\0\1\xb6 second", 11)};
    ASSERT_TRUE(mux_mpeg4(path, "", written));
    AVFormatContext* format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(format->streams[0]->codecpar->extradata_size, 0);

    // Hands an opened context with no extradata to the demuxer; the first call must still succeed,
    // with size 0.
    FFmpegDemuxer demuxer(format);
    ASSERT_EQ(demuxer.GetVideoCodec(), AV_CODEC_ID_MPEG4);
    const std::vector<Packet> packets = demux_all(demuxer);
    ASSERT_EQ(packets.size(), 2u);
    // The first call yields no bytes, and the second packet passes exactly as written.
    EXPECT_TRUE(packets[0].bytes.empty());
    EXPECT_EQ(packets[1].bytes, written[1]);
}

// A stream header that the start-code filter refuses: the filter never sees
// a packet, so nothing is handed out.
TEST_F(Demuxer, RefusedStreamHeaderGivesNothing) {
    AVFormatContext* format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, plugin_clip("h264.mp4").c_str(), nullptr, nullptr), 0);
    AVCodecParameters* parameters = format->streams[0]->codecpar;
    // Swaps the stream's extradata for 5 bytes the start-code filter refuses, freeing the old
    // buffer first.
    const std::string broken("\1\x64\0\x1f\xff", 5);
    av_freep(&parameters->extradata);
    parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(broken.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(parameters->extradata, broken.data(), broken.size());
    parameters->extradata_size = static_cast<int>(broken.size());

    FFmpegDemuxer demuxer(format);
    EXPECT_EQ(demuxer.GetVideoCodec(), AV_CODEC_ID_H264);
    const auto errors = Texts(Error);
    ASSERT_FALSE(errors.empty());
    // The last error must begin with "General error ", and demuxing then yields no packet.
    EXPECT_EQ(errors.back().rfind("General error ", 0), 0u) << errors.back();
    EXPECT_TRUE(demux_all(demuxer).empty());
}

TEST_F(Demuxer, InputsThatAreNotMediaFailCleanly) {
    TempFolder folder("demuxer");
    const std::string mp4 = file_bytes(plugin_clip("h264.mp4"));
    const std::string mkv = file_bytes(plugin_clip("hevc.mkv"));
    const std::string ts = file_bytes(plugin_clip("h264.ts"));
    ASSERT_FALSE(mp4.empty() || mkv.empty() || ts.empty());
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
        bool video;
    };
    // Each row: file name, its bytes, whether a format context should result, and whether a video
    // stream should be found; halved MKV and TS still open with video, while cut or halved MP4 and
    // cut MKV do not.
    const Case cases[] = {
        {"empty.mp4", "", false, false},
        {"text.mp4", "This is a note, not a film.\n", false, false},
        {"mp4_header_cut.mp4", mp4.substr(0, 40), false, false},
        {"mp4_half.mp4", mp4.substr(0, mp4.size() / 2), false, false},
        {"mkv_header_cut.mkv", mkv.substr(0, 100), false, false},
        {"mkv_half.mkv", mkv.substr(0, mkv.size() / 2), true, true},
        {"ts_half.ts", ts.substr(0, ts.size() / 2 + 101), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(c.name, c.bytes).string();
        FFmpegDemuxer demuxer(path.c_str());
        EXPECT_EQ(demuxer.GetFormatContext() != nullptr, c.opens);
        EXPECT_EQ(demuxer.GetVideoStreamIndex() >= 0, c.video);
        const std::vector<Packet> packets = demux_all(demuxer);
        if (!c.video) {
            EXPECT_TRUE(packets.empty());
            EXPECT_EQ(demuxer.GetVideoCodec(), AV_CODEC_ID_NONE);
        } else {
            // A truncated clip must end early, with fewer than the full clip's 30 packets.
            EXPECT_LT(packets.size(), 30u);
        }
    }
}

// An audio-only file opens but has no video: one error naming FFmpegDemuxer and the missing
// stream, index -1, codec none and no packets.
TEST_F(Demuxer, InputWithoutVideoIsLoggedAndGivesNothing) {
    FFmpegDemuxer demuxer(plugin_clip("audio_only.flac").c_str());
    ASSERT_NE(demuxer.GetFormatContext(), nullptr);
    const auto errors = Texts(Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("FFmpeg error: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("FFmpegDemuxer"), std::string::npos);
    EXPECT_NE(errors[0].find(" Could not find stream in input file"), std::string::npos);
    EXPECT_EQ(demuxer.GetVideoStreamIndex(), -1);
    EXPECT_EQ(demuxer.GetVideoCodec(), AV_CODEC_ID_NONE);
    EXPECT_TRUE(demux_all(demuxer).empty());
}

// A missing file logs the open failure with the ENOENT code, then the same line a null context
// gives; both demuxers must refuse Demux.
TEST_F(Demuxer, MissingInputIsLoggedAndGivesNothing) {
    FFmpegDemuxer missing("/nonexistent/folder/clip.mp4");
    const auto errors = Texts(Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("General error " + std::to_string(AVERROR(ENOENT)) + " at line ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(" in file "), std::string::npos);
    EXPECT_NE(errors[0].find("FFmpegDemuxer"), std::string::npos);
    EXPECT_EQ(errors[1], "No AVFormatContext provided.");
    EXPECT_EQ(missing.GetFormatContext(), nullptr);
    EXPECT_EQ(missing.GetVideoStreamIndex(), -1);

    FFmpegDemuxer none(static_cast<AVFormatContext*>(nullptr));
    EXPECT_EQ(Texts(Error).back(), "No AVFormatContext provided.");
    for (FFmpegDemuxer* d : {&missing, &none}) {
        // data and size start as non-null garbage, so the check sees Demux reset them to nullptr
        // and 0.
        std::uint8_t* data = reinterpret_cast<std::uint8_t*>(&logger);
        int size = 77;
        EXPECT_FALSE(d->Demux(&data, &size));
        EXPECT_EQ(size, 0);
        EXPECT_EQ(data, nullptr);
    }
}

}  // namespace
}  // namespace vantle::test
