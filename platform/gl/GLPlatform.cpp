/*
 * Tracks which context this layer made current on each thread, gives each context a serial from a
 * process-wide counter, tells one optional listener of each destruction, and reads major.minor
 * from version strings.
 */
#include "platform/gl/GLPlatform.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

namespace vantle::gl {

namespace {
thread_local GLContext* t_current = nullptr;
std::atomic<std::uint64_t> g_next_serial{1};
std::atomic<void (*)(std::uint64_t)> g_destroyed_listener{nullptr};
}  // namespace

// The counter starts at 1, so no context gets serial 0.
GLContext::GLContext() : serial_(g_next_serial.fetch_add(1)) {}

GLContext::~GLContext() {
    // Clears the thread's record so Current() never returns a destroyed context.
    if (t_current == this) t_current = nullptr;
    if (auto listener = g_destroyed_listener.load()) listener(serial_);
}

void GLContext::SetDestroyedListener(void (*listener)(std::uint64_t serial)) { g_destroyed_listener.store(listener); }

GLContext* GLContext::Current() { return t_current; }

void GLContext::SetCurrent(GLContext* context) { t_current = context; }

bool parse_gl_version(const char* text, int& major, int& minor) {
    if (!text) return false;
    // OpenGL ES strings carry a prefix; desktop strings start with the digits.
    while (*text && !std::isdigit(static_cast<unsigned char>(*text))) ++text;
    char* end = nullptr;
    long ma = std::strtol(text, &end, 10);
    // "OpenGL ES 3.2 Mesa" skips to "3.2", giving 3 then 2; "4" alone fails here.
    if (end == text || *end != '.') return false;
    const char* rest = end + 1;
    long mi = std::strtol(rest, &end, 10);
    if (end == rest) return false;
    major = static_cast<int>(ma);
    minor = static_cast<int>(mi);
    return true;
}

}  // namespace vantle::gl
