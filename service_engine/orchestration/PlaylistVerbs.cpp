/*
 * Carries out the playlist verbs: each one checks its required keys, finds the orchestration named
 * by "orchestration", then makes, fills, edits or removes one of its named playlists and writes a
 * status and payload into results. A missing key returns ErrorInParams with nothing written; most
 * other outcomes, failures included, return Completion and carry the real outcome in the written
 * status. Removal and metadata updates are queued as render commands and answered before they run.
 * Clients are told of changes through the orchestration's broadcasts, which follow a successful or
 * kept change.
 */
#include "service_engine/orchestration/PlaylistVerbs.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/framesources/Playlist.h"
#include "service_engine/framesources/QuiltRequest.h"
#include "service_engine/orchestration/JobVerbs.h"
#include "service_engine/orchestration/RenderCommands.h"
#include "service_engine/orchestration/VerbConventions.h"
#include "service_engine/snorvel/Renderer.h"

namespace vantle {

namespace {

const std::wstring kCreated = L"created playlist";

// Uses at() with no fallback, so every caller checks the key with has_keys first.
std::wstring text(const VariantMap& params, const wchar_t* key) { return read_text(params.at(key)); }

// The orchestration named by "orchestration"; when there is none the status
// says so, with the text given (empty for none).
std::shared_ptr<Orchestration> find_orchestration(const std::wstring& guid, VariantMap& results,
                                                  const std::wstring& echoed) {
    auto orchestration = get_orchestration(guid, 1);
    // The echoed text goes into the status in place of a GUID; instance_pembril_playlist passes an
    // empty one.
    if (!orchestration) write_status(echoed, Results::UnknownOrchestration, results);
    return orchestration;
}

void answer(VariantMap& results, const std::wstring& guid, Results status,
            std::initializer_list<std::pair<const wchar_t*, Variant>> members) {
    write_status(guid, status, results);
    VariantMap payload;
    // Each member is stored as a copy named after its key, so the payload's entries carry their
    // own names.
    for (const auto& [key, value] : members) payload.insert_or_assign(key, Variant(value, key));
    store_payload(results, std::move(payload));
}

// The answer of an instance verb that made (or kept) the playlist.
Results created(VariantMap& results, const std::wstring& guid, Orchestration& orchestration,
                const std::wstring& name) {
    // Also reached when an existing playlist of the name was kept, so clients hear "created
    // playlist" either way.
    answer(results, guid, Results::Completion, {{L"name", Variant(name)}});
    orchestration.BroadcastPlaylistInstance(name, kCreated);
    return Results::Completion;
}

// A new empty playlist with the request's loop and perform-test flags.
std::shared_ptr<IPlaylist> new_playlist(const VariantMap& params) {
    std::shared_ptr<IPlaylist> playlist;
    // When making fails, the pointer stays empty and the caller gets nullptr.
    make_playlist(0, nullptr, playlist);
    if (!playlist) return nullptr;
    // Needs "loop" and "perform_test"; only the callers that checked both reach here.
    playlist->SetLoop(read_flag(params.at(L"loop")));
    playlist->SetPerformTest(read_flag(params.at(L"perform_test")));
    return playlist;
}

bool exists(const std::wstring& path) {
    // The error_code overload makes an unreadable path count as absent rather than throw.
    std::error_code error;
    return std::filesystem::exists(path_from_wide(path), error);
}

// The playlist "name" of orchestration "orchestration"; empty, with the
// answer written, when either is unknown.
std::shared_ptr<IPlaylist> find_named_playlist(const VariantMap& params, const std::wstring& guid, VariantMap& results,
                                               std::shared_ptr<Orchestration>& orchestration) {
    // The orchestration is handed back through the out parameter so the caller can capture it for
    // a later broadcast.
    orchestration = find_orchestration(guid, results, guid);
    if (!orchestration) return nullptr;
    auto playlist = orchestration->GetPlaylist(text(params, L"name"));
    // Unlike an unknown orchestration, an unknown playlist is answered as Failure with a message.
    if (!playlist)
        answer(results, guid, Results::Failure, {{L"message", Variant(std::wstring(L"playlist not found"))}});
    return playlist;
}

// The two update verbs: the metadata change runs where the playlist plays.
using MetadataUpdate = Results (*)(IPlaylist& playlist, std::int32_t index, std::shared_ptr<VariantMap> metadata);

// The handler answers Pending at once; the actual update runs later on the render thread, where
// its result is not reported back.
Results update_entry(const VariantMap& params, VariantMap& results, bool with_index, MetadataUpdate update) {
    if (!has_keys(params, {L"orchestration", L"name"}) || (with_index && !has_keys(params, {L"index"})))
        return Results::ErrorInParams;
    const std::wstring guid = text(params, L"orchestration");
    std::shared_ptr<Orchestration> orchestration;
    auto playlist = find_named_playlist(params, guid, results, orchestration);
    if (!playlist) return Results::Completion;
    // Without an index the update gets 0, which update_current_entry ignores.
    const std::int32_t index = with_index ? read_whole_number(params.at(L"index")) : 0;
    // The lambda holds shared pointers to the orchestration and playlist, keeping both alive until
    // the command runs; the whole request, keys such as "orchestration" and "name" too, becomes
    // the new metadata.
    queue_render_command([orchestration, playlist, index, metadata = std::make_shared<VariantMap>(params),
                          update](std::shared_ptr<Renderer>) {
        // Nothing is reported when no entry takes it.
        update(*playlist, index, metadata);
        // Sent whatever the update returned.
        orchestration->BroadcastPlaylistParametersUpdate();
    });
    write_status(guid, Results::Pending, results);
    return Results::Completion;
}

}  // namespace

Results instance_playlist(const VariantMap& params, VariantMap& results) {
    if (!has_keys(params, {L"orchestration", L"name", L"loop", L"perform_test"})) return Results::ErrorInParams;
    const std::wstring guid = text(params, L"orchestration");
    auto orchestration = find_orchestration(guid, results, guid);
    if (!orchestration) return Results::Completion;
    const std::wstring name = text(params, L"name");
    // An existing playlist is left untouched, its loop and perform-test flags included.
    if (!orchestration->GetPlaylist(name))
        if (auto playlist = new_playlist(params)) orchestration->SetPlaylist(name, std::move(playlist));
    return created(results, guid, *orchestration, name);
}

Results instance_standalone_playlist(const VariantMap& params, VariantMap& results) {
    if (!has_keys(params, {L"orchestration", L"name", L"loop", L"perform_test", L"head_index"}))
        return Results::ErrorInParams;
    const std::wstring guid = text(params, L"orchestration");
    auto orchestration = find_orchestration(guid, results, guid);
    if (!orchestration) return Results::Completion;
    // resolve_head_index gives -1 for a head it cannot resolve.
    const int head = resolve_head_index(read_whole_number(params.at(L"head_index")));
    if (head == -1) {
        answer(results, guid, Results::Failure, {{L"message", Variant(std::wstring(L"invalid head_index"))}});
        return Results::Completion;
    }
    // Without a calibration the folder is empty and the file is looked for
    // at the root.
    std::wstring path;
    // With no system information the folder stays empty.
    if (auto info = get_system_information()) info->GetCalibrationFolder(head, path);
    // A slash is added only when missing: "C:/cal" becomes "C:/cal/playlist.m3u", and an empty
    // folder gives "/playlist.m3u".
    if (path.empty() || path.back() != L'/') path += L'/';
    path += L"playlist.m3u";
    if (!exists(path)) {
        answer(results, guid, Results::Failure, {{L"message", Variant(path + L" not found")}});
        return Results::Completion;
    }
    const std::wstring name = text(params, L"name");
    // Stored whether or not a playlist of the name existed, so any earlier one is replaced.
    if (auto playlist = new_playlist(params)) {
        // A file that fails to load leaves the playlist empty; the answer
        // does not wait for its entries.
        playlist->LoadFromFile(path);
        playlist->SetSingleView(true);
        orchestration->SetPlaylist(name, std::move(playlist));
    }
    return created(results, guid, *orchestration, name);
}

Results instance_pembril_playlist(const VariantMap& params, VariantMap& results) {
    if (!has_keys(params, {L"orchestration", L"name", L"playlist_path", L"perform_test", L"loop"}))
        return Results::ErrorInParams;
    const std::wstring guid = text(params, L"orchestration");
    // An unknown orchestration is reported with an empty text rather than the GUID.
    auto orchestration = find_orchestration(guid, results, L"");
    if (!orchestration) return Results::Completion;
    const std::wstring path = text(params, L"playlist_path");
    if (!exists(path)) {
        write_status(guid, Results::FileNotFound, results);
        // Unlike the other failures, a missing file is returned as the handler's result as well as
        // written as the status.
        return Results::FileNotFound;
    }
    const std::wstring name = text(params, L"name");
    if (orchestration->GetPlaylist(name)) {
        // A playlist of the name already there gets a bare Completion status, no payload and no
        // broadcast.
        write_status(guid, Results::Completion, results);
        return Results::Completion;
    }
    auto playlist = new_playlist(params);
    // A file that vanished after the check above did not load either.
    const Results loaded = playlist ? playlist->LoadPembrilPlaylist(path) : Results::Failure;
    // Only Failure and FileNotFound stop here; any other load result goes on to store the
    // playlist.
    if (loaded == Results::Failure || loaded == Results::FileNotFound) {
        answer(results, guid, Results::Failure,
               {{L"message", Variant(std::wstring(L"unable to load pembril playlist"))}});
        return Results::Completion;
    }
    // The answer is written before the playlist is stored and the event broadcast.
    answer(results, guid, Results::Completion, {{L"name", Variant(name)}, {L"playlist_path", Variant(path)}});
    orchestration->SetPlaylist(name, std::move(playlist));
    orchestration->BroadcastPlaylistInstance(name, kCreated);
    return Results::Completion;
}

Results delete_playlist(const VariantMap& params, VariantMap& results) {
    if (!has_keys(params, {L"orchestration", L"name"})) return Results::ErrorInParams;
    const std::wstring guid = text(params, L"orchestration");
    auto orchestration = find_orchestration(guid, results, guid);
    if (!orchestration) return Results::Completion;
    const std::wstring name = text(params, L"name");
    auto playlist = orchestration->GetPlaylist(name);
    // The playlist is removed on the render thread; this handler only queues the command.
    if (playlist) queue_render_command(playlist_removal_command(orchestration, name, playlist));
    // The name is echoed in both cases; an unknown playlist is answered UnknownPlaylist with no
    // broadcast.
    answer(results, guid, playlist ? Results::Completion : Results::UnknownPlaylist, {{L"name", Variant(name)}});
    // Clients may hear of it before the render thread has removed it.
    if (playlist) orchestration->BroadcastPlaylistDelete(name, L"deleted playlist");
    return Results::Completion;
}

Results insert_playlist_entry(const VariantMap& params, VariantMap& results) {
    if (!has_keys(params, {L"orchestration", L"name", L"index", L"uri"})) return Results::ErrorInParams;
    const std::wstring guid = text(params, L"orchestration");
    std::shared_ptr<Orchestration> orchestration;
    auto playlist = find_named_playlist(params, guid, results, orchestration);
    if (!playlist) return Results::Completion;
    const std::int32_t index = read_whole_number(params.at(L"index"));
    const std::wstring uri = text(params, L"uri");
    std::shared_ptr<IFrameSource> source;
    // Frame sources are made from the URI as UTF-8.
    Results made = make_frame_source(wide_to_utf8(uri), source);
    if (made != Results::Completion || !source) {
        // A source reported as made but still empty is answered as Failure; any other failure
        // result is echoed as the status.
        if (made == Results::Completion) made = Results::Failure;
        answer(results, guid, made, {{L"message", Variant(L"unable to load uri (" + uri + L")")}});
        return Results::Completion;
    }

    // Any "isRGBD" value, zero too, makes the request's quilt settings win
    // over those the file's name or side-car gave the source.
    auto rgbd = params.find(L"isRGBD");
    const bool override = rgbd != params.end() && !rgbd->second.Is(VariantType::EMPTY);
    apply_quilt_request(params, override, *source);
    // A side-car's metadata stays; otherwise the request becomes the entry's.
    std::shared_ptr<VariantMap> metadata;
    if (source->GetMetadata(metadata) != Results::Completion || !metadata)
        source->SetMetadata(std::make_shared<VariantMap>(params));
    const auto tag_it = params.find(L"tag");
    // "tag" is optional; when absent the broadcast carries an empty tag.
    const std::wstring tag = tag_it == params.end() ? std::wstring() : read_text(tag_it->second);

    // Compared unsigned: a negative index appends.
    std::int32_t count = 0;
    // If GetEntryCount fails, count stays 0 and the entry is prepended.
    playlist->GetEntryCount(count);
    Results inserted;
    // In an empty playlist the index is ignored. With 3 entries, index 3 inserts at 3, index 5
    // appends, and index -1 becomes 4294967295 and appends too.
    if (count == 0) inserted = playlist->PrependEntry(source);
    else if (static_cast<std::uint32_t>(index) <= static_cast<std::uint32_t>(count))
        inserted = playlist->InsertEntry(static_cast<std::uint32_t>(index), source);
    else inserted = playlist->AppendEntry(source);

    // The index echoes the request, not where the entry landed; -1 reads back as 4294967295.
    answer(results, guid, inserted,
           {{L"index", Variant(static_cast<unsigned>(index))}, {L"uri", Variant(uri)}});
    // Clients follow the playlist by these events: a refused entry is none.
    if (inserted == Results::Completion)
        orchestration->BroadcastPlaylistInsert(index, tag, uri, L"inserted into playlist");
    return Results::Completion;
}

Results update_playlist_entry(const VariantMap& params, VariantMap& results) {
    // Requires "index" as well as the orchestration and name.
    return update_entry(params, results, true, [](IPlaylist& playlist, std::int32_t index,
                                                  std::shared_ptr<VariantMap> metadata) {
        return playlist.UpdateEntryMetadata(index, std::move(metadata));
    });
}

Results update_current_entry(const VariantMap& params, VariantMap& results) {
    // The index argument is always 0 here and is not used.
    return update_entry(params, results, false, [](IPlaylist& playlist, std::int32_t,
                                                   std::shared_ptr<VariantMap> metadata) {
        return playlist.UpdateCurrentEntryMetadata(std::move(metadata));
    });
}

}  // namespace vantle
