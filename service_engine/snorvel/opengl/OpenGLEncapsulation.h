#pragma once
// The table through which every OpenGL call of the renderer goes: one
// virtual wrapper per entry point, one object per context, which also knows
// the context's extensions and GPU vendor.
#include <map>
#include <memory>
#include <string>

#include "service_engine/snorvel/opengl/OpenGLEntryPoints.h"

namespace vantle {

enum class GPUVendor : int { Unknown = 0, NVIDIA = 1, Intel = 2, AMD = 3 };

// The vendor named by a GL_RENDERER string; Unknown for null.
GPUVendor vendor_from_renderer(const char* renderer);

class OpenGLEncapsulation {
public:
    virtual ~OpenGLEncapsulation() = default;
    virtual int GetVendor() const { return vendor_; }
    // Logs the bound vertex array, index buffer and enabled attributes.
    virtual void LogVertexArrayState();

#define VANTLE_GL_PURE(ret, name, params, args, ...) virtual ret name params = 0;
    VANTLE_GL_CHECKED(VANTLE_GL_PURE)
    VANTLE_GL_LOADED_A(VANTLE_GL_PURE)
    VANTLE_GL_GROUP_B(VANTLE_GL_PURE)
    VANTLE_GL_GROUP_C(VANTLE_GL_PURE)
    VANTLE_GL_LOADED_D1(VANTLE_GL_PURE)
    // The size is widened to the function's pointer-sized one.
    virtual void glCopyNamedBufferSubData(GLuint readBuffer, GLuint writeBuffer, GLintptr readOffset,
                                          GLintptr writeOffset, GLint size) = 0;
    VANTLE_GL_LOADED_D2(VANTLE_GL_PURE)
    // Sets the swap interval of the surface current on the calling thread.
    virtual bool wglSwapIntervalEXT(int interval) = 0;
#undef VANTLE_GL_PURE

    // True when the context listed the extension at construction.
    bool HasExtension(const std::string& name) const { return extensions_.count(name) != 0; }
    const std::map<std::string, bool>& Extensions() const { return extensions_; }

    // Splits a space-separated extension string; repeats are entered once.
    static std::map<std::string, bool> ParseExtensionString(const char* text);

protected:
    OpenGLEncapsulation() = default;

    std::map<std::string, bool> extensions_;
    int vendor_ = static_cast<int>(GPUVendor::Unknown);
};

// The table for the context current on the calling thread; call it right
// after making the renderer's context current, since it queries the context.
std::shared_ptr<OpenGLEncapsulation> make_opengl_encapsulation();

}  // namespace vantle
