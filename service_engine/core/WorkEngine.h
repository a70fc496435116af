#pragma once
#include <memory>

#include "service_engine/core/Results.h"

namespace vantle {

class WorkEngineHost;

// Tracks running work of frame sources, playlists and orchestrations. The
// orchestration subsystem supplies the real engine.
class WorkEngine {
public:
    virtual ~WorkEngine() = default;
    // Ends the host's work as cancelled.
    virtual Results Cancel(std::shared_ptr<WorkEngineHost> host) = 0;
    // Ends the host's work as completed.
    virtual Results Detach(std::shared_ptr<WorkEngineHost> host) = 0;
};

}  // namespace vantle
