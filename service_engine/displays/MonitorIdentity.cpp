/*
 * Decides who a monitor is from its EDID texts. identify_monitor reads the name and serial
 * descriptors and falls back to the hardware id for the name when neither exists. Only an accepted
 * name gets a device type derived from its characters; any other monitor gets
 * kThirdPartyDeviceType. Helpers cut the calibration code out of a name and decode the serial text
 * from base64 into raw bytes.
 */
#include "service_engine/displays/MonitorIdentity.h"

#include "service_engine/displays/DeviceTables.h"
#include "service_engine/displays/EdidDescriptors.h"

namespace vantle {

namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A position past the end holds no character.
char at(const std::string& text, std::size_t k) { return k < text.size() ? text[k] : '\0'; }

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

bool is_accepted_monitor_name(const std::string& name) {
    // Checked first because "TVX_" would otherwise match the "TVX" prefix below.
    if (starts_with(name, "TVX_")) return false;
    for (const char* prefix : {"TVX", "tvx", "TAVRIX-VIEWER", "DELL UP3218K", "LQ079"}) {
        if (starts_with(name, prefix)) return true;
    }
    return false;
}

int device_type_for_accepted_name(const std::string& n) {
    // Types are picked from single character positions; at() gives '\0' past the end, so short
    // names fall through to the later tests.
    if (at(n, 0) == 'D') return 3;
    if (at(n, 1) == 'Q') return 4;
    // Example: a name whose fourth character is 'L' gets 2 when the fifth is 'P', else 1.
    if (at(n, 3) == 'L') return at(n, 4) == 'P' ? 2 : 1;
    if (at(n, 3) == '-') {
        const char c = at(n, 4), next = at(n, 5);
        // Order matters: "PT" before 'P', "8K" before '8'.
        if (c == 'P' && next == 'T') return 4;
        if (c == 'P') return 4;
        if (c == 'A') return 5;
        if (c == '8' && next == 'K') return 3;
        switch (c) {
            case '8':
            case 'B': return 6;
            case 'D': return 8;
            case 'E': return 10;
            case 'F': return 12;
            case 'G': return 11;
            case 'H': return 13;
            case 'J': return 14;
            case 'K': return 15;
            case 'L': return 16;
            case 'M': return 17;
            case 'Q': return 9;
            default: return kThirdPartyDeviceType;
        }
    }
    // Example: "TVX" alone gets 0, while "tvx" alone gets kThirdPartyDeviceType, since this test
    // is case-sensitive.
    if (starts_with(n, "TVX") || n == "TAVRIX-VIEWER") return 0;
    return kThirdPartyDeviceType;
}

std::string calibration_code_of_name(const std::string& name) {
    // Example: "ABCDE123456789" gives "123456".
    return name.size() > 5 ? name.substr(5, 6) : std::string();
}

std::vector<std::uint8_t> decode_serial_base64(const std::string& text) {
    std::vector<std::uint8_t> out;
    int group[4];
    int filled = 0;
    for (char c : text) {
        if (c == '=') break;
        const int v = base64_value(c);
        if (v < 0) break;
        group[filled++] = v;
        if (filled == 4) {
            // Four 6-bit values form three bytes; e.g. "AAAB" gives 0, 0, 1.
            out.push_back(static_cast<std::uint8_t>(group[0] << 2 | group[1] >> 4));
            out.push_back(static_cast<std::uint8_t>((group[1] & 0xF) << 4 | group[2] >> 2));
            out.push_back(static_cast<std::uint8_t>((group[2] & 0x3) << 6 | group[3]));
            filled = 0;
        }
    }
    // The surplus low bits of a short last group are discarded.
    if (filled >= 2) out.push_back(static_cast<std::uint8_t>(group[0] << 2 | group[1] >> 4));
    if (filled == 3) out.push_back(static_cast<std::uint8_t>((group[1] & 0xF) << 4 | group[2] >> 2));
    return out;
}

MonitorIdentity identify_monitor(std::span<const std::uint8_t> edid, const std::string& hardware_id) {
    MonitorIdentity id;
    // Fewer than 128 bytes yield no descriptors, so such a monitor falls to the hardware id.
    const EdidDescriptorTexts texts = read_edid_descriptor_texts(edid);
    // When neither descriptor is found, the name comes from the hardware id and the monitor is
    // never accepted.
    id.has_descriptors = texts.name.has_value() || texts.serial.has_value();
    id.name_text = texts.name.value_or(std::string());
    id.serial_text = texts.serial.value_or(std::string());
    if (id.has_descriptors) {
        id.name = id.name_text;
        id.accepted = is_accepted_monitor_name(id.name);
    } else {
        id.name = hardware_id;
    }
    id.device_type = id.accepted ? device_type_for_accepted_name(id.name) : kThirdPartyDeviceType;
    return id;
}

}  // namespace vantle
