#pragma once
#include <memory>

#include "platform/hid/HidTransport.h"

namespace vantle::hid {

// The process's hidapi: initialised once on first use and never torn down
// while the process runs; every hidapi call goes through one mutex, since
// the library's enumeration and global state are not safe across threads.
std::shared_ptr<Transport> hidapi_transport();

}  // namespace vantle::hid
