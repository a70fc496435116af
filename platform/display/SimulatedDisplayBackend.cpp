/*
 * Turns the simulated-display JSON into an enumeration, or into a single error that refuses the
 * whole file. enumerate holds its mutex, checks the file's size, reads the file and hands the text
 * to parse. parse walks the monitor list with read_monitor, which reads each field through
 * integer_in, number_in and text_in. Those helpers throw Refusal on a bad field, and parse catches
 * it once to name the monitor at fault. Afterwards parse leaves one primary monitor whenever there
 * are any.
 */
#include "platform/display/SimulatedDisplayBackend.h"

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>

namespace vantle::display {

namespace {

using nlohmann::json;

// Far beyond any real setup; keeps a broken file from costing memory.
constexpr std::uintmax_t kMaxFileBytes = 4u << 20;
constexpr std::size_t kMaxEdidBytes = 256 * 128;
// Coordinates up to 2^24 plus extents up to 2^16 keep right and bottom within int32.
constexpr std::int64_t kMaxCoordinate = 1 << 24;
constexpr std::int64_t kMaxExtent = 1 << 16;

// Thrown by the readers below and caught only in parse, which turns it into the enumeration's
// error.
struct Refusal {
    std::string why;
};

std::int64_t integer_in(const json& parent, const char* key, std::int64_t fallback, std::int64_t lo,
                        std::int64_t hi) {
    auto it = parent.find(key);
    // A missing key gets the fallback, with no range check.
    if (it == parent.end()) return fallback;
    if (!it->is_number_integer()) throw Refusal{std::string("\"") + key + "\" is not an integer"};
    // An unsigned value above hi becomes hi + 1 before the signed read. A value too large for
    // int64 therefore cannot wrap to a negative that passes the check: 18446744073709551615 is
    // refused as out of range.
    std::int64_t v = it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(hi)
                         ? hi + 1
                         : it->get<std::int64_t>();
    if (v < lo || v > hi)
        throw Refusal{std::string("\"") + key + "\" is out of range (" + std::to_string(lo) + " to " +
                      std::to_string(hi) + ")"};
    return v;
}

double number_in(const json& parent, const char* key, double fallback, double lo, double hi) {
    auto it = parent.find(key);
    if (it == parent.end()) return fallback;
    if (!it->is_number()) throw Refusal{std::string("\"") + key + "\" is not a number"};
    double v = it->get<double>();
    if (!std::isfinite(v) || v < lo || v > hi) throw Refusal{std::string("\"") + key + "\" is out of range"};
    return v;
}

std::string text_in(const json& parent, const char* key, bool required) {
    auto it = parent.find(key);
    if (it == parent.end()) {
        if (required) throw Refusal{std::string("\"") + key + "\" is missing"};
        // An absent optional key reads as empty, and callers treat that the same as not given.
        return {};
    }
    if (!it->is_string()) throw Refusal{std::string("\"") + key + "\" is not a string"};
    return it->get<std::string>();
}

MonitorInfo read_monitor(const json& m) {
    if (!m.is_object()) throw Refusal{"is not an object"};
    MonitorInfo info;
    info.output_name = text_in(m, "name", true);
    if (info.output_name.empty()) throw Refusal{"\"name\" is empty"};

    auto rect = m.find("rect");
    if (rect == m.end()) throw Refusal{"\"rect\" is missing"};
    if (!rect->is_object()) throw Refusal{"\"rect\" is not an object"};
    // Presence is checked first because otherwise integer_in would quietly use its fallback of 0
    // for a missing coordinate or size.
    for (const char* key : {"x", "y", "width", "height"})
        if (!rect->contains(key)) throw Refusal{std::string("\"rect\" has no \"") + key + "\""};
    auto x = integer_in(*rect, "x", 0, -kMaxCoordinate, kMaxCoordinate);
    auto y = integer_in(*rect, "y", 0, -kMaxCoordinate, kMaxCoordinate);
    auto w = integer_in(*rect, "width", 0, 1, kMaxExtent);
    auto h = integer_in(*rect, "height", 0, 1, kMaxExtent);
    info.rect = {std::int32_t(x), std::int32_t(y), std::int32_t(x + w), std::int32_t(y + h)};

    info.refresh_hz = number_in(m, "refresh", 60.0, 1.0, 1000.0);
    info.rotation = int(integer_in(m, "rotation", 0, 0, 270));
    // Together with the 0 to 270 range, this leaves only 0, 90, 180 and 270.
    if (info.rotation % 90 != 0) throw Refusal{"\"rotation\" is not 0, 90, 180 or 270"};
    info.bits_per_pixel = int(integer_in(m, "bit_depth", 32, 1, 64));
    // A fractional scale is rounded to a whole percent: 125.4 becomes 125.
    info.dpi_scale_percent = int(std::lround(number_in(m, "dpi_scale", 100.0, 25.0, 1000.0)));

    if (auto p = m.find("primary"); p != m.end()) {
        if (!p->is_boolean()) throw Refusal{"\"primary\" is not true or false"};
        info.primary = p->get<bool>();
    }
    std::string edid = text_in(m, "edid", false);
    if (!parse_hex_bytes(edid, info.edid))
        throw Refusal{"\"edid\" is not an even number of hex digits"};
    if (info.edid.size() > kMaxEdidBytes) throw Refusal{"\"edid\" is longer than 256 blocks"};

    info.hardware_id = text_in(m, "hardware_id", false);
    // An explicit hardware id wins. Otherwise it comes from the EDID, and failing that from the
    // name.
    if (info.hardware_id.empty()) assign_hardware_id(info);
    info.handle = handle_for_output(info.output_name);
    return info;
}

DisplayEnumeration refused(std::string why) {
    DisplayEnumeration result;
    result.error = std::move(why);
    return result;
}

}  // namespace

bool parse_hex_bytes(std::string_view text, std::vector<std::uint8_t>& out) {
    out.clear();
    int high = -1;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        else return out.clear(), false;
        // high holds a byte's pending first digit, or -1 when there is none. Whitespace may
        // therefore fall even between a byte's two digits: "0a F F" gives 0x0A, 0xFF.
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(std::uint8_t(high << 4 | digit));
            high = -1;
        }
    }
    // A leftover digit clears out, as a bad character does, so the caller never sees partial
    // bytes.
    if (high >= 0) return out.clear(), false;
    return true;
}

