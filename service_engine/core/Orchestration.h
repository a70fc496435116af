#pragma once
// A client's working context, registered by name (get_orchestration): its
// named playlists, its jobs, the clients subscribed to its events and the
// last message of each event channel, replayed to clients that come later.
//
// The orchestration subsystem subclasses it and registers its factory: the
// subclass sends the events on a worker of its own and hands stored
// playlists their owner. A plain Orchestration drops every event it is asked
// to post.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "service_engine/core/ObjectWithGUID.h"
#include "service_engine/core/Results.h"

namespace vantle {

class IPlaylist;
class WorkEngine;
struct WorkEngineVerbs;

// One subscribed client's connection.
class IOrchestrationEventSink {
public:
    virtual ~IOrchestrationEventSink() = default;
    // One complete JSON message (UTF-8). 0 once sent; 2 when the connection
    // is gone.
    virtual int Send(const std::string& message) = 0;
};

// Playlists by name. Only Orchestration derives from it, so nothing deletes
// through it.
class NamedPlaylistHoldingObject {
public:
    // Empty when none is stored under the name.
    virtual std::shared_ptr<IPlaylist> GetPlaylist(const std::wstring& name);
    // Inserts or replaces; Failure, storing nothing, for an empty pointer.
    virtual Results SetPlaylist(const std::wstring& name, std::shared_ptr<IPlaylist> playlist);
    // Failure when none is stored under the name.
    virtual Results RemovePlaylist(const std::wstring& name);
    // The first name, in name order, that holds this very playlist; Failure
    // and an empty name when none does.
    virtual Results GetPlaylistName(const std::shared_ptr<IPlaylist>& playlist, std::wstring& name);

protected:
    NamedPlaylistHoldingObject() = default;
    ~NamedPlaylistHoldingObject() = default;

private:
    std::mutex playlist_mutex_;
    std::map<std::wstring, std::shared_ptr<IPlaylist>> playlists_;
};

// What a poster copies of one event: its kind from the catalog and its
// fields, each under the key it is sent with.
struct EventKind {
    const wchar_t* text;  // the payload's "event"
    const char* channel;  // where its last message is stored
    Results status;
    // Monitor events also carry the device type's names; Monitor Connect
    // checks the display when it is sent.
    enum Display { NoDisplay, DisplayFields, CheckedDisplayFields } display = NoDisplay;
};
struct EventField {
    const wchar_t* key;
    // BOOLEAN, INT, UNSIGNED_INT, FLOAT, WSTRING.
    std::variant<bool, std::int32_t, std::uint32_t, float, std::wstring> value;
};
using EventFields = std::vector<EventField>;

class Orchestration : public WorkEngineHost, public NamedPlaylistHoldingObject {
public:
    Orchestration();
    ~Orchestration() override;
    Orchestration(const Orchestration&) = delete;
    Orchestration& operator=(const Orchestration&) = delete;

    // Names the orchestration once; Aborted when it already has a name.
    Results SetName(const std::wstring& name);
    std::wstring Name() const;
    int ReferenceCount() const { return references_.load(); }
    // Each the new count; nothing keeps it from going below zero.
    int AddReference() { return references_.fetch_add(1) + 1; }
    int ReleaseReference() { return references_.fetch_sub(1) - 1; }

    // ---- Clients and broadcasting ----

    // Stores (or replaces) the client's sink, has the displays announced
    // again for it and replays the stored messages to it, oldest first.
    // ErrorInParams, storing nothing, for an empty sink.
    Results SubscribeClient(const std::wstring& client_id, std::shared_ptr<IOrchestrationEventSink> sink);
    // Sends the message to every client and stores it as the channel's last
    // one. Aborted with no client (nothing stored); Failure when a sink
    // threw (the others still got it, and it is stored).
    Results Broadcast(const std::string& channel, const std::wstring& message);
    Results SendToClients(const std::string& channel, const std::string& message);
    void RecordChannelState(const std::string& channel, const std::string& message);
    // The channel's last stored message; Failure when it has none.
    Results GetChannelState(const std::string& channel, std::string& message) const;

    // ---- Jobs, in the orchestration's own work engine ----

