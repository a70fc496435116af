#pragma once
// Our X connections and the process-wide Xlib set-up they share, done once
// before the first of them: XInitThreads, an error handler that counts
// errors instead of ending the process (a failed request must not take the
// service down), and one for a lost connection that notes it
// (os::display_lost) instead of exiting, so the host ends in order. Every
// connection of ours is opened here; one of a program that embeds us goes to
// that program's own handler.
#include <string>

typedef struct _XDisplay Display;
namespace vantle::x11 {
void init_x11_threads();
// XOpenDisplay (empty: $DISPLAY) as a connection of ours that survives the
// server's loss; null when it cannot be opened.
Display* open_connection(const std::string& name);
// A connection of ours that the server drops no longer ends the process:
// its calls fail from then on, and the host ends in order.
void survive_connection_loss(Display* display);
// Closes a connection of ours (a lost one is only forgotten).
void close_connection(Display* display);
// Errors the server reported to this process so far.
unsigned long x11_error_count();
}  // namespace vantle::x11
