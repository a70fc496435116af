#pragma once
// One snapshot of the attached displays: one record per display, indexed by
// display index in enumeration order. Built whole by a constructor and never
// changed afterwards; the system information service replaces snapshots
// instead.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/DisplayBackend.h"
#include "service_engine/displays/Calibration.h"

namespace vantle {

using CalibrationList = std::vector<std::shared_ptr<ICalibration>>;

// Left, top, right, bottom.
using MonitorRect = std::array<std::int32_t, 4>;

// What a snapshot knows of one display.
struct MonitorRecord {
    std::uint64_t handle = 0;
    MonitorRect rectangle{};
    std::string name;
    std::vector<std::uint8_t> edid;
    bool accepted = false;
    std::int32_t device_type = 0;
    std::shared_ptr<ICalibration> calibration;  // empty when the display has none
    std::array<float, 2> dpi_scale{};
    // 1 none, 2 rotated 90 degrees, 3 rotated 180, 4 rotated 270.
    std::int32_t orientation = 1;
    std::int32_t bit_depth = 0;
    // What the platform layer says besides; for listings and diagnostics.
    std::string hardware_id;
    std::string output_name;
    double refresh_rate = 0;
};

class Monitors {
public:
    // No displays.
    Monitors();
    Monitors(const Monitors& other);
    Monitors& operator=(const Monitors& other) = default;
    // Enumerates now through the process-wide display backend.
    explicit Monitors(CalibrationList previous_calibrations);
    Monitors(CalibrationList previous_calibrations, display::DisplayBackend& backend);
    // From monitor records as a backend gives them (tests feed these directly).
    Monitors(CalibrationList previous_calibrations, const std::vector<display::MonitorInfo>& records);
    virtual ~Monitors() = default;

    // The record of a display, or none when the index is not below both the
    // display count and the number of records.
    const MonitorRecord* At(int index) const;
    // Every display's calibration in index order (possibly empty entries).
    CalibrationList Calibrations() const;

    int display_count = 0;
    std::vector<MonitorRecord> monitors;

private:
    static MonitorRecord record_of(const display::MonitorInfo& record);
};

// The type's template with the lens values of the EDID merged in; the serial
// becomes the template serial followed by the code.
std::shared_ptr<Calibration> make_calibration_from_template(const std::string& template_text, const std::string& code,
                                                            float pitch, float slope, float center);

// The template calibration of a display from its EDID, or empty: only for
// types with templates, not for codes beginning with 'X', and only when the
// serial text holds at least eight bytes.
std::shared_ptr<Calibration> template_calibration_for_edid(int device_type, const std::string& name,
                                                           const std::string& serial_text,
                                                           const std::vector<std::uint8_t>& edid);

// The Info entries log_calibration_state writes: none when both lists are
// empty or pair by pair equal (an empty side counts as equal), else one per
// non-empty calibration of the new list.
std::vector<std::wstring> calibration_state_entries(const CalibrationList& previous, const CalibrationList& current);
void log_calibration_state(const CalibrationList& previous, const CalibrationList& current);

// 1 to 4 from a counter-clockwise rotation in degrees; 1 for anything else.
int orientation_from_rotation(int degrees);

}  // namespace vantle