    Results AddWork(std::shared_ptr<WorkEngineHost> host, std::shared_ptr<WorkEngineVerbs> verbs);
    // UnknownWork when no job has that id.
    Results CancelWork(const std::wstring& id);
    Results CancelHostWork(const std::shared_ptr<WorkEngineHost>& host);
    Results DetachHostWork(const std::shared_ptr<WorkEngineHost>& host);
    // A job that ended by itself leaves the list without a callback.
    Results RemoveWork(const std::shared_ptr<WorkEngineVerbs>& verbs);
    // Cancels every job; its registry entry is being removed.
    Results CancelAllWork();

    // ---- Events ----
    // Each copies its arguments and queues the event; Completion whether or
    // not it is ever sent.

    // hw: the device type (0 to 17); made_by_tavrix: one of the maker's.
    virtual Results BroadcastMonitorConnect(int hw, int head_index, const std::wstring& name, int x, int y,
                                            int width, int height, bool made_by_tavrix,
                                            const std::wstring& message);
    virtual Results BroadcastMonitorDisconnect(int hw, int head_index, const std::wstring& name, int x, int y,
                                               int width, int height, bool made_by_tavrix,
                                               const std::wstring& message);
    virtual Results BroadcastNewItemPlaying(const std::wstring& playlist_name, int index, const std::wstring& tag);
    virtual Results BroadcastPlaylistDelete(const std::wstring& name, const std::wstring& message);
    virtual Results BroadcastPlaylistInsert(int index, const std::wstring& tag, const std::wstring& uri,
                                            const std::wstring& message);
    virtual Results BroadcastPlaylistInstance(const std::wstring& name, const std::wstring& message);
    virtual Results BroadcastPlaylistParametersUpdate();
    // progress_type: "Playlist Progress" or "Sync Progress".
    virtual Results BroadcastProgressEnd(const std::wstring& progress_type, const std::wstring& message);
    virtual Results BroadcastProgressStart(const std::wstring& progress_type, const std::wstring& message);
    virtual Results BroadcastProgressUpdate(const std::wstring& progress_type, float progress,
                                            const std::wstring& message);
    // id: the job's id, the playlist's GUID.
    virtual Results BroadcastSyncPlaylist(const std::wstring& id, int head_index, const std::wstring& name,
                                          const std::wstring& message);
    virtual Results BroadcastSyncPlaylistCancelled(const std::wstring& id, int head_index, const std::wstring& name,
                                                   const std::wstring& message);
    virtual Results BroadcastSyncPlaylistComplete(const std::wstring& id, int head_index, const std::wstring& name,
                                                  const std::wstring& message);
    // A job that ended without doing its work: Sync/Play Playlist Complete
    // with the status Failure.
    virtual Results BroadcastSyncPlaylistFailed(const std::wstring& id, int head_index, const std::wstring& name,
                                                const std::wstring& message);
    virtual Results BroadcastTestCreateAsset(const std::wstring& name, const std::wstring& message);
    virtual Results BroadcastTestResult(const std::wstring& name, bool status, float percent_different,
                                        const std::wstring& message);
    virtual Results BroadcastTransportControlLoopSingle(bool value);
    virtual Results BroadcastTransportControlNext();
    virtual Results BroadcastTransportControlPause();
    virtual Results BroadcastTransportControlPlay();
    virtual Results BroadcastTransportControlPrevious();
    virtual Results BroadcastTransportControlSeekToIndex(int index);

protected:
    // Where every poster above ends: queues the event for sending. A plain
    // Orchestration drops it.
    virtual void PostEvent(const EventKind& kind, EventFields fields);

private:
    struct ChannelRecord {
        std::string message;
        // The order records were stored in: replays go oldest first, and two
        // stores within one clock tick must not tie.
        std::uint64_t stored;
    };

    mutable std::mutex name_mutex_;
    std::wstring name_;
    bool named_ = false;
    std::atomic<int> references_{0};

    std::mutex clients_mutex_;  // taken before channel_mutex_, never after it
    std::map<std::wstring, std::shared_ptr<IOrchestrationEventSink>> clients_;
    mutable std::mutex channel_mutex_;
    std::map<std::string, ChannelRecord> channels_;
    std::uint64_t next_stored_ = 0;

    std::shared_ptr<WorkEngine> work_engine_;
};

}  // namespace vantle
