/*
 * Tests `LibAVFrameSink` by writing flat-colour pictures and reading the file back through
 * libavformat, libavcodec and swscale. The read-back checks codec, encoded size, sample aspect,
 * rate, key-frame spacing and colour, and for ISO containers that moov comes before mdat. A second
 * parameter table drives failure paths. Each case edits the settings, runs a sequence of `Open`,
 * `WriteFrame` and `Close` calls with expected results, then checks the process log, whether a
 * file exists and how many pictures it holds, and that a loopback listener saw no connection.
 * Further tests cover `frame_rate_fraction`, what a failed open does to an existing file, and that
 * `make_frame_sink` opens nothing.
 */
#include "service_engine/framesources/LibAVFrameSink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "service_engine/pictures/Image.h"
#include "tests/support/ProcessLog.h"
#include "tests/support/TempFolder.h"

namespace vantle {
namespace {

// Twenty pictures span two key-frame intervals of 10, so the spacing check sees more than one
// interval.
constexpr int kPictures = 20;

// Picture i is one flat colour that drifts from picture to picture.
struct Rgb {
    int r, g, b;
};
// The colours run from (40, 200, 90) at picture 0 to (192, 105, 90) at picture 19, so every
// channel stays within a byte.
Rgb colour_of(int i) { return {40 + 8 * i, 200 - 5 * i, 90}; }

// Fills each whole pixel; the loop stops before any partial pixel at the end. A 4-channel format
// gets RGB and an opaque alpha, and any other format gets only the red value in its first byte.
std::shared_ptr<Image> flat_picture(int width, int height, Rgb c, int format = kGlRgba) {
    auto image = std::make_shared<Image>(width, height, format);
    std::uint8_t* p = image->GetPixels();
    const int channels = format_channel_count(format);
    for (std::size_t at = 0; at + channels <= image->GetByteSize(); at += channels) {
        p[at] = static_cast<std::uint8_t>(c.r);
        if (channels == 4) {
            p[at + 1] = static_cast<std::uint8_t>(c.g);
            p[at + 2] = static_cast<std::uint8_t>(c.b);
            p[at + 3] = 255;
        }
    }
    return image;
}

std::shared_ptr<FrameSinkInitialization> settings_for(const std::string& path, const std::string& encoder,
                                                      int width, int height, float rate = 30.0f,
                                                      const std::string& pixel_format = "yuv420p") {
    auto s = std::make_shared<FrameSinkInitialization>();
    s->output_path = path;
    s->encoder = encoder;
    s->width = width;
    s->height = height;
    s->frame_rate = rate;
    s->pixel_format = pixel_format;
    return s;
}

// What a file holds, read back through the demuxer and the decoder.
struct DecodedVideo {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    AVRational sample_aspect{0, 1};
    AVRational frame_rate{0, 1};
    // One entry per decoded picture in decode order, true for a key frame.
    std::vector<bool> key_frames;
    int b_frames = 0;
    std::vector<Rgb> centres;  // the centre pixel of every picture, as RGB
};

// Opens the file, expects exactly one stream and decodes every packet plus the decoder's flush,
// converting each frame to RGB24 to sample its centre. Failures are reported through gtest, but
// whatever was gathered so far is still returned.
DecodedVideo decode_file(const std::string& path) {
    DecodedVideo out;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    EXPECT_GE(avformat_find_stream_info(input, nullptr), 0);
    EXPECT_EQ(input->nb_streams, 1u);
    AVStream* stream = input->streams[0];
    const AVCodecParameters* par = stream->codecpar;
    out.codec = par->codec_id;
    out.width = par->width;
    out.height = par->height;
    out.sample_aspect = av_guess_sample_aspect_ratio(input, stream, nullptr);
    out.frame_rate = stream->avg_frame_rate;

    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, par);
    EXPECT_GE(avcodec_open2(decoder, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* to_rgb = nullptr;
    // Pulls every frame the decoder has ready. It runs after each packet and once more after the
    // null packet, so frames the encoder delayed are counted too.
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            out.key_frames.push_back(frame->key_frame != 0);
            if (frame->pict_type == AV_PICTURE_TYPE_B) ++out.b_frames;
            // The cached context is reused as long as size and format stay the same. Point
            // sampling keeps the flat colour unblended.
            to_rgb = sws_getCachedContext(to_rgb, frame->width, frame->height,
                                          static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                          AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
            // The buffer is packed RGB24 with a stride of width × 3, which the centre index below
            // relies on.
            std::vector<std::uint8_t> rgb(static_cast<std::size_t>(frame->width) * frame->height * 3);
            std::uint8_t* dst[1] = {rgb.data()};
            const int stride[1] = {frame->width * 3};
            sws_scale(to_rgb, frame->data, frame->linesize, 0, frame->height, dst, stride);
            // The index is the middle row and column times 3 bytes. For 128×48 that is (24 × 128 +
            // 64) × 3.
            const std::size_t at = (static_cast<std::size_t>(frame->height / 2) * frame->width + frame->width / 2) * 3;
            out.centres.push_back({rgb[at], rgb[at + 1], rgb[at + 2]});
        }
    };
    while (av_read_frame(input, packet) >= 0) {
        if (avcodec_send_packet(decoder, packet) >= 0) drain();
        av_packet_unref(packet);
    }
    // A null packet puts the decoder into draining, so the final drain returns its buffered
    // frames.
    avcodec_send_packet(decoder, nullptr);
    drain();
    sws_freeContext(to_rgb);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return out;
}

// The four-letter types of a file's top-level boxes, in file order.
std::vector<std::string> top_level_boxes(const std::string& path) {
    // Walks the boxes: each has a 4-byte big-endian size, then its 4-character type. A size of 1
    // means a 64-bit size follows, and 0 means the box runs to the end of the file. A size under 8
    // cannot hold the header, so the walk stops and a failure is reported.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> boxes;
    std::size_t at = 0;
    // Reads n bytes as one big-endian number, so 00 00 00 20 gives 32.
    auto be = [&](std::size_t from, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | static_cast<std::uint8_t>(bytes[from + i]);
        return v;
    };
    while (at + 8 <= bytes.size()) {
        std::uint64_t size = be(at, 4);
        boxes.push_back(bytes.substr(at + 4, 4));
        if (size == 1 && at + 16 <= bytes.size()) size = be(at + 8, 8);
        if (size == 0) break;
        if (size < 8) {
            ADD_FAILURE() << "corrupt box in " << path;
            break;
        }
        at += size;
    }
    return boxes;
}

// Answers -1 when the type is absent, which sorts before any real index.
std::ptrdiff_t box_index(const std::vector<std::string>& boxes, const std::string& type) {
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i] == type) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

struct EncodeCase {
    const char* name;
    const char* file;
    const char* encoder;
    int width, height;
    const char* pixel_format;
    const char* encoder_name;
    AVCodecID codec;
    // What the encoder reports. In the table the width is rounded up to even and, with yuv420p,
    // doubled under a 1:2 sample aspect (1535 → 3072, 63 → 128). The height is only rounded up to
    // even (2049 → 2050), and yuv444p is rounded but not doubled.
    int encoded_width, encoded_height;
    int aspect_den;  // sample aspect 1:aspect_den
    // 0 in the H.265 case, where the encoder context reports no bit rate.
    long long bit_rate;
    bool iso_boxes;  // .mp4 / .mov: the moov box is moved before the media data
};

// Names each instance in gtest output by its case name.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodedFile : public ::testing::TestWithParam<EncodeCase> {
protected:
    // Each test gets its own temporary folder, so cases sharing a file name do not collide.
    test::TempFolder folder_{"vantle-sink"};
};

