#pragma once
// The verbs that start, observe and stop an orchestration's jobs: a playlist
// played on a display, or synced into encoded files in the display's
// calibration folder. A job's id is its playlist's GUID.
#include <memory>
#include <string>

#include "service_engine/core/Results.h"
#include "service_engine/core/Variant.h"
#include "service_engine/core/WorkEngine.h"

namespace vantle {

class IPlaylist;
class IService;
class Orchestration;

Results play_playlist(const VariantMap& params, VariantMap& results);
Results sync_overwrite_playlist(const VariantMap& params, VariantMap& results);
Results synced_file_hash(const VariantMap& params, VariantMap& results);
Results cancel_pending(const VariantMap& params, VariantMap& results);

// -1: the first of the maker's displays; -1 again when there is none. Any
// other index stays.
int resolve_head_index(int head_index);

// Why no window of a display could be made, for a client's answer.
std::wstring window_refusal();

// The play job's callbacks, shared with the autostart path: each posts its
// event to the service's owner thread; neither touches playback.
std::shared_ptr<WorkEngineVerbs> make_play_job(std::shared_ptr<Orchestration> orchestration,
                                               std::shared_ptr<IPlaylist> playlist, int head_index,
                                               std::wstring name);

// Hands the playlist to the renderer that pumps next, with no orchestration
// and no event.
void queue_play_without_orchestration(IService& service, std::shared_ptr<IPlaylist> playlist);

}  // namespace vantle
