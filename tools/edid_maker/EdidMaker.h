#pragma once
// Deterministic 128-byte EDIDs for the device types of the tables and for an
// ordinary monitor, as test fixtures and simulated displays need them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vantle {

using EdidBlock = std::array<std::uint8_t, 128>;

struct MakerDisplayDescription {
    int device_type = 5;
    // Unit number; its first six characters are the code of the serial.
    std::string unit = "000001";
    // Stored in the EDID; the type's template values when not given.
    std::optional<float> pitch, slope, center;
};

struct OrdinaryMonitorDescription {
    std::string name = "Desk Monitor";    // at most 13 characters
    std::string serial = "SN0000001";    // at most 13 characters
    int width = 1920, height = 1080;
};

// The monitor name that the recognition of our displays maps to the type;
// throws std::invalid_argument for type 7, a type out of range, or a unit
// that does not fit or would change the type.
std::string maker_monitor_name(int device_type, const std::string& unit);

// Name descriptor with that name; serial descriptor with pitch and slope as
// base64 of two little-endian floats; the header serial holds center's bits.
// Type 7 gives the default ordinary monitor.
EdidBlock make_maker_edid(const MakerDisplayDescription& description);
EdidBlock make_ordinary_edid(const OrdinaryMonitorDescription& description);

// Lower-case hex, two digits per byte, no separators.
std::string edid_to_hex(const EdidBlock& edid);

}  // namespace vantle