// Builds the sink through `make_frame_sink` and writes every picture. The encoder's settings are
// read before `Close`, because `Close` releases the encoder context. The file is then decoded and,
// for ISO containers, its box order checked.
TEST_P(EncodedFile, HoldsEveryPictureWithTheSinksStreamParameters) {
    const EncodeCase& c = GetParam();
    const std::string path = (folder_ / c.file).string();
    auto settings = settings_for(path, c.encoder, c.width, c.height, 30.0f, c.pixel_format);
    std::shared_ptr<IFrameSink> sink;
    ASSERT_EQ(make_frame_sink(settings, sink), Results::Completion);
    // The cast reaches `EncoderContext` and `Stream`, and it also shows that the factory builds a
    // `LibAVFrameSink`.
    auto* libav = dynamic_cast<LibAVFrameSink*>(sink.get());
    ASSERT_NE(libav, nullptr);
    // The sink reports the width and height it was given, not the widened encoded size.
    EXPECT_EQ(sink->GetWidth(), c.width);
    EXPECT_EQ(sink->GetHeight(), c.height);

    for (int i = 0; i < kPictures; ++i)
        ASSERT_EQ(sink->WriteFrame(flat_picture(c.width, c.height, colour_of(i))), Results::Completion) << i;

    const AVCodecContext* encoder = libav->EncoderContext();
    ASSERT_NE(encoder, nullptr);
    EXPECT_STREQ(encoder->codec->name, c.encoder_name);
    EXPECT_EQ(encoder->width, c.encoded_width);
    EXPECT_EQ(encoder->height, c.encoded_height);
    EXPECT_EQ(encoder->pix_fmt, av_get_pix_fmt(c.pixel_format));
    // The 1:2 aspect must be on both the encoder and the stream, since the container takes it from
    // the stream.
    EXPECT_EQ(av_cmp_q(encoder->sample_aspect_ratio, AVRational{1, c.aspect_den}), 0);
    EXPECT_EQ(av_cmp_q(libav->Stream()->sample_aspect_ratio, AVRational{1, c.aspect_den}), 0);
    EXPECT_EQ(av_cmp_q(encoder->framerate, AVRational{30, 1}), 0);
    // The time base is the inverse of the 30 fps rate.
    EXPECT_EQ(av_cmp_q(encoder->time_base, AVRational{1, 30}), 0);
    EXPECT_EQ(encoder->bit_rate, c.bit_rate);
    // One key frame in 10 pictures and no B-frames; the decoded file is checked against both
    // below.
    EXPECT_EQ(encoder->gop_size, 10);
    EXPECT_EQ(encoder->max_b_frames, 0);
    ASSERT_EQ(sink->Close(), Results::Completion);
    EXPECT_EQ(libav->EncoderContext(), nullptr);

    const DecodedVideo video = decode_file(path);
    EXPECT_EQ(video.codec, c.codec);
    EXPECT_EQ(video.width, c.encoded_width);
    EXPECT_EQ(video.height, c.encoded_height);
    EXPECT_EQ(av_cmp_q(video.sample_aspect, AVRational{1, c.aspect_den}), 0)
        << video.sample_aspect.num << ":" << video.sample_aspect.den;
    EXPECT_EQ(av_cmp_q(video.frame_rate, AVRational{30, 1}), 0)
        << video.frame_rate.num << "/" << video.frame_rate.den;
    // Fewer pictures here would mean the sink lost pictures still inside the encoder at `Close`.
    ASSERT_EQ(video.key_frames.size(), static_cast<std::size_t>(kPictures)) << "every picture decodes back";
    EXPECT_EQ(video.b_frames, 0);
    // A key frame at least every 10 pictures, starting with the first.
    int since_key = 0;
    EXPECT_TRUE(video.key_frames[0]);
    for (bool key : video.key_frames) {
        since_key = key ? 0 : since_key + 1;
        EXPECT_LT(since_key, 10);
    }
    for (int i = 0; i < kPictures; ++i) {
        const Rgb want = colour_of(i), got = video.centres[i];
        // A tolerance of 10 per channel allows for the loss in the RGB to YUV round trip.
        EXPECT_NEAR(got.r, want.r, 10) << "picture " << i;
        EXPECT_NEAR(got.g, want.g, 10) << "picture " << i;
        EXPECT_NEAR(got.b, want.b, 10) << "picture " << i;
    }

    // mp4 and mov must have moov before mdat so playback can start before the whole file arrives;
    // webm is not checked.
    const auto boxes = top_level_boxes(path);
    if (c.iso_boxes) {
        ASSERT_GE(box_index(boxes, "mdat"), 0);
        EXPECT_GE(box_index(boxes, "moov"), 0);
        EXPECT_LT(box_index(boxes, "moov"), box_index(boxes, "mdat")) << "moov first for streaming";
    }
}

