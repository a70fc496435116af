#pragma once
// The window backend's X connections are ours (platform/x11).
#include "platform/x11/XConnections.h"

namespace vantle::window {
using x11::close_connection;
using x11::init_x11_threads;
using x11::survive_connection_loss;
using x11::x11_error_count;
}  // namespace vantle::window
