#pragma once
// Who a monitor is, from its own EDID: the name it shows, whether it is one
// of our displays, its device type and the calibration code of its name.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantle {

struct MonitorIdentity {
    // The EDID monitor name, or the hardware id when the EDID has neither a
    // name nor a serial descriptor.
    std::string name;
    // The name descriptor's text; empty without one even when `name` holds
    // the hardware id. The drive search looks for this.
    std::string name_text;
    // The serial descriptor's text (base64 of pitch and slope on our displays).
    std::string serial_text;
    // At least one of the two descriptors was found.
    bool has_descriptors = false;
    bool accepted = false;
    int device_type = 7;
};

// A monitor without a usable EDID (empty or shorter than 128 bytes) is never
// one of ours.
MonitorIdentity identify_monitor(std::span<const std::uint8_t> edid, const std::string& hardware_id);

// Prefix tests on the EDID name; "TVX_" names belong to other products.
bool is_accepted_monitor_name(const std::string& name);

// The type an accepted name stands for; 7 for names of no known type.
int device_type_for_accepted_name(const std::string& name);

// Characters 5 to 10 of the name (fewer when the name is shorter).
std::string calibration_code_of_name(const std::string& name);

// Standard base64 alphabet; stops at the first '=', at the end, or at a
// character outside the alphabet. The last group of two or three
// characters gives one or two bytes; a lone last character gives none.
std::vector<std::uint8_t> decode_serial_base64(const std::string& text);

}  // namespace vantle
