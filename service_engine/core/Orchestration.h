#pragma once
// A client's working context, registered by name (get_orchestration). The
// orchestration subsystem subclasses it and registers its factory; the base
// keeps the name and reference count, and its broadcasts do nothing.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "service_engine/core/ObjectWithGUID.h"
#include "service_engine/core/Results.h"

namespace vantle {

class IPlaylist;

class Orchestration : public WorkEngineHost {
public:
    Orchestration() = default;
    ~Orchestration() override = default;
    Orchestration(const Orchestration&) = delete;
    Orchestration& operator=(const Orchestration&) = delete;

    // Names the orchestration once; Aborted when it already has a name.
    Results SetName(const std::wstring& name);
    std::wstring Name() const;
    int ReferenceCount() const { return references_.load(); }
    // The new count.
    int AddReference() { return references_.fetch_add(1) + 1; }

    // Each queues one event on the orchestration's event thread and returns.
    virtual void BroadcastMonitorConnect(int device_type, int display_index, const std::wstring& display_name,
                                         int left, int top, int width, int height, bool accepted,
                                         const std::wstring& message);
    virtual void BroadcastMonitorDisconnect(int device_type, int display_index, const std::wstring& display_name,
                                            int left, int top, int width, int height, bool accepted,
                                            const std::wstring& message);
    virtual void BroadcastSyncPlaylistComplete(const std::wstring& playlist_guid, int head_index,
                                               const std::wstring& playlist_name, const std::wstring& message);
    virtual void BroadcastSyncPlaylistCancelled(const std::wstring& playlist_guid, int head_index,
                                                const std::wstring& playlist_name, const std::wstring& message);
    // progress_type: "Playlist Progress" or "Sync Progress".
    virtual void BroadcastProgressStart(const std::wstring& progress_type, const std::wstring& message);
    virtual void BroadcastProgressUpdate(const std::wstring& progress_type, float progress,
                                         const std::wstring& message);
    virtual void BroadcastProgressEnd(const std::wstring& progress_type, const std::wstring& message);
    virtual void BroadcastNewItemPlaying(const std::wstring& playlist_name, int index, const std::wstring& tag);
    virtual void BroadcastTestCreateAsset(const std::wstring& name, const std::wstring& message);
    virtual void BroadcastTestResult(const std::wstring& name, bool passed, float difference,
                                     const std::wstring& message);

    // The name the playlist is held under; Failure (and an empty name) when
    // it holds no such playlist, which the base never does.
    virtual Results GetPlaylistName(const std::shared_ptr<IPlaylist>& playlist, std::wstring& name);

private:
    mutable std::mutex name_mutex_;
    std::wstring name_;
    bool named_ = false;
    std::atomic<int> references_{0};
};

}  // namespace vantle
