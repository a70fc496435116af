#pragma once
// The user's persistent settings: autostart playlists, telemetry switch,
// server ports, install locations and named calibration overrides, kept in
// "<roaming>/Tavrix/Vantle/settings.json".
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service_engine/core/Results.h"

namespace vantle {

struct SettingsPlaylist {
    std::wstring playlist;
    std::wstring name;
    // -1 stands for the first of the maker's displays.
    std::optional<std::int32_t> head_index;
};

struct SettingsInstallLocation {
    std::wstring version;
    std::wstring path;
};

struct SettingsCalibrationOverride {
    std::wstring name;
    std::wstring calibration_path;
};

struct SettingsSettings {
    std::vector<SettingsPlaylist> autostart_playlists;
    std::optional<bool> enable_utilization_telemetry;
    std::optional<std::vector<SettingsCalibrationOverride>> calibration_overrides;
    std::optional<std::int32_t> legacy_tcp_port;
    std::optional<std::int32_t> legacy_websocket_port;
    std::optional<std::int32_t> rest_port;
    std::optional<std::int32_t> websocket_port;
    std::optional<std::vector<SettingsInstallLocation>> install_locations;
};

inline constexpr std::int32_t kDefaultLegacyTcpPort = 8898;
inline constexpr std::int32_t kDefaultLegacyWebsocketPort = 11222;
inline constexpr std::int32_t kDefaultRestPort = 33334;
inline constexpr std::int32_t kDefaultWebsocketPort = 9724;
// Larger settings files are rejected unread.
inline constexpr std::uintmax_t kMaxSettingsFileBytes = 1024 * 1024;

// What a change of the autostart playlist asks the running system to do.
struct AutostartChange {
    int head_index = -1;
    std::wstring name;
    std::wstring path;
    bool clear = false;
    // For a clear: the name of the entry that was stored for the head, if any.
    std::optional<std::wstring> previous_name;
};

class Settings {
public:
    Settings() = default;
    virtual ~Settings() = default;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Reads the file, fills unset ports with their defaults and writes the
    // file back when it was read or did not exist. Returns the read's result
    // (FileNotFound on a first start, Failure for a rejected file).
    Results Load();
    Results ReadSettingsFile(const std::wstring& path);
    // Failure on any decoding error; the old record is kept then.
    Results ParseSettings(const std::wstring& json_text);
    Results Save(const std::wstring& path);
    void WriteSettingsText(std::wstring& out) const;

    static std::wstring GetSettingsPath();
    static std::wstring GetAppDataFolder();
    static std::wstring GetTestingFolder();

    Results GetAutostartPlaylistCount(int& count) const;
    Results GetAutostartPlaylist(int head_index, std::wstring& name, std::wstring& path) const;
    // An empty name or path clears the list; otherwise the list becomes this
    // one entry. The change is then handed to the autostart applier.
    Results SetAutostartPlaylist(int head_index, const std::wstring& name, const std::wstring& path);
    // Applies autostart changes in the running system (windows, playlists);
    // called outside the settings lock. Without one only the file changes.
    void SetAutostartApplier(std::function<void(const AutostartChange&)> applier);

    int GetLegacyTcpPort() const;
    int GetLegacyWebsocketPort() const;
    int GetRestPort() const;
    int GetWebsocketPort() const;

    bool IsTelemetryEnabled() const;
    void SetTelemetryEnabled(bool enabled);

    std::map<std::wstring, std::wstring> GetInstallLocations() const;
    Results SetInstallLocations(const std::map<std::wstring, std::wstring>& locations);

    Results GetCalibrationOverride(const std::wstring& name, std::wstring& calibration_path) const;
    // An empty path deletes the override of that name.
    Results SetCalibrationOverride(const std::wstring& name, const std::wstring& calibration_path);

    // Why the last read or parse of the file failed; empty after one that
    // succeeded.
    std::string LoadProblem() const;

    // A copy of the record, for inspection.
    SettingsSettings Record() const;

private:
    // Keeps a file that failed to load as "<path>.rejected" before the first
    // save replaces it; Failure when it could not be kept.
    Results KeepRejectedFile(const std::wstring& path);

    SettingsSettings record_;
    mutable std::recursive_mutex settings_lock_;
    mutable std::mutex overrides_lock_;
    std::function<void(const AutostartChange&)> autostart_applier_;
    // Path of a file that failed to load and has not been kept aside yet.
    std::optional<std::wstring> rejected_path_;
    std::string load_problem_;
};

// Loads the settings and logs when the service has to run with defaults.
Results load_settings(Settings& settings);

// The kind of a playlist location: "uri" for a remote address, otherwise the
// lower-case extension ("json" selects the JSON playlist reader).
std::wstring normalize_playlist_location(const std::wstring& location);

}  // namespace vantle
