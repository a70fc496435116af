#pragma once
// An entry-point table that forwards every call to a real one and counts
// the calls by entry-point name.
#include <map>
#include <memory>
#include <string>

#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"

namespace vantle::test {

// Forwards every entry point to the real table and counts the calls; tests
// may give it another GPU vendor than the context's, or override entries.
class CountingEncapsulation : public OpenGLEncapsulation {
public:
    explicit CountingEncapsulation(std::shared_ptr<OpenGLEncapsulation> inner) : inner_(std::move(inner)) {}
    std::map<std::string, int> calls;
    void SetVendor(GPUVendor vendor) { vendor_ = static_cast<int>(vendor); }

#define VANTLE_GL_FORWARD(ret, name, params, args, ...) \
    ret name params override {                          \
        ++calls[#name];                                 \
        return inner_->name args;                       \
    }
    VANTLE_GL_CHECKED(VANTLE_GL_FORWARD)
    VANTLE_GL_LOADED_A(VANTLE_GL_FORWARD)
    VANTLE_GL_GROUP_B(VANTLE_GL_FORWARD)
    VANTLE_GL_GROUP_C(VANTLE_GL_FORWARD)
    VANTLE_GL_LOADED_D1(VANTLE_GL_FORWARD)
    VANTLE_GL_LOADED_D2(VANTLE_GL_FORWARD)
#undef VANTLE_GL_FORWARD
    void glCopyNamedBufferSubData(GLuint r, GLuint w, GLintptr ro, GLintptr wo, GLint size) override {
        inner_->glCopyNamedBufferSubData(r, w, ro, wo, size);
    }
    bool wglSwapIntervalEXT(int interval) override { return inner_->wglSwapIntervalEXT(interval); }

private:
    std::shared_ptr<OpenGLEncapsulation> inner_;
};

}  // namespace vantle::test
