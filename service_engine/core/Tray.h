#pragma once
// The host main loop of host mode, owned by the tray (service_engine/windows).
#include "service_engine/core/Results.h"

namespace vantle {

// Held only through shared pointers made from the concrete tray, which
// destroy it as what it is.
class ITray {
public:
    // Runs the loop on the thread that created the service, then runs the
    // global teardown; 0.
    virtual int Run() = 0;
    // The loop ends at its next pass; InTeardown.
    virtual Results Stop() = 0;

protected:
    ~ITray() = default;
};

}  // namespace vantle
