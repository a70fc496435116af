#pragma once
// What the system learns about each attached monitor, and the backends that
// learn it: XRandR under X, the kernel's DRM connectors without X, and a
// simulated-display file for tests and machines without the maker's display.
// Plain C++ types only; no X header reaches the rest of the system.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::display {

// Desktop rectangle; right and bottom are exclusive.
struct DisplayRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool operator==(const DisplayRect&) const = default;
};

struct MonitorInfo {
    // Stable across enumerations for the same output (derived from the output
    // name, never zero); two outputs never share one within an enumeration.
    std::uint64_t handle = 0;
    DisplayRect rect;
    double refresh_hz = 0.0;          // 0 when the backend cannot tell
    int rotation = 0;                 // 0, 90, 180 or 270 degrees, counter-clockwise
    int bits_per_pixel = 32;
    int dpi_scale_percent = 100;      // desktop scaling; 100 means none
    bool primary = false;
    std::string output_name;          // connector, e.g. "HDMI-1" or "card0-DP-2"
    // Manufacturer and product code from the EDID ("DEL40F5"); the output
    // name when the monitor has no usable EDID.
    std::string hardware_id;
    std::vector<std::uint8_t> edid;   // this monitor's own EDID; may be empty
};

// One enumeration. A failed enumeration has no monitors and says why.
struct DisplayEnumeration {
    std::vector<MonitorInfo> monitors;
    std::string error;
};

class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;
    // Looks at the displays now. Never throws; safe to call from one thread
    // at a time per backend object (each backend serialises its own calls).
    virtual DisplayEnumeration enumerate() = 0;
    // "simulated", "xrandr" or "sysfs".
    virtual std::string_view kind() const = 0;
};

// The simulated file when VANTLE_SIMULATED_DISPLAYS is set and not empty, else XRandR when an
// X display opens ($DISPLAY), else the DRM connectors under /sys/class/drm.
std::unique_ptr<DisplayBackend> make_display_backend();

// Shared helpers of the backends, public so tests and tools can use them.
std::uint64_t handle_for_output(std::string_view output_name);
// "DEL40F5" from EDID bytes 8 to 11; empty unless the EDID has its header.
std::string hardware_id_from_edid(std::span<const std::uint8_t> edid);
// Refresh rate of the first detailed timing when its active size is
// width x height (any size when both are 0); 0 when there is none.
double refresh_from_edid(std::span<const std::uint8_t> edid, int width = 0, int height = 0);
// Active size of the first detailed timing; false when there is none.
bool preferred_size_from_edid(std::span<const std::uint8_t> edid, int& width, int& height);
// Fills in a monitor's hardware id from its EDID, else from its output name.
void assign_hardware_id(MonitorInfo& monitor);

}  // namespace vantle::display
