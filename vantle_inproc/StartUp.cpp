// The library's start-up work, run once while the library is loaded. It lives
// only here so that the test executables, which link the engine libraries
// directly, do not pay for it.
#include "service_engine/core/ProcessObjects.h"

namespace {

struct StartUp {
    StartUp() { vantle::initialize_at_load(); }
};

const StartUp start_up;

}  // namespace
