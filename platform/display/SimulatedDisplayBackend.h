#pragma once
// Monitors described by a JSON file, re-read on every enumeration so a test
// can make a display appear, move or vanish between two polls. The format:
//
//   {"monitors": [
//     {"name": "SIM-1",                         required, unique output name
//      "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080},   required
//      "refresh": 60, "rotation": 0, "bit_depth": 32,   optional (shown: defaults)
//      "dpi_scale": 100,                        optional, percent
//      "primary": true,                         optional; else the first is primary
//      "hardware_id": "DEL40F5",                optional; else from the EDID
//      "edid": "00ffffffffffff00..."}           optional hex, whitespace ignored
//   ]}
//
// Any fault refuses the whole file: no monitors and an error naming the file
// and the monitor at fault.
#include <filesystem>
#include <mutex>

#include "platform/display/DisplayBackend.h"

namespace vantle::display {

class SimulatedDisplayBackend : public DisplayBackend {
public:
    static constexpr const char* kEnvironmentVariable = "VANTLE_SIMULATED_DISPLAYS";

    explicit SimulatedDisplayBackend(std::filesystem::path file);
    DisplayEnumeration enumerate() override;
    std::string_view kind() const override { return "simulated"; }
    const std::filesystem::path& file() const { return file_; }

    // Parses the file's text; exposed for tests and tools.
    static DisplayEnumeration parse(const std::string& text);

private:
    std::filesystem::path file_;
    std::mutex mutex_;
};

// Bytes from hex digits (whitespace between them ignored); false on an odd
// count or any other character.
bool parse_hex_bytes(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace vantle::display
