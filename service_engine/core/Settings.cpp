/*
 * Reads, checks and writes the settings file as JSON through nlohmann::json, and serves its fields
 * to the rest of the service under a lock. Load reads the file through ReadSettingsFile, which
 * hands the text to ParseSettings. decode_settings and its helpers turn the parsed tree into
 * record_, throwing Rejected with the path to a bad value, and ParseSettings turns that into
 * load_problem_. Each setter of a stored value changes record_ and writes it back with Save, which
 * first keeps a rejected file aside. settings_lock_ is recursive because public methods call one
 * another while holding it, and overrides_lock_ is always taken before it.
 */
#include "service_engine/core/Settings.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/os/Os.h"
#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"

namespace vantle {

namespace {

using json = nlohmann::json;  // sorted members: the file lists its keys in key order

// Why a value was refused, and where it lies ("autostart_playlists[0].playlist"),
// for the line that tells the user what to mend.
struct Rejected : std::runtime_error {
    using std::runtime_error::runtime_error;
    // Built from the innermost step outward by at. It stays empty when the root itself is refused,
    // and ParseSettings then reports only the message.
    std::string where;
};

// The value as the user wrote it, cut: the file may hold a huge one.
std::string shown(const json& value) { return log_excerpt(value.dump(-1, ' ', false, json::error_handler_t::replace)); }

// Runs read, adding step (a key or "[index]") in front of where a refusal lies.
template <typename Read>
auto at(const std::string& step, Read read) {
    // Example: to_wide refuses the value with an empty where. required's at("playlist") makes it
    // "playlist", with no dot before an empty path. decode_list's at("[0]") makes "[0].playlist".
    // at("autostart_playlists") adds no dot before '[' and gives
    // "autostart_playlists[0].playlist". Any other exception passes through untouched.
    try {
        return read();
    } catch (Rejected& e) {
        e.where = step + (e.where.empty() || e.where[0] == '[' ? "" : ".") + e.where;
        throw;
    }
}

// A present key holding null still yields a non-null pointer; only optional_member treats null as
// unset.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

template <typename Read>
auto required(const json& object, const char* key, Read read) {
    // An absent key throws "missing", located at the key by the enclosing at.
    return at(key, [&] {
        const json* value = member(object, key);
        if (!value) throw Rejected("missing");
        return read(*value);
    });
}

std::wstring to_wide(const json& value) {
    if (!value.is_string()) throw Rejected(shown(value) + " is not a string");
    return utf8_to_wide(value.get_ref<const std::string&>());
}

// Only values that are exactly a 32-bit integer: a port must not wrap.
std::int32_t to_int32(const json& value) {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    // Unsigned is tested first because is_number_integer is also true for unsigned values. An
    // unsigned value is never below zero, so only the upper bound is checked, for example
    // 4294967296 is out of range.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(hi)) throw Rejected(shown(value) + " is out of range");
        return static_cast<std::int32_t>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < lo || v > hi) throw Rejected(shown(value) + " is out of range");
        return static_cast<std::int32_t>(v);
    }
    if (value.is_number_float()) {
        double v = value.get<double>();
        // A float is taken only when whole and inside the range: 8080.0 becomes 8080, while 80.5
        // or 1e10 is refused.
        if (!std::isfinite(v) || v != std::trunc(v) || v < lo || v > hi)
            throw Rejected(shown(value) + " is not a whole number");
        return static_cast<std::int32_t>(v);
    }
    throw Rejected(shown(value) + " is not a number");
}

// A port the servers could bind: 1 to 65535.
std::int32_t to_port(const json& value) {
    // Range is checked after to_int32, so -1 passes the integer test but is refused here as not a
    // port.
    const std::int32_t port = to_int32(value);
    if (port < 1 || port > 65535) throw Rejected(shown(value) + " is not a port (1 to 65535)");
    return port;
}

bool to_bool(const json& value) {
    if (!value.is_boolean()) throw Rejected(shown(value) + " is not true or false");
    return value.get<bool>();
}

const json& to_array(const json& value) {
    if (!value.is_array()) throw Rejected(shown(value) + " is not a list");
    return value;
}

const json& to_object(const json& value) {
    if (!value.is_object()) throw Rejected(shown(value) + " is not an object");
    return value;
}

