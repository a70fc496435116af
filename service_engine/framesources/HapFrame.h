#pragma once
// Our own reader of HAP video frames: the compressed texture blocks of one
// packet, undone from their second-stage compression (none, snappy, or a
// table of chunks each with its own) straight into the caller's texture.
// Packets are untrusted: every size, count and offset is checked against
// the packet and the output before a byte is written.
#include <cstddef>
#include <cstdint>

namespace vantle {

enum class HapResult {
    Success = 0,
    BadArguments,
    BufferTooSmall,  // the texture would not fit the output
    BadFrame,        // malformed, truncated, or a type we do not know
};

// Texture formats a HAP frame names (low nibble of its section type).
enum HapTextureFormat : unsigned {
    kHapRgbDxt1 = 0x0B,
    kHapRgbaDxt5 = 0x0E,
    kHapYCoCgDxt5 = 0x0F,
    kHapAlphaRgtc1 = 0x01,
};

// Runs work(context, i) for every chunk i < count; callers may spread the
// chunks over threads, since each writes only its own part of the output.
using HapDecodeWork = void (*)(void* context, unsigned index);
using HapDecodeCallback = void (*)(HapDecodeWork work, void* context, unsigned count, void* info);

// All chunks one after another on the calling thread.
void hap_decode_callback(HapDecodeWork work, void* context, unsigned count, void* info);

// Texture `index` of the frame (1 for the second texture of a frame of two)
// into output. On Success, bytes_used holds the texture's size and format
// its HapTextureFormat; on failure nothing was written outside output's
// first output_size bytes.
HapResult HapDecode(const void* frame, std::size_t frame_size, unsigned index, HapDecodeCallback callback,
                    void* info, void* output, std::size_t output_size, std::size_t* bytes_used,
                    unsigned* format);

// Textures in the frame: 1, 2 for a frame of two, 0 for a malformed frame.
unsigned hap_texture_count(const void* frame, std::size_t frame_size);

}  // namespace vantle
