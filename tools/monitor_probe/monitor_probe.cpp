// Prints the display snapshot the system builds: per monitor its name,
// whether it is one of ours, its device type and its calibration.
//   monitor_probe            the displays the platform layer sees
//   VANTLE_SIMULATED_DISPLAYS=assets/simulated-displays.json monitor_probe
#include <cinttypes>
#include <cstdio>

#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/displays/Monitors.h"

int main() {
    using namespace vantle;
    // The backend is chosen by make_display_backend. Monitors gets an empty CalibrationList, so no
    // calibrations are handed in here; any calibration printed below is one that Monitors attached
    // itself.
    auto backend = display::make_display_backend();
    const Monitors monitors(CalibrationList{}, *backend);
    // kind() is printed with %.*s and an int length because it has size() and data(), so it may
    // lack a terminator.
    std::printf("backend: %.*s, %d display(s)\n", int(backend->kind().size()), backend->kind().data(),
                monitors.display_count);
    for (std::size_t i = 0; i < monitors.monitors.size(); ++i) {
        const MonitorRecord& m = monitors.monitors[i];
        // The type is range-checked before it indexes device_type_id, so a negative or too-large
        // type prints "?" instead of reading outside the table.
        const int type = m.device_type;
        const auto& r = m.rectangle;
        std::printf("%zu: output=%s name=\"%s\" accepted=%s type=%d (%s) rect=%d,%d,%d,%d edid=%zu\n", i,
                    m.output_name.c_str(), m.name.c_str(), m.accepted ? "yes" : "no", type,
                    type >= 0 && type < kDeviceTypeCount ? device_type_id[type] : "?", r[0], r[1], r[2], r[3],
                    m.edid.size());
        const auto& c = m.calibration;
        if (!c) {
            std::printf("   calibration: none\n");
            continue;
        }
        // An empty source path is printed as "template"; any other path is wide and is converted
        // to UTF-8 for printf.
        const std::string source = c->SourcePath().empty() ? std::string("template") : wide_to_utf8(c->SourcePath());
        std::printf("   calibration: serial=%s from=%s pitch=%g slope=%g center=%g screen=%dx%d dpi=%g\n",
                    c->Serial().c_str(), source.c_str(), c->Pitch(), c->Slope(), c->Center(), c->ScreenW(),
                    c->ScreenH(), c->DPI());
    }
    // The exit status is 0 however many displays were found, none included.
    return 0;
}
