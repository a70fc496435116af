/*
 * Pins down the built-in device tables for all 18 device types: id, display name, default quilt
 * text and native resolution. It also checks which types carry a calibration template and what
 * each template parses to. The expected rows are written out by hand here, so any change to a
 * table entry fails a named row. The templates are also compared character for character.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/DeviceTables.h"

using namespace vantle;

namespace {

// One expected row per device type, in type order, so the array index is the type number.
struct Row {
    const char* id;
    const char* name;
    char quilt;  // '1'..'6' for Q1..Q6, '-' for "{}"
    int width, height;
};

// Sizing the array by kDeviceTypeCount makes an extra row a compile error; a missing row is
// zero-filled and then fails the checks below.
const Row kRows[kDeviceTypeCount] = {
    {"model_a", "Tavrix Model A", '1', 2560, 1600},      {"model_b", "Tavrix Model B", '2', 3840, 2160},
    {"model_c", "Tavrix Model C", '2', 3840, 2160},      {"model_d", "Tavrix Model D", '3', 7680, 4320},
    {"model_e", "Tavrix Model E", '4', 1536, 2048},      {"model_f2", "Tavrix Model F", '2', 3840, 2160},
    {"model_g2", "Tavrix Model G", '3', 7680, 4320},     {"thirdparty", "Third-Party Non-Tavrix", '-', 0, 0},
    {"model_h2", "Tavrix Model H", '5', 7680, 4320},     {"proto", "Tavrix Prototype", '2', 2160, 3840},
    {"model_j_p", "Tavrix Model J", '6', 1440, 2560},    {"model_j_l", "Tavrix Model J", '2', 2560, 1440},
    {"model_k", "Tavrix Model K", '4', 1536, 2048},      {"model_l_p", "Tavrix Model L", '2', 2160, 3840},
    {"model_l_l", "Tavrix Model L", '2', 3840, 2160},    {"model_m_p", "Tavrix Model M", '2', 4320, 7680},
    {"model_m_l", "Tavrix Model M", '2', 7680, 4320},    {"model_n_p", "Tavrix Model N", '2', 4320, 7680},
};

// The spacing inside these literals matters, because each quilt text is also compared as exact
// text and has to be 90 characters long.
const char* quilt_text(char q) {
    switch (q) {
        case '1': return R"({ "quiltAspect" : 1.6,      "quiltX" : 4096,  "quiltY" : 4096,  "tileX" : 5,  "tileY" : 9})";
        case '2': return R"({ "quiltAspect" : 1.77778,  "quiltX" : 4096,  "quiltY" : 4096,  "tileX" : 5,  "tileY" : 9})";
        case '3': return R"({ "quiltAspect" : 1.77778,  "quiltX" : 8192,  "quiltY" : 8192,  "tileX" : 5,  "tileY" : 9})";
        case '4': return R"({ "quiltAspect" : 0.75,     "quiltX" : 3360,  "quiltY" : 3360,  "tileX" : 8,  "tileY" : 6})";
        case '5': return R"({ "quiltAspect" : 1.77778,  "quiltX" : 8192,  "quiltY" : 8192,  "tileX" : 8,  "tileY" : 9})";
        case '6': return R"({ "quiltAspect" : 0.5625,   "quiltX" : 4092,  "quiltY" : 4092,  "tileX" : 11, "tileY" : 6})";
        default: return "{}";
    }
}

// The expected parse of one template; mode is the cell pattern mode and cells is the subpixel cell
// count.
struct TemplateRow {
    int type;
    const char* serial;
    float pitch, slope, center, view_cone, dpi;
    int width, height, mode, cells;
};

// There are twelve rows, one for each type that has a template; types 0 to 3, 7 and 17 have none.
const TemplateRow kTemplates[] = {
    {4, "TVX-EMOD-", 52.0f, -7.0f, 0.5f, 40.0f, 324.0f, 1536, 2048, 0, 0},
    {5, "TVX-A", 50.0f, -7.0f, 0.5f, 40.0f, 283.0f, 3840, 2160, 0, 0},
    {6, "TVX-B", 42.0f, -6.0f, 0.3f, 40.0f, 280.0f, 7680, 4320, 0, 0},
    {8, "TVX-D", 42.0f, -6.0f, 0.3f, 40.0f, 136.0f, 7680, 4320, 0, 0},
    {9, "TVX-Q", 42.0f, -6.0f, 0.3f, 40.0f, 136.6f, 7680, 4320, 0, 0},
    {10, "TVX-E", 80.7f, -6.3f, -0.3f, 54.0f, 491.0f, 1440, 2560, 0, 0},
    {11, "TVX-G", 75.0f, -7.2f, 0.2f, 50.0f, 491.0f, 2560, 1440, 0, 1},
    {12, "TVX-F", 52.0f, -7.0f, 0.5f, 40.0f, 324.0f, 1536, 2048, 0, 0},
    {13, "TVX-H", 44.72f, -7.45f, 0.0f, 50.0f, 283.0f, 2160, 3840, 4, 2},
    {14, "TVX-J", 44.72f, -6.9f, 0.5f, 50.0f, 283.0f, 3840, 2160, 2, 2},
    {15, "TVX-K", 80.7f, -6.3f, -0.3f, 54.0f, 280.0f, 4320, 7680, 0, 1},
    {16, "TVX-L", 75.0f, -7.2f, 0.2f, 50.0f, 280.0f, 7680, 4320, 0, 0},
};

}  // namespace

TEST(DeviceTables, EveryRowHoldsItsIdNameQuiltAndResolution) {
    // The expected tables hold 18 rows, so the count is fixed here first.
    ASSERT_EQ(device_type_count(), 18);
    for (int t = 0; t < device_type_count(); ++t) {
        SCOPED_TRACE(t);
        EXPECT_STREQ(device_type_id[t], kRows[t].id);
        EXPECT_STREQ(device_display_name[t], kRows[t].name);
        EXPECT_STREQ(device_default_quilt[t], quilt_text(kRows[t].quilt));
        // The resolutions are stored flat as width, height pairs, so type t uses indexes 2t and 2t
        // + 1, for example 18 and 19 for type 9.
        EXPECT_EQ(device_native_resolution[2 * t], kRows[t].width);
        EXPECT_EQ(device_native_resolution[2 * t + 1], kRows[t].height);
    }
}

TEST(DeviceTables, QuiltTextsAreNinetyCharactersOfJsonAndThirdPartyIsEmpty) {
    for (int t = 0; t < device_type_count(); ++t) {
        SCOPED_TRACE(t);
        auto quilt = nlohmann::json::parse(device_default_quilt[t]);
        // The third-party type's quilt text is "{}", so it has no length or keys to check.
        if (t == kThirdPartyDeviceType) {
            EXPECT_TRUE(quilt.is_object() && quilt.empty());
            continue;
        }
        // Every other type's quilt text is exactly 90 characters and holds all five quilt keys.
        EXPECT_EQ(std::strlen(device_default_quilt[t]), 90u);
        for (const char* key : {"quiltAspect", "quiltX", "quiltY", "tileX", "tileY"}) EXPECT_TRUE(quilt.contains(key)) << key;
    }
    EXPECT_FLOAT_EQ(nlohmann::json::parse(device_default_quilt[10])["quiltAspect"].get<float>(), 0.5625f);
    EXPECT_EQ(nlohmann::json::parse(device_default_quilt[10])["tileX"].get<int>(), 11);
}

TEST(DeviceTables, TypesWithoutTemplateAreExactlyTheSix) {
    for (int t = 0; t < device_type_count(); ++t) {
        // A type without a template stores an empty string, not a null pointer, so its first
        // character is tested.
        const bool none = t <= 3 || t == 7 || t == 17;
        EXPECT_EQ(device_calibration_template[t][0] == '\0', none) << t;
    }
}

TEST(DeviceTables, EveryTemplateParsesToItsValues) {
    for (const TemplateRow& row : kTemplates) {
        SCOPED_TRACE(row.type);
        Calibration c(device_calibration_template[row.type], "");
        ASSERT_FALSE(c.ParseFailed());
        EXPECT_EQ(c.Serial(), row.serial);
        EXPECT_FLOAT_EQ(c.Pitch(), row.pitch);
        EXPECT_FLOAT_EQ(c.Slope(), row.slope);
        // RawCenter is the center as written in the template, before the image flip is applied.
        EXPECT_FLOAT_EQ(c.RawCenter(), row.center);
        EXPECT_FLOAT_EQ(c.ViewCone(), row.view_cone);
        EXPECT_FLOAT_EQ(c.DPI(), row.dpi);
        EXPECT_EQ(c.ScreenW(), row.width);
        EXPECT_EQ(c.ScreenH(), row.height);
        EXPECT_EQ(c.CellPatternMode(), row.mode);
        EXPECT_EQ(c.SubpixelCellCount(), row.cells);
        EXPECT_EQ(c.InvView(), 1);
        EXPECT_EQ(c.Fringe(), 0.0f);
        EXPECT_EQ(c.FlipImageX(), 0.0f);
        EXPECT_EQ(c.FlipImageY(), 0.0f);
        EXPECT_EQ(c.FlipSubp(), 0.0f);
        EXPECT_EQ(c.TvxName(), "TVX");
        EXPECT_EQ(c.Document()["configVersion"], "3.0");
        // JsonText returns the template unchanged, not text rebuilt from the parsed document.
        EXPECT_EQ(c.JsonText(), device_calibration_template[row.type]);
    }
}

TEST(DeviceTables, TemplateTextIsCharacterExact) {
    EXPECT_STREQ(device_calibration_template[4],
                 R"({"configVersion":"3.0","serial":"TVX-EMOD-","pitch":{"value":52.0},"slope":{"value":-7.0},"center":{"value":0.5},"fringe":{"value":0.0},"viewCone":{"value":40.0},"invView":{"value":1.0},"verticalAngle":{"value":0.0},"DPI":{"value":324.0},"screenW":{"value":1536.0},"screenH":{"value":2048.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0},"flipSubp":{"value":0.0}})");
    // Equal rows stay separate rows: 4 and 12 differ only in the serial.
    std::string k = device_calibration_template[12];
    // Swapping the serial of type 12 for the one of type 4 gives identical text, so the two rows
    // differ in nothing else.
    k.replace(k.find("TVX-F"), 5, "TVX-EMOD-");
    EXPECT_EQ(k, device_calibration_template[4]);
    // Template 9 keeps a space before its center value, so templates are stored as written and not
    // reformatted.
    EXPECT_NE(std::string(device_calibration_template[9]).find(R"("center":{"value": 0.3})"), std::string::npos);
}

TEST(DeviceTables, ProtoNativeResolutionDiffersFromItsTemplate) {
    // Template 9 gives a screen width of 7680, while the native resolution table lists 2160 × 3840
    // for type 9, so the two tables are kept apart.
    Calibration proto(device_calibration_template[9], "");
    EXPECT_EQ(proto.ScreenW(), 7680);
    EXPECT_EQ(device_native_resolution[2 * 9], 2160);
    EXPECT_EQ(device_native_resolution[2 * 9 + 1], 3840);
}
