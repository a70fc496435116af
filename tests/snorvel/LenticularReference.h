#pragma once
// A CPU reference of the lenticular encoding, written from its formulas
// (GL's bilinear, clamp-to-edge sampling included), the table of cases the
// shader and the pass are checked on, and the comparison of a drawn output
// with the reference.
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "service_engine/displays/Calibration.h"
#include "service_engine/pictures/Clock.h"
#include "service_engine/snorvel/Initialization.h"
#include "service_engine/snorvel/LenticularParameters.h"

namespace vantle::test {

// The panel every case is drawn for.
inline constexpr int kPanelWidth = 64;
inline constexpr int kPanelHeight = 48;

struct Quilt {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // first row at texture v = 0
};

// Smooth across the whole picture, so a wrong tile shows as a large error
// while neighbouring texels differ little.
Quilt make_quilt(int width, int height);

struct PassCase {
    const char* name;
    int columns, rows;
    int quilt_width, quilt_height;
    float pitch, slope, center;  // shader values
    std::optional<int> filter_mode;
    bool edge;
    int pattern;
    int cells;  // 0: none
    float focus;
    std::optional<float> sigma;
    float input_aspect = 0;  // 0: the output's
    std::optional<float> zoom = {};
    std::optional<float> edge_threshold = {};
    // Views computed without rounding (pitch 0: every view is exactly 1), so
    // no pixel is a boundary to skip.
    bool exact_views = false;

    // The content settings the case gives through metadata.
    LenticularContent Content() const;
    // The calibration block the case describes for the panel.
    CalibrationBlock Block() const;
    bool HasContent() const { return filter_mode || sigma || zoom || edge_threshold; }
};

inline void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

const std::vector<PassCase>& pass_cases();

// Normalised cell offsets of the panel; each cell shifts its subpixels
// differently so that the chosen cell shows in the output.
std::vector<SubpixelOffsets> make_cells(int count);

struct Comparison {
    int compared = 0;
    int bad = 0;
    std::string first_bad;
};

// The output compared: its size, every how many rows one is compared (a
// whole display's window is too large to reference every row of), and by
// how many levels a channel may differ.
struct Panel {
    int width = kPanelWidth, height = kPanelHeight;
    int row_step = 1;
    int tolerance = 1;
};

// `pixels`: the panel's RGBA rows, bottom row first. Pixels whose view lies
// on a view boundary are skipped unless the case's views are exact. Fewer
// pixels than the panel holds compare none and count one bad.
Comparison compare_with_reference(const PassCase& pass, const Quilt& quilt, const LenticularUniforms& uniforms,
                                  const std::vector<SubpixelOffsets>& cells, const std::vector<std::uint8_t>& pixels,
                                  const Panel& panel = {});

// A start record for a non-background renderer on the panel that gives it
// the block's lens values.
inline std::shared_ptr<Initialization> panel_start_record(const CalibrationBlock& block,
                                                          std::shared_ptr<Clock> clock = nullptr) {
    auto init = std::make_shared<Initialization>();
    init->background_render_thread = false;
    init->width = kPanelWidth;
    init->height = kPanelHeight;
    init->clock = std::move(clock);
    init->calibration_valid = true;
    init->shader_pitch = block.shader_pitch;
    init->shader_slope = block.shader_slope;
    init->center = block.center;
    init->screen_w = kPanelWidth;
    init->screen_h = kPanelHeight;
    return init;
}

}  // namespace vantle::test
