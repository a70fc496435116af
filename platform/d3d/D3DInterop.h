#pragma once
// The stand-in's OpenGL sharing functions, under the names and with exactly
// the types of the entry-point table's wglDX… wrappers. An interop device is
// opened on an 11-like device; registering a texture ties a GL texture name
// to its pixels (the name gets the surface's size and content), and locking
// uploads the pixels again, so GL sees what the host wrote since. They need
// a GL context current, like the functions they stand for. Every call is
// counted by name. Direct3D objects are passed as pointers to d3d::Object.
#include <map>
#include <string>

#include "platform/gl/GLPlatform.h"

namespace vantle::d3d {

// The function of that name; null for any other name.
gl::ProcAddress interop_proc_address(const char* name);

// Calls per function name since the last reset.
std::map<std::string, int> interop_calls();
void reset_interop_calls();
// Interop devices opened and objects registered, not yet closed.
int open_interop_devices();
int registered_interop_objects();

}  // namespace vantle::d3d
