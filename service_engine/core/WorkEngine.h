#pragma once
// The cancellable jobs of one orchestration: a playlist being played or
// encoded, with the callbacks that tell its client how it ended. The
// renderer ends jobs through the host (WorkEngineHost::DetachWork and
// CancelWork), clients through CancelById; all three may race for one job.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "service_engine/core/Results.h"

namespace vantle {

class WorkEngineHost;

// Made by the code that starts a job; the job may keep a copy of the pointer.
struct WorkEngineVerbs {
    std::function<void()> completion;  // may be empty
    std::function<void()> cancel;      // may be empty
};

// Always held by a shared pointer: Add hands one to the host. Callbacks never
// run under the lock, so they may post events, take other locks or call the
// engine again. Each entry ends once: the call that collects it first claims
// it, and a concurrent call passes it by.
class WorkEngine : public std::enable_shared_from_this<WorkEngine> {
public:
    WorkEngine() = default;
    WorkEngine(const WorkEngine&) = delete;
    WorkEngine& operator=(const WorkEngine&) = delete;

    // ErrorInParams for an empty pointer; otherwise the entry goes after the
    // host's earlier ones and the host is told about this engine.
    Results Add(std::shared_ptr<WorkEngineHost> host, std::shared_ptr<WorkEngineVerbs> verbs);
    // Runs `cancel` of each of the host's entries and removes them; the
    // callbacks stay set. Completion, with or without entries.
    Results Cancel(const std::shared_ptr<WorkEngineHost>& host);
    // Runs `completion` of each of the host's entries, empties both callbacks
    // of each one run (a record the job shares can fire no more) and removes
    // the entries. Completion, with or without entries.
    Results Detach(const std::shared_ptr<WorkEngineHost>& host);
    // As Detach, by the host's GUID text and with `cancel`; UnknownWork when
    // no entry matched.
    Results CancelById(const std::wstring& id);
    // As CancelById, for every job: the orchestration is going. Completion.
    Results CancelAll();
    // Removes the entry of that record without running either callback: the
    // job has ended by itself. UnknownWork when it is not registered, or is
    // being ended by another call (which removes it).
    Results Remove(const std::shared_ptr<WorkEngineVerbs>& verbs);

private:
    enum class Ending { Cancel, Detach, CancelById, CancelAll };
    struct Entry {
        std::shared_ptr<WorkEngineVerbs> verbs;
        bool claimed = false;  // collected by a running Cancel, Detach or CancelById
    };
    using Entries = std::multimap<std::shared_ptr<WorkEngineHost>, Entry>;

    Results end(Ending ending, const std::function<bool(const std::shared_ptr<WorkEngineHost>&)>& matches);

    std::recursive_mutex mutex_;
    Entries entries_;
};

}  // namespace vantle
