#pragma once
// The roots searched for calibration files: mounted block devices, removable
// media first. Tests set an override so they never touch the real mounts.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// The override when one is set, else the mounts of /proc/self/mounts.
std::vector<std::filesystem::path> drive_roots();

// std::nullopt goes back to the real mounts.
void set_drive_roots_override(std::optional<std::vector<std::filesystem::path>> roots);

// Mount points of block devices ("/dev/..." sources) in the text of a mounts
// table, each once, those whose device is removable first, otherwise in the
// table's order. Octal escapes of the table (\040 for a space) are decoded.
std::vector<std::filesystem::path> parse_mount_roots(const std::string& mounts_text,
                                                     const std::function<bool(const std::string&)>& is_removable);

// Whether the block device (such as /dev/sdb1) sits on removable media,
// from <sys_block>/<disk>/removable; false when that cannot be read.
bool is_removable_block_device(const std::string& device_path,
                               const std::filesystem::path& sys_class_block = "/sys/class/block");

}  // namespace vantle