// Optional members read absent and null alike as unset.
template <typename T, typename Read>
std::optional<T> optional_member(const json& object, const char* key, Read read) {
    // Only a present, non-null value is decoded, and a refusal inside it is located under key.
    const json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    return at(key, [&] { return std::optional<T>(read(*value)); });
}

SettingsPlaylist decode_playlist(const json& value) {
    const json& o = to_object(value);
    SettingsPlaylist p;
    p.playlist = required(o, "playlist", to_wide);
    // name is optional, but unlike optional_member a present null is passed to to_wide and refused
    // as not a string.
    if (const json* name = member(o, "name")) p.name = at("name", [&] { return to_wide(*name); });
    p.head_index = optional_member<std::int32_t>(o, "head_index", to_int32);
    return p;
}

SettingsInstallLocation decode_install_location(const json& value) {
    const json& o = to_object(value);
    return {required(o, "version", to_wide), required(o, "path", to_wide)};
}

SettingsCalibrationOverride decode_override(const json& value) {
    const json& o = to_object(value);
    return {required(o, "name", to_wide), required(o, "calibration_path", to_wide)};
}

template <typename T, typename Decode>
std::vector<T> decode_list(const json& value, Decode decode) {
    std::vector<T> out;
    for (const auto& item : to_array(value))
        out.push_back(at("[" + std::to_string(out.size()) + "]", [&] { return decode(item); }));
    return out;
}

// Only autostart_playlists must be present. Every other member may be absent or null, and unknown
// keys are ignored.
SettingsSettings decode_settings(const json& value) {
    const json& o = to_object(value);
    SettingsSettings s;
    s.autostart_playlists = required(o, "autostart_playlists",
                                     [](const json& v) { return decode_list<SettingsPlaylist>(v, decode_playlist); });
    s.enable_utilization_telemetry = optional_member<bool>(o, "enable_utilization_telemetry", to_bool);
    s.calibration_overrides = optional_member<std::vector<SettingsCalibrationOverride>>(
        o, "calibration_overrides", [](const json& v) { return decode_list<SettingsCalibrationOverride>(v, decode_override); });
    s.legacy_tcp_port = optional_member<std::int32_t>(o, "legacy_tcp_port", to_port);
    s.legacy_websocket_port = optional_member<std::int32_t>(o, "legacy_websocket_port", to_port);
    s.rest_port = optional_member<std::int32_t>(o, "rest_port", to_port);
    s.websocket_port = optional_member<std::int32_t>(o, "websocket_port", to_port);
    s.install_locations = optional_member<std::vector<SettingsInstallLocation>>(
        o, "install_locations", [](const json& v) { return decode_list<SettingsInstallLocation>(v, decode_install_location); });
    return s;
}

json encode_settings(const SettingsSettings& s) {
    json o = json::object();
    json playlists = json::array();
    for (const auto& p : s.autostart_playlists) {
        // name is written even when empty, and head_index only when set. The output therefore
        // decodes back to the same record.
        json e = {{"playlist", wide_to_utf8(p.playlist)}, {"name", wide_to_utf8(p.name)}};
        if (p.head_index) e["head_index"] = *p.head_index;
        playlists.push_back(std::move(e));
    }
    o["autostart_playlists"] = std::move(playlists);
    if (s.enable_utilization_telemetry) o["enable_utilization_telemetry"] = *s.enable_utilization_telemetry;
    if (s.calibration_overrides) {
        json list = json::array();
        for (const auto& c : *s.calibration_overrides)
            list.push_back({{"name", wide_to_utf8(c.name)}, {"calibration_path", wide_to_utf8(c.calibration_path)}});
        o["calibration_overrides"] = std::move(list);
    }
    if (s.legacy_tcp_port) o["legacy_tcp_port"] = *s.legacy_tcp_port;
    if (s.legacy_websocket_port) o["legacy_websocket_port"] = *s.legacy_websocket_port;
    if (s.rest_port) o["rest_port"] = *s.rest_port;
    if (s.websocket_port) o["websocket_port"] = *s.websocket_port;
    if (s.install_locations) {
        json list = json::array();
        for (const auto& l : *s.install_locations)
            list.push_back({{"version", wide_to_utf8(l.version)}, {"path", wide_to_utf8(l.path)}});
        o["install_locations"] = std::move(list);
    }
    return o;
}

