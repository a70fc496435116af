#pragma once
// Monitors of an X display through RandR: the server's monitor list (RandR
// 1.5, else the active outputs), CRTC rotation and mode, and each output's
// own "EDID" property. Holds one X connection of its own.
#include <memory>
#include <mutex>
#include <string>

#include "platform/display/DisplayBackend.h"

namespace vantle::display {

class XRandRDisplayBackend : public DisplayBackend {
public:
    // Empty name: $DISPLAY. Null when the display does not open or lacks
    // RandR 1.2; the reason goes to *error. Servers before RandR 1.5 have no
    // monitor list and get the walk over active outputs; tests can force it.
    static std::unique_ptr<XRandRDisplayBackend> open(const std::string& display_name = {},
                                                      std::string* error = nullptr,
                                                      bool use_monitor_list = true);
    ~XRandRDisplayBackend() override;
    XRandRDisplayBackend(const XRandRDisplayBackend&) = delete;
    XRandRDisplayBackend& operator=(const XRandRDisplayBackend&) = delete;

    DisplayEnumeration enumerate() override;
    std::string_view kind() const override { return "xrandr"; }

    // Desktop scale in percent from the X resources text ("Xft.dpi: 144"
    // gives 150); 100 when it names no usable DPI.
    static int dpi_scale_from_resources(std::string_view resources);

    struct Connection;

private:
    explicit XRandRDisplayBackend(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
    std::mutex mutex_;
};

}  // namespace vantle::display
