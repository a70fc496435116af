#pragma once
// Calibration files: "<root>/TVX_calibration/visual.json" on every drive, and
// explicit files. Both come from media anyone can plug in, so reads are capped
// and every failure ends in "no calibration".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vantle {

class Calibration;

// No calibration file is anywhere near this size.
inline constexpr std::uintmax_t kMaxCalibrationFileBytes = 1024 * 1024;

// The text of the first calibration file whose serial matches (any file when
// the wanted serial is empty), or empty; path_out gets its path or empty.
// Serials match when equal, or when the file's serial with "EMOD-" replaced
// by "P" equals the wanted one.
std::string find_calibration_on_drives(const std::string& serial, std::string& path_out);

// Empty when the file is missing, unreadable, too large or holds values no
// display could use (an Error line says which); a record whose JSON failed
// to parse is still returned (its ParseFailed() is set).
std::shared_ptr<Calibration> load_calibration_file(const std::string& utf8_path);

enum class CalibrationFileRead { Ok, NotFound, TooLarge, OpenFailed, ReadFailed };

// The whole of a regular file of at most kMaxCalibrationFileBytes; the size is
// checked before anything is read.
CalibrationFileRead read_calibration_file(const std::filesystem::path& path, std::string& text);

}  // namespace vantle
