// The renderer's calibration block: filled from a record, read back in
// pixels, and loaded from a calibration file by the renderer's own reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "service_engine/snorvel/CalibrationBlock.h"
#include "tests/support/TempFolder.h"

using namespace vantle;

namespace {

// Calibration text in the expected format: each key maps to an object whose "value" is a number,
// so the number is the third token after the key (object, "value", number).
const char* kCalibrationFile =
    R"({"pitch":{"value":52.0},"slope":{"value":-7.0},"center":{"value":0.5},"DPI":{"value":324.0},)"
    R"("screenW":{"value":1536.0},"screenH":{"value":2048.0}})";

class CalibrationFile : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text) {
        auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    const test::TempFolder folder_{"vantle-calblock"};
    const std::filesystem::path dir_ = folder_.path();
};

// A block whose every field differs from the defaults.
CalibrationBlock filled_block() {
    CalibrationBlock b;
    b.pitch = 47;
    b.dpi = 300;
    b.flip_image_x = 1;
    b.cell_pattern_mode = 3;
    b.cells = {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}};
    b.slope = -5.5f;
    b.filter_edge = true;
    return b;
}

// A full calibration file followed by enough keys to pass 128 tokens.
std::string past_the_token_bound() {
    // pop_back drops the closing brace so keys can be appended. At four tokens each (name, object,
    // "value", number), 40 keys add 160 tokens, past 128 whatever the base text holds.
    std::string text = std::string(kCalibrationFile);
    text.pop_back();
    for (int i = 0; i < 40; ++i) text += ",\"k" + std::to_string(i) + "\":{\"value\":1}";
    return text + "}";
}

}  // namespace

TEST_F(CalibrationFile, DerivesTheShaderValuesWithTheFixedAngle) {
    CalibrationBlock block = filled_block();
    ASSERT_EQ(load_calibration_file(block, Write("visual.json", kCalibrationFile)), Results::Completion);
    // Shader pitch is screenW × pitch / DPI × cos(atan 2). Here 1536 × 52 / 324 ≈ 246.52, and
    // times 1/√5 ≈ 0.4472 that gives ≈ 110.25.
    EXPECT_NEAR(block.shader_pitch, 1536 * 52 / 324.0 * std::cos(std::atan(2.0)), 1e-3);
    EXPECT_NEAR(block.shader_pitch, 110.25f, 0.01f);
    EXPECT_NEAR(block.shader_slope, -0.19048f, 1e-5f);
    // The file's slope replaces the block's own. The file's pitch and DPI, by contrast, feed only
    // the derived values.
    EXPECT_EQ(block.slope, -7.0f);
    EXPECT_EQ(block.center, 0.5f);  // no flip adjustment
    EXPECT_EQ(block.screen_width, 1536);
    EXPECT_EQ(block.screen_height, 2048);
    // A successful load marks the block lenticular.
    EXPECT_EQ(block.lenticular, 1);
    // Left as they were.
    const CalibrationBlock before = filled_block();
    EXPECT_EQ(block.pitch, before.pitch);
    EXPECT_EQ(block.dpi, before.dpi);
    EXPECT_EQ(block.flip_image_x, before.flip_image_x);
    EXPECT_EQ(block.cell_pattern_mode, before.cell_pattern_mode);
    EXPECT_EQ(block.cells, before.cells);
    EXPECT_TRUE(block.filter_edge);
}

TEST_F(CalibrationFile, EmptyPathAndMissingFile) {
    CalibrationBlock block = filled_block();
    block.lenticular = 1;
    block.shader_pitch = 99;
    // An empty path succeeds, clears lenticular and leaves the derived values as they were.
    EXPECT_EQ(load_calibration_file(block, ""), Results::Completion);
    EXPECT_EQ(block.lenticular, 0);
    EXPECT_EQ(block.shader_pitch, 99);

    block.lenticular = 1;
    // A missing file is reported, and nothing changes, lenticular included.
    EXPECT_EQ(load_calibration_file(block, (dir_ / "absent.json").string()), Results::FileNotFound);
    EXPECT_EQ(block.lenticular, 1);
    EXPECT_EQ(block.shader_pitch, 99);
    // A folder cannot be read as a file either.
    EXPECT_EQ(load_calibration_file(block, dir_.string()), Results::FileNotFound);
    EXPECT_EQ(block.shader_pitch, 99);
}

