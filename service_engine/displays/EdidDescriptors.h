#pragma once
// The parts of a 128-byte EDID base block that identify our displays: the
// monitor-name and serial-number descriptors and the header's serial field.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantle {

inline constexpr std::size_t kEdidBlockSize = 128;
inline constexpr std::size_t kEdidSerialOffset = 12;        // 32-bit ID serial number, little-endian
inline constexpr std::size_t kEdidDescriptorOffsets[4] = {54, 72, 90, 108};
inline constexpr std::size_t kEdidDescriptorSize = 18;
inline constexpr std::size_t kEdidDescriptorTextSize = 13;
inline constexpr std::uint8_t kEdidTagMonitorName = 0xFC;
inline constexpr std::uint8_t kEdidTagSerialNumber = 0xFF;

struct EdidDescriptorTexts {
    // Empty when the descriptor is absent; a later descriptor of a tag wins.
    std::optional<std::string> name;
    std::optional<std::string> serial;
};

// Nothing is found in fewer than 128 bytes. A text runs up to, not including,
// its first byte outside 0x20..0x7E (the terminating line feed and padding).
EdidDescriptorTexts read_edid_descriptor_texts(std::span<const std::uint8_t> edid);

// Bytes 12..15 as a little-endian 32-bit value; 0 for a short EDID.
std::uint32_t edid_header_serial(std::span<const std::uint8_t> edid);

// The 128 bytes of the base block sum to 0 modulo 256.
bool edid_checksum_ok(std::span<const std::uint8_t> edid);

}  // namespace vantle
