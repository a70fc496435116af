#pragma once
// The registry of named verbs that every client interface invokes. Verbs run
// one at a time in the whole process.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "service_engine/core/Results.h"
#include "service_engine/core/Variant.h"

namespace vantle {

// Put into the parameters by the REST server, with the header's text, when
// a request carries an "Origin" header: it was sent by a web page, which may
// be any site the user has open. No route reads this key from a body.
inline constexpr const wchar_t* kRequestOriginKey = L"request_origin";

using VerbHandler = std::function<Results(const VariantMap& params, VariantMap& results)>;

class VerbAtlas {
public:
    VerbAtlas() = default;
    virtual ~VerbAtlas() = default;
    VerbAtlas(const VerbAtlas&) = delete;
    VerbAtlas& operator=(const VerbAtlas&) = delete;

    // Replaces a handler already stored under the name. Always 0.
    virtual int Register(std::wstring name, VerbHandler handler);
    // Exact, case-sensitive lookup; VerbNotFound leaves results untouched.
    // The handler runs under the registry's lock. A handler that calls back
    // into the registry gets std::system_error instead of a deadlock.
    virtual Results Invoke(std::wstring name, const VariantMap& params, VariantMap& results);

private:
    class Hold;

    std::map<std::wstring, VerbHandler> verbs_;
    std::mutex mutex_;
    std::atomic<std::uint32_t> holder_{0};  // thread id holding mutex_, 0 for none
};

}  // namespace vantle
