/*
 * Reads the content-authoring application's JSON playlists. The file is read with a size cap and
 * parsed, and each array element becomes an entry through from_json; one bad element rejects the
 * whole file. Each entry's name is then resolved against the playlist's folder. Only items whose
 * media exists, whose side-car "<media>.json" can be read and whose media type is not a photoset
 * are kept. The result code tells whether every item, some or none were taken.
 */
#include "service_engine/framesources/PembrilPlaylist.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/pictures/LenientJson.h"
#include "service_engine/pictures/QuiltSettingsJson.h"

namespace vantle {

namespace {

using json = nlohmann::json;

// Prefix of every warning this loader logs.
constexpr const wchar_t* kWho = L"load_pembril_playlist_json -- ";

// A NUL would cut the name short on its way to the file system, naming another file.
bool names_an_entry(const std::wstring& path) {
    if (path.find(L'\0') != std::wstring::npos) return false;
    std::error_code ec;
    // The error_code overload makes a failing check answer false instead of throwing.
    return std::filesystem::exists(path_from_wide(path), ec);
}

}  // namespace

// Each key is required; json_member throws with kNotAnEntry when one is missing.
void from_json(const json& j, PembrilPlaylistEntry& entry) {
    constexpr const char* kNotAnEntry = "Not a PembrilPlaylistEntry";
    entry.filename = json_text(json_member(j, "filename", kNotAnEntry), "filename");
    entry.last_updated = json_text(json_member(j, "last_updated", kNotAnEntry), "last_updated");
    entry.needs_sync = json_bool(json_member(j, "needs_sync", kNotAnEntry), "needs_sync");
}

// Example: playlist "D:\lists\show.json" and name "clip.mp4", with nothing of that name in the
// working folder, give "D:\lists/clip.mp4". A name holding "://" anywhere is kept as a URI. A
// relative name that exists in the working folder wins over the playlist's folder.
std::wstring resolve_playlist_item(const std::wstring& playlist_path, const std::wstring& name) {
    if (name.find(L"://") != std::wstring::npos) return name;
    if (path_from_wide(name).is_absolute() || names_an_entry(name)) return name;
    const auto cut = playlist_path.find_last_of(L"/\\");
    if (cut == std::wstring::npos) return name;
    return playlist_path.substr(0, cut) + L"/" + name;
}

Results load_pembril_playlist_json(const std::wstring& path, std::vector<PembrilPlaylistEntry>& out) {
    std::wstring text;
    // The reader's own code (such as FileNotFound or a refusal past kMaxPlaylistFileBytes) is
    // passed back unchanged.
    if (Results read = read_file_to_string(path, text, kMaxPlaylistFileBytes); read != Results::Completion)
        return read;

    std::vector<PembrilPlaylistEntry> items;
    try {
        const json doc = parse_content_json(wide_to_utf8(text));
        if (!doc.is_array()) throw JsonConversionError("not a playlist", "the top level is not an array");
        items = doc.get<std::vector<PembrilPlaylistEntry>>();
    } catch (const JsonConversionError&) {
        log_wide(Warning, kWho + (L"invalid json: " + uri_for_log(path)));
        return Results::Failure;
    } catch (const json::exception&) {
        // Not a playlist at all: say so rather than report an empty success.
        log_wide(Warning, kWho + (L"invalid json: " + uri_for_log(path)));
        return Results::Failure;
    }

    std::vector<PembrilPlaylistEntry> accepted;
    for (PembrilPlaylistEntry& item : items) {
        const std::wstring media = resolve_playlist_item(path, item.filename);
        if (!names_an_entry(media)) {
            log_wide(Warning, kWho + (L"Could not find: " + media + L" -- skipping playlist insert"));
            continue;
        }
        PembrilSidecar sidecar;
        if (read_pembril_sidecar(media + L".json", sidecar) != Results::Completion) {
            log_wide(Warning,
                     kWho + (L"Could not find: " + media + L"'s sidecar file -- skipping playlist insert"));
            continue;
        }
        if (sidecar.mediaType == L"photoset") {
            log_wide(Warning, kWho + (L"Unsupported: " + media +
                                      L" we don't currently support photosets -- skipping playlist insert"));
            continue;
        }
        // filename is replaced by the resolved path, so callers need not resolve it again.
        accepted.push_back({media, std::move(item.last_updated), item.needs_sync});
    }
    // An empty array, or one whose items were all skipped, ends here with out untouched.
    if (accepted.empty()) return Results::Completion;
    const bool all = accepted.size() == items.size();
    out = std::move(accepted);
    return all ? Results::Completion : Results::Incomplete;
}

}  // namespace vantle
