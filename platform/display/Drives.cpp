/*
 * Finds the mount points that hold drives by reading the kernel's mount table. mounted_drive_roots
 * reads /proc/self/mounts and hands the text to parse_mount_roots. That function decodes each
 * field and calls the removable test it is given, which here is is_removable_block_device, to
 * choose each root's group.
 */
#include "platform/display/Drives.h"

#include <fstream>
#include <sstream>
#include <unordered_set>

namespace vantle::display {

namespace {

std::string decode_mount_field(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash is an escape only when three octal digits follow it: "my\040disk" becomes
        // "my disk". Any other backslash is kept as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

}  // namespace

std::vector<std::filesystem::path> parse_mount_roots(const std::string& mounts_text,
                                                     const std::function<bool(const std::string&)>& is_removable) {
    std::vector<std::filesystem::path> removable, fixed;
    std::unordered_set<std::string> seen;
    std::istringstream lines(mounts_text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string source, target;
        if (!(fields >> source >> target)) continue;
        if (source.rfind("/dev/", 0) != 0) continue;  // proc, tmpfs, overlays and the like hold no drives
        target = decode_mount_field(target);
        // A repeated target keeps its first line, so a later mount over the same point is neither
        // listed twice nor moved to another group.
        if (!seen.insert(target).second) continue;
        (is_removable(decode_mount_field(source)) ? removable : fixed).emplace_back(target);
    }
    removable.insert(removable.end(), fixed.begin(), fixed.end());
    return removable;
}

bool is_removable_block_device(const std::string& device_path, const std::filesystem::path& sys_class_block) {
    std::error_code ec;
    std::filesystem::path device = std::filesystem::canonical(device_path, ec);  // /dev/disk/by-* links
    // A path that cannot be resolved is used as written.
    if (ec) device = device_path;
    std::filesystem::path entry = sys_class_block / device.filename();
    // A partition's entry sits inside its disk's entry, which holds the flag.
    if (std::filesystem::exists(entry / "partition", ec)) {
        // Resolving the class entry gives the device's real directory, ending in the disk's entry
        // and then the partition's, so the parent is the disk that holds the flag.
        std::filesystem::path disk = std::filesystem::canonical(entry, ec);
        if (ec) return false;
        entry = disk.parent_path();
    }
    std::ifstream flag(entry / "removable");
    int value = 0;
    // A missing or unreadable flag counts as not removable.
    return flag >> value && value == 1;
}

std::vector<std::filesystem::path> mounted_drive_roots() {
    std::ifstream mounts("/proc/self/mounts");
    std::stringstream text;
    // A table that cannot be opened inserts nothing, so the text is empty and no roots come back.
    text << mounts.rdbuf();
    return parse_mount_roots(text.str(), [](const std::string& dev) { return is_removable_block_device(dev); });
}

}  // namespace vantle::display
