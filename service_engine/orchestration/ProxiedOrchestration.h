#pragma once
// The orchestration every client gets: its events are built and sent on its
// own Proxy Thread, one after another in posting order, never on the thread
// that raised them; a playlist stored under a name learns its owner.
#include <memory>
#include <mutex>
#include <string>

#include "service_engine/core/Orchestration.h"
#include "service_engine/core/Variant.h"
#include "service_engine/orchestration/ProxyThreadedObject.h"

namespace vantle {

struct MonitorValidation;

class ProxiedOrchestration final : public Orchestration, public ProxyThreadedObject {
public:
    ProxiedOrchestration() = default;
    // Stops the Proxy Thread first: queued events refer to this object
    // without owning it, so they are dropped unrun.
    ~ProxiedOrchestration() override;

    // Hands the playlist this orchestration's GUID before storing it.
    Results SetPlaylist(const std::wstring& name, std::shared_ptr<IPlaylist> playlist) override;

protected:
    void PostEvent(const EventKind& kind, EventFields fields) override;

private:
    // On the Proxy Thread.
    void SendEvent(const EventKind& kind, const EventFields& fields);

    // Posters from different threads queue one at a time; taken before the
    // Proxy Thread's queue mutex.
    std::mutex post_mutex_;
};

// Makes ProxiedOrchestration the orchestrations get_orchestration creates.
void register_orchestrations();

// The "Display Problems" of a display that failed validation: one child per
// failed check (resolution, scale, orientation, bit depth), each naming its
// problem in "errorType". Empty for a valid display.
VariantMap display_problems(const MonitorValidation& validation);

}  // namespace vantle
