#pragma once
#include "service_engine/core/Results.h"

namespace vantle {

// The owning window as its renderer sees it: the renderer's way to ask the
// service to shut down.
class IRendererEventSink {
public:
    virtual ~IRendererEventSink() = default;
    virtual Results Notify() = 0;
};

}  // namespace vantle
