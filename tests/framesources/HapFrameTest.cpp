// The HAP frame parser on frames made here byte by byte (good and hostile)
// and on frames FFmpeg's encoder wrote with each second-stage compressor.
#include "service_engine/framesources/HapFrame.h"

#include <gtest/gtest.h>
#include <snappy.h>

#include <string>
#include <vector>

#include "tests/framesources/StillTestSupport.h"
#include "tests/framesources/VideoTestSupport.h"

namespace vantle {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes v as four little-endian bytes, low byte first: 0x01020304 gives {04, 03, 02, 01}, the
// order the frame's size fields use.
Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A section: 3-byte size and type, or (long) a zero size, type and 4-byte size.
Bytes section(unsigned type, const Bytes& payload, bool long_header = false) {
    // The short header keeps only the low 24 bits of n, so payloads of 2^24 bytes or more need
    // long_header; a 16-byte payload of type 0xAB gives {16, 0, 0, 0xAB} short or {0, 0, 0, 0xAB,
    // 16, 0, 0, 0} long.
    const auto n = static_cast<std::uint32_t>(payload.size());
    Bytes header = long_header ? cat({{0, 0, 0, static_cast<std::uint8_t>(type)}, le32(n)})
                               : Bytes{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                       static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(type)};
    return cat({header, payload});
}
Bytes snappy_of(const Bytes& data) {
    // Uses snappy's raw format, whose stream starts with its uncompressed length; the hostile
    // cases below rely on that preamble.
    std::string out;
    snappy::Compress(reinterpret_cast<const char*>(data.data()), data.size(), &out);
    return Bytes(out.begin(), out.end());
}
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// One chunk of a chunked section: its byte for the compressor table (0x0A for bytes stored as they
// are, 0x0B for snappy data, as the cases use them) and the bytes as stored.
struct Chunk {
    std::uint8_t compressor;
    Bytes stored;
};
// A chunked texture section; with `offsets` the chunks are stored last first
// and found through the offset table.
Bytes chunked(unsigned type, const std::vector<Chunk>& chunks, bool offsets, const Bytes& extra_table = {}) {
    Bytes compressors, sizes, table, data;
    for (const auto& c : chunks) {
        compressors.push_back(c.compressor);
        // Sizes are of the stored bytes and follow the chunks' own order, whatever order the data
        // is laid out in.
        sizes = cat({sizes, le32(static_cast<std::uint32_t>(c.stored.size()))});
    }
    if (offsets) {
        std::vector<std::uint32_t> at(chunks.size());
        // Walking from the last chunk down records each chunk's offset at its own index before
        // appending it, so the table stays in chunk order while the data runs backwards: stored
        // sizes 5, 4 and 4 give offsets 8, 4 and 0.
        for (std::size_t i = chunks.size(); i-- > 0;) {
            at[i] = static_cast<std::uint32_t>(data.size());
            data = cat({data, chunks[i].stored});
        }
        for (auto a : at) table = cat({table, le32(a)});
    } else {
        for (const auto& c : chunks) data = cat({data, c.stored});
    }
    // Inside the instructions, 0x02 holds one compressor byte per chunk and 0x03 one 32-bit size
    // per chunk; extra_table follows them and the 0x04 offset table comes last.
    Bytes instructions = cat({section(0x02, compressors), section(0x03, sizes), extra_table});
    if (offsets) instructions = cat({instructions, section(0x04, table)});
    // The outer section always has the long header and holds the instructions then the chunk data,
    // so offsets count from the first byte after the instructions section.
    return section(type, cat({section(0x01, instructions), data}), true);
}

// 16 bytes: two DXT1 blocks, an 8 × 4 texture.
Bytes texture_bytes(std::size_t n = 16, int seed = 1) {
    Bytes t(n);
    // Byte i is i * 7 + seed cut to 8 bits, so seed 1 gives 1, 8, 15, ... and seed 50 gives other
    // bytes, which lets a two-texture case tell its textures apart.
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return t;
}

// Decodes into a buffer of exactly `size` bytes followed by a guard band: a
// write past the output shows in the band, or to the address sanitizer.
struct Decoded {
    HapResult result;
    Bytes out;
    // Bytes the decoder reports written; every failing case expects it left at 0.
    std::size_t used = 0;
    unsigned format = 0;
    bool guard_intact = true;
};
Decoded decode(const Bytes& frame, std::size_t size, unsigned index = 0) {
    constexpr std::size_t kGuard = 64;
    // Output and band are prefilled with 0xEE, and the decoder is told only size, so the band lies
    // past everything it may write.
    Bytes buffer(size + kGuard, 0xEE);
    Decoded d;
    d.result = HapDecode(frame.data(), frame.size(), index, hap_decode_callback, nullptr, buffer.data(), size, &d.used,
                         &d.format);
    for (std::size_t i = size; i < buffer.size(); ++i) d.guard_intact &= buffer[i] == 0xEE;
    d.out.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    return d;
}

TEST(HapFrame, WellFormedFramesGiveTheirTexture) {
    const Bytes tex = texture_bytes();
    const Bytes other = texture_bytes(16, 50);
    // In the type byte the high nibble names the second stage (0xA none, 0xB snappy, 0xC chunks)
    // and the low nibble the texture format, so 0xBF is snappy YCoCg DXT5; 0x0D wraps texture
    // sections and index picks one.
    struct Case {
        const char* name;
        Bytes frame;
        unsigned index;
        unsigned format;
        Bytes expected;
        unsigned textures;
    } const cases[] = {
        {"none", section(0xAB, tex), 0, kHapRgbDxt1, tex, 1},
        {"none, 8-byte header", section(0xAE, tex, true), 0, kHapRgbaDxt5, tex, 1},
        {"snappy", section(0xBF, snappy_of(tex)), 0, kHapYCoCgDxt5, tex, 1},
        {"chunks of none and snappy",
         chunked(0xCB, {{0x0A, slice(tex, 0, 6)}, {0x0B, snappy_of(slice(tex, 6, 10))}}, false), 0, kHapRgbDxt1, tex,
         1},
        {"chunks stored backwards, placed by offsets",
         chunked(0xCB, {{0x0B, snappy_of(slice(tex, 0, 8))}, {0x0A, slice(tex, 8, 4)}, {0x0A, slice(tex, 12, 4)}},
                 true),
         0, kHapRgbDxt1, tex, 1},
        {"a table we do not use beside the chunk tables",
         chunked(0xCB, {{0x0A, tex}}, false, section(0x05, {1, 2, 3})), 0, kHapRgbDxt1, tex, 1},
        {"first of two textures", section(0x0D, cat({section(0xBF, snappy_of(other)), section(0xA1, tex)})), 0,
         kHapYCoCgDxt5, other, 2},
        {"second of two textures", section(0x0D, cat({section(0xBF, snappy_of(other)), section(0xA1, tex)})), 1,
         kHapAlphaRgtc1, tex, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A larger output than the texture is fine: only the texture is written.
        const Decoded d = decode(c.frame, 24, c.index);
        ASSERT_EQ(d.result, HapResult::Success);
        EXPECT_EQ(d.used, c.expected.size());
        EXPECT_EQ(d.format, c.format);
        // Only the first 16 bytes are compared; the other 8 of the 24-byte output are not checked.
        EXPECT_EQ(Bytes(d.out.begin(), d.out.begin() + 16), c.expected);
        EXPECT_TRUE(d.guard_intact);
        // A plain texture section counts as one texture and the 0x0D container holding two
        // sections as two.
        EXPECT_EQ(hap_texture_count(c.frame.data(), c.frame.size()), c.textures);
    }
}

TEST(HapFrame, HostileFramesFailWithoutWritingOutsideTheOutput) {
    const Bytes tex = texture_bytes();
    // Two 8-byte stored chunks laid out backwards, chunk 1 at data offset 0 and chunk 0 at 8;
    // kCompressors (16), kSizes (22) and kOffsets (34) are where each table's first entry sits, so
    // an edit at kSizes changes chunk 0's size and one at kOffsets + 4 chunk 1's offset.
    const Bytes good_chunks = chunked(0xCB, {{0x0A, slice(tex, 0, 8)}, {0x0A, slice(tex, 8, 8)}}, true);
    // The same frame with chunk tables edited in place.
    auto with = [](Bytes frame, std::size_t at, const Bytes& bytes) {
        // frame is taken by value, so each edit returns a changed copy and good_chunks stays as
        // built.
        std::copy(bytes.begin(), bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(at));
        return frame;
    };
    // Long header (8) + instructions header (4) + compressors (4 + 2) + sizes (4 + 8) + offsets (4 + 8).
    constexpr std::size_t kCompressors = 8 + 4 + 4, kSizes = kCompressors + 2 + 4, kOffsets = kSizes + 8 + 4;
    // A snappy stream whose stated length is 4 GB - 1, then a literal.
    const Bytes claims_4gb = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x41};
    // Dropping the last 3 bytes leaves a stream that ends before the 16 bytes its preamble states.
    Bytes corrupt_snappy = snappy_of(tex);
    corrupt_snappy.resize(corrupt_snappy.size() - 3);
    struct Case {
        const char* name;
        Bytes frame;
        HapResult expected;
        unsigned index = 0;
    } const cases[] = {
        {"empty frame", {}, HapResult::BadFrame},
        {"cut 4-byte header", {16, 0, 0}, HapResult::BadFrame},
        {"cut 8-byte header", {0, 0, 0, 0xAB, 16, 0}, HapResult::BadFrame},
        {"section larger than the packet", slice(section(0xAB, tex), 0, 12), HapResult::BadFrame},
        {"8-byte header with a huge size", cat({{0, 0, 0, 0xAB}, le32(0xFFFFFFFF), tex}), HapResult::BadFrame},
        {"unknown texture format", section(0xA7, tex), HapResult::BadFrame},
        {"unknown compressor", section(0xDB, tex), HapResult::BadFrame},
        {"texture larger than the output", section(0xAB, texture_bytes(40)), HapResult::BufferTooSmall},
        {"snappy data claiming 4 GB", section(0xBB, claims_4gb), HapResult::BufferTooSmall},
        {"snappy data that does not state its length", section(0xBB, {0xFF, 0xFF}), HapResult::BadFrame},
        {"corrupt snappy data", section(0xBB, corrupt_snappy), HapResult::BadFrame},
        {"chunked without decode instructions", section(0xCB, section(0x02, {0x0A})), HapResult::BadFrame},
        {"chunk offset past the end", with(good_chunks, kOffsets + 4, le32(1000)), HapResult::BadFrame},
        {"chunk running past the end", with(good_chunks, kSizes, le32(9)), HapResult::BadFrame},
        {"chunk sizes whose sum overflows",
         with(with(good_chunks, kSizes, le32(0xFFFFFFF9)), kOffsets, le32(0)), HapResult::BadFrame},
        {"chunks larger than the output together",
         chunked(0xCB, {{0x0A, texture_bytes(12)}, {0x0A, texture_bytes(12)}}, false), HapResult::BufferTooSmall},
        {"chunk snappy claiming 4 GB", chunked(0xCB, {{0x0A, slice(tex, 0, 8)}, {0x0B, claims_4gb}}, false),
         HapResult::BufferTooSmall},
        {"corrupt snappy chunk", chunked(0xCB, {{0x0B, corrupt_snappy}}, false), HapResult::BadFrame},
        {"unknown chunk compressor", with(good_chunks, kCompressors + 1, {0x0C}), HapResult::BadFrame},
        {"chunk tables of different lengths",
         section(0xCB, cat({section(0x01, cat({section(0x02, {0x0A, 0x0A}), section(0x03, le32(16))})), tex}), true),
         HapResult::BadFrame},
        {"no chunks", section(0xCB, cat({section(0x01, cat({section(0x02, {}), section(0x03, {})})), tex})),
         HapResult::BadFrame},
        {"two size tables",
         section(0xCB,
                 cat({section(0x01, cat({section(0x02, {0x0A}), section(0x03, le32(16)), section(0x03, le32(16))})),
                      tex})),
         HapResult::BadFrame},
        {"second texture of a frame of one", section(0xAB, tex), HapResult::BadFrame, 1},
        {"third texture of a frame of two", section(0x0D, cat({section(0xAB, tex), section(0xA1, tex)})),
         HapResult::BadFrame, 2},
        {"cut texture inside a frame of two", section(0x0D, cat({section(0xAB, tex), slice(section(0xA1, tex), 0, 6)})),
         HapResult::BadFrame},
    };
    // In the overflow case chunk 0 sits at offset 0 and claims 0xFFFFFFF9 bytes while chunk 1
    // keeps 8; their sum 0x100000001 wraps to 1 in 32 bits and must still be refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each frame decodes into 16 bytes, the size of tex, so a 40-byte texture or 24 bytes of
        // chunks cannot fit and must give BufferTooSmall rather than a partial write.
        const Decoded d = decode(c.frame, 16, c.index);
        EXPECT_EQ(d.result, c.expected);
        // Every failure, including those where some chunks are valid, must report 0 bytes used.
        EXPECT_EQ(d.used, 0u);
        EXPECT_TRUE(d.guard_intact);
    }
    // The good frame the edits start from.
    const Decoded d = decode(good_chunks, 16);
    // The unedited frame decodes, so each failure above comes from its edit alone.
    ASSERT_EQ(d.result, HapResult::Success);
    EXPECT_EQ(d.out, tex);
    // A null frame pointer with a non-zero size is refused as bad arguments, with every other
    // pointer null too.
    EXPECT_EQ(HapDecode(nullptr, 4, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr), HapResult::BadArguments);
}

