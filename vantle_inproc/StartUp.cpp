// The library's start-up work, run once while the library is loaded. It lives
// only here so that the test executables, which link the engine libraries
// directly, do not pay for it.
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/displays/SystemInformation.h"

namespace {

struct StartUp {
    StartUp() {
        vantle::register_system_information();
        vantle::initialize_at_load();
    }
};

const StartUp start_up;

}  // namespace