SimulatedDisplayBackend::SimulatedDisplayBackend(std::filesystem::path file) : file_(std::move(file)) {}

DisplayEnumeration SimulatedDisplayBackend::parse(const std::string& text) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        return refused(std::string("not valid JSON (") + e.what() + ")");
    }
    if (!doc.is_object()) return refused("the top level is not an object");
    auto list = doc.find("monitors");
    if (list == doc.end() || !list->is_array()) return refused("\"monitors\" is missing or not a list");

    DisplayEnumeration result;
    std::set<std::string> names;
    std::size_t index = 0;
    try {
        for (const auto& m : *list) {
            result.monitors.push_back(read_monitor(m));
            // The duplicate is already pushed but index has not moved, so the error still names
            // that monitor.
            if (!names.insert(result.monitors.back().output_name).second)
                throw Refusal{"\"name\" is used by an earlier monitor"};
            ++index;
        }
    } catch (const Refusal& r) {
        std::string where = "monitor " + std::to_string(index);
        // index is the monitor that threw, because it advances only after a monitor passes both
        // checks. Its name is quoted only when it is a string.
        const json& m = (*list)[index];
        if (m.is_object() && m.contains("name") && m["name"].is_string())
            where += " (\"" + m["name"].get<std::string>() + "\")";
        return refused(where + ": " + r.why);
    } catch (const json::exception& e) {
        return refused("monitor " + std::to_string(index) + ": " + e.what());
    }

    bool any_primary = false;
    for (auto& m : result.monitors) {
        // Exactly one primary, as a desktop has.
        if (m.primary && any_primary) m.primary = false;
        any_primary = any_primary || m.primary;
    }
    if (!any_primary && !result.monitors.empty()) result.monitors.front().primary = true;
    return result;
}

DisplayEnumeration SimulatedDisplayBackend::enumerate() {
    std::lock_guard lock(mutex_);
    const std::string prefix = "simulated display file " + file_.string() + ": ";
    std::error_code ec;
    auto size = std::filesystem::file_size(file_, ec);
    if (ec) return refused(prefix + ec.message());
    // The size is checked before reading, so an oversized file is never loaded.
    if (size > kMaxFileBytes) return refused(prefix + "larger than 4 MiB");
    std::ifstream in(file_, std::ios::binary);
    if (!in) return refused(prefix + "cannot be opened");
    std::ostringstream text;
    text << in.rdbuf();
    auto result = parse(text.str());
    // Errors from parse get the file's prefix, as errors raised here already have.
    if (!result.error.empty()) result.error = prefix + result.error;
    return result;
}

}  // namespace vantle::display
