/*
 * Reports monitors from the DRM connector directories under a root such as /sys/class/drm.
 * enumerate keeps the connectors whose status reads "connected" and sizes each one from its first
 * mode, else from its EDID. It lays them out side by side from left 0, and the first in sorted
 * order is primary.
 */
#include "platform/display/SysfsDisplayBackend.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

namespace vantle::display {

namespace {

// Sysfs attributes are small; EDIDs hold at most 256 blocks.
constexpr std::size_t kMaxAttributeBytes = 256 * 128;

std::string read_attribute(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    // At most 256 × 128 bytes are read. A file that cannot be opened reads as empty.
    std::string data(kMaxAttributeBytes, '\0');
    in.read(data.data(), std::streamsize(data.size()));
    data.resize(std::size_t(in.gcount()));
    return data;
}

std::string first_line(const std::string& text) {
    auto end = text.find_first_of("\r\n");
    return text.substr(0, end);
}

// "1920x1080", possibly followed by a letter such as 'i' for interlaced.
bool parse_mode(const std::string& line, int& width, int& height) {
    const char* p = line.data();
    const char* end = p + line.size();
    auto w = std::from_chars(p, end, width);
    if (w.ec != std::errc() || w.ptr == end || *w.ptr != 'x') return false;
    auto h = std::from_chars(w.ptr + 1, end, height);
    // Text after the height is ignored, so "1920x1080i" gives 1920 by 1080. A width or height of
    // 0, or over 65536, is refused.
    return h.ec == std::errc() && width > 0 && height > 0 && width <= 65536 && height <= 65536;
}

}  // namespace

SysfsDisplayBackend::SysfsDisplayBackend(std::filesystem::path root) : root_(std::move(root)) {}

DisplayEnumeration SysfsDisplayBackend::enumerate() {
    std::lock_guard lock(mutex_);
    DisplayEnumeration result;
    std::error_code ec;
    std::vector<std::filesystem::path> connectors;
    // No DRM at all (a container, a headless server): simply no monitors.
    if (!std::filesystem::exists(root_, ec)) return result;
    for (std::filesystem::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        // Connectors are the entries with a status attribute (cardN-TYPE-M).
        if (std::filesystem::is_regular_file(it->path() / "status")) connectors.push_back(it->path());
    }
    // A listing error refuses the enumeration and drops any connectors found before it.
    if (ec) {
        result.error = "cannot list " + root_.string() + ": " + ec.message();
        return result;
    }
    // Sorting makes the row order and the primary choice the same on every poll.
    std::sort(connectors.begin(), connectors.end());

    std::int32_t next_left = 0;
    for (const auto& dir : connectors) {
        if (first_line(read_attribute(dir / "status")) != "connected") continue;
        MonitorInfo m;
        m.output_name = dir.filename().string();
        m.handle = handle_for_output(m.output_name);
        std::string edid = read_attribute(dir / "edid");
        m.edid.assign(edid.begin(), edid.end());
        assign_hardware_id(m);

        int width = 0, height = 0;
        if (!parse_mode(first_line(read_attribute(dir / "modes")), width, height) &&
            !preferred_size_from_edid(m.edid, width, height)) {
            // parse_mode may have written a width before failing, so both values are reset. A 0 by
            // 0 size then lets refresh_from_edid take any timing.
            width = height = 0;
        }
        m.refresh_hz = refresh_from_edid(m.edid, width, height);
        // Monitors sit in one row at top 0: widths 1920 then 2560 give lefts 0 and 1920, and the
        // second ends at 4480.
        m.rect = {next_left, 0, next_left + width, height};
        next_left += width;
        m.primary = result.monitors.empty();
        result.monitors.push_back(std::move(m));
    }
    return result;
}

}  // namespace vantle::display
