#include "service_engine/core/WorkEngine.h"

#include <vector>

#include "service_engine/core/ObjectWithGUID.h"

namespace vantle {

Results WorkEngine::Add(std::shared_ptr<WorkEngineHost> host, std::shared_ptr<WorkEngineVerbs> verbs) {
    if (!host || !verbs) return Results::ErrorInParams;
    auto self = shared_from_this();
    std::lock_guard lock(mutex_);
    // A multimap inserts at the end of the host's equal range.
    entries_.emplace(host, Entry{std::move(verbs)});
    host->SetWorkEngine(std::move(self));
    return Results::Completion;
}

Results WorkEngine::Cancel(const std::shared_ptr<WorkEngineHost>& host) {
    return end(Ending::Cancel, [&](const std::shared_ptr<WorkEngineHost>& h) { return h == host; });
}

Results WorkEngine::Detach(const std::shared_ptr<WorkEngineHost>& host) {
    return end(Ending::Detach, [&](const std::shared_ptr<WorkEngineHost>& h) { return h == host; });
}

Results WorkEngine::CancelById(const std::wstring& id) {
    return end(Ending::CancelById, [&](const std::shared_ptr<WorkEngineHost>& h) { return h->GUID() == id; });
}

Results WorkEngine::CancelAll() {
    return end(Ending::CancelAll, [](const std::shared_ptr<WorkEngineHost>&) { return true; });
}

Results WorkEngine::Remove(const std::shared_ptr<WorkEngineVerbs>& verbs) {
    Entries::node_type removed;  // released outside the lock
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.verbs != verbs || it->second.claimed) continue;
        removed = entries_.extract(it);
        return Results::Completion;
    }
    return Results::UnknownWork;
}

Results WorkEngine::end(Ending ending,
                        const std::function<bool(const std::shared_ptr<WorkEngineHost>&)>& matches) {
    struct Claim {
        Entries::iterator entry;  // stays valid: only the claimer removes it
        std::function<void()> callback;
    };
    std::vector<Claim> claims;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.claimed || !matches(it->first)) continue;
            it->second.claimed = true;
            const auto& verbs = *it->second.verbs;
            // A copy, so that a record shared with the job is only read here.
            claims.push_back({it, ending == Ending::Detach ? verbs.completion : verbs.cancel});
        }
    }
    if (ending == Ending::CancelById && claims.empty()) return Results::UnknownWork;

    // Entries whose callback has run go; after a throwing callback the rest
    // stay registered, free to be ended again. Hosts and callables are
    // released outside the lock: their destructors may call back in.
    std::size_t ended = 0;
    std::vector<Entries::node_type> removed;
    auto settle = [&] {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < claims.size(); ++i) {
            if (i < ended)
                removed.push_back(entries_.extract(claims[i].entry));
            else
                claims[i].entry->second.claimed = false;
        }
    };
    try {
        for (auto& claim : claims) {
            if (claim.callback) {
                claim.callback();
                if (ending != Ending::Cancel) {
                    WorkEngineVerbs dropped;
                    std::lock_guard lock(mutex_);
                    auto& verbs = *claim.entry->second.verbs;
                    std::swap(dropped.completion, verbs.completion);
                    std::swap(dropped.cancel, verbs.cancel);
                }
            }
            ++ended;
        }
    } catch (...) {
        settle();
        throw;
    }
    settle();
    return Results::Completion;
}

}  // namespace vantle