// Errors of create_directories land in ec and are ignored, so the path is returned even when the
// folder could not be made.
std::wstring ensure_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return utf8_to_wide(folder.string());
}

// Only A to Z are lowered; every other character is kept as it is.
std::wstring lower_ascii(std::wstring text) {
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

}  // namespace

Results Settings::Load() {
    const std::wstring path = GetSettingsPath();
    std::lock_guard lock(settings_lock_);
    Results read = ReadSettingsFile(path);
    bool filled = false;
    // Sets filled only for a port still unset after the read, so a file that names all four ports
    // causes no write.
    auto fill = [&filled](std::optional<std::int32_t>& port, std::int32_t value) {
        if (!port) {
            port = value;
            filled = true;
        }
    };
    fill(record_.legacy_tcp_port, kDefaultLegacyTcpPort);
    fill(record_.legacy_websocket_port, kDefaultLegacyWebsocketPort);
    fill(record_.rest_port, kDefaultRestPort);
    fill(record_.websocket_port, kDefaultWebsocketPort);
    // A file that exists but was rejected stays as it is.
    if (filled && (read == Results::Completion || read == Results::FileNotFound)) Save(path);
    return read;
}

Results Settings::ReadSettingsFile(const std::wstring& path) {
    std::lock_guard lock(settings_lock_);
    std::wstring text;
    // A settings file is a few hundred bytes; a huge one would stall start-up.
    Results r = read_file_to_string(path, text, kMaxSettingsFileBytes);
    if (r == Results::Failure) load_problem_ = "it cannot be read";
    if (r == Results::Completion) r = ParseSettings(text);
    // Failure from either the read or the parse marks the path, so the next Save to it keeps a
    // ".rejected" copy first.
    if (r == Results::Failure) {
        rejected_path_ = path;
        return r;
    }
    // Any other result, such as FileNotFound, leaves both rejected_path_ and load_problem_ as they
    // were.
    if (r != Results::Completion) return r;
    rejected_path_.reset();

    std::wstring log = L"Loaded Vantle Settings:\n";
    for (const auto& p : record_.autostart_playlists) {
        log += L"\tautostart_playlist -- name: " + p.name;
        if (p.head_index) log += L" head_index:" + std::to_wstring(*p.head_index);
        log += L" path: " + p.playlist + L"\n";
    }
    log += L"\tenable_utilization_telemetry: ";
    log += record_.enable_utilization_telemetry.value_or(false) ? L"true\n" : L"false\n";
    log += L"\n";
    log_wide(Info, log);
    return Results::Completion;
}

Results Settings::ParseSettings(const std::wstring& json_text) {
    std::lock_guard lock(settings_lock_);
    try {
        // record_ is assigned only after decode_settings has returned the whole new record. A
        // throw at any depth therefore leaves the old record.
        record_ = decode_settings(json::parse(wide_to_utf8(json_text)));
    } catch (const Rejected& e) {
        load_problem_ = e.where.empty() ? e.what() : e.where + ": " + e.what();
        return Results::Failure;
    } catch (const std::exception& e) {
        // The parser's own text, without its "[json.exception...] " tag.
        std::string why = e.what();
        if (const auto tag = why.find("] "); why.starts_with("[json.exception.") && tag != std::string::npos)
            why.erase(0, tag + 2);
        load_problem_ = log_excerpt(why);
        return Results::Failure;
    }
    load_problem_.clear();
    return Results::Completion;
}

void Settings::WriteSettingsText(std::wstring& out) const {
    std::lock_guard lock(settings_lock_);
    // Indents by four spaces; invalid UTF-8 in a string is replaced instead of throwing.
    out = utf8_to_wide(encode_settings(record_).dump(4, ' ', false, json::error_handler_t::replace));
}

Results Settings::KeepRejectedFile(const std::wstring& path) {
    std::string bytes;
    Results r = read_file_bytes(path_from_wide(path), bytes);
    // A file that is gone has nothing to keep, so the save may go ahead.
    if (r == Results::FileNotFound) return Results::Completion;  // nothing left to keep
    const std::wstring kept = path + L".rejected";
    if (r != Results::Completion || write_file_atomically(path_from_wide(kept), bytes) != Results::Completion) {
        log_wide(Error, L"Unable to keep the settings file that could not be loaded: " + path);
        return Results::Failure;
    }
    log_wide(Warning, L"Kept the settings file that could not be loaded as " + kept);
    return Results::Completion;
}

