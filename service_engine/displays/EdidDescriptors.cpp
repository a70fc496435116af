/*
 * Pulls identifying fields out of an EDID base block. The four 18-byte descriptor slots are
 * scanned for monitor-name and serial-number texts, the header's four serial bytes are assembled
 * little-endian, and the block's byte sum is checked. Each function checks the span's length
 * first, so a short EDID gives empty texts, 0 or false instead of a read past the end.
 */
#include "service_engine/displays/EdidDescriptors.h"

namespace vantle {

EdidDescriptorTexts read_edid_descriptor_texts(std::span<const std::uint8_t> edid) {
    EdidDescriptorTexts texts;
    if (edid.size() < kEdidBlockSize) return texts;
    for (std::size_t offset : kEdidDescriptorOffsets) {
        const std::uint8_t* d = edid.data() + offset;
        // Display descriptors (as opposed to timings) start 00 00 00 <tag> 00.
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[4] != 0) continue;
        if (d[3] != kEdidTagMonitorName && d[3] != kEdidTagSerialNumber) continue;
        std::string text;
        for (std::size_t i = 0; i < kEdidDescriptorTextSize; ++i) {
            const std::uint8_t c = d[5 + i];
            // Example: the bytes 'A', 'B', 0x0A keep "AB", and the rest of the 13-byte field is
            // ignored.
            if (c < 0x20 || c > 0x7E) break;
            text.push_back(static_cast<char>(c));
        }
        (d[3] == kEdidTagMonitorName ? texts.name : texts.serial) = std::move(text);
    }
    return texts;
}

std::uint32_t edid_header_serial(std::span<const std::uint8_t> edid) {
    if (edid.size() < kEdidSerialOffset + 4) return 0;
    const std::uint8_t* p = edid.data() + kEdidSerialOffset;
    // Example: bytes 01 02 03 04 at offsets 12 to 15 give 0x04030201.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool edid_checksum_ok(std::span<const std::uint8_t> edid) {
    if (edid.size() < kEdidBlockSize) return false;
    unsigned sum = 0;
    for (std::size_t i = 0; i < kEdidBlockSize; ++i) sum += edid[i];
    // Only the low byte of the total counts, so a sum of 512 passes and 513 fails.
    return (sum & 0xFF) == 0;
}

}  // namespace vantle
