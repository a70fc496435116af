// Prints the monitors the display backend sees, one line each.
#include <cinttypes>
#include <cstdio>

#include "platform/display/DisplayBackend.h"

int main() {
    using namespace vantle::display;
    auto backend = make_display_backend();
    auto seen = backend->enumerate();
    // kind() is printed by length through %.*s, so its text need not end in a NUL.
    std::printf("backend: %.*s, %zu monitor(s)\n", int(backend->kind().size()), backend->kind().data(),
                seen.monitors.size());
    if (!seen.error.empty()) std::fprintf(stderr, "error: %s\n", seen.error.c_str());
    for (const auto& m : seen.monitors) {
        // PRIx64 keeps the 64-bit handle's format portable; %% prints a literal percent sign after
        // the scale.
        std::printf("handle=0x%016" PRIx64 " rect=%d,%d,%d,%d (%dx%d) refresh=%.2f rotation=%d bpp=%d "
                    "scale=%d%%%s output=%s hwid=%s edid=%zu\n",
                    m.handle, m.rect.left, m.rect.top, m.rect.right, m.rect.bottom, m.rect.width(),
                    m.rect.height(), m.refresh_hz, m.rotation, m.bits_per_pixel, m.dpi_scale_percent,
                    m.primary ? " primary" : "", m.output_name.c_str(), m.hardware_id.c_str(), m.edid.size());
    }
    // Exit status 1 whenever enumeration reported an error, even if monitors were printed.
    return seen.error.empty() ? 0 : 1;
}
