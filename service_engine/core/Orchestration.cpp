/*
 * Keeps an orchestration's named playlists, its one-time name, its subscribed client sinks and the
 * last message sent on each event channel, and forwards job requests to the WorkEngine created in
 * its constructor. A broadcast sends to every sink under clients_mutex_ and then records the
 * message under channel_mutex_, which fixes the order those locks are taken in. A new subscriber
 * gets the records back, oldest first, by their store counter. The Broadcast* posters build their
 * fields from a static catalog of event kinds and end in PostEvent. This class leaves PostEvent
 * empty, so they return Completion even though a plain Orchestration sends nothing.
 */
#include "service_engine/core/Orchestration.h"

#include <algorithm>
#include <exception>

#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/WorkEngine.h"

namespace vantle {

// ---- Named playlists ----------------------------------------------------------

std::shared_ptr<IPlaylist> NamedPlaylistHoldingObject::GetPlaylist(const std::wstring& name) {
    std::lock_guard lock(playlist_mutex_);
    auto it = playlists_.find(name);
    return it == playlists_.end() ? nullptr : it->second;
}

Results NamedPlaylistHoldingObject::SetPlaylist(const std::wstring& name, std::shared_ptr<IPlaylist> playlist) {
    if (!playlist) return Results::Failure;
    // Declared before the lock_guard, so it is destroyed after the mutex is released: if this map
    // held the last owner of the old playlist, its destruction runs with playlist_mutex_ free.
    std::shared_ptr<IPlaylist> replaced;  // released outside the lock
    std::lock_guard lock(playlist_mutex_);
    // operator[] creates an empty slot for a new name. For an existing name, say "a" holding p1,
    // p1 moves into replaced and the new playlist takes the slot.
    auto& held = playlists_[name];
    replaced = std::move(held);
    held = std::move(playlist);
    return Results::Completion;
}

Results NamedPlaylistHoldingObject::RemovePlaylist(const std::wstring& name) {
    // As in SetPlaylist, destroyed after the lock_guard, so the playlist is let go with
    // playlist_mutex_ free.
    std::shared_ptr<IPlaylist> removed;  // released outside the lock
    std::lock_guard lock(playlist_mutex_);
    auto it = playlists_.find(name);
    if (it == playlists_.end()) return Results::Failure;
    removed = std::move(it->second);
    playlists_.erase(it);
    return Results::Completion;
}

Results NamedPlaylistHoldingObject::GetPlaylistName(const std::shared_ptr<IPlaylist>& playlist, std::wstring& name) {
    // Cleared first, so every Failure leaves the name empty.
    name.clear();
    if (!playlist) return Results::Failure;
    std::lock_guard lock(playlist_mutex_);
    for (const auto& [held_name, held] : playlists_)
        if (held.get() == playlist.get()) {
            name = held_name;
            return Results::Completion;
        }
    return Results::Failure;
}

// ---- Identity -------------------------------------------------------------------

Orchestration::Orchestration() : work_engine_(std::make_shared<WorkEngine>()) {}

Orchestration::~Orchestration() = default;

Results Orchestration::SetName(const std::wstring& name) {
    std::lock_guard lock(name_mutex_);
    // The flag, not the text, marks the name as set: a first SetName with an empty name still
    // counts, and any later call is Aborted, even with the same name.
    if (named_) return Results::Aborted;
    name_ = name;
    named_ = true;
    return Results::Completion;
}

std::wstring Orchestration::Name() const {
    std::lock_guard lock(name_mutex_);
    return name_;
}

// ---- Clients and broadcasting -------------------------------------------------

Results Orchestration::SubscribeClient(const std::wstring& client_id, std::shared_ptr<IOrchestrationEventSink> sink) {
    if (!sink) return Results::ErrorInParams;
    {
        std::lock_guard lock(clients_mutex_);
        // A client_id already present gets its sink replaced, not a second entry.
        clients_.insert_or_assign(client_id, sink);
    }
    // No lock of ours is held: the poll posts to every orchestration.
    if (auto info = get_system_information()) info->PollStatus(true);

    // The records are copied under channel_mutex_ and sent after it is released, so a slow sink
    // does not hold up RecordChannelState.
    std::vector<ChannelRecord> replay;
    {
        std::lock_guard lock(channel_mutex_);
        for (const auto& [channel, record] : channels_) replay.push_back(record);
    }
    // The map yields channels in name order; sorting by the store counter restores the order they
    // were recorded in. With "b" stored as 0 and "a" as 1, the map gives a then b, and the sort
    // sends b then a.
    std::sort(replay.begin(), replay.end(),
              [](const ChannelRecord& a, const ChannelRecord& b) { return a.stored < b.stored; });
    for (const ChannelRecord& record : replay) {
        try {
            // Send's returned code is not looked at; only a throw is caught.
            sink->Send(record.message);
        } catch (...) {
            // One failed replay send must not cost the client the rest.
        }
    }
    // Completion even when some replay sends threw.
    return Results::Completion;
}

Results Orchestration::Broadcast(const std::string& channel, const std::wstring& message) {
    try {
        // A throw from the UTF-8 conversion or from SendToClients becomes Failure; a result
        // SendToClients returns passes through unchanged.
        return SendToClients(channel, wide_to_utf8(message));
    } catch (...) {
        return Results::Failure;
    }
}

Results Orchestration::SendToClients(const std::string& channel, const std::string& message) {
    // Held across every Send, and still held when RecordChannelState takes channel_mutex_: this is
    // the one place both are held, always in this order.
    std::lock_guard lock(clients_mutex_);
    // With no client, nothing is sent and the channel's record is left as it was.
    if (clients_.empty()) return Results::Aborted;
    bool threw = false;
    for (const auto& [id, sink] : clients_) {
        // A sink that throws is passed by: it must not cost the other
        // clients the event, nor later subscribers its replay.
        try {
            sink->Send(message);
        } catch (...) {
            threw = true;
        }
    }
    // Recorded after the sends and even when a sink threw, so later subscribers still get the
    // message on replay.
    RecordChannelState(channel, message);
    // Only a throw counts as a failed send; a sink's returned code does not change this result.
    return threw ? Results::Failure : Results::Completion;
}

void Orchestration::RecordChannelState(const std::string& channel, const std::string& message) {
    std::lock_guard lock(channel_mutex_);
    // Replaces the channel's earlier record. next_stored_ only grows under channel_mutex_, so
    // re-recording moves a channel to the back: "x" at 0 and "y" at 1, then "x" again at 2,
    // replays y before x.
    channels_.insert_or_assign(channel, ChannelRecord{message, next_stored_++});
}

Results Orchestration::GetChannelState(const std::string& channel, std::string& message) const {
    // Cleared first, so a channel with no record leaves the output empty.
    message.clear();
    std::lock_guard lock(channel_mutex_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return Results::Failure;
    message = it->second.message;
    return Results::Completion;
}

// ---- Jobs -----------------------------------------------------------------------

Results Orchestration::AddWork(std::shared_ptr<WorkEngineHost> host, std::shared_ptr<WorkEngineVerbs> verbs) {
    // Each job call below forwards to the orchestration's own engine and returns its result
    // unchanged. The constructor's make_shared either yields an engine or throws, so work_engine_
    // is set for the object's whole life.
    return work_engine_->Add(std::move(host), std::move(verbs));
}

// The engine looks the job up by its id string. The header gives UnknownWork when no job has that
// id.
Results Orchestration::CancelWork(const std::wstring& id) { return work_engine_->CancelById(id); }

Results Orchestration::CancelHostWork(const std::shared_ptr<WorkEngineHost>& host) {
    return work_engine_->Cancel(host);
}

Results Orchestration::CancelAllWork() { return work_engine_->CancelAll(); }

Results Orchestration::DetachHostWork(const std::shared_ptr<WorkEngineHost>& host) {
    return work_engine_->Detach(host);
}

// Takes out the entry for a job that ended by itself, found by its verbs object.
Results Orchestration::RemoveWork(const std::shared_ptr<WorkEngineVerbs>& verbs) {
    return work_engine_->Remove(verbs);
}

// ---- Events ---------------------------------------------------------------------

void Orchestration::PostEvent(const EventKind&, EventFields) {}

namespace {

// Short names for the catalog: the start events (New Item Playing, Progress Start, Sync/Play
// Playlist) carry kPending and the rest kDone.
constexpr Results kDone = Results::Completion;
constexpr Results kPending = Results::Pending;

// Only Monitor Connect asks for the display to be checked when it is sent; Monitor Disconnect
// carries the display fields without that check.
const EventKind kMonitorConnect{L"Monitor Connect", "broadcast_monitor_connect", kDone,
                                EventKind::CheckedDisplayFields};
const EventKind kMonitorDisconnect{L"Monitor Disconnect", "broadcast_monitor_disconnect", kDone,
                                   EventKind::DisplayFields};
const EventKind kNewItemPlaying{L"New Item Playing", "broadcast_new_item_playing", kPending};
const EventKind kPlaylistDelete{L"Playlist Delete", "broadcast_playlist_delete", kDone};
const EventKind kPlaylistInsert{L"Playlist Insert", "broadcast_playlist_insert", kDone};
const EventKind kPlaylistInstance{L"Playlist Instance", "broadcast_playlist_instance", kDone};
const EventKind kParametersUpdated{L"Playlist Parameters Updated", "broadcast_playlist_parameters_update", kDone};
const EventKind kProgressEnd{L"Progress Completion", "broadcast_progress_end", kDone};
const EventKind kProgressStart{L"Progress Start", "broadcast_progress_start", kPending};
const EventKind kProgressUpdate{L"Progress Update", "broadcast_progress_update", kDone};
const EventKind kSyncPlaylist{L"Sync/Play Playlist", "broadcast_sync_playlist", kPending};
const EventKind kSyncCancelled{L"Sync/Play Playlist Cancelled", "broadcast_sync_playlist_cancelled", kDone};
// kSyncFailed below shares this text and channel and differs only in status, so the channel's last
// message is whichever of the two was posted later.
const EventKind kSyncComplete{L"Sync/Play Playlist Complete", "broadcast_sync_playlist_complete", kDone};
// The same end of a job, on the same channel, for clients waiting for it.
const EventKind kSyncFailed{L"Sync/Play Playlist Complete", "broadcast_sync_playlist_complete", Results::Failure};
const EventKind kTestCreateAsset{L"Test Create Asset", "broadcast_test_create_asset", kDone};
const EventKind kTestResult{L"Test Result", "broadcast_test_result", kDone};
const EventKind kLoopSingle{L"Transport Control Loop Single", "broadcast_transport_control_loop_single", kDone};
const EventKind kNext{L"Transport Control Next", "broadcast_transport_control_next", kDone};
const EventKind kPause{L"Transport Control Pause", "broadcast_transport_control_pause", kDone};
const EventKind kPlay{L"Transport Control Play", "broadcast_transport_control_play", kDone};
const EventKind kPrevious{L"Transport Control Previous", "broadcast_transport_control_previous", kDone};
// The channel's name is what clients have always been sent.
const EventKind kSeekToIndex{L"Transport Control Seek To Index", "broadcast_transport_control_seek_to_next", kDone};

// Whole numbers sent unsigned carry the argument's 32-bit pattern: -1 goes
// out as 4294967295.
std::uint32_t bits(int value) { return static_cast<std::uint32_t>(value); }

// Both monitor events send the same nine fields in this order. x and y go out signed and the other
// numbers unsigned, so x = -1 stays -1, while width = -1 goes out as 4294967295.
EventFields display_fields(int hw, int head_index, const std::wstring& name, int x, int y, int width, int height,
                           bool made_by_tavrix, const std::wstring& message) {
    return {{L"hw", bits(hw)},
            {L"head_index", bits(head_index)},
            {L"name", name},
            {L"x", std::int32_t{x}},
            {L"y", std::int32_t{y}},
            {L"width", bits(width)},
            {L"height", bits(height)},
            {L"made_by_tavrix", made_by_tavrix},
            {L"message", message}};
}

// The four fields shared by the Sync/Play Playlist start, cancelled, complete and failed events;
// only head_index is numeric, and it goes out unsigned.
EventFields sync_fields(const std::wstring& id, int head_index, const std::wstring& name,
                        const std::wstring& message) {
    return {{L"id", id}, {L"head_index", bits(head_index)}, {L"name", name}, {L"message", message}};
}

}  // namespace

Results Orchestration::BroadcastMonitorConnect(int hw, int head_index, const std::wstring& name, int x, int y,
                                               int width, int height, bool made_by_tavrix,
                                               const std::wstring& message) {
    // Every poster copies its arguments into EventFields before PostEvent, so the event owns its
    // data once queued; the Completion below does not depend on what PostEvent does.
    PostEvent(kMonitorConnect, display_fields(hw, head_index, name, x, y, width, height, made_by_tavrix, message));
    return Results::Completion;
}

Results Orchestration::BroadcastMonitorDisconnect(int hw, int head_index, const std::wstring& name, int x, int y,
                                                  int width, int height, bool made_by_tavrix,
                                                  const std::wstring& message) {
    PostEvent(kMonitorDisconnect,
              display_fields(hw, head_index, name, x, y, width, height, made_by_tavrix, message));
    return Results::Completion;
}

Results Orchestration::BroadcastNewItemPlaying(const std::wstring& playlist_name, int index, const std::wstring& tag) {
    // index is sent unsigned: -1 goes out as 4294967295.
    PostEvent(kNewItemPlaying, {{L"playlist_name", playlist_name}, {L"index", bits(index)}, {L"tag", tag}});
    return Results::Completion;
}

Results Orchestration::BroadcastPlaylistDelete(const std::wstring& name, const std::wstring& message) {
    PostEvent(kPlaylistDelete, {{L"name", name}, {L"message", message}});
    return Results::Completion;
}

Results Orchestration::BroadcastPlaylistInsert(int index, const std::wstring& tag, const std::wstring& uri,
                                               const std::wstring& message) {
    // index goes out unsigned here too, ahead of the tag, uri and message strings.
    PostEvent(kPlaylistInsert, {{L"index", bits(index)}, {L"tag", tag}, {L"uri", uri}, {L"message", message}});
    return Results::Completion;
}

Results Orchestration::BroadcastPlaylistInstance(const std::wstring& name, const std::wstring& message) {
    PostEvent(kPlaylistInstance, {{L"name", name}, {L"message", message}});
    return Results::Completion;
}

Results Orchestration::BroadcastPlaylistParametersUpdate() {
    // An event with no fields beyond its kind.
    PostEvent(kParametersUpdated, {});
    return Results::Completion;
}

Results Orchestration::BroadcastProgressEnd(const std::wstring& progress_type, const std::wstring& message) {
    PostEvent(kProgressEnd, {{L"progress_type", progress_type}, {L"message", message}});
    return Results::Completion;
}

Results Orchestration::BroadcastProgressStart(const std::wstring& progress_type, const std::wstring& message) {
    PostEvent(kProgressStart, {{L"progress_type", progress_type}, {L"message", message}});
    return Results::Completion;
}

Results Orchestration::BroadcastProgressUpdate(const std::wstring& progress_type, float progress,
                                               const std::wstring& message) {
    // progress keeps its float type in the variant; it is not converted to a whole number.
    PostEvent(kProgressUpdate, {{L"progress_type", progress_type}, {L"progress", progress}, {L"message", message}});
    return Results::Completion;
}

Results Orchestration::BroadcastSyncPlaylist(const std::wstring& id, int head_index, const std::wstring& name,
                                             const std::wstring& message) {
    PostEvent(kSyncPlaylist, sync_fields(id, head_index, name, message));
    return Results::Completion;
}

Results Orchestration::BroadcastSyncPlaylistCancelled(const std::wstring& id, int head_index,
                                                      const std::wstring& name, const std::wstring& message) {
    PostEvent(kSyncCancelled, sync_fields(id, head_index, name, message));
    return Results::Completion;
}

Results Orchestration::BroadcastSyncPlaylistComplete(const std::wstring& id, int head_index,
                                                     const std::wstring& name, const std::wstring& message) {
    PostEvent(kSyncComplete, sync_fields(id, head_index, name, message));
    return Results::Completion;
}

Results Orchestration::BroadcastSyncPlaylistFailed(const std::wstring& id, int head_index, const std::wstring& name,
                                                   const std::wstring& message) {
    // Posts kSyncFailed: Sync/Play Playlist Complete on the same channel, but with the status
    // Failure.
    PostEvent(kSyncFailed, sync_fields(id, head_index, name, message));
    return Results::Completion;
}

Results Orchestration::BroadcastTestCreateAsset(const std::wstring& name, const std::wstring& message) {
    PostEvent(kTestCreateAsset, {{L"name", name}, {L"message", message}});
    return Results::Completion;
}

Results Orchestration::BroadcastTestResult(const std::wstring& name, bool status, float percent_different,
                                           const std::wstring& message) {
    // status and percent_different keep their bool and float types.
    PostEvent(kTestResult,
              {{L"name", name}, {L"status", status}, {L"percent_different", percent_different}, {L"message", message}});
    return Results::Completion;
}

Results Orchestration::BroadcastTransportControlLoopSingle(bool value) {
    // The single field value is sent as a bool.
    PostEvent(kLoopSingle, {{L"value", value}});
    return Results::Completion;
}

Results Orchestration::BroadcastTransportControlNext() {
    PostEvent(kNext, {});
    return Results::Completion;
}

Results Orchestration::BroadcastTransportControlPause() {
    PostEvent(kPause, {});
    return Results::Completion;
}

Results Orchestration::BroadcastTransportControlPlay() {
    PostEvent(kPlay, {});
    return Results::Completion;
}

Results Orchestration::BroadcastTransportControlPrevious() {
    PostEvent(kPrevious, {});
    return Results::Completion;
}

Results Orchestration::BroadcastTransportControlSeekToIndex(int index) {
    // Goes out on the catalog's "broadcast_transport_control_seek_to_next" channel, with index
    // sent unsigned.
    PostEvent(kSeekToIndex, {{L"index", bits(index)}});
    return Results::Completion;
}

}  // namespace vantle
