#include "service_engine/core/VerbAtlas.h"

#include <system_error>

#include "platform/os/Os.h"

namespace vantle {

// Takes the registry lock and remembers who holds it, so that re-entry from
// the same thread fails loudly rather than hanging.
class VerbAtlas::Hold {
public:
    explicit Hold(VerbAtlas& atlas) : atlas_(atlas) {
        const std::uint32_t self = os::current_thread_id();
        if (atlas_.holder_.load() == self)
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                    "verb registry entered again from a running verb");
        lock_ = std::unique_lock(atlas_.mutex_);
        atlas_.holder_.store(self);
    }
    ~Hold() { atlas_.holder_.store(0); }

private:
    VerbAtlas& atlas_;
    std::unique_lock<std::mutex> lock_;
};

int VerbAtlas::Register(std::wstring name, VerbHandler handler) {
    Hold hold(*this);
    verbs_[std::move(name)] = std::move(handler);
    return 0;
}

Results VerbAtlas::Invoke(std::wstring name, const VariantMap& params, VariantMap& results) {
    Hold hold(*this);
    auto it = verbs_.find(name);
    if (it == verbs_.end()) return Results::VerbNotFound;
    return it->second(params, results);
}

}  // namespace vantle
