/*
 * Gives each ObjectWithGUID a braced upper-case hex GUID string when it is built, and lets a
 * WorkEngineHost remember one work engine weakly and later hand itself to that engine to cancel or
 * detach its entries. take_engine does the locking of the weak pointer, the fetch of the host's
 * own shared pointer and the forgetting of the engine under engine_mutex_. CancelWork and
 * DetachWork call the engine only after that lock is gone.
 */
#include "service_engine/core/ObjectWithGUID.h"

#include <cstdio>
#include <utility>

#include "platform/os/Os.h"

namespace vantle {

int make_guid_string(std::wstring& out) {
    auto g = os::new_guid();
    // Room for 38 characters (two braces, 32 hex digits and four dashes) plus the terminating NUL.
    char buf[39];
    std::snprintf(buf, sizeof buf,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    // Copies exactly those 38 characters and widens each char to wchar_t; the function returns 0
    // on every path.
    out.assign(buf, buf + 38);
    return 0;
}

std::wstring make_guid_string() {
    std::wstring s;
    make_guid_string(s);
    return s;
}

ObjectWithGUID::ObjectWithGUID() { make_guid_string(guid_); }
ObjectWithGUID::~ObjectWithGUID() = default;

void get_object_guid(const ObjectWithGUID& object, std::wstring& out) { out = object.guid_; }

WorkEngineHost::~WorkEngineHost() {
    // No shared pointer owns us any more, so the engine cannot be told;
    // it keeps no entry for a host being destroyed anyway.
    engine_.reset();
}

Results WorkEngineHost::SetWorkEngine(std::shared_ptr<WorkEngine> engine) {
    std::lock_guard lock(engine_mutex_);
    engine_ = std::move(engine);
    return Results::Completion;
}

bool WorkEngineHost::HasWorkEngine() const {
    std::lock_guard lock(engine_mutex_);
    return !engine_.expired();
}

std::shared_ptr<WorkEngine> WorkEngineHost::take_engine(std::shared_ptr<WorkEngineHost>& self) {
    std::lock_guard lock(engine_mutex_);
    auto engine = engine_.lock();
    if (!engine) return nullptr;
    self = shared_from_this();  // before the engine is taken, so a throw keeps it
    engine_.reset();
    return engine;
}

Results WorkEngineHost::CancelWork() {
    std::shared_ptr<WorkEngineHost> self;
    // take_engine's lock ends when it returns, so Cancel runs without engine_mutex_ held, and self
    // keeps this host alive while the engine works on it.
    if (auto engine = take_engine(self)) engine->Cancel(self);
    return Results::Completion;
}

Results WorkEngineHost::DetachWork() {
    std::shared_ptr<WorkEngineHost> self;
    if (auto engine = take_engine(self)) engine->Detach(self);
    return Results::Completion;
}

}  // namespace vantle
