/*
 * Builds a Monitors snapshot. The constructors chain from the process-wide backend to an
 * enumeration to a list of MonitorInfo records, and record_of turns each into a MonitorRecord. For
 * every display it identifies the monitor from its EDID and builds a template calibration from the
 * EDID's lens values when the type has a template. A calibration file found on drives for the name
 * text replaces that template. Once all records are built, their calibrations are compared with
 * the previous snapshot's, and any change is logged as Info entries.
 */
#include "service_engine/displays/Monitors.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>

#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/displays/DisplayChoice.h"
#include "service_engine/displays/EdidDescriptors.h"
#include "service_engine/displays/MonitorIdentity.h"

namespace vantle {

namespace {

// Assembles four bytes little-endian and reinterprets the bits as a float; memcpy avoids reading a
// uint32_t through a float pointer.
float float_le(const std::uint8_t* p) {
    const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Types 4 to 6, and 8 up to kDeviceTypeCount, have templates; 7 and types below 4 do not.
bool has_template(int device_type) {
    return (device_type >= 4 && device_type <= 6) || (device_type >= 8 && device_type < kDeviceTypeCount);
}

bool same_calibration(const ICalibration& a, const ICalibration& b) {
    // NaN on both sides is no change (or every poll would log one); equal
    // infinities neither.
    auto close = [](float x, float y) {
        return x == y || (std::isnan(x) && std::isnan(y)) || std::fabs(x - y) < 1e-9;
    };
    // ShaderPitch is compared, but Pitch itself is not among the compared values.
    return a.SourcePath() == b.SourcePath() && a.Serial() == b.Serial() && a.ScreenH() == b.ScreenH() &&
           a.ScreenW() == b.ScreenW() && a.SubpixelCellCount() == b.SubpixelCellCount() &&
           close(a.ShaderPitch(), b.ShaderPitch()) && close(a.ShaderSlope(), b.ShaderSlope()) &&
           close(a.Center(), b.Center());
}

// One backend for the life of the process, so XRandR keeps one connection.
display::DisplayBackend& process_display_backend() {
    static std::mutex mutex;
    static std::unique_ptr<display::DisplayBackend> backend;
    std::lock_guard<std::mutex> lock(mutex);
    // Created on first use under the mutex, so concurrent first calls still make one backend.
    if (!backend) backend = make_chosen_display_backend();
    return *backend;
}

std::vector<display::MonitorInfo> enumerate_with(display::DisplayBackend& backend) {
    display::DisplayEnumeration seen = backend.enumerate();
    // Enumeration runs every second: a lasting fault is logged once.
    log_on_change("display enumeration", LogLevel::Warning,
                  seen.error.empty() ? std::string() : "Display enumeration failed: " + seen.error);
    // The monitors are moved out, and an enumeration with an error still returns whatever monitors
    // it holds.
    return std::move(seen.monitors);
}

// The template record when it can drive the lens: not one whose template
// failed to parse (a type without one), nor one with unusable EDID values.
std::shared_ptr<Calibration> usable_template(std::shared_ptr<Calibration> calibration, const std::string& name) {
    if (!calibration || calibration->ParseFailed()) return nullptr;
    const std::string problem = calibration_value_problem(*calibration);
    // The key holds the monitor name, so each display's problem is tracked separately.
    log_on_change("edid lens " + name, LogLevel::Error,
                  problem.empty() ? std::string()
                                  : "Calibration values in the EDID of " + name + " are unusable, ignored: " + problem);
    // Null when the values are unusable, so record_of keeps no template for that display.
    return problem.empty() ? calibration : nullptr;
}

}  // namespace

int orientation_from_rotation(int degrees) {
    switch (degrees) {
        case 90: return 2;
        case 180: return 3;
        case 270: return 4;
        default: return 1;
    }
}

Monitors::Monitors() = default;
Monitors::Monitors(const Monitors& other) = default;

Monitors::Monitors(CalibrationList previous_calibrations)
    : Monitors(std::move(previous_calibrations), process_display_backend()) {}

Monitors::Monitors(CalibrationList previous_calibrations, display::DisplayBackend& backend)
    : Monitors(std::move(previous_calibrations), enumerate_with(backend)) {}

// display_count equals the number of records; previous_calibrations serves only the change log.
Monitors::Monitors(CalibrationList previous_calibrations, const std::vector<display::MonitorInfo>& records) {
    for (const display::MonitorInfo& record : records) monitors.push_back(record_of(record));
    display_count = static_cast<int>(records.size());
    log_calibration_state(previous_calibrations, Calibrations());
}

const MonitorRecord* Monitors::At(int index) const {
    if (index < 0 || index >= display_count || static_cast<std::size_t>(index) >= monitors.size()) return nullptr;
    return &monitors[static_cast<std::size_t>(index)];
}

CalibrationList Monitors::Calibrations() const {
    CalibrationList list;
    list.reserve(monitors.size());
    for (const MonitorRecord& m : monitors) list.push_back(m.calibration);
    return list;
}

MonitorRecord Monitors::record_of(const display::MonitorInfo& record) {
    MonitorRecord m;
    m.handle = record.handle;
    m.rectangle = {record.rect.left, record.rect.top, record.rect.right, record.rect.bottom};
    // The record carries this monitor's own EDID, so no other monitor's can end up here.
    m.edid = record.edid;

    const MonitorIdentity id = identify_monitor(record.edid, record.hardware_id);
    m.name = id.name;
    m.accepted = id.accepted;
    m.device_type = id.device_type;

    // The template is built first so that a file found on drives can replace it; a failed template
    // leaves calibration empty.
    std::shared_ptr<Calibration> calibration =
        usable_template(template_calibration_for_edid(id.device_type, id.name, id.serial_text, record.edid), id.name);
    // Every display is searched for, with the EDID's name text (empty without
    // one); only accepted displays hand their calibration out.
    if (std::shared_ptr<Calibration> found = Calibration().FindOnDrives(id.name_text)) calibration = found;
    m.calibration = std::move(calibration);

    // Example: a dpi_scale_percent of 150 gives 1.5 on both axes.
    const float scale = static_cast<float>(record.dpi_scale_percent) / 100.0f;
    m.dpi_scale = {scale, scale};
    // Example: a rotation of 90 gives orientation 2; any angle other than 90, 180 or 270 gives 1.
    m.orientation = orientation_from_rotation(record.rotation);
    m.bit_depth = record.bits_per_pixel;
    m.hardware_id = record.hardware_id;
    m.output_name = record.output_name;
    m.refresh_rate = record.refresh_hz;
    return m;
}

std::shared_ptr<Calibration> make_calibration_from_template(const std::string& template_text, const std::string& code,
                                                            float pitch, float slope, float center) {
    auto calibration = std::make_shared<Calibration>(template_text, std::string());
    nlohmann::ordered_json& doc = calibration->MutableDocument();
    // A template that did not parse to an object is replaced by an empty object, so the lens keys
    // can still be set.
    if (!doc.is_object()) doc = nlohmann::ordered_json::object();
    doc["pitch"] = {{"value", pitch}};
    doc["slope"] = {{"value", slope}};
    doc["center"] = {{"value", center}};
    // The lens goes into both the document and the record, and SetJsonText stores the edited
    // document's text before UpdateDerived runs.
    calibration->SetLens(pitch, slope, center);
    // The document keeps the template serial; the record names the unit.
    calibration->SetSerial(calibration->Serial() + code);
    calibration->SetJsonText(doc.dump());
    calibration->UpdateDerived();
    return calibration;
}

std::shared_ptr<Calibration> template_calibration_for_edid(int device_type, const std::string& name,
                                                           const std::string& serial_text,
                                                           const std::vector<std::uint8_t>& edid) {
    if (!has_template(device_type)) return nullptr;
    const std::string code = calibration_code_of_name(name);
    // Example: a name "ABCDEX12345" gives the code "X12345", and so no template.
    if (!code.empty() && code[0] == 'X') return nullptr;
    const std::vector<std::uint8_t> lens = decode_serial_base64(serial_text);
    // Pitch and slope come from the first eight decoded bytes as two little-endian floats; center
    // is the EDID header serial bytes read as a float.
    if (lens.size() < 8 || edid.size() < kEdidSerialOffset + 4) return nullptr;
    return make_calibration_from_template(device_calibration_template[device_type], code, float_le(lens.data()),
                                          float_le(lens.data() + 4), float_le(edid.data() + kEdidSerialOffset));
}

std::vector<std::wstring> calibration_state_entries(const CalibrationList& previous, const CalibrationList& current) {
    if (previous.empty() && current.empty()) return {};
    if (previous.size() == current.size()) {
        bool all_equal = true;
        for (std::size_t i = 0; i < current.size() && all_equal; ++i) {
            // A pair with an empty side is left as equal, while any size difference counts as a
            // change.
            if (previous[i] && current[i]) all_equal = same_calibration(*previous[i], *current[i]);
        }
        if (all_equal) return {};
    }
    // Each non-empty current calibration gets one entry listing all of its values, not only those
    // that changed.
    std::vector<std::wstring> entries;
    for (const std::shared_ptr<ICalibration>& c : current) {
        if (!c) continue;
        std::wostringstream out;
        out << L"Calibration State Changed:\n";
        const std::wstring source = c->SourcePath();
        // The file line appears only when the record names a source path.
        if (!source.empty()) out << L"\tCalibration loaded by file: " << source << L"\n";
        out << L"\tSerial: " << utf8_to_wide(c->Serial()) << L"\n"
            << L"\tScreenW: " << c->ScreenW() << L"\n"
            << L"\tScreenH: " << c->ScreenH() << L"\n"
            << L"\tCenter: " << c->Center() << L"\n"
            << L"\tSlope: " << c->ShaderSlope() << L"\n"
            << L"\tPitch: " << c->Pitch() << L"\n"
            << L"\tShader Pitch: " << c->ShaderPitch() << L"\n"
            << L"\tSubpixel Cell Count: " << c->SubpixelCellCount() << L"\n";
        entries.push_back(out.str());
    }
    return entries;
}

void log_calibration_state(const CalibrationList& previous, const CalibrationList& current) {
    // Each entry goes to the log as its own Info message.
    for (const std::wstring& entry : calibration_state_entries(previous, current)) log_wide(LogLevel::Info, entry);
}

}  // namespace vantle
