#include "service_engine/core/Orchestration.h"

namespace vantle {

Results Orchestration::SetName(const std::wstring& name) {
    std::lock_guard lock(name_mutex_);
    if (named_) return Results::Aborted;
    name_ = name;
    named_ = true;
    return Results::Completion;
}

std::wstring Orchestration::Name() const {
    std::lock_guard lock(name_mutex_);
    return name_;
}

void Orchestration::BroadcastMonitorConnect(int, int, const std::wstring&, int, int, int, int, bool,
                                            const std::wstring&) {}
void Orchestration::BroadcastMonitorDisconnect(int, int, const std::wstring&, int, int, int, int, bool,
                                               const std::wstring&) {}
void Orchestration::BroadcastSyncPlaylistComplete(const std::wstring&, int, const std::wstring&,
                                                  const std::wstring&) {}
void Orchestration::BroadcastSyncPlaylistCancelled(const std::wstring&, int, const std::wstring&,
                                                   const std::wstring&) {}
void Orchestration::BroadcastProgressStart(const std::wstring&, const std::wstring&) {}
void Orchestration::BroadcastProgressUpdate(const std::wstring&, float, const std::wstring&) {}
void Orchestration::BroadcastProgressEnd(const std::wstring&, const std::wstring&) {}
void Orchestration::BroadcastNewItemPlaying(const std::wstring&, int, const std::wstring&) {}
void Orchestration::BroadcastTestCreateAsset(const std::wstring&, const std::wstring&) {}
void Orchestration::BroadcastTestResult(const std::wstring&, bool, float, const std::wstring&) {}

Results Orchestration::GetPlaylistName(const std::shared_ptr<IPlaylist>&, std::wstring& name) {
    name.clear();
    return Results::Failure;
}

}  // namespace vantle
