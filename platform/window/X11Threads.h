#pragma once
// Process-wide Xlib set-up, done once before the first connection of ours:
// XInitThreads, and an error handler that counts errors instead of ending
// the process (a failed request must not take the service down).
namespace vantle::window {
void init_x11_threads();
// Errors the server reported to this process so far.
unsigned long x11_error_count();
}  // namespace vantle::window
