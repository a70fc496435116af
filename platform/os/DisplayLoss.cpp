#include "platform/os/DisplayLoss.h"

#include <atomic>

namespace vantle::os {

namespace {
// Set from Xlib's handlers, on whichever thread saw the loss.
std::atomic<bool> g_display_lost{false};
}  // namespace

void note_display_lost() { g_display_lost.store(true); }
bool display_lost() { return g_display_lost.load(); }

}  // namespace vantle::os