Results Settings::Save(const std::wstring& path) {
    std::lock_guard lock(settings_lock_);
    if (rejected_path_ && *rejected_path_ == path) {
        // Never replace a file the user may have edited by hand without a copy.
        if (KeepRejectedFile(path) != Results::Completion) return Results::Failure;
        rejected_path_.reset();
    }
    std::wstring text;
    WriteSettingsText(text);
    if (write_file_atomically(path_from_wide(path), wide_to_utf8(text)) != Results::Completion) {
        log_wide(Error, L"Unable to write to file: " + path);
        return Results::Failure;
    }
    return Results::Completion;
}

std::wstring Settings::GetAppDataFolder() {
    auto roaming = os::roaming_folder();
    if (roaming.empty()) return {};
    return ensure_folder(roaming / "Tavrix" / "Vantle");
}

std::wstring Settings::GetTestingFolder() {
    auto roaming = os::roaming_folder();
    if (roaming.empty()) return {};
    return ensure_folder(roaming / "Tavrix" / "Vantle" / "Testing");
}

// With no roaming folder the result is just "/settings.json".
std::wstring Settings::GetSettingsPath() { return GetAppDataFolder() + L"/settings.json"; }

Results Settings::GetAutostartPlaylistCount(int& count) const {
    std::lock_guard lock(settings_lock_);
    count = static_cast<int>(record_.autostart_playlists.size());
    return Results::Completion;
}

Results Settings::GetAutostartPlaylist(int head_index, std::wstring& name, std::wstring& path) const {
    std::lock_guard lock(settings_lock_);
    name.clear();
    path.clear();
    // The first entry whose head_index equals the argument wins. Entries without a head_index
    // never match, and on Failure both outputs are left empty.
    for (const auto& p : record_.autostart_playlists) {
        if (p.head_index && *p.head_index == head_index) {
            name = p.name;
            path = p.playlist;
            return Results::Completion;
        }
    }
    return Results::Failure;
}

Results Settings::SetAutostartPlaylist(int head_index, const std::wstring& name, const std::wstring& path) {
    AutostartChange change;
    change.head_index = head_index;
    change.name = name;
    change.path = path;
    // Either string empty means a clear. A clear empties the whole list, not only the entry of
    // this head.
    change.clear = name.empty() || path.empty();
    std::function<void(const AutostartChange&)> applier;
    {
        std::lock_guard lock(settings_lock_);
        if (change.clear) {
            std::wstring old_name, old_path;
            // The lock is recursive, so this nested lookup under the held lock does not block.
            if (GetAutostartPlaylist(head_index, old_name, old_path) == Results::Completion)
                change.previous_name = old_name;
            record_.autostart_playlists.clear();
        } else {
            record_.autostart_playlists = {SettingsPlaylist{path, name, head_index}};
        }
        Save(GetSettingsPath());
        // The applier is copied under the lock so it can run after the lock is released, even if
        // SetAutostartApplier replaces it meanwhile.
        applier = autostart_applier_;
    }
    // Applying waits on other threads, which may read the settings meanwhile.
    if (applier) applier(change);
    return Results::Completion;
}

void Settings::SetAutostartApplier(std::function<void(const AutostartChange&)> applier) {
    std::lock_guard lock(settings_lock_);
    autostart_applier_ = std::move(applier);
}

int Settings::GetLegacyTcpPort() const {
    std::lock_guard lock(settings_lock_);
    // Until Load has filled the ports, unset ones read as their defaults.
    return record_.legacy_tcp_port.value_or(kDefaultLegacyTcpPort);
}

int Settings::GetLegacyWebsocketPort() const {
    std::lock_guard lock(settings_lock_);
    return record_.legacy_websocket_port.value_or(kDefaultLegacyWebsocketPort);
}

int Settings::GetRestPort() const {
    std::lock_guard lock(settings_lock_);
    return record_.rest_port.value_or(kDefaultRestPort);
}

int Settings::GetWebsocketPort() const {
    std::lock_guard lock(settings_lock_);
    return record_.websocket_port.value_or(kDefaultWebsocketPort);
}

