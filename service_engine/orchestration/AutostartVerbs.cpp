#include <filesystem>
#include <memory>
#include <string>

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Settings.h"
#include "service_engine/orchestration/ContextVerbs.h"
#include "service_engine/orchestration/VerbConventions.h"
#include "service_engine/pictures/IPlaylist.h"

namespace vantle {

namespace {

// Every autostart verb works on the entry for any display.
constexpr int kAnyHead = -1;


// The name becomes a file name in the application-data folder and must stay
// there: no separators, no drive colon, not "." or "..", no NUL.
bool is_autostart_file_name(const std::wstring& name) {
    return is_plain_file_name(name) && name.find(L':') == std::wstring::npos;
}

// One member under key, named member_name.
VariantMap one_member(const wchar_t* key, const std::wstring& member_name, std::wstring value) {
    VariantMap payload;
    Variant member(std::move(value));
    member.SetName(member_name);
    payload.insert_or_assign(key, std::move(member));
    return payload;
}

// The reply of a cleared entry: its member carries an empty name.
Results cleared(VariantMap& results, const std::wstring& name) {
    get_settings()->SetAutostartPlaylist(kAnyHead, L"", L"");
    return answer_with(results, name, Results::Completion, one_member(L"playlist_name", L"", name));
}

Results failed(VariantMap& results, const std::wstring& guid, const wchar_t* message) {
    return answer_with(results, guid, Results::Failure, one_member(L"message", L"message", message));
}

Results entry(VariantMap& results, const std::wstring& name, const std::wstring& path) {
    VariantMap payload;
    set_member(payload, L"playlist_name", Variant(name));
    set_member(payload, L"playlist_path", Variant(path));
    return answer_with(results, name, Results::Completion, std::move(payload));
}

}  // namespace

Results set_autostart_playlist(const VariantMap& params, VariantMap& results) {
    Results answer;
    std::wstring guid;
    if (!begin_client_verb(params, results, {L"head_index", L"orchestration", L"playlist_name", L"playlist_path"},
                           answer, guid))
        return answer;
    const std::wstring name = read_text(params.at(L"playlist_name"));
    const std::wstring path = read_text(params.at(L"playlist_path"));
    if (name.empty() || path.empty()) return cleared(results, name);
    // Read at every start of the host: only a regular file is kept, so no
    // FIFO or device can wedge a start.
    const Results file = check_regular_file(path_from_wide(path));
    if (file == Results::FileNotFound) {
        write_status(name, Results::FileNotFound, results);
        return Results::Completion;
    }
    if (file != Results::Completion) return failed(results, guid, L"the playlist path is not a regular file");
    get_settings()->SetAutostartPlaylist(kAnyHead, name, path);
    return entry(results, name, path);
}

Results get_autostart_playlist(const VariantMap& params, VariantMap& results) {
    Results answer;
    std::wstring guid;
    if (!begin_client_verb(params, results, {L"head_index", L"orchestration"}, answer, guid)) return answer;
    std::wstring name, path;
    get_settings()->GetAutostartPlaylist(kAnyHead, name, path);
    return entry(results, name, path);
}

Results set_named_autostart_playlist(const VariantMap& params, VariantMap& results) {
    Results answer;
    std::wstring guid;
    if (!begin_client_verb(params, results, {L"head_index", L"orchestration", L"playlist_name"}, answer, guid))
        return answer;
    const std::wstring name = read_text(params.at(L"playlist_name"));
    if (name.empty()) return cleared(results, name);
    auto orchestration = get_orchestration(guid, 1);
    auto playlist = orchestration ? orchestration->GetPlaylist(name) : nullptr;
    if (!playlist) return failed(results, guid, L"playlist not found");
    if (!is_autostart_file_name(name)) {
        write_status(guid, Results::Failure, results);
        return Results::Completion;
    }
    const std::wstring folder = Settings::GetAppDataFolder();
    const std::wstring file = folder + L"/" + name + L".m3u";
    // An autostart must never point at a missing or partial file.
    if (folder.empty() || playlist->SaveToFile(file) != Results::Completion)
        return failed(results, guid, L"unable to write playlist");
    get_settings()->SetAutostartPlaylist(kAnyHead, name, file);
    return answer_with(results, name, Results::Completion, one_member(L"playlist_name", L"playlist_name", name));
}

}  // namespace vantle
