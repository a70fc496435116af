#include "platform/window/X11Threads.h"

#include <X11/Xlib.h>

#include "platform/os/DisplayLoss.h"

#include <atomic>
#include <mutex>

namespace vantle::window {

namespace {
std::atomic<unsigned long> errors{0};
int count_error(Display*, XErrorEvent*) {
    ++errors;
    return 0;
}
// Xlib's own handling of a lost connection exits from whichever thread saw
// it, under the feet of every other thread; noting it lets the host end in
// order.
int note_connection_lost(Display*) {
    os::note_display_lost();
    return 0;
}
void keep_running(Display*, void*) {}
}  // namespace

void init_x11_threads() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(count_error);
        XSetIOErrorHandler(note_connection_lost);
    });
}

void survive_connection_loss(Display* display) { XSetIOErrorExitHandler(display, keep_running, nullptr); }

unsigned long x11_error_count() { return errors.load(); }

}  // namespace vantle::window