// Each row also sets the instance name through the lambda below. The two webm rows both use
// out.webm, which is safe since each test has its own folder.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodedFile,
    ::testing::Values(
        EncodeCase{"H264Mp4Widened", "out.mp4", "h264", 1535, 2049, "yuv420p", "libx264", AV_CODEC_ID_H264, 3072,
                   2050, 2, 400000, true},
        EncodeCase{"H264Mov", "out.mov", "h264", 1535, 2049, "yuv420p", "libx264", AV_CODEC_ID_H264, 3072, 2050, 2,
                   400000, true},
        EncodeCase{"Vp8Webm", "out.webm", "vp8", 63, 47, "yuv420p", "libvpx", AV_CODEC_ID_VP8, 128, 48, 2, 400000,
                   false},
        EncodeCase{"Vp9Webm", "out.webm", "vp9", 64, 48, "yuv420p", "libvpx-vp9", AV_CODEC_ID_VP9, 128, 48, 2,
                   400000, false},
        EncodeCase{"Yuv444NotWidened", "full.mp4", "h264", 99, 60, "yuv444p", "libx264", AV_CODEC_ID_H264, 100, 60,
                   1, 400000, true},
        EncodeCase{"H265NoBitRate", "out.mp4", "h265", 64, 64, "yuv420p", "libx265", AV_CODEC_ID_HEVC, 128, 64, 2, 0,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// `frame_rate_fraction` returns num/den. Where a row gives a number, it must match: 30 gives 30/1,
// 0.5 gives 1/2, and 29.97f needs a denominator of 2^19.
TEST(FrameRateFraction, IsTheExactQuotientWhereOneIsNear) {
    struct Row {
        float rate;
        int num, den;  // 0: only that the quotient is exact
    } rows[] = {
        {30.0f, 30, 1},
        {0.5f, 1, 2},
        {29.97f, 0, 1 << 19},
        {60.0f / 1.001f, 0, 0},
        {1.1f, 0, 0},  // 2^23 in the denominator: beyond the search
    };
    for (const Row& row : rows) {
        const FrameRateFraction f = frame_rate_fraction(row.rate);
        SCOPED_TRACE(row.rate);
        // Compared as doubles, so the fraction must equal the float's value exactly, not
        // approximately.
        EXPECT_EQ(static_cast<double>(f.num) / f.den, static_cast<double>(row.rate));
        if (row.num) {
            EXPECT_EQ(f.num, row.num);
        }
        if (row.den) {
            EXPECT_EQ(f.den, row.den);
        }
    }
    // Rates no int fraction holds end too, with none.
    for (double rate : {1e30, 1e-12, 0.0, -30.0, std::nan(""), HUGE_VAL}) {
        // Too large, too small, zero, negative, NaN and infinite rates all give 0/0.
        const FrameRateFraction f = frame_rate_fraction(rate);
        EXPECT_EQ(f.num, 0) << rate;
        EXPECT_EQ(f.den, 0) << rate;
    }
}

// A loopback listener that tells whether anybody connected.
class Listener {
public:
    // Opens a non-blocking TCP socket on the loopback address with port 0, so the system picks a
    // free port. `getsockname` then reads back which port was chosen.
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback listener";
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    // The socket is non-blocking, so `accept` returns at once. It fails when no connection is
    // pending; a pending connection is accepted and closed.
    bool Connected() const {
        const int peer = accept(fd_, nullptr, nullptr);
        if (peer >= 0) close(peer);
        return peer >= 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// WriteRed sends a one-channel picture, WriteWrongSize sends 32×15 where the sink expects 32×16,
// and WriteEmpty sends null.
enum class Call { Open, Write, WriteRed, WriteWrongSize, WriteEmpty, Close };

struct FailureCase {
    const char* name;
    // Edits the settings before the sink is built. It gets the listener so a case can aim the
    // output at its port.
    std::function<void(FrameSinkInitialization&, const Listener&)> change;
    std::vector<std::pair<Call, Results>> calls;
    const char* logged;  // "" : nothing particular
    int pictures;        // in the file; -1: no file
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SinkFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    test::TempFolder folder_{"vantle-sink"};
};

// Builds the sink directly so `Open` can be called on its own. The block ends the sink before the
// file is checked, so cases that never call `Close` rely on its destruction to finish the file.
TEST_P(SinkFailure, AnswersAndWritesOnlyWhatItShould) {
    const FailureCase& c = GetParam();
    Listener listener;
    const std::string path = (folder_ / "out.mp4").string();
    auto settings = settings_for(path, "h264", 32, 16);
    c.change(*settings, listener);
    // The mark is taken before the sink exists, so `Count` sees only lines logged after it.
    const test_support::ProcessLogMark mark;
    {
        LibAVFrameSink sink(settings);
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            const auto [call, expected] = c.calls[i];
            Results got = Results::Completion;
            switch (call) {
                case Call::Open: got = sink.Open(); break;
                case Call::Write: got = sink.WriteFrame(flat_picture(32, 16, colour_of(0))); break;
                case Call::WriteRed: got = sink.WriteFrame(flat_picture(32, 16, colour_of(0), kGlRed)); break;
                case Call::WriteWrongSize: got = sink.WriteFrame(flat_picture(32, 15, colour_of(0))); break;
                case Call::WriteEmpty: got = sink.WriteFrame(nullptr); break;
                case Call::Close: got = sink.Close(); break;
            }
            EXPECT_EQ(got, expected) << "call " << i;
        }
    }
    // Only what must be there is checked: other test processes share the log file.
    if (*c.logged) {
        EXPECT_GE(mark.Count(c.logged), 1u) << mark.Since();
    }
    // A file exists exactly when the case expects pictures ≥ 0.
    EXPECT_EQ(std::filesystem::exists(settings->output_path), c.pictures >= 0);
    if (c.pictures > 0) {
        const DecodedVideo video = decode_file(path);
        // The 32-wide pictures are widened to 64 for yuv420p.
        EXPECT_EQ(video.width, 64);
        EXPECT_EQ(video.key_frames.size(), static_cast<std::size_t>(c.pictures));
    } else if (c.pictures == 0) {
        // With no pictures, the open still wrote a header and a trailer.
        EXPECT_GT(std::filesystem::file_size(path), 0u) << "header and trailer";
    }
    // Checked for every case, not only TcpUrl, so no path may reach the network.
    EXPECT_FALSE(listener.Connected()) << "nothing may leave for the network";
}

using R = Results;
const auto kNoChange = [](FrameSinkInitialization&, const Listener&) {};

// A wrong-format first picture answers ErrorInParams but has already opened the sink: a later
// `Open` is Aborted and the file holds 0 pictures. A first `Write` opens the sink itself, so
// ZeroRate fails there. `Close` without pictures leaves no file, and the sink stays closed
// afterwards. A wrong-size picture is rejected, but the next good one is still written.
INSTANTIATE_TEST_SUITE_P(
    Table, SinkFailure,
    ::testing::Values(
        FailureCase{"EncoderInCapitals", [](auto& s, auto&) { s.encoder = "H264"; },
                    {{Call::Open, R::Failure}, {Call::Write, R::Failure}, {Call::Open, R::Failure}},
                    "LibAVFrameSink: currently only supporting h264/5 & vp8/9", -1},
        FailureCase{"EmptyPath", [](auto& s, auto&) { s.output_path.clear(); }, {{Call::Open, R::Failure}}, "", -1},
        FailureCase{"NoContainerFits", [](auto& s, auto&) { s.output_path += ".nocontainer"; },
                    {{Call::Open, R::Failure}}, "LibAVFrameSink: can't create output format", -1},
        FailureCase{"RedPictureOpensTheSink", kNoChange,
                    {{Call::WriteRed, R::ErrorInParams}, {Call::Open, R::Aborted}, {Call::Close, R::Completion}}, "",
                    0},
        FailureCase{"EmptyPicture", kNoChange, {{Call::WriteEmpty, R::ErrorInParams}}, "", 0},
        FailureCase{"OpenTwice", kNoChange, {{Call::Open, R::Completion}, {Call::Open, R::Aborted}}, "", 0},
        FailureCase{"CloseWithoutPictures", kNoChange,
                    {{Call::Close, R::Completion}, {Call::Open, R::Aborted}, {Call::Write, R::Failure}}, "", -1},
        FailureCase{"WriteAfterClose", kNoChange,
                    {{Call::Write, R::Completion}, {Call::Close, R::Completion}, {Call::Write, R::Failure}},
                    "", 1},
        FailureCase{"NaNRate", [](auto& s, auto&) { s.frame_rate = std::numeric_limits<float>::quiet_NaN(); },
                    {{Call::Open, R::Failure}, {Call::Write, R::Failure}},
                    "LibAVFrameSink: frame rate out of range", -1},
        FailureCase{"ZeroRate", [](auto& s, auto&) { s.frame_rate = 0.0f; }, {{Call::Write, R::Failure}},
                    "LibAVFrameSink: frame rate out of range", -1},
        FailureCase{"RateNoFractionHolds", [](auto& s, auto&) { s.frame_rate = 1e30f; }, {{Call::Open, R::Failure}},
                    "LibAVFrameSink: frame rate out of range", -1},
        FailureCase{"PictureOfTheWrongSize", kNoChange,
                    {{Call::WriteWrongSize, R::ErrorInParams}, {Call::Write, R::Completion}}, "", 1},
        FailureCase{"UnknownPixelFormat", [](auto& s, auto&) { s.pixel_format = "no-such-format"; },
                    {{Call::Open, R::Failure}}, "LibAVFrameSink: Failed to open codec", -1},
        FailureCase{"TcpUrl",
                    [](auto& s, const Listener& l) {
                        // Aims the output at the listener's own port, so any connection attempt
                        // would show in `Connected`.
                        s.output_path = "tcp://127.0.0.1:" + std::to_string(l.port()) + "/x.mp4";
                    },
                    {{Call::Open, R::Failure}}, "LibAVFrameSink: Failed to open file", -1},
        FailureCase{"PipeUrl", [](auto& s, auto&) { s.output_path = "pipe:1"; }, {{Call::Open, R::Failure}},
                    "LibAVFrameSink: can't create output format", -1},
        // Cut at the NUL the name would write "out.mp4".
        FailureCase{"NulInPath", [](auto& s, auto&) { s.output_path += std::string(1, '\0') + ".txt"; },
                    {{Call::Open, R::Failure}}, "LibAVFrameSink: output path holds a NUL", -1},
        // The container refuses the codec once the file is open: no stub stays.
        FailureCase{"HeaderRefusedLeavesNoFile", [](auto& s, auto&) { s.output_path += ".webm"; },
                    {{Call::Open, R::Failure}, {Call::Write, R::Failure}}, "LibAVFrameSink: Failed to write header",
                    -1},
        // The encoder refuses the widest pictures (its failure path leaks in
        // the library itself).
        FailureCase{"WidestPictureRefusedByTheEncoder", [](auto& s, auto&) { s.width = 16384; },
                    {{Call::Open, R::Failure}}, "LibAVFrameSink: Failed to open codec", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the whole file as bytes, for a byte-for-byte comparison.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failed open removes the file it began and leaves one that was there as
// it was, byte for byte; an open that succeeds replaces it with the video.
TEST(SinkFailureFile, AFileThatWasThereStaysAsItWasUntilTheHeaderIsIn) {
    // Runs all four combinations of a refused or accepted container, with or without a file
    // already at the path.
    for (const bool existed : {false, true}) {
        for (const char* name : {"refused.webm", "taken.mp4"}) {  // the webm container takes no H.264
            SCOPED_TRACE(std::string(name) + (existed ? " over a file" : ""));
            const test::TempFolder folder{"vantle-sink"};
            const std::string path = (folder / name).string();
            const bool refused = std::string(name) == "refused.webm";
            // Seeds the path with known bytes, which a refused open must leave intact.
            if (existed) std::ofstream(path, std::ios::binary) << "older";
            {
                // The sink's scope ends before the checks, so its destruction has finished or
                // removed the file by then.
                LibAVFrameSink sink(settings_for(path, "h264", 32, 16));
                EXPECT_EQ(sink.Open(), refused ? Results::Failure : Results::Completion);
                if (!refused) {
                    EXPECT_EQ(sink.WriteFrame(flat_picture(32, 16, colour_of(0))), Results::Completion);
                }
            }
            // The file is gone only when the open was refused and nothing was there before.
            EXPECT_EQ(std::filesystem::exists(path), existed || !refused);
            if (existed && refused) {
                EXPECT_EQ(file_bytes(path), "older");
            }
            if (!refused) {
                EXPECT_EQ(decode_file(path).key_frames.size(), 1u);
            }
            // Nothing else is left beside it.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                                    std::filesystem::directory_iterator()),
                      std::filesystem::exists(path) ? 1 : 0);
        }
    }
}

// The factory only stores the settings. An unknown encoder is accepted, `Flush` answers Completion
// and no file appears until `Open`, which then fails.
TEST(MakeFrameSink, KeepsTheSettingsAndOpensNothing) {
    test::TempFolder folder("vantle-sink");
    const std::string path = (folder / "later.webm").string();
    std::shared_ptr<IFrameSink> sink;
    ASSERT_EQ(make_frame_sink(settings_for(path, "no-such-encoder", 640, 360), sink), Results::Completion);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->GetWidth(), 640);
    EXPECT_EQ(sink->GetHeight(), 360);
    EXPECT_EQ(sink->Flush(), Results::Completion);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(sink->Open(), Results::Failure) << "an unknown encoder fails only when the file opens";
}

}  // namespace
}  // namespace vantle
