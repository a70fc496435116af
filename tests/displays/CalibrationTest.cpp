/*
 * Checks the Calibration record built from JSON text or from plain numbers. The tests cover the
 * raw values it stores and the shader values derived from them, and how the image and subpixel
 * flips change those values. They also cover subpixel cells scaled by the screen size, defaults
 * for missing members, and when ParseFailed is set and what stays readable after it. Expected
 * results come from the device templates and from hand-worked float32 arithmetic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/DeviceTables.h"

using namespace vantle;

namespace {

// A complete calibration with the given extra members spliced in at the end.
std::string calibration_json(const std::string& extra = "", const std::string& screen_w = R"({"value":1536.0})") {
    // Builds a valid text in which extra must begin with a comma, and screen_w replaces the whole
    // screenW value, so tests can empty it or enlarge it.
    return R"({"serial":"S1","pitch":{"value":52.0},"slope":{"value":-7.0},"center":{"value":0.5},)"
           R"("screenW":)" + screen_w + R"(,"screenH":{"value":2048.0},"invView":{"value":1.0},"DPI":{"value":324.0},)"
           R"("viewCone":{"value":40.0},"flipSubp":{"value":0.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0})" +
           extra + "}";
}

}  // namespace

// Expected numbers worked out from the formulas with every step rounded to float32.
TEST(Calibration, DerivedValuesOfTemplates) {
    struct Case {
        int type;
        float shader_pitch, shader_slope, subpixel_size, aspect, center;
    };
    // For type 4 (pitch 52, slope -7, 1536 × 2048, DPI 324) the values work out as follows. Shader
    // pitch is 52 × 1536 / 324 = 246.52, times 7/√50 ≈ 0.98995, which gives 244.04. Shader slope
    // is 2048 / (1536 × -7) = -0.19048. Subpixel size is 1 / (3 × 1536), and aspect is 1536 / 2048
    // = 0.75.
    const Case cases[] = {
        {4, 244.04087829589844f, -0.190476194024086f, 0.00021701389050576836f, 0.75f, 0.5f},
        {10, 233.74978637695312f, -0.28218695521354675f, 0.00023148147738538682f, 0.5625f, -0.3f},
        {13, 338.2918701171875f, -0.23862789571285248f, 0.00015432099462486804f, 0.5625f, 0.0f},
        {9, 2329.21826171875f, -0.09375f, 4.340277882874943e-05f, 1.7777777910232544f, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Calibration cal(device_calibration_template[c.type], "");
        EXPECT_FLOAT_EQ(cal.ShaderPitch(), c.shader_pitch);
        EXPECT_FLOAT_EQ(cal.ShaderSlope(), c.shader_slope);
        EXPECT_FLOAT_EQ(cal.SubpixelSize(), c.subpixel_size);
        EXPECT_FLOAT_EQ(cal.Aspect(), c.aspect);
        EXPECT_FLOAT_EQ(cal.Center(), c.center);
        // With flipSubp at 0, every template keeps subpixel order 0 and reverse order 2.
        EXPECT_EQ(cal.SubpixelOrder(), 0.0f);
        EXPECT_EQ(cal.ReverseSubpixelOrder(), 2.0f);
    }
}

TEST(Calibration, FlipsAboveOneHalfOnlyForImageXAndFromOneHalfForSubpixels) {
    // The image flip is the seventh argument. At 0.5 it leaves center 4.0 as given. At 1.0 it
    // turns center 0.25 into 1 - 0.25 = 0.75 and negates both slope and subpixel size, while
    // shader pitch is unchanged.
    Calibration plain(4.0f, 52.0f, -7.0f, 1536, 2048, 324.0f, 0.5f, 0, 0, nullptr);
    Calibration flipped(0.25f, 52.0f, -7.0f, 1536, 2048, 324.0f, 1.0f, 0, 0, nullptr);
    EXPECT_FLOAT_EQ(plain.Center(), 4.0f);
    EXPECT_FLOAT_EQ(flipped.Center(), 0.75f);
    EXPECT_FLOAT_EQ(flipped.ShaderSlope(), -plain.ShaderSlope());
    EXPECT_FLOAT_EQ(flipped.SubpixelSize(), -plain.SubpixelSize());
    EXPECT_GT(plain.SubpixelSize(), 0.0f);
    EXPECT_FLOAT_EQ(flipped.ShaderPitch(), plain.ShaderPitch());

    // The 24 replaced characters are exactly the flipSubp member, and a value of exactly 0.5
    // already swaps the subpixel order.
    Calibration half_subp(calibration_json().replace(calibration_json().find(R"("flipSubp":{"value":0.0})"), 24,
                                                     R"("flipSubp":{"value":0.5})"),
                          "");
    ASSERT_FALSE(half_subp.ParseFailed());
    EXPECT_EQ(half_subp.SubpixelOrder(), 2.0f);
    EXPECT_EQ(half_subp.ReverseSubpixelOrder(), 0.0f);
}

TEST(Calibration, ReadsOptionalMembersAndKeepsTextAndDocument) {
    // These members are optional and none appear in the base text; verticalAngle is not read into
    // a field and is reached only through Document.
    Calibration c(calibration_json(R"(,"calVersion":3.9,"tvxName":"Bench","fringe":{"value":0.25},)"
                                   R"("CellPatternMode":{"value":2.7},"verticalAngle":{"value":1.0})"),
                  "/media/stick/TVX_calibration/visual.json");
    ASSERT_FALSE(c.ParseFailed());
    // calVersion 3.9 reads as 3 and CellPatternMode 2.7 reads as 2, so fractions are dropped.
    EXPECT_EQ(c.CalVersion(), 3);
    EXPECT_EQ(c.TvxName(), "Bench");
    EXPECT_FLOAT_EQ(c.Fringe(), 0.25f);
    EXPECT_EQ(c.CellPatternMode(), 2);
    EXPECT_EQ(c.Serial(), "S1");
    EXPECT_EQ(c.SourcePath(), L"/media/stick/TVX_calibration/visual.json");
    // The parsed document and the original text are both kept, including members the record does
    // not use.
    EXPECT_EQ(c.Document()["verticalAngle"]["value"], 1.0);
    EXPECT_NE(c.JsonText().find("\"calVersion\":3.9"), std::string::npos);
}

TEST(Calibration, ParseFailuresSetTheFlagAndKeepWhatWasRead) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Each text must set ParseFailed. The cases include texts that are valid JSON but hold the
    // wrong shape: a top-level array, a bare number where an object is expected, quoted text for a
    // number, a non-text serial, a cell that is not an object, and nesting 200 arrays deep.
    const Case cases[] = {
        {"empty object", "{}"},
        {"empty text", ""},
        {"not JSON", "{\"pitch\":"},
        {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0", 9)},
        {"top level array", "[1,2]"},
        {"center without value", R"({"center":{},"slope":{"value":1.0},"pitch":{"value":1.0}})"},
        {"member not an object", calibration_json().replace(calibration_json().find(R"({"value":324.0})"), 15, "324.0")},
        {"value of the wrong kind", calibration_json().replace(calibration_json().find("324.0"), 5, "\"324\"")},
        {"serial not text", calibration_json(R"(,"serial":5)")},
        {"screenW object missing", calibration_json().replace(calibration_json().find(R"("screenW")"), 26, "")},
        {"cell not an object", calibration_json(R"(,"subpixelCells":[{"ROffsetX":1.0},7])")},
        {"nested too deeply", calibration_json(",\"x\":" + std::string(200, '[') + std::string(200, ']'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Calibration cal(c.text, "");
        EXPECT_TRUE(cal.ParseFailed());
    }
    // An empty object still fills the defaults: pitch 10, slope 5, DPI 338 and width 0.
    Calibration empty("{}", "");
    EXPECT_EQ(empty.Serial(), "");
    EXPECT_FLOAT_EQ(empty.Pitch(), 10.0f);
    EXPECT_FLOAT_EQ(empty.Slope(), 5.0f);
    EXPECT_FLOAT_EQ(empty.DPI(), 338.0f);
    EXPECT_EQ(empty.ScreenW(), 0);

    // The cell fails after the numbers were read: those stay.
    Calibration late(calibration_json(R"(,"subpixelCells":[3])"), "");
    EXPECT_TRUE(late.ParseFailed());
    EXPECT_EQ(late.Serial(), "S1");
    EXPECT_FLOAT_EQ(late.Pitch(), 52.0f);
    EXPECT_EQ(late.ScreenW(), 1536);
}

TEST(Calibration, MissingValueTakesTheDefaultWithoutFailure) {
    // With width 0, aspect is 0 / 2048 = 0, while the shader slope 2048 / (0 × -7) and the
    // subpixel size 1 / (3 × 0) become infinite. This counts as a default, not a parse failure.
    Calibration no_width(calibration_json("", "{}"), "");
    EXPECT_FALSE(no_width.ParseFailed());
    EXPECT_EQ(no_width.ScreenW(), 0);
    EXPECT_EQ(no_width.Aspect(), 0.0f);
    EXPECT_FALSE(std::isfinite(no_width.ShaderSlope()));
    EXPECT_FALSE(std::isfinite(no_width.SubpixelSize()));

    // Numbers far outside the int range saturate instead of overflowing.
    Calibration huge(calibration_json("", R"({"value":1e30})"), "");
    EXPECT_FALSE(huge.ParseFailed());
    EXPECT_EQ(huge.ScreenW(), 2147483647);
}

TEST(Calibration, CellsAreNormalisedOnceByTheScreenSize) {
    // Template 13 is 2160 wide and 3840 high. X offsets are divided by the width and Y offsets by
    // the height, so -0.25 becomes -0.25 / 2160.
    Calibration t13(device_calibration_template[13], "");
    ASSERT_EQ(t13.SubpixelCellCount(), 2);
    const SubpixelOffsets expected0{-0.25f / 2160, -0.31f / 3840, -0.25f / 2160, 0.28f / 3840, 0.25f / 2160, 0.0f};
    const SubpixelOffsets expected1{0.25f / 2160, -0.31f / 3840, 0.25f / 2160, 0.28f / 3840, -0.25f / 2160, 0.0f};
    EXPECT_EQ(t13.SubpixelCell(0), expected0);
    EXPECT_EQ(t13.SubpixelCell(1), expected1);
    // Calling UpdateDerived again, and changing the lens in between, leaves the cells as they
    // were, so the division happens only once.
    t13.UpdateDerived();
    t13.SetLens(40.0f, -7.0f, 0.1f);
    t13.UpdateDerived();
    EXPECT_EQ(t13.SubpixelCell(0), expected0);

    std::vector<SubpixelOffsets> copy{{1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3}};
    // SubpixelCells replaces the contents of the vector, so its three entries become the record's
    // two.
    t13.SubpixelCells(copy);
    EXPECT_EQ(copy, (std::vector<SubpixelOffsets>{expected0, expected1}));
    // An index past the end or below zero returns all-zero offsets instead of failing.
    EXPECT_EQ(t13.SubpixelCell(2), SubpixelOffsets{});
    EXPECT_EQ(t13.SubpixelCell(-1), SubpixelOffsets{});

    const float pixels[12] = {100, 200, 300, 400, 500, 600, 10, 20, 30, 40, 50, 60};
    auto made = make_calibration(0.1f, 50.0f, -7.0f, 1000, 2000, 300.0f, 0.0f, 3, 2, pixels);
    // With a 1000 × 2000 screen, pixel offsets 100, 200, 300, 400, 500, 600 become 100/1000,
    // 200/2000, 300/1000, 400/2000, 500/1000, 600/2000 = 0.1, 0.1, 0.3, 0.2, 0.5, 0.3.
    EXPECT_EQ(made->SubpixelCell(0), (SubpixelOffsets{0.1f, 0.1f, 0.3f, 0.2f, 0.5f, 0.3f}));
    EXPECT_EQ(made->SubpixelCell(1), (SubpixelOffsets{0.01f, 0.01f, 0.03f, 0.02f, 0.05f, 0.03f}));
    EXPECT_EQ(made->CellPatternMode(), 3);
    // A record built from numbers has an empty object as its document, no serial, and a view cone
    // of 35 by default.
    EXPECT_TRUE(made->Document().is_object() && made->Document().empty());
    EXPECT_EQ(made->Serial(), "");
    EXPECT_FLOAT_EQ(made->ViewCone(), 35.0f);
}

TEST(Calibration, MissingCellOffsetIsMinusOneBeforeNormalising) {
    // GOffsetY is absent, so it is taken as -1 and then divided by the height of 2048; ROffsetX
    // becomes 153.6 / 1536 = 0.1.
    Calibration c(calibration_json(R"(,"subpixelCells":[{"ROffsetX":153.6,"ROffsetY":0,"GOffsetX":0,"BOffsetX":0,"BOffsetY":0}])"), "");
    ASSERT_FALSE(c.ParseFailed());
    EXPECT_FLOAT_EQ(c.SubpixelCell(0).ROffsetX, 0.1f);
    EXPECT_FLOAT_EQ(c.SubpixelCell(0).GOffsetY, -1.0f / 2048);
}

TEST(Calibration, DefaultRecordAndFirmwareVersion) {
    Calibration c;
    EXPECT_EQ(c.TvxName(), "");
    EXPECT_FLOAT_EQ(c.Pitch(), 10.0f);
    EXPECT_EQ(c.InvView(), 1);
    // A default record reports a shader pitch of exactly 0, not a value derived from pitch 10.
    EXPECT_EQ(c.ShaderPitch(), 0.0f);
    EXPECT_FALSE(c.ParseFailed());
    EXPECT_EQ(c.FirmwareVersion(), "");
    c.SetFirmwareVersion("1.2.3");
    EXPECT_EQ(c.FirmwareVersion(), "1.2.3");
}
