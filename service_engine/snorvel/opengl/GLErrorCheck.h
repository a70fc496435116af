#pragma once
// Drains and logs the pending OpenGL errors of the current context.
#include <string>
#include <string_view>

namespace vantle {

// Logs "GL_<name> - <file>:<line>" with a line break at Error for each
// pending error and returns the last such text (empty when none).
std::string check_gl_error(std::string_view file, int line);

}  // namespace vantle
