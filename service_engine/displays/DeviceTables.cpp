/*
 * Defines the device tables as parallel arrays: one type number picks the same device's id,
 * display name, default quilt, calibration template and resolution pair. Each array is sized by
 * kDeviceTypeCount, so a list with too many entries fails to compile, while a short one silently
 * leaves the remaining pointers null or the remaining resolution numbers zero. A new type
 * therefore needs an entry at the same position in every table. Quilt texts are shared through
 * named constants.
 */
#include "service_engine/displays/DeviceTables.h"

namespace vantle {

// An out-of-line copy of kDeviceTypeCount, so bounds checks made through it agree with the array
// sizes.
int device_type_count() { return kDeviceTypeCount; }

// The index order here fixes every type number; entry 7, "thirdparty", is kThirdPartyDeviceType.
const char* const device_type_id[kDeviceTypeCount] = {
    "model_a", "model_b", "model_c", "model_d", "model_e", "model_f2",
    "model_g2", "thirdparty", "model_h2", "proto", "model_j_p", "model_j_l",
    "model_k", "model_l_p", "model_l_l", "model_m_p", "model_m_l", "model_n_p",
};

// Names need not be unique: types 10 and 11 both show "Tavrix Model J", as do 13 and 14 for Model
// L and 15 and 16 for Model M, so a name does not identify a type.
const char* const device_display_name[kDeviceTypeCount] = {
    "Tavrix Model A", "Tavrix Model B", "Tavrix Model C", "Tavrix Model D",
    "Tavrix Model E", "Tavrix Model F", "Tavrix Model G", "Third-Party Non-Tavrix",
    "Tavrix Model H", "Tavrix Prototype", "Tavrix Model J", "Tavrix Model J",
    "Tavrix Model K", "Tavrix Model L", "Tavrix Model L", "Tavrix Model M",
    "Tavrix Model M", "Tavrix Model N",
};

namespace {
// The padding after the aspect keeps every text at 90 characters.
constexpr const char* kQ1 = R"({ "quiltAspect" : 1.6,      "quiltX" : 4096,  "quiltY" : 4096,  "tileX" : 5,  "tileY" : 9})";
// kQ2 and kQ3 share the aspect and the 5 by 9 grid of 45 tiles and differ only in the quilt size,
// 4096 against 8192 on each side.
constexpr const char* kQ2 = R"({ "quiltAspect" : 1.77778,  "quiltX" : 4096,  "quiltY" : 4096,  "tileX" : 5,  "tileY" : 9})";
constexpr const char* kQ3 = R"({ "quiltAspect" : 1.77778,  "quiltX" : 8192,  "quiltY" : 8192,  "tileX" : 5,  "tileY" : 9})";
// kQ4, used by types 4 and 12, is a 3360 square with an 8 by 6 grid, 48 tiles.
constexpr const char* kQ4 = R"({ "quiltAspect" : 0.75,     "quiltX" : 3360,  "quiltY" : 3360,  "tileX" : 8,  "tileY" : 6})";
// kQ5 keeps kQ3's aspect and 8192 quilt but has 8 by 9 tiles, 72 in all.
constexpr const char* kQ5 = R"({ "quiltAspect" : 1.77778,  "quiltX" : 8192,  "quiltY" : 8192,  "tileX" : 8,  "tileY" : 9})";
constexpr const char* kQ6 = R"({ "quiltAspect" : 0.5625,   "quiltX" : 4092,  "quiltY" : 4092,  "tileX" : 11, "tileY" : 6})";
}  // namespace

// Several types point at the same constant; kQ2 alone serves types 1, 2, 5, 9, 11 and 13 to 17.
// Type 7 gets "{}", an object with none of the five keys.
const char* const device_default_quilt[kDeviceTypeCount] = {
    kQ1, kQ2, kQ2, kQ3, kQ4, kQ2, kQ3, "{}", kQ5, kQ2, kQ6, kQ2, kQ4, kQ2, kQ2, kQ2, kQ2, kQ2,
};

// Six types have no template (0 to 3, 7 and 17) and get an empty string, not null; an empty entry
// is not valid JSON, so it must be tested before any parse. Types 11 and 13 to 15 also carry
// CellPatternMode and subpixelCells, and the other templates have neither key.
const char* const device_calibration_template[kDeviceTypeCount] = {
    "",
    "",
    "",
    "",
    R"({"configVersion":"3.0","serial":"TVX-EMOD-","pitch":{"value":52.0},"slope":{"value":-7.0},"center":{"value":0.5},"fringe":{"value":0.0},"viewCone":{"value":40.0},"invView":{"value":1.0},"verticalAngle":{"value":0.0},"DPI":{"value":324.0},"screenW":{"value":1536.0},"screenH":{"value":2048.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0},"flipSubp":{"value":0.0}})",
    R"({"configVersion":"3.0","serial":"TVX-A","pitch":{"value":50.0},"slope":{"value":-7.0},"center":{"value":0.5},"fringe":{"value":0.0},"viewCone":{"value":40.0},"invView":{"value":1.0},"verticalAngle":{"value":0.0},"DPI":{"value":283.0},"screenW":{"value":3840.0},"screenH":{"value":2160.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0},"flipSubp":{"value":0.0}})",
    R"({"configVersion":"3.0","serial":"TVX-B","pitch":{"value":42.0},"slope":{"value":-6.0},"center":{"value":0.3},"fringe":{"value":0.0},"viewCone":{"value":40.0},"invView":{"value":1.0},"verticalAngle":{"value":0.0},"DPI":{"value":280.0},"screenW":{"value":7680.0},"screenH":{"value":4320.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0},"flipSubp":{"value":0.0}})",
    "",
    R"({"configVersion":"3.0","serial":"TVX-D","pitch":{"value":42.0},"slope":{"value":-6.0},"center":{"value":0.3},"fringe":{"value":0.0},"viewCone":{"value":40.0},"invView":{"value":1.0},"verticalAngle":{"value":0.0},"DPI":{"value":136.0},"screenW":{"value":7680.0},"screenH":{"value":4320.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0},"flipSubp":{"value":0.0}})",
    R"({"configVersion":"3.0","serial":"TVX-Q","pitch":{"value":42.0},"slope":{"value":-6.0},"center":{"value": 0.3},"fringe":{"value":0.0},"viewCone":{"value":40.0},"invView":{"value":1.0},"verticalAngle":{"value":0.0},"DPI":{"value":136.6},"screenW":{"value":7680.0},"screenH":{"value":4320.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0},"flipSubp":{"value":0.0}})",
    R"({"configVersion":"3.0","serial":"TVX-E","pitch":{"value":80.7},"slope":{"value":-6.3},"center":{"value":-0.3},"fringe":{"value":0.0},"viewCone":{"value":54.0},"invView":{"value":1.0},"verticalAngle":{"value":0.0},"DPI":{"value":491.0},"screenW":{"value":1440.0},"screenH":{"value":2560.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0},"flipSubp":{"value":0.0}})",
    R"({"configVersion":"3.0","serial":"TVX-G","pitch":{"value":75.0},"slope":{"value":-7.2},"center":{"value": 0.2},"fringe":{"value":0.0},"viewCone":{"value":50.0},"invView":{"value":1.0},"verticalAngle":{"value":0.0},"DPI":{"value":491.0},"screenW":{"value":2560.0},"screenH":{"value":1440.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0},"flipSubp":{"value":0.0}, "CellPatternMode": {"value": 0.0}, "subpixelCells": [{"ROffsetX": 0, "ROffsetY": 0, "GOffsetX": 0, "GOffsetY": 0, "BOffsetX": 0, "BOffsetY": 0}]})",
    R"({"configVersion":"3.0","serial":"TVX-F","pitch":{"value":52.0},"slope":{"value":-7.0},"center":{"value":0.5},"fringe":{"value":0.0},"viewCone":{"value":40.0},"invView":{"value":1.0},"verticalAngle":{"value":0.0},"DPI":{"value":324.0},"screenW":{"value":1536.0},"screenH":{"value":2048.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0},"flipSubp":{"value":0.0}})",
    R"({"configVersion":"3.0","serial":"TVX-H","pitch":{"value":44.72},"slope":{"value":-7.45},"center":{"value":0.0},"fringe":{"value":0.0},"viewCone":{"value":50.0},"invView":{"value":1.0},"verticalAngle":{"value":0.0},"DPI":{"value":283.0},"screenW":{"value":2160.0},"screenH":{"value":3840.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0},"flipSubp":{"value":0.0}, "CellPatternMode": {"value": 4.0}, "subpixelCells": [{"ROffsetX": -0.25, "ROffsetY": -0.31, "GOffsetX": -0.25, "GOffsetY": 0.28, "BOffsetX": 0.25, "BOffsetY": 0.00}, {"ROffsetX": 0.25, "ROffsetY": -0.31, "GOffsetX": 0.25, "GOffsetY": 0.28, "BOffsetX": -0.25, "BOffsetY": 0.00}]})",
    R"({"configVersion":"3.0","serial":"TVX-J","pitch":{"value":44.72},"slope":{"value":-6.9},"center":{"value":0.5},"fringe":{"value":0.0},"viewCone":{"value":50.0},"invView":{"value":1.0},"verticalAngle":{"value":0.0},"DPI":{"value":283.0},"screenW":{"value":3840.0},"screenH":{"value":2160.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0},"flipSubp":{"value":0.0}, "CellPatternMode": {"value": 2.0}, "subpixelCells": [{"ROffsetX": -0.31, "ROffsetY": 0.25, "GOffsetX": 0.28, "GOffsetY": 0.25, "BOffsetX": 0.00, "BOffsetY": -0.25}, {"ROffsetX": -0.31, "ROffsetY": -0.25, "GOffsetX": 0.28, "GOffsetY": -0.25, "BOffsetX": 0.0, "BOffsetY": 0.25}]})",
    R"({"configVersion":"3.0","serial":"TVX-K","pitch":{"value":80.7},"slope":{"value":-6.3},"center":{"value":-0.3},"fringe":{"value":0.0},"viewCone":{"value":54.0},"invView":{"value":1.0},"verticalAngle":{"value":0.0},"DPI":{"value":280.0},"screenW":{"value":4320.0},"screenH":{"value":7680.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0},"flipSubp":{"value":0.0}, "CellPatternMode": {"value": 0.0}, "subpixelCells": [{"ROffsetX": 0.0, "ROffsetY": 0.333, "GOffsetX": 0.0, "GOffsetY": 0.0, "BOffsetX": 0, "BOffsetY": -0.333}]})",
    R"({"configVersion":"3.0","serial":"TVX-L","pitch":{"value":75.0},"slope":{"value":-7.2},"center":{"value": 0.2},"fringe":{"value":0.0},"viewCone":{"value":50.0},"invView":{"value":1.0},"verticalAngle":{"value":0.0},"DPI":{"value":280.0},"screenW":{"value":7680.0},"screenH":{"value":4320.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0},"flipSubp":{"value":0.0}})",
    "",
};

// Type i's pair sits at 2*i and 2*i+1: type 4 reads 1536 and 2048, the same size its template
// gives as screenW and screenH. Type 7 holds 0, 0.
const std::int32_t device_native_resolution[2 * kDeviceTypeCount] = {
    2560, 1600,  3840, 2160,  3840, 2160,  7680, 4320,  1536, 2048,  3840, 2160,
    7680, 4320,  0, 0,        7680, 4320,  2160, 3840,  1440, 2560,  2560, 1440,
    1536, 2048,  2160, 3840,  3840, 2160,  4320, 7680,  7680, 4320,  4320, 7680,
};

}  // namespace vantle
