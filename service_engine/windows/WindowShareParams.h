#pragma once
// What a host shares with a window it asks for, made fresh for each request.
#include <memory>

namespace vantle {

struct WindowShareParams {
    // The host's GL platform and its current context (a gl::GLContext on that
    // platform) to share objects with; both null when nothing is shared.
    void* hdc = nullptr;
    void* hglrc = nullptr;
    // The host's Direct3D device, or null.
    void* d3d_device = nullptr;
    // The host draws each frame itself; the shared render thread leaves the
    // window alone.
    bool caller_renders = false;
    // Keeps what hdc and hglrc point at alive as long as a window holds these.
    std::shared_ptr<void> keep_alive;
};

}  // namespace vantle
