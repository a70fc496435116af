#include "platform/window/X11Threads.h"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace vantle::window {

namespace {
std::atomic<unsigned long> errors{0};
int count_error(Display*, XErrorEvent*) {
    ++errors;
    return 0;
}
}  // namespace

void init_x11_threads() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(count_error);
    });
}

unsigned long x11_error_count() { return errors.load(); }

}  // namespace vantle::window