// Chunks go to the callback, which may run them in any order.
TEST(HapFrame, ChunksRunThroughTheCallback) {
    const Bytes tex = texture_bytes();
    const Bytes frame = chunked(0xCB, {{0x0A, slice(tex, 0, 4)}, {0x0B, snappy_of(slice(tex, 4, 12))}}, false);
    struct Calls {
        unsigned count = 0;
    } calls;
    // Records through info how many chunks the decoder hands over, then runs them from the last
    // index to the first, so the result must not depend on order.
    auto backwards = [](HapDecodeWork work, void* context, unsigned count, void* info) {
        static_cast<Calls*>(info)->count = count;
        for (unsigned i = count; i-- > 0;) work(context, i);
    };
    Bytes out(16);
    std::size_t used = 0;
    // The format pointer may be null here; &calls travels to the callback as its info.
    ASSERT_EQ(HapDecode(frame.data(), frame.size(), 0, backwards, &calls, out.data(), out.size(), &used, nullptr),
              HapResult::Success);
    EXPECT_EQ(calls.count, 2u);
    EXPECT_EQ(out, tex);
}

class HapClips : public test::MediaFolder {};

// FFmpeg's encoder with no second stage, with snappy, and with snappy in
// four chunks: the same texture comes out of all three.
TEST_F(HapClips, EveryCompressorGivesTheSameTexture) {
    av_log_set_level(AV_LOG_QUIET);
    struct Case {
        const char* format;
        unsigned texture;
        // Expected texture bytes: DXT1 packs 16 pixels into 8 bytes, so 64 × 32 gives 1024; the
        // DXT5 forms use 16 bytes per block, giving 2048.
        std::size_t bytes;  // of a 64 × 32 picture
    } const cases[] = {
        {"hap", kHapRgbDxt1, 64 * 32 / 2},
        {"hap_alpha", kHapRgbaDxt5, 64 * 32},
        {"hap_q", kHapYCoCgDxt5, 64 * 32},
    };
    struct Variant {
        const char* name;
        std::vector<std::string> args;
        unsigned type;  // the second stage named in the frame's first section
    } const variants[] = {
        {"none", {"-compressor", "none"}, 0xA},
        {"snappy", {"-compressor", "snappy"}, 0xB},
        {"chunks", {"-compressor", "snappy", "-chunks", "4"}, 0xC},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> first;
        for (const auto& v : variants) {
            SCOPED_TRACE(std::string(c.format) + " " + v.name);
            auto args = test::pattern("64x32", 25, 3);
            args.insert(args.end(), {"-c:v", "hap", "-format", c.format});
            args.insert(args.end(), v.args.begin(), v.args.end());
            const auto path = dir_ / (std::string(c.format) + "-" + v.name + ".mov");
            ASSERT_TRUE(test::make_clip(path, args));
            // Reads the clip's stored video packets, each one a HAP frame as the encoder wrote it.
            const auto stored = test::read_video_packets(path.string());
            ASSERT_EQ(stored.packets.size(), 3u);
            std::vector<Bytes> textures;
            for (const auto& packet : stored.packets) {
                ASSERT_GE(packet.size(), 8u);
                // The high nibble of the fourth byte, the type, names the second stage the variant
                // asked for.
                EXPECT_EQ(packet[3] >> 4, v.type);
                const Decoded d = decode(packet, c.bytes);
                ASSERT_EQ(d.result, HapResult::Success);
                EXPECT_EQ(d.used, c.bytes);
                EXPECT_EQ(d.format, c.texture);
                // Without a second stage the texture is the section's payload.
                if (v.type == 0xA) {
                    // A non-zero size in the first three bytes means the 4-byte header; all three
                    // zero means the 8-byte one.
                    const std::size_t header = packet[0] | packet[1] | packet[2] ? 4 : 8;
                    EXPECT_EQ(d.out, Bytes(packet.begin() + static_cast<std::ptrdiff_t>(header), packet.end()));
                }
                textures.push_back(d.out);
            }
            // The first variant's textures become the reference that the snappy and chunked clips
            // must match frame by frame.
            if (first.empty())
                first = textures;
            else
                EXPECT_EQ(textures, first);
        }
    }
}

}  // namespace
}  // namespace vantle
