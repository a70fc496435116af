#pragma once
// Connected DRM connectors as the kernel lists them (/sys/class/drm), for
// machines without an X display. The kernel knows no desktop, so monitors
// are laid out left to right in connector-name order, each at its first
// listed mode (the EDID's preferred size when the mode list is empty).
#include <filesystem>
#include <mutex>

#include "platform/display/DisplayBackend.h"

namespace vantle::display {

class SysfsDisplayBackend : public DisplayBackend {
public:
    explicit SysfsDisplayBackend(std::filesystem::path root = "/sys/class/drm");
    DisplayEnumeration enumerate() override;
    std::string_view kind() const override { return "sysfs"; }

private:
    std::filesystem::path root_;
    std::mutex mutex_;
};

}  // namespace vantle::display
