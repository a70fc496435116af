#pragma once
// Helpers for the OpenGL tests: the process log read back, and the headless
// platform shared by a test executable.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/gl/GLPlatform.h"
#include "service_engine/core/Logger.h"

namespace vantle::test {

// Everything the process logger has written so far (its queue is written
// out first). Other test processes append to the same file, so callers look
// for texts unique to their own process.
inline std::string written_log() {
    auto logger = get_logger();
    auto* file_logger = dynamic_cast<Logger*>(logger.get());
    if (!file_logger) return {};
    file_logger->ProcessQueue();
    std::ifstream in(file_logger->FilePath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// How often the text is in the process log so far.
inline std::size_t logged(const std::string& text) { return count_of(written_log(), text); }

// Null (and a failure recorded) when Mesa's surfaceless platform is missing.
inline gl::GLPlatform* headless_platform() {
    static std::unique_ptr<gl::GLPlatform> platform = [] {
        std::string error;
        auto p = gl::make_headless_gl_platform(&error);
        if (!p) ADD_FAILURE() << "no headless OpenGL platform: " << error;
        return p;
    }();
    return platform.get();
}

}  // namespace vantle::test
