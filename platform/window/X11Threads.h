#pragma once
// Process-wide Xlib set-up, done once before the first connection of ours:
// XInitThreads, and an error handler that counts errors instead of ending
// the process (a failed request must not take the service down), and one for
// a lost connection that notes it (os::display_lost) instead of exiting.
typedef struct _XDisplay Display;
namespace vantle::window {
void init_x11_threads();
// A connection of ours that the server drops no longer ends the process:
// its calls fail from then on, and the host ends in order.
void survive_connection_loss(Display* display);
// Closes a connection of ours (a lost one is only forgotten).
void close_connection(Display* display);
// Errors the server reported to this process so far.
unsigned long x11_error_count();
}  // namespace vantle::window
