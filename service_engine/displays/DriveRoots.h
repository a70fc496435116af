#pragma once
// The roots searched for calibration files: mounted block devices, removable
// media first. Tests set an override so they never touch the real mounts.
#include <filesystem>
#include <optional>
#include <vector>

namespace vantle {

// The override when one is set, else the mounted drives.
std::vector<std::filesystem::path> drive_roots();

// std::nullopt goes back to the real mounts.
void set_drive_roots_override(std::optional<std::vector<std::filesystem::path>> roots);

}  // namespace vantle
