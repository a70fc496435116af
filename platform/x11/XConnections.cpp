#include "platform/x11/XConnections.h"

#include <X11/Xlib.h>

#include "platform/os/DisplayLoss.h"

#include <atomic>
#include <mutex>
#include <set>

namespace vantle::x11 {

namespace {
std::atomic<unsigned long> errors{0};
int count_error(Display*, XErrorEvent*) {
    ++errors;
    return 0;
}
// Xlib's own handling of a lost connection exits from whichever thread saw
// it, under the feet of every other thread; noting it lets the host end in
// order. The connections of a program that embeds us stay its own.
struct Connections {
    std::mutex mutex;
    std::set<Display*> ours;
    XIOErrorHandler previous = nullptr;
};
Connections& connections() {
    static auto* c = new Connections;
    return *c;
}
int note_connection_lost(Display* display) {
    auto& c = connections();
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lock(c.mutex);
        if (!c.ours.count(display)) previous = c.previous;
    }
    if (previous) return previous(display);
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
        connections().previous = XSetIOErrorHandler(note_connection_lost);
    });
}

Display* open_connection(const std::string& name) {
    init_x11_threads();
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (display) survive_connection_loss(display);
    return display;
}

void survive_connection_loss(Display* display) {
    {
        std::lock_guard lock(connections().mutex);
        connections().ours.insert(display);
    }
    XSetIOErrorExitHandler(display, keep_running, nullptr);
}

void close_connection(Display* display) {
    {
        std::lock_guard lock(connections().mutex);
        connections().ours.erase(display);
    }
    // A lost connection is left as it is: closing it waits for a server that
    // is gone.
    if (!os::display_lost()) XCloseDisplay(display);
}

unsigned long x11_error_count() { return errors.load(); }

}  // namespace vantle::x11