TEST(CalibrationFileValues, TakeTheThirdTokenAfterEachKey) {
    struct Case {
        const char* name;
        const char* text;
        CalibrationFileValues expected;
    };
    const float slope = -3.25f;  // the block's current slope
    // Starting values are pitch 10, the slope passed in, and 0 for the rest, as the cases with
    // absent keys show.
    const Case cases[] = {
        {"calibration format", kCalibrationFile, {52, -7, 0.5f, 324, 1536, 2048}},
        // Not that format: three tokens after "pitch" is the slope's number, and
        // after "slope" the center's; "center" has nothing three tokens on.
        {"flat file", R"({"pitch": 52.0, "slope": -7.0, "center": 0.5})", {-7, 0.5f, 0, 0, 0, 0}},
        {"absent keys keep the starting values", R"({"pitch":{"value":40}})", {40, slope, 0, 0, 0, 0}},
        {"key at the end has no value", R"(["x", "pitch"])", {10, slope, 0, 0, 0, 0}},
        {"value that is no number", R"({"DPI":{"value":"many"},"pitch":{"value":3}})", {3, slope, 0, 0, 0, 0}},
        {"keys match whole texts only", R"({"pitchy":{"value":3},"DP":{"value":4}})", {10, slope, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Each of these texts tokenizes, so a result is expected even where a value is missing or
        // is not a number.
        const auto read = read_calibration_file_values(c.text, slope);
        ASSERT_TRUE(read) << c.name;
        const CalibrationFileValues& v = *read;
        EXPECT_EQ(v.pitch, c.expected.pitch) << c.name;
        EXPECT_EQ(v.slope, c.expected.slope) << c.name;
        EXPECT_EQ(v.center, c.expected.center) << c.name;
        EXPECT_EQ(v.dpi, c.expected.dpi) << c.name;
        EXPECT_EQ(v.screen_w, c.expected.screen_w) << c.name;
        EXPECT_EQ(v.screen_h, c.expected.screen_h) << c.name;
    }
}

TEST(CalibrationFileValues, TextsThatCannotBeTokenizedGiveNothing) {
    // An unclosed object, empty or blank text, and text with more tokens than the bound all give
    // no result.
    for (const std::string& text : {std::string(R"({"pitch":{"value":40})"), std::string(), std::string("   "),
                                   past_the_token_bound()})
        EXPECT_FALSE(read_calibration_file_values(text, 2.0f)) << text.substr(0, 40);
}

TEST_F(CalibrationFile, ThatCannotBeTokenizedIsRefusedAndChangesNothing) {
    // Read with its starting values it would give a NaN shader pitch.
    for (const std::string& text : {std::string(R"({"pitch":{"value":40},"DPI":)"), std::string(),
                                   past_the_token_bound()}) {
        CalibrationBlock block = filled_block();
        block.lenticular = 0;
        block.shader_pitch = 99;
        block.shader_slope = 0.25f;
        block.screen_width = 1536;
        // Failure, and every field, derived or not, keeps the value set above.
        EXPECT_EQ(load_calibration_file(block, Write("broken.json", text)), Results::Failure);
        EXPECT_EQ(block.lenticular, 0);
        EXPECT_EQ(block.shader_pitch, 99);
        EXPECT_EQ(block.shader_slope, 0.25f);
        EXPECT_EQ(block.slope, filled_block().slope);
        EXPECT_EQ(block.screen_width, 1536);
    }
}

TEST(CalibrationFileValues, HugeNumbersStayDefinedWhenTruncated) {
    CalibrationBlock block;
    // Converting NaN or a float outside int's range to int is undefined behaviour in C++, so the
    // screen size is limited: 1e30 becomes the int maximum and NaN becomes 0.
    apply_calibration_file_values(block, {52, -7, 0, 324, 1e30f, NAN});
    EXPECT_EQ(block.screen_width, std::numeric_limits<int>::max());
    EXPECT_EQ(block.screen_height, 0);
}

TEST(CalibrationBlockCopy, TakesTheRecordsDerivedValuesAndGivesCellsBackInPixels) {
    const float cells[12] = {0, 0, 512, 1024, 1536, 2048, 3, 6, 9, 12, 15, 18};
    // The assertions below bear out these arguments: center 0.2, pitch 52, slope -7, screen 1536 ×
    // 2048, DPI 324, flip 1, cell pattern mode 4, and 2 cells of six floats from cells.
    auto calibration = make_calibration(0.2f, 52, -7, 1536, 2048, 324, 1, 4, 2, cells);
    CalibrationBlock block = filled_block();
    block.lenticular = 1;
    block.tile_columns = 8;
    apply_calibration(block, *calibration);
    EXPECT_EQ(block.center, calibration->Center());  // includes the flip's half
    // 0.2 from the record plus the half added for flip_image_x = 1.
    EXPECT_FLOAT_EQ(block.center, 0.7f);
    EXPECT_EQ(block.shader_pitch, calibration->ShaderPitch());
    EXPECT_EQ(block.shader_slope, calibration->ShaderSlope());
    EXPECT_EQ(block.pitch, 52);
    EXPECT_EQ(block.slope, -7);
    EXPECT_EQ(block.dpi, 324);
    EXPECT_EQ(block.flip_image_x, 1);
    EXPECT_EQ(block.cell_pattern_mode, 4);
    ASSERT_EQ(block.cells.size(), 2u);
    // Cell offsets are stored as fractions of the screen: 512 px over a 1536 width is 1/3.
    EXPECT_FLOAT_EQ(block.cells[0].GOffsetX, 512.0f / 1536);
    // Not the record's business.
    EXPECT_EQ(block.lenticular, 1);
    EXPECT_TRUE(block.filter_edge);
    EXPECT_EQ(block.tile_columns, 8);

    // cells_in_pixels reverses that scaling and gives back the twelve input values within 1e-3.
    const std::vector<float> pixels = cells_in_pixels(block);
    ASSERT_EQ(pixels.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(pixels[static_cast<std::size_t>(i)], cells[i], 1e-3f) << i;
}
