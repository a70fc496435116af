// The renderer's calibration block as the host sees it, its own calibration
// file reader, and the edge-fade masks made when it starts rendering.
#include <algorithm>
#include <mutex>

#include "platform/os/Os.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

namespace {

constexpr int kFixedEdgeMaskWidth = 1536;
constexpr int kFixedEdgeMaskHeight = 2048;
constexpr int kEdgeFadeImage = 1;

}  // namespace

Results Renderer::GetCalibration(float& center, float& pitch, float& slope, int& screen_w, int& screen_h, float& dpi,
                                 float& flip_image_x, int& cell_pattern_mode, int& cell_count, float* cells) {
    std::lock_guard frame(frame_mutex_);
    const CalibrationBlock& c = calibration_;
    center = c.center;
    pitch = c.pitch;
    slope = c.slope;
    screen_w = c.screen_width;
    screen_h = c.screen_height;
    dpi = c.dpi;
    flip_image_x = c.flip_image_x;
    cell_pattern_mode = c.cell_pattern_mode;
    // With an array, cell_count comes in as its capacity in cells: the block
    // may have grown since the host sized it.
    const std::size_t capacity = cells ? static_cast<std::size_t>(std::max(cell_count, 0)) : 0;
    cell_count = static_cast<int>(c.cells.size());
    if (cells) {
        const std::vector<float> in_pixels = cells_in_pixels(c);
        const std::size_t floats = std::min(in_pixels.size(), capacity * 6);
        std::copy_n(in_pixels.begin(), floats, cells);
    }
    return Results::Completion;
}

Results Renderer::SetCalibration(float center, float pitch, float slope, int screen_w, int screen_h, float dpi,
                                 float flip_image_x, int cell_pattern_mode, int cell_count, const float* cells) {
    const auto calibration =
        make_calibration(center, pitch, slope, screen_w, screen_h, dpi, flip_image_x, cell_pattern_mode, cell_count,
                         cells);
    {
        std::lock_guard frame(frame_mutex_);
        apply_calibration(calibration_, *calibration);
    }
    os::yield_thread();
    return Results::Completion;
}

// The file is read first, so the frame waits only for the copy.
Results Renderer::LoadCalibrationFile(const std::string& path) {
    CalibrationBlock loaded;
    {
        std::lock_guard frame(frame_mutex_);
        loaded = calibration_;
    }
    const Results result = load_calibration_file(loaded, path);
    if (result != Results::Completion) return result;
    {
        std::lock_guard frame(frame_mutex_);
        calibration_ = std::move(loaded);
    }
    os::yield_thread();
    return result;
}

void Renderer::MakeEdgeMasks() {
    auto make = [this](int width, int height) -> std::shared_ptr<Texture> {
        if (width <= 0 || height <= 0) return {};
        // The picture is made only for a renderer that can hold it.
        auto texture = CreateTexture(width, height, kGlRgba, 1, 1, 1.0f, 0);
        if (!texture) return {};
        const auto image =
            make_generated_image(kEdgeFadeImage, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        if (!image || !image->GetPixels()) return {};
        upload_whole_image(*texture, *image);
        return texture;
    };
    auto fixed_size = make(kFixedEdgeMaskWidth, kFixedEdgeMaskHeight);
    int width = 0, height = 0;
    if (initialization_) {
        GetWidth(width);
        GetHeight(height);
    }
    textures_.SetEdgeMasks(std::move(fixed_size), make(width, height));
}

}  // namespace vantle
