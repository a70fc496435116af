/*
 * Finds calibration JSON on the drive roots or at a named path and turns it into a Calibration
 * record; every failure ends in an empty result. read_calibration_file maps the capped OS read to
 * this file's own codes, find_calibration_on_drives scans the roots for a matching visual.json,
 * and FindOnDrives and load_calibration_file parse the text and refuse values that
 * calibration_value_problem rejects. Drive problems are logged through log_on_change keyed by
 * path, while refusals of a named file are logged on every call.
 */
#include "service_engine/displays/CalibrationSources.h"

#include <mutex>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/DriveRoots.h"

namespace vantle {

namespace {

// Held for a whole drive scan, so scans for several displays run one after another.
std::mutex g_drive_search_mutex;

// Takes the file's serial by value so the replacement stays local. Only the file side is
// rewritten: a file serial "TVX-EMOD-7" becomes "TVX-P7" and matches a wanted "TVX-P7", while a
// wanted serial holding "EMOD-" matches only when equal.
bool serial_matches(std::string file_serial, const std::string& wanted) {
    if (file_serial == wanted) return true;
    replace_all(file_serial, "EMOD-", "P");
    return file_serial == wanted;
}

bool regular_file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::string refusal_text(const std::filesystem::path& path, CalibrationFileRead result) {
    switch (result) {
        case CalibrationFileRead::TooLarge: return "Calibration file too large, ignored: " + path.string();
        case CalibrationFileRead::OpenFailed: return "Unable to open file: " + path.string();
        case CalibrationFileRead::ReadFailed: return "Unable to read file: " + path.string();
        default: return {};
    }
}

// Drive files are searched on every display poll, for every display: a file
// that stays refused is logged once, until it changes.
void log_drive_file_state(const char* what, const std::filesystem::path& path, const std::string& text) {
    log_on_change(std::string("drive calibration ") + what + " " + path.string(), LogLevel::Error, text);
}

void log_refused(const std::filesystem::path& path, CalibrationFileRead result) {
    const std::string text = refusal_text(path, result);
    if (!text.empty()) log_utf8(LogLevel::Error, text);
}

}  // namespace

// Any OS result not listed here, as well as OpenFailed, ends as OpenFailed.
CalibrationFileRead read_calibration_file(const std::filesystem::path& path, std::string& text) {
    switch (os::read_regular_file(path, kMaxCalibrationFileBytes, text)) {
        case os::FileRead::Ok: return CalibrationFileRead::Ok;
        case os::FileRead::NotFound: return CalibrationFileRead::NotFound;
        case os::FileRead::TooLarge: return CalibrationFileRead::TooLarge;
        case os::FileRead::ReadFailed: return CalibrationFileRead::ReadFailed;
        case os::FileRead::OpenFailed: break;
    }
    return CalibrationFileRead::OpenFailed;
}

// path_out is cleared first, so every return without a match leaves it empty. Roots are tried in
// the order drive_roots() gives them, and the first hit wins.
std::string find_calibration_on_drives(const std::string& serial, std::string& path_out) {
    std::lock_guard<std::mutex> lock(g_drive_search_mutex);
    path_out.clear();
    for (const std::filesystem::path& root : drive_roots()) {
        const std::filesystem::path candidate = root / "TVX_calibration" / "visual.json";
        log_utf8(LogLevel::Debug, "Searching path: " + candidate.string());
        // Skips roots without the file; the NotFound check below still covers a file that goes
        // away before the read.
        if (!regular_file_exists(candidate)) continue;

        std::string text;
        CalibrationFileRead read = read_calibration_file(candidate, text);
        if (read == CalibrationFileRead::NotFound) continue;
        if (read != CalibrationFileRead::Ok) {
            log_drive_file_state("read", candidate, refusal_text(candidate, read));
            // Only the first file is wanted with an empty serial; nothing usable there.
            if (serial.empty()) return {};
            continue;
        }
        // Logging the empty state under the same key lets a later refusal of this file be logged
        // again.
        log_drive_file_state("read", candidate, {});
        // The text is kept from this one read, so the file cannot change between match and use.
        if (!serial.empty() && !serial_matches(Calibration(text, std::string()).Serial(), serial)) continue;
        path_out = candidate.string();
        return text;
    }
    return {};
}

// Leaves this record untouched and builds a new one from the drive text. Empty text covers both no
// match and an empty file; a parse failure returns null without a log line, unlike
// load_calibration_file, which returns such a record.
std::shared_ptr<Calibration> Calibration::FindOnDrives(const std::string& serial) const {
    std::string path;
    std::string text = find_calibration_on_drives(serial, path);
    if (text.empty()) return nullptr;
    auto found = std::make_shared<Calibration>(std::move(text), std::string());
    if (found->ParseFailed()) return nullptr;
    const std::string problem = calibration_value_problem(*found);
    log_drive_file_state("values", path, problem.empty() ? std::string()
                                               : "Calibration file holds unusable values, ignored: " + path + ": " +
                                                     problem);
    if (!problem.empty()) return nullptr;
    found->SetSourcePath(std::move(path));
    return found;
}

std::shared_ptr<Calibration> load_calibration_file(const std::string& utf8_path) {
    // A NUL would cut the path short to another file.
    if (utf8_path.find('\0') != std::string::npos) return nullptr;
    const std::filesystem::path path(utf8_path);
    std::error_code ec;
    // A missing path, or one whose check fails, returns null before any read and without a log
    // line.
    if (!std::filesystem::exists(path, ec)) return nullptr;
    std::string text;
    CalibrationFileRead read = read_calibration_file(path, text);
    if (read != CalibrationFileRead::Ok) {
        log_refused(path, read);
        return nullptr;
    }
    auto loaded = std::make_shared<Calibration>(std::move(text), std::string());
    // The same checks as a display's own calibration: these values size
    // windows and feed the lens shader.
    if (!loaded->ParseFailed()) {
        // Value checks run only on a record that parsed; a failed parse is returned as it is, for
        // the caller to test ParseFailed().
        const std::string problem = calibration_value_problem(*loaded);
        if (!problem.empty()) {
            log_utf8(LogLevel::Error,
                     "Calibration file holds unusable values, ignored: " + path.string() + ": " + problem);
            return nullptr;
        }
    }
    return loaded;
}

}  // namespace vantle
