#pragma once
// Logical drives: the mount points of block devices, removable media first.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantle::display {

// The mount points of /proc/self/mounts, as parse_mount_roots orders them.
std::vector<std::filesystem::path> mounted_drive_roots();

// Mount points of block devices ("/dev/..." sources) in the text of a mounts
// table, each once, those whose device is removable first, otherwise in the
// table's order. Octal escapes of the table (\040 for a space) are decoded.
std::vector<std::filesystem::path> parse_mount_roots(const std::string& mounts_text,
                                                     const std::function<bool(const std::string&)>& is_removable);

// Whether the block device (such as /dev/sdb1) sits on removable media,
// from <sys_block>/<disk>/removable; false when that cannot be read.
bool is_removable_block_device(const std::string& device_path,
                               const std::filesystem::path& sys_class_block = "/sys/class/block");

}  // namespace vantle::display
