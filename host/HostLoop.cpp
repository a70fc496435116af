/*
 * Each pass of Run sleeps 33 ms and runs the current service's pending tasks; Stop, a caught
 * SIGINT or SIGTERM, a quit request or a TavrixFailure ends the loop, and the process globals are
 * then torn down whichever way it ended.
 */
#include "host/HostLoop.h"

#include <csignal>

#include "platform/os/Os.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/TavrixException.h"

namespace vantle {

namespace {
// Lock-free, so the signal handler may set it.
std::atomic<bool> g_signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The handler only stores to the atomic, which is all a signal handler may do here; Run sees it at
// its next check.
extern "C" void on_stop_signal(int) { g_signalled.store(true); }

constexpr int kPassesPerAutostart = 33;
}  // namespace

void HostLoop::InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int HostLoop::Run() {
    auto service = current_service();
    bool autostarted = false;
    for (unsigned pass = 0; !stop_.load() && !g_signalled.load(); ++pass) {
        if (service && service->QuitRequested()) break;
        // Autostart is tried on passes 0, 33, 66 and so on, about 1.1 s apart at 33 ms a pass,
        // until one try completes.
        if (service && !autostarted && pass % kPassesPerAutostart == 0)
            autostarted = service->Autostart() == Results::Completion;
        os::sleep_ms(33);
        // With no service the loop still sleeps and keeps polling the stop flags.
        if (!service) continue;
        try {
            service->RunPendingTasks();
        } catch (const TavrixFailure&) {
            break;
        }
    }
    teardown_globals();
    return 0;
}

}  // namespace vantle
