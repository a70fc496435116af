/*
 * Decodes the parts of a monitor's EDID that the backends use, and picks the backend for this
 * machine. has_edid_header guards every EDID reader. first_detailed_timing unpacks the first
 * descriptor for refresh_from_edid and preferred_size_from_edid. assign_hardware_id falls back to
 * the output name when hardware_id_from_edid yields nothing.
 */
#include "platform/display/DisplayBackend.h"

#include <cstdlib>

#include "platform/display/SimulatedDisplayBackend.h"
#include "platform/display/SysfsDisplayBackend.h"
#include "platform/display/XRandRDisplayBackend.h"

namespace vantle::display {

namespace {

constexpr std::uint8_t kEdidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kEdidBlock = 128;
constexpr std::size_t kFirstDescriptor = 54;

bool has_edid_header(std::span<const std::uint8_t> edid) {
    // A span shorter than one 128-byte block is refused before any fixed offset is read, so the
    // readers below never index past it.
    if (edid.size() < kEdidBlock) return false;
    for (std::size_t i = 0; i < sizeof kEdidHeader; ++i)
        if (edid[i] != kEdidHeader[i]) return false;
    return true;
}

struct DetailedTiming {
    double pixel_clock_hz;
    int h_active, h_blank, v_active, v_blank;
};

// The first descriptor is the preferred timing when its pixel clock is set.
bool first_detailed_timing(std::span<const std::uint8_t> edid, DetailedTiming& t) {
    if (!has_edid_header(edid)) return false;
    const std::uint8_t* d = edid.data() + kFirstDescriptor;
    // Little-endian, in units of 10 kHz: a stored 14850 is 148.5 MHz.
    unsigned clock = d[0] | (d[1] << 8);
    if (clock == 0) return false;
    t.pixel_clock_hz = clock * 10000.0;
    // Each active and blanking count is 12 bits, a low byte plus a nibble of byte 4 or 7: d[2] =
    // 0x80 with d[4] = 0x70 gives 0x780, or 1920.
    t.h_active = d[2] | ((d[4] & 0xF0) << 4);
    t.h_blank = d[3] | ((d[4] & 0x0F) << 8);
    t.v_active = d[5] | ((d[7] & 0xF0) << 4);
    t.v_blank = d[6] | ((d[7] & 0x0F) << 8);
    return t.h_active > 0 && t.v_active > 0;
}

}  // namespace

std::uint64_t handle_for_output(std::string_view output_name) {
    // FNV-1a: the same name gives the same handle in every process and poll.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : output_name) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    // Zero is moved to 1, since no monitor handle is ever zero.
    return h == 0 ? 1 : h;
}

std::string hardware_id_from_edid(std::span<const std::uint8_t> edid) {
    if (!has_edid_header(edid)) return {};
    // Three 5-bit letters, high first, with 1 for 'A': 0x10AC splits into 4, 5 and 12, giving
    // "DEL". Any letter outside 1 to 26 empties the whole id.
    unsigned maker = (edid[8] << 8) | edid[9];
    std::string id;
    for (int shift : {10, 5, 0}) {
        unsigned letter = (maker >> shift) & 0x1F;
        if (letter < 1 || letter > 26) return {};
        id += static_cast<char>('A' + letter - 1);
    }
    static const char hex[] = "0123456789ABCDEF";
    // Little-endian, printed most significant digit first: bytes 0xF5, 0x40 give "40F5".
    unsigned product = edid[10] | (edid[11] << 8);
    for (int shift : {12, 8, 4, 0}) id += hex[(product >> shift) & 0xF];
    return id;
}

double refresh_from_edid(std::span<const std::uint8_t> edid, int width, int height) {
    DetailedTiming t;
    if (!first_detailed_timing(edid, t)) return 0.0;
    if ((width || height) && (t.h_active != width || t.v_active != height)) return 0.0;
    // Clock over pixels per frame: 148.5 MHz over (1920+280) × (1080+45) is 60 Hz.
    double total = double(t.h_active + t.h_blank) * double(t.v_active + t.v_blank);
    return total > 0 ? t.pixel_clock_hz / total : 0.0;
}

bool preferred_size_from_edid(std::span<const std::uint8_t> edid, int& width, int& height) {
    DetailedTiming t;
    if (!first_detailed_timing(edid, t)) return false;
    width = t.h_active;
    height = t.v_active;
    return true;
}

void assign_hardware_id(MonitorInfo& monitor) {
    monitor.hardware_id = hardware_id_from_edid(monitor.edid);
    if (monitor.hardware_id.empty()) monitor.hardware_id = monitor.output_name;
}

std::unique_ptr<DisplayBackend> make_display_backend() {
    if (const char* file = std::getenv(SimulatedDisplayBackend::kEnvironmentVariable); file && *file)
        return std::make_unique<SimulatedDisplayBackend>(file);
    // An empty variable counts as unset, and an X display that fails to open still leaves the
    // sysfs backend.
    if (const char* x = std::getenv("DISPLAY"); x && *x) {
        if (auto backend = XRandRDisplayBackend::open()) return backend;
    }
    return std::make_unique<SysfsDisplayBackend>();
}

}  // namespace vantle::display
