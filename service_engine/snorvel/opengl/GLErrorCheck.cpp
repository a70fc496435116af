#include "service_engine/snorvel/opengl/GLErrorCheck.h"

#include "platform/gl/GLApi.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"

namespace vantle {

namespace {

const char* error_name(GLenum e) {
    switch (e) {
        case GL_INVALID_ENUM: return "INVALID_ENUM";
        case GL_INVALID_VALUE: return "INVALID_VALUE";
        case GL_INVALID_OPERATION: return "INVALID_OPERATION";
        case GL_OUT_OF_MEMORY: return "OUT_OF_MEMORY";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "INVALID_FRAMEBUFFER_OPERATION";
        default: return "";
    }
}

// A context keeps at most a handful of error flags; a driver that keeps
// answering with an error (a lost context) must not hang the caller.
constexpr int kMaxErrors = 32;

}  // namespace

std::string check_gl_error(std::string_view file, int line) {
    std::string last;
    for (int i = 0; i < kMaxErrors; ++i) {
        GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        last = std::string("GL_") + error_name(e) + " - " + std::string(file) + ":" + std::to_string(line) + "\n";
        log_wide(Error, utf8_to_wide(last));
    }
    return last;
}

}  // namespace vantle
