#pragma once
// What the service does only for the host: one host process at a time, its
// restart, and the playlists it starts by itself on the displays, both when
// the displays are first known and when the autostart setting changes.
// Each piece takes what it uses of the process (process count, sleep,
// spawn, playlist maker), so it can run over doubles.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service_engine/core/Results.h"

namespace vantle {

class IPlaylist;
class IService;
class Settings;
struct AutostartChange;

inline constexpr const char* kHostExecutableName = "TavrixVantle";
// In the settings folder; the running host holds a lock on it for its life.
inline constexpr const char* kHostLockFile = "host.lock";
// The orchestration the autostarted playlists live in.
inline constexpr const wchar_t* kAutostartOrchestration = L"autostart";

// How many host processes run (this one included).
using InstanceCounter = std::function<int()>;
using Sleeper = std::function<void(unsigned milliseconds)>;
// True when this process may go on: at most one host runs, or the joined
// arguments hold "/restart" and the old host ends within 20 half-second waits.
bool check_single_instance(int argc, wchar_t** argv, const InstanceCounter& count, const Sleeper& sleep);

// Starts argv detached; false, with the reason, when it could not.
using Spawner = std::function<bool(const std::vector<std::string>& argv, std::string& error)>;
// Starts the running executable again with "/restart", then makes this
// service stop at its next task pass. A failed start is logged and the
// service keeps running.
void restart_host(IService& service, const Spawner& spawn);

// A new, empty playlist (kind 0 of the frame sources by default).
using PlaylistMaker = std::function<std::shared_ptr<IPlaylist>()>;
// Puts each display's autostart entry on its window. Failure until the
// displays have been enumerated once.
Results run_autostart(IService& service, const Settings& settings, const PlaylistMaker& make);
// Applies a changed autostart setting at once: a clear stops the old
// playlist and hides its window, a set plays the new one on the display.
// Never waits for ever: the old playlist's end is awaited for a bounded time.
void apply_autostart_change(IService& service, const AutostartChange& change, const PlaylistMaker& make);

// The service's host-mode hooks and the settings' autostart applier, with
// the process's own counter, spawner and playlists.
void register_host_mode();

}  // namespace vantle
