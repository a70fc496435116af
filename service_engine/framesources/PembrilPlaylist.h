#pragma once
// Playlists saved by the content-authoring application: a JSON array of media
// files, each described by a side-car JSON file beside it.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "service_engine/core/Results.h"

namespace vantle {

struct PembrilPlaylistEntry {
    std::wstring filename;
    std::wstring last_updated;
    bool needs_sync = false;
};

// A value that is not an object holding all three keys throws
// JsonConversionError with "Not a PembrilPlaylistEntry".
void from_json(const nlohmann::json& j, PembrilPlaylistEntry& entry);

// Playlist files are outside input; anything larger is refused unread.
inline constexpr std::uintmax_t kMaxPlaylistFileBytes = 64u << 20;

// Where an item of a playlist file is: the name as written when it is
// absolute or something is there, else the name inside the playlist's
// folder. A URI stays as it is; a playlist without a folder leaves the name
// to the working folder.
std::wstring resolve_playlist_item(const std::wstring& playlist_path, const std::wstring& name);

// Reads the playlist at path and returns its playable items in file order,
// each with its resolved file name. FileNotFound or Failure when the file
// cannot be read; Failure when it is not such a playlist. Completion when
// every item was taken, or none was (out untouched); Incomplete when some
// were skipped. Skipped items are logged.
Results load_pembril_playlist_json(const std::wstring& path, std::vector<PembrilPlaylistEntry>& out);

}  // namespace vantle
