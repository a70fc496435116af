#pragma once
// The entry-point table filled through proc-address lookups: the OpenGL 1.1
// functions are called from the system library, the rest through pointers
// taken only when the context's version or extension list offers them.
#include <functional>
#include <set>
#include <string>

#include "platform/gl/GLPlatform.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"

namespace vantle {

class LoadedOpenGLEncapsulation final : public OpenGLEncapsulation {
public:
    using ProcLookup = std::function<gl::ProcAddress(const char*)>;

    // gl resolves OpenGL names on the current context. interop resolves the
    // Direct3D sharing functions (wglDX…); its functions have exactly the
    // wrappers' types. Either may be empty.
    LoadedOpenGLEncapsulation(const ProcLookup& gl, const ProcLookup& interop);

    // The context's version as read at construction (0.0 without one).
    int MajorVersion() const { return major_; }
    int MinorVersion() const { return minor_; }
    // Whether a wrapper has a real function behind it.
    bool IsLoaded(const char* name) const;

#define VANTLE_GL_DECLARE(ret, name, params, args, ...) ret name params override;
    VANTLE_GL_CHECKED(VANTLE_GL_DECLARE)
    VANTLE_GL_LOADED_A(VANTLE_GL_DECLARE)
    VANTLE_GL_GROUP_B(VANTLE_GL_DECLARE)
    VANTLE_GL_GROUP_C(VANTLE_GL_DECLARE)
    VANTLE_GL_LOADED_D1(VANTLE_GL_DECLARE)
    void glCopyNamedBufferSubData(GLuint readBuffer, GLuint writeBuffer, GLintptr readOffset, GLintptr writeOffset,
                                  GLint size) override;
    VANTLE_GL_LOADED_D2(VANTLE_GL_DECLARE)
    bool wglSwapIntervalEXT(int interval) override;
#undef VANTLE_GL_DECLARE

private:
    // Null for the checked functions that are missing; every other pointer
    // is either the driver's function or a stand-in that logs once and
    // returns zero, so a wrapper never calls a null or stub pointer.
#define VANTLE_GL_POINTER(ret, name, params, args, ...) ret(GLAPIENTRY* p_##name) params = nullptr;
    VANTLE_GL_CHECKED(VANTLE_GL_POINTER)
    VANTLE_GL_LOADED_A(VANTLE_GL_POINTER)
    VANTLE_GL_LOADED_D1(VANTLE_GL_POINTER)
    void(GLAPIENTRY* p_glCopyNamedBufferSubData)(GLuint, GLuint, GLintptr, GLintptr, GLsizeiptr) = nullptr;
    VANTLE_GL_LOADED_D2(VANTLE_GL_POINTER)
#undef VANTLE_GL_POINTER

    int major_ = 0;
    int minor_ = 0;
    std::set<std::string> loaded_;
};

}  // namespace vantle
