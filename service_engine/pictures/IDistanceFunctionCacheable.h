#pragma once
// Pictures that may keep a distance-field version of themselves. The order of
// the virtual operations is shared with the renderer and must not change.
#include <memory>

namespace vantle {

class IDistanceFunctionCacheable {
public:
    virtual ~IDistanceFunctionCacheable() = default;
    // Empty when nothing is cached.
    virtual std::shared_ptr<void> GetCachedDistanceFunction() = 0;
    virtual void ClearCachedDistanceFunction() = 0;
};

}  // namespace vantle
