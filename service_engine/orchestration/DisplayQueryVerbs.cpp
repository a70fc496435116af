/*
 * Answers three display queries for clients of an existing orchestration: the connected displays,
 * shader values derived from one display's calibration, and camera values looked up by device
 * type. Each handler first passes begin_client_verb, which checks the keys and the orchestration.
 * It then fills a payload map and hands it, with the orchestration GUID, to answer_with. Display
 * facts all come from the process-wide system-information object. When that object is absent the
 * handlers still answer, with empty or zeroed values.
 */
#include <cmath>
#include <memory>
#include <string>

#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/displays/MonitorValidation.h"
#include "service_engine/orchestration/ContextVerbs.h"
#include "service_engine/orchestration/ProxiedOrchestration.h"
#include "service_engine/orchestration/VerbConventions.h"

namespace vantle {

namespace {

// One row of kCameras, copied whole into the camera payload; the all-zero row is what types
// without an entry and unknown types give.
struct CameraRow {
    float view_cone, vfov, hfov;
};

// By device type.
constexpr CameraRow kCameras[kDeviceTypeCount] = {
    {0, 0, 0},          {0, 0, 0},          {0, 0, 0},           {0, 0, 0},
    {58, 16.53f, 12.43f}, {58, 18.4f, 32.13f}, {53, 17.18f, 30.06f}, {0, 0, 0},
    {53, 13.88f, 24.43f}, {0, 0, 0},          {58, 13.73f, 7.75f},  {58, 7.75f, 13.73f},
    {58, 16.53f, 12.43f}, {58, 30.01f, 18.33f}, {58, 18.33f, 30.01f}, {53, 30.06f, 17.18f},
    {53, 17.18f, 30.06f}, {0, 0, 0},
};

// Guards every index into the per-type tables: a type left at -1, because the query failed or
// there was no system information, falls outside and reads nothing.
bool known_type(int type) { return type >= 0 && type < kDeviceTypeCount; }

// Builds one display's entry from separate system-information queries. A query that fails leaves
// its default (empty text, zero rect, type -1), so a missing fact shows as an empty or zero member
// and the display is still listed.
VariantMap describe_display(ISystemInformation& info, int index) {
    VariantMap display;
    set_member(display, L"index", Variant(static_cast<unsigned>(index)));
    std::string serial;
    info.GetDisplaySerial(index, serial, false);
    set_member(display, L"hwid", Variant(utf8_to_wide(serial)));
    int type = -1;
    info.GetDeviceType(index, type);
    set_member(display, L"defaultQuilt",
               Variant(known_type(type) ? utf8_to_wide(device_default_quilt[type]) : std::wstring()));
    set_member(display, L"hardwareVersion",
               Variant(known_type(type) ? utf8_to_wide(device_type_id[type]) : std::wstring()));
    set_member(display, L"state", Variant(L"ok"));
    std::shared_ptr<ICalibration> calibration;
    info.GetCalibration(index, calibration, false);
    std::string document;
    if (calibration)
        document = calibration->Document().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    set_member(display, L"calibration", Variant(utf8_to_wide(document)));
    int x = 0, y = 0, width = 0, height = 0;
    info.GetDisplayRect(index, x, y, width, height, false);
    set_member(display, L"windowCoords", Variant(int2{x, y}));
    std::shared_ptr<MonitorValidation> validation;
    // The member is added only when validation ran to Completion, produced an object and found the
    // display invalid; a display that passes, or could not be checked, has no such member.
    if (info.ValidateDisplay(index, validation, false) == Results::Completion && validation && !validation->IsValid())
        set_member(display, L"Display Problems", Variant(display_problems(*validation)));
    return display;
}

}  // namespace

Results available_output_devices(const VariantMap& params, VariantMap& results) {
    Results answer;
    std::wstring guid;
    if (!begin_client_verb(params, results, {L"orchestration"}, answer, guid)) return answer;
    VariantMap displays;
    if (auto info = get_system_information()) {
        int count = 0;
        info->GetDisplayCount(count);
        // Members are keyed by the index as text ("0", "1", ...), so a client sees an object
        // rather than an array. With no system information the map stays empty and the status is
        // still Completion.
        for (int i = 0; i < count; ++i) set_member(displays, std::to_wstring(i), Variant(describe_display(*info, i)));
    }
    return answer_with(results, guid, Results::Completion, std::move(displays));
}

Results generate_shader_parameters(const VariantMap& params, VariantMap& results) {
    Results answer;
    std::wstring guid;
    if (!begin_client_verb(params, results,
               {L"orchestration", L"head_index", L"render_pos_x", L"render_pos_y", L"render_width", L"render_height"},
               answer, guid))
        return answer;
    // head_index picks the display whose calibration is read.
    const int head = read_whole_number(params.at(L"head_index"));
    const int width = read_whole_number(params.at(L"render_width"));
    const int height = read_whole_number(params.at(L"render_height"));
    std::shared_ptr<ICalibration> calibration;
    if (auto info = get_system_information()) info->GetCalibration(head, calibration, false);
    VariantMap payload;
    if (!calibration) {
        set_member(payload, L"message", Variant(L"unable to load calibration"));
        // A missing calibration is reported in the status as Failure with a message, while the
        // handler itself still returns Completion.
        return answer_with(results, guid, Results::Failure, std::move(payload));
    }
    // A zero tilt, DPI or width gives non-finite values; they go out as null.
    const float tilt = calibration->ShaderSlope();
    const float w = static_cast<float>(width);
    // Worked: Pitch 50, width 1000 and DPI 500 give 100. With a slope of 1, atan(1) is 45 degrees
    // and its cosine 0.7071, so the processed pitch is about 70.71. For height 500 the processed
    // slope is 500 / (1 * 1000) = 0.5.
    const double scaled = static_cast<double>(calibration->Pitch() * w / calibration->DPI());
    const float pitch = static_cast<float>(scaled * std::cos(std::atan(1.0 / static_cast<double>(tilt))));
    const float slope = static_cast<float>(height) / (tilt * w);
    set_member(payload, L"head_index", Variant(head));
    set_member(payload, L"processed_pitch", Variant(pitch));
    set_member(payload, L"processed_slope", Variant(slope));
    return answer_with(results, guid, Results::Completion, std::move(payload));
}

Results get_camera_parameters(const VariantMap& params, VariantMap& results) {
    Results answer;
    std::wstring guid;
    if (!begin_client_verb(params, results, {L"orchestration", L"head_index"}, answer, guid)) return answer;
    const int head = read_whole_number(params.at(L"head_index"));
    int type = -1;
    if (auto info = get_system_information()) info->GetDeviceType(head, type);
    // The type stays -1 when there is no system information or the query fails; either way the
    // camera values come out zero, not an error.
    const CameraRow camera = known_type(type) ? kCameras[type] : CameraRow{0, 0, 0};
    VariantMap payload;
    set_member(payload, L"head_index", Variant(head));
    set_member(payload, L"viewCone", Variant(camera.view_cone));
    set_member(payload, L"vFOV", Variant(camera.vfov));
    set_member(payload, L"hHOV", Variant(camera.hfov));
    return answer_with(results, guid, Results::Completion, std::move(payload));
}

}  // namespace vantle