bool Settings::IsTelemetryEnabled() const {
    std::lock_guard lock(settings_lock_);
    return record_.enable_utilization_telemetry.value_or(false);
}

void Settings::SetTelemetryEnabled(bool enabled) {
    std::lock_guard lock(settings_lock_);
    record_.enable_utilization_telemetry = enabled;
    Save(GetSettingsPath());
}

std::map<std::wstring, std::wstring> Settings::GetInstallLocations() const {
    std::lock_guard lock(settings_lock_);
    std::map<std::wstring, std::wstring> out;
    if (record_.install_locations)
        for (const auto& l : *record_.install_locations) out[l.version] = l.path;
    return out;
}

Results Settings::SetInstallLocations(const std::map<std::wstring, std::wstring>& locations) {
    std::lock_guard lock(settings_lock_);
    std::vector<SettingsInstallLocation> list;
    // The map hands the entries over in version order, each version once.
    for (const auto& [version, path] : locations) list.push_back({version, path});
    record_.install_locations = std::move(list);
    return Save(GetSettingsPath());
}

Results Settings::GetCalibrationOverride(const std::wstring& name, std::wstring& calibration_path) const {
    // Same lock order as SetCalibrationOverride, so the two cannot deadlock on each other.
    std::lock_guard overrides(overrides_lock_);
    std::lock_guard lock(settings_lock_);
    calibration_path.clear();
    if (!record_.calibration_overrides) return Results::Failure;
    for (const auto& c : *record_.calibration_overrides) {
        if (c.name == name) {
            calibration_path = c.calibration_path;
            return Results::Completion;
        }
    }
    return Results::Failure;
}

Results Settings::SetCalibrationOverride(const std::wstring& name, const std::wstring& calibration_path) {
    // The record is shared with every other operation, so the settings lock
    // is taken as well (always after the overrides lock).
    std::lock_guard overrides(overrides_lock_);
    std::lock_guard lock(settings_lock_);
    auto& list = record_.calibration_overrides;
    // An absent list is created empty, so it is written out even if the erase below leaves it
    // empty.
    if (!list) list.emplace();
    bool replaced = false;
    for (auto& c : *list) {
        if (c.name == name) {
            c.calibration_path = calibration_path;
            replaced = true;
            break;
        }
    }
    if (!replaced) list->push_back({name, calibration_path});
    // This erase removes every override with an empty path, including any read from the file.
    // Example: Set("a", "") on [a: x] first sets a's path to "", then erases it, leaving [] to be
    // saved.
    std::erase_if(*list, [](const SettingsCalibrationOverride& c) { return c.calibration_path.empty(); });
    Save(GetSettingsPath());
    return Results::Completion;
}

std::string Settings::LoadProblem() const {
    std::lock_guard lock(settings_lock_);
    return load_problem_;
}

SettingsSettings Settings::Record() const {
    std::lock_guard lock(settings_lock_);
    return record_;
}

Results load_settings(Settings& settings) {
    Results r = settings.Load();
    // A first start has no file yet: nothing is wrong, and the defaults are
    // written to it.
    if (r == Results::FileNotFound)
        log_wide(Info, L"No settings file yet: running with defaults, written to " + Settings::GetSettingsPath());
    else if (r != Results::Completion) {
        log_wide(Error, L"Unable to load persistent settings from filesystem: running with defaults.");
        // What to mend and where, also for a user who never opens the log.
        const std::string named = "Settings file " + wide_to_utf8(Settings::GetSettingsPath()) +
                                  " not used, left as it is: " + settings.LoadProblem();
        log_utf8(Error, named);
        // stderr gets the same line, prefixed with the program name, so the cause is visible
        // without the log.
        std::fputs(("Vantle: " + named + "\n").c_str(), stderr);
        std::fflush(stderr);
    }
    return r;
}

std::wstring normalize_playlist_location(const std::wstring& location) {
    std::wstring lower = lower_ascii(location);
    if (lower.find(L"://") != std::wstring::npos && lower.find(L"file://") == std::wstring::npos) return L"uri";
    auto dot = lower.rfind(L'.');
    // The last dot anywhere is used, so "C:/a.b/list" gives "b/list". A location with no dot comes
    // back whole, lower-cased.
    return dot == std::wstring::npos ? lower : lower.substr(dot + 1);
}

}  // namespace vantle
