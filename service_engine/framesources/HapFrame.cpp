/*
 * Undoes the second-stage compression of one HAP packet into a caller's texture buffer. HapDecode
 * uses find_texture to pick the texture section, either the packet's single section or one inside
 * a multiple-images section. It splits the section type into a format (low nibble) and a
 * compressor (high nibble). A plain or snappy texture is sized by stated_size and undone in one
 * step. A chunked texture is first laid out in full by plan_chunks; the callback then runs
 * run_chunk once per chunk, and the ok flags are checked afterwards.
 */
#include "service_engine/framesources/HapFrame.h"

#include <snappy.h>

#include <cstring>
#include <vector>

namespace vantle {
namespace {

// Second-stage compressors (high nibble of a texture section's type, or a
// whole entry of a chunk table).
constexpr unsigned kNone = 0x0A;
constexpr unsigned kSnappy = 0x0B;
constexpr unsigned kChunked = 0x0C;

// Section types outside the textures.
constexpr unsigned kMultipleImages = 0x0D;
constexpr unsigned kDecodeInstructions = 0x01;
constexpr unsigned kChunkCompressors = 0x02;
constexpr unsigned kChunkSizes = 0x03;
constexpr unsigned kChunkOffsets = 0x04;

struct Section {
    unsigned type = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t total = 0;  // header and payload
};

// Little-endian, built from the highest byte down: bytes 10 02 00 read with 3 give 0x000210, which
// is 528.
std::uint32_t read_le(const std::uint8_t* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// The section at the start of [p, p + available): a 3-byte size and a type,
// or a zero size followed by a 4-byte one. False when the header is cut or
// the payload runs past the end.
bool read_section(const std::uint8_t* p, std::size_t available, Section& out) {
    if (available < 4) return false;
    std::size_t header = 4;
    std::size_t size = read_le(p, 3);
    // A 3-byte size of zero means the real size follows in 4 more bytes, so the header grows to 8.
    if (size == 0) {
        if (available < 8) return false;
        header = 8;
        size = read_le(p + 4, 4);
    }
    // Written as a subtraction so it cannot overflow; available is at least header here.
    if (size > available - header) return false;
    out.type = p[3];
    out.data = p + header;
    out.size = size;
    out.total = header + size;
    return true;
}

bool known_format(unsigned format) {
    return format == kHapRgbDxt1 || format == kHapRgbaDxt5 || format == kHapYCoCgDxt5 || format == kHapAlphaRgtc1;
}

// The texture section `index`: the frame's one section, or one of the
// sections inside a frame of several.
bool find_texture(const std::uint8_t* frame, std::size_t size, unsigned index, Section& out, unsigned* count) {
    Section top;
    if (!read_section(frame, size, top)) return false;
    // Any other type is itself the only texture, so only index 0 exists.
    if (top.type != kMultipleImages) {
        if (count) *count = 1;
        if (index != 0) return false;
        out = top;
        return true;
    }
    unsigned seen = 0;
    bool found = false;
    // Walks every inner section, even past the wanted one, so count covers the whole frame and a
    // malformed later section fails the call.
    for (std::size_t at = 0; at < top.size;) {
        Section inner;
        if (!read_section(top.data + at, top.size - at, inner)) return false;
        if (seen == index) {
            out = inner;
            found = true;
        }
        ++seen;
        at += inner.total;
    }
    if (count) *count = seen;
    return found;
}

struct Chunk {
    const std::uint8_t* in = nullptr;
    std::size_t in_size = 0;
    std::size_t out_at = 0;
    std::size_t out_size = 0;
    unsigned compressor = 0;
    bool ok = false;
};

struct ChunkWork {
    std::vector<Chunk> chunks;
    std::uint8_t* out = nullptr;
};

// Bytes the data gives once undone; false for a compressor we do not know or
// snappy data that does not state its length.
bool stated_size(unsigned compressor, const std::uint8_t* data, std::size_t size, std::size_t& out) {
    if (compressor == kNone) {
        out = size;
        return true;
    }
    if (compressor != kSnappy) return false;
    // Reads the length from snappy's stream header without decompressing.
    return snappy::GetUncompressedLength(reinterpret_cast<const char*>(data), size, &out);
}

// `out` holds exactly the stated size (checked by the caller).
bool undo(unsigned compressor, const std::uint8_t* data, std::size_t size, std::uint8_t* out) {
    if (compressor == kNone) {
        if (size) std::memcpy(out, data, size);
        return true;
    }
    // Anything other than kNone reaching here is snappy, because stated_size is always called
    // first and refuses every other compressor.
    return snappy::RawUncompress(reinterpret_cast<const char*>(data), size, reinterpret_cast<char*>(out));
}

// Each chunk writes only its own range, and plan_chunks lays these ranges end to end. Chunks may
// therefore run in any order or at once; a chunk never run keeps ok false.
void run_chunk(void* context, unsigned index) {
    auto& work = *static_cast<ChunkWork*>(context);
    if (index >= work.chunks.size()) return;
    Chunk& c = work.chunks[index];
    c.ok = undo(c.compressor, c.in, c.in_size, work.out + c.out_at);
}

// The chunk tables of a decode-instructions section, laid over the chunk
// data that follows it. Every chunk is placed and sized here, before any
// is undone.
HapResult plan_chunks(const Section& texture, std::size_t output_size, ChunkWork& work, std::size_t& used) {
    Section instructions;
    if (!read_section(texture.data, texture.size, instructions) || instructions.type != kDecodeInstructions)
        return HapResult::BadFrame;
    // Chunk data starts right after the instructions section, and table offsets count from here.
    const std::uint8_t* region = texture.data + instructions.total;
    const std::size_t region_size = texture.size - instructions.total;

    const Section* compressors = nullptr;
    const Section* sizes = nullptr;
    const Section* offsets = nullptr;
    // The tables are copied here so the slot pointers stay valid; the type minus kChunkCompressors
    // maps 0x02, 0x03 and 0x04 to 0, 1 and 2.
    Section tables[3];
    for (std::size_t at = 0; at < instructions.size;) {
        Section s;
        if (!read_section(instructions.data + at, instructions.size - at, s)) return HapResult::BadFrame;
        at += s.total;
        const Section** slot = s.type == kChunkCompressors ? &compressors
                               : s.type == kChunkSizes     ? &sizes
                               : s.type == kChunkOffsets   ? &offsets
                                                           : nullptr;
        if (!slot) continue;  // sections we have no use for
        // A table given twice makes the frame malformed, rather than letting one of them win.
        if (*slot) return HapResult::BadFrame;
        tables[s.type - kChunkCompressors] = s;
        *slot = &tables[s.type - kChunkCompressors];
    }
    if (!compressors || !sizes) return HapResult::BadFrame;
    // There is one compressor byte per chunk, so that table's size is the chunk count; sizes and
    // offsets need one 4-byte entry each, so 3 chunks need 12 bytes.
    const std::size_t count = compressors->size;
    if (count == 0 || sizes->size % 4 != 0 || sizes->size / 4 != count) return HapResult::BadFrame;
    if (offsets && (offsets->size % 4 != 0 || offsets->size / 4 != count)) return HapResult::BadFrame;

    work.chunks.resize(count);
    std::size_t next_in = 0;
    used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Chunk& c = work.chunks[i];
        c.compressor = compressors->data[i];
        c.in_size = read_le(sizes->data + 4 * i, 4);
        // Without an offsets table, chunks are packed back to back: sizes 100 and 50 place them at
        // 0 and 100.
        const std::size_t at = offsets ? read_le(offsets->data + 4 * i, 4) : next_in;
        if (at > region_size || c.in_size > region_size - at) return HapResult::BadFrame;
        next_in = at + c.in_size;
        c.in = region + at;
        if (!stated_size(c.compressor, c.in, c.in_size, c.out_size)) return HapResult::BadFrame;
        // used never exceeds output_size, so the subtraction cannot wrap.
        if (c.out_size > output_size - used) return HapResult::BufferTooSmall;
        c.out_at = used;
        used += c.out_size;
    }
    return HapResult::Success;
}

}  // namespace

void hap_decode_callback(HapDecodeWork work, void* context, unsigned count, void*) {
    for (unsigned i = 0; i < count; ++i) work(context, i);
}

unsigned hap_texture_count(const void* frame, std::size_t frame_size) {
    Section texture;
    unsigned count = 0;
    // Index 0 exists in any well-formed frame, so a failure here means a malformed frame and reads
    // as 0.
    if (!find_texture(static_cast<const std::uint8_t*>(frame), frame_size, 0, texture, &count)) return 0;
    return count;
}

HapResult HapDecode(const void* frame, std::size_t frame_size, unsigned index, HapDecodeCallback callback,
                    void* info, void* output, std::size_t output_size, std::size_t* bytes_used, unsigned* format) {
    if (bytes_used) *bytes_used = 0;
    // A null pointer with size 0 passes this check; read_section then refuses the frame as too
    // short.
    if ((!frame && frame_size > 0) || (!output && output_size > 0)) return HapResult::BadArguments;
    Section texture;
    if (!find_texture(static_cast<const std::uint8_t*>(frame), frame_size, index, texture, nullptr))
        return HapResult::BadFrame;
    // A type of 0xBE gives format 0x0E, RGBA DXT5, with compressor 0x0B, snappy.
    const unsigned texture_format = texture.type & 0x0F;
    const unsigned compressor = texture.type >> 4;
    if (!known_format(texture_format)) return HapResult::BadFrame;
    auto* out = static_cast<std::uint8_t*>(output);

    std::size_t used = 0;
    if (compressor == kChunked) {
        ChunkWork work;
        work.out = out;
        const HapResult planned = plan_chunks(texture, output_size, work, used);
        if (planned != HapResult::Success) return planned;
        (callback ? callback : hap_decode_callback)(run_chunk, &work, static_cast<unsigned>(work.chunks.size()),
                                                    info);
        // Checked only after every chunk has run, so other chunks may already have written into
        // output when one fails.
        for (const Chunk& c : work.chunks)
            if (!c.ok) return HapResult::BadFrame;
    } else {
        if (!stated_size(compressor, texture.data, texture.size, used)) return HapResult::BadFrame;
        // Checked before anything is written, so an oversized texture leaves output untouched.
        if (used > output_size) return HapResult::BufferTooSmall;
        if (!undo(compressor, texture.data, texture.size, out)) return HapResult::BadFrame;
    }
    // The out-parameters are set only on Success; failures leave bytes_used at 0.
    if (bytes_used) *bytes_used = used;
    if (format) *format = texture_format;
    return HapResult::Success;
}

}  // namespace vantle
