#pragma once
// What the EGL and GLX backends know of each other. A thread has contexts of
// one window-system interface current at a time, so each lets go of the
// other's before binding its own.
#include <string>

#include "platform/gl/GLPlatform.h"

namespace vantle::gl {

void release_egl_current();
void release_glx_current();

// The GLX context current on this thread (someone else's) and a platform on
// its connection and screen; both null, with the reason, when there is none
// or it cannot share objects with ours.
AdoptedContext adopt_current_glx_context(std::string& error);

}  // namespace vantle::gl
