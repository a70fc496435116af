// The calibration block as hosts reach it through the renderer: set from
// numbers, read back in pixels, loaded with the renderer's own file reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "service_engine/snorvel/Renderer.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/TempFolder.h"

namespace vantle {
namespace {

struct ReadBack {
    float center = -1, pitch = -1, slope = -1, dpi = -1, flip = -1;
    int width = -1, height = -1, pattern = -1, count = -1;
};

// With cells, `capacity` is the array's size in cells, as the host passes it.
ReadBack read_back(Renderer& r, float* cells = nullptr, int capacity = -1) {
    ReadBack b;
    b.count = capacity;
    EXPECT_EQ(r.GetCalibration(b.center, b.pitch, b.slope, b.width, b.height, b.dpi, b.flip, b.pattern, b.count, cells),
              Results::Completion);
    return b;
}

struct RendererCalibration : ::testing::Test {
    std::shared_ptr<test::StubRenderer> renderer =
        std::make_shared<test::StubRenderer>(make_inter_renderer_dependencies());
};

TEST_F(RendererCalibration, SetTakesTheDerivedValuesAndGetGivesCellsBackInPixels) {
    renderer->SetLenticularFlag(0);
    renderer->SetFilterEdge(1);
    const float cells[12] = {0, 0, 512, 1024, 1536, 2048, 3, 6, 9, 12, 15, 18};
    ASSERT_EQ(renderer->SetCalibration(0.2f, 52, -7, 1536, 2048, 324, 1, 4, 2, cells), Results::Completion);
    const auto expected = make_calibration(0.2f, 52, -7, 1536, 2048, 324, 1, 4, 2, cells);
    EXPECT_EQ(renderer->GetShaderPitch(), expected->ShaderPitch());
    EXPECT_EQ(renderer->GetShaderSlope(), expected->ShaderSlope());
    EXPECT_EQ(renderer->GetCenter(), expected->Center());
    EXPECT_EQ(renderer->GetScreenWidth(), 1536);
    EXPECT_EQ(renderer->GetCellPatternMode(), 4);
    ASSERT_EQ(renderer->SubpixelCells().size(), 2u);
    EXPECT_FLOAT_EQ(renderer->SubpixelCells()[0].BOffsetY, 1.0f);  // normalised
    // Not the calibration's business.
    EXPECT_EQ(renderer->GetLenticularFlag(), 0);
    EXPECT_EQ(renderer->GetFilterEdge(), 1);

    // Without an array only the count; then the array sized by it.
    const ReadBack first = read_back(*renderer);
    EXPECT_FLOAT_EQ(first.center, 0.7f);  // the derived center, flip included
    EXPECT_EQ(first.pitch, 52);           // as given, not the shader pitch
    EXPECT_EQ(first.slope, -7);
    EXPECT_EQ(first.width, 1536);
    EXPECT_EQ(first.height, 2048);
    EXPECT_EQ(first.dpi, 324);
    EXPECT_EQ(first.flip, 1);
    EXPECT_EQ(first.pattern, 4);
    ASSERT_EQ(first.count, 2);
    std::vector<float> out(static_cast<std::size_t>(first.count) * 6, -1);
    read_back(*renderer, out.data(), first.count);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], cells[i], 1e-3f) << i;

    // Grown between the sizing call and the fill: only what fits is written.
    const float more[18] = {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(renderer->SetCalibration(0.2f, 52, -7, 1536, 2048, 324, 1, 4, 3, more), Results::Completion);
    std::vector<float> guarded(out.size() + 6, -1);
    EXPECT_EQ(read_back(*renderer, guarded.data(), first.count).count, 3);
    for (std::size_t i = out.size(); i < guarded.size(); ++i) EXPECT_EQ(guarded[i], -1) << i;

    // A calibration without cells drops the old ones.
    ASSERT_EQ(renderer->SetCalibration(0, 40, 5, 800, 600, 100, 0, 0, 0, nullptr), Results::Completion);
    EXPECT_EQ(read_back(*renderer).count, 0);
    EXPECT_TRUE(renderer->SubpixelCells().empty());
}

class RendererCalibrationFile : public RendererCalibration {
protected:
    std::string Write(const std::string& text) {
        auto path = dir_ / "visual.json";
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    const test::TempFolder folder_{"vantle-rendcal"};
    const std::filesystem::path dir_ = folder_.path();
};

TEST_F(RendererCalibrationFile, LoadsTheLensValuesAndKeepsTheRest) {
    const float cells[6] = {1, 2, 3, 4, 5, 6};
    renderer->SetCalibration(0.1f, 47, 3, 800, 600, 300, 1, 2, 1, cells);
    const std::string path = Write(
        R"({"pitch":{"value":52.0},"slope":{"value":-7.0},"center":{"value":0.5},"DPI":{"value":324.0},)"
        R"("screenW":{"value":1536.0},"screenH":{"value":2048.0}})");
    ASSERT_EQ(renderer->LoadCalibrationFile(path), Results::Completion);
    EXPECT_NEAR(renderer->GetShaderPitch(), 110.25f, 0.01f);
    EXPECT_NEAR(renderer->GetShaderSlope(), -0.19048f, 1e-5f);
    EXPECT_EQ(renderer->GetCenter(), 0.5f);
    EXPECT_EQ(renderer->GetScreenWidth(), 1536);
    EXPECT_EQ(renderer->GetScreenHeight(), 2048);
    EXPECT_EQ(renderer->GetLenticularFlag(), 1);
    const ReadBack b = read_back(*renderer);
    EXPECT_EQ(b.pitch, 47);
    EXPECT_EQ(b.slope, -7);
    EXPECT_EQ(b.dpi, 300);
    EXPECT_EQ(b.flip, 1);
    EXPECT_EQ(b.pattern, 2);
    EXPECT_EQ(b.count, 1);

    // Refused files change nothing; an empty path only switches the pass off.
    EXPECT_EQ(renderer->LoadCalibrationFile((dir_ / "absent.json").string()), Results::FileNotFound);
    EXPECT_EQ(renderer->LoadCalibrationFile(Write(R"({"pitch":{"value":52.0})")), Results::Failure);
    // Values whose shader pitch or slope is not finite: a missing key, a zero.
    for (const char* text : {R"({"pitch":{"value":52.0},"slope":{"value":-7.0}})",
                             R"({"pitch":{"value":52.0},"slope":{"value":0.0},"DPI":{"value":324.0},)"
                             R"("screenW":{"value":1536.0},"screenH":{"value":2048.0}})",
                             R"({"pitch":{"value":52.0},"slope":{"value":-7.0},"DPI":{"value":0.0},)"
                             R"("screenW":{"value":1536.0},"screenH":{"value":2048.0}})"})
        EXPECT_EQ(renderer->LoadCalibrationFile(Write(text)), Results::Failure) << text;
    EXPECT_NEAR(renderer->GetShaderPitch(), 110.25f, 0.01f);
    EXPECT_NEAR(renderer->GetShaderSlope(), -0.19048f, 1e-5f);
    EXPECT_EQ(renderer->GetLenticularFlag(), 1);
    EXPECT_EQ(renderer->LoadCalibrationFile(""), Results::Completion);
    EXPECT_EQ(renderer->GetLenticularFlag(), 0);
    EXPECT_NEAR(renderer->GetShaderPitch(), 110.25f, 0.01f);
}

}  // namespace
}  // namespace vantle
