/*
 * Gives the roots searched for calibration files; an override, while set, replaces the mounted
 * drives.
 */
#include "service_engine/displays/DriveRoots.h"

#include <mutex>

#include "platform/display/Drives.h"

namespace vantle {

namespace {

std::mutex g_override_mutex;
std::optional<std::vector<std::filesystem::path>> g_override;

}  // namespace

void set_drive_roots_override(std::optional<std::vector<std::filesystem::path>> roots) {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    g_override = std::move(roots);
}

std::vector<std::filesystem::path> drive_roots() {
    {
        std::lock_guard<std::mutex> lock(g_override_mutex);
        // Returns a copy under the lock; a nullopt override restores the mounted drives, and an
        // empty vector means no roots.
        if (g_override) return *g_override;
    }
    return display::mounted_drive_roots();
}

}  // namespace vantle
