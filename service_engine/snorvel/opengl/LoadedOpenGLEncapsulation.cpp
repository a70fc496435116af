#include "service_engine/snorvel/opengl/LoadedOpenGLEncapsulation.h"

#include <atomic>
#include <cstring>
#include <type_traits>

#include "service_engine/core/Logger.h"

namespace vantle {

namespace {

// Same order as kLoadedNames, whose count the static_assert checks, so k_name picks the name
// Missing reports.
enum LoadedIndex : int {
#define VANTLE_GL_INDEX(ret, name, ...) k_##name,
    VANTLE_GL_LOADED_A(VANTLE_GL_INDEX) VANTLE_GL_LOADED_D1(VANTLE_GL_INDEX) k_glCopyNamedBufferSubData,
    VANTLE_GL_LOADED_D2(VANTLE_GL_INDEX)
#undef VANTLE_GL_INDEX
    kLoadedCount
};

const char* const kLoadedNames[] = {
#define VANTLE_GL_NAME(ret, name, ...) #name,
    VANTLE_GL_LOADED_A(VANTLE_GL_NAME) VANTLE_GL_LOADED_D1(VANTLE_GL_NAME) "glCopyNamedBufferSubData",
    VANTLE_GL_LOADED_D2(VANTLE_GL_NAME)
#undef VANTLE_GL_NAME
};
static_assert(sizeof kLoadedNames / sizeof kLoadedNames[0] == kLoadedCount);

// Once per function and process, so a per-frame call does not flood the log.
std::atomic<bool> g_reported[kLoadedCount];

// exchange returns the old flag, so only the first caller per index, on any thread, logs.
void report_missing(int index) {
    if (g_reported[index].exchange(true)) return;
    log_utf8(Error, std::string("OpenGL function ") + kLoadedNames[index] + " is not available on this context");
}

// Stands in for a function the context does not offer: logs and returns a
// value that reads as failure (no object, no location, no index).
template <int Index, typename Fn>
struct Missing;
template <int Index, typename R, typename... A>
struct Missing<Index, R(GLAPIENTRY*)(A...)> {
    static R GLAPIENTRY Call(A...) {
        report_missing(Index);
        // Failure values: GL_INVALID_INDEX here, -1 for other GLint results, else zero, false or
        // null.
        if constexpr (Index == k_glGetProgramResourceIndex) {
            return GL_INVALID_INDEX;
        } else if constexpr (std::is_same_v<R, GLint>) {
            return -1;
        } else if constexpr (!std::is_void_v<R>) {
            return R{};
        }
    }
};

// false, null or nothing.
template <typename R>
R failed() {
    if constexpr (!std::is_void_v<R>) return R{};
}

// True when any space-separated name is a key of extensions; empty pieces from doubled or trailing
// spaces are skipped, and an empty list yields false.
bool has_any(const std::map<std::string, bool>& extensions, const char* names) {
    for (const char* p = names; *p;) {
        const char* end = std::strchr(p, ' ');
        std::string name = end ? std::string(p, end) : std::string(p);
        if (!name.empty() && extensions.count(name)) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

}  // namespace

LoadedOpenGLEncapsulation::LoadedOpenGLEncapsulation(const ProcLookup& gl, const ProcLookup& interop) {
    auto lookup = [&gl](const char* name) -> gl::ProcAddress { return gl ? gl(name) : nullptr; };

    // Packed as major*10+minor: 4.5 becomes 45, the form the core thresholds below use.
    gl::parse_gl_version(reinterpret_cast<const char*>(::glGetString(GL_VERSION)), major_, minor_);
    const int version = major_ * 10 + minor_;

    // The indexed list is the one every profile offers from 3.0 on.
    auto get_stringi = version >= 30 ? reinterpret_cast<PFNGLGETSTRINGIPROC>(lookup("glGetStringi")) : nullptr;
    if (get_stringi) {
        GLint count = 0;
        ::glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i)
            if (const GLubyte* name = get_stringi(GL_EXTENSIONS, static_cast<GLuint>(i)))
                extensions_.emplace(reinterpret_cast<const char*>(name), true);
    } else {
        extensions_ = ParseExtensionString(reinterpret_cast<const char*>(::glGetString(GL_EXTENSIONS)));
    }

    // Casts f to the slot's type and records the name for IsLoaded; a null f leaves the slot as it
    // was and returns false.
    auto take = [&](auto& slot, gl::ProcAddress f, const char* name) {
        if (!f) return false;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(f);
        loaded_.insert(name);
        return true;
    };
    // The interop functions come from the sharing layer; the memory-object
    // ones only when their extension is listed.
#define VANTLE_GL_LOAD_CHECKED(ret, name, params, args, ext)                   \
    if (*ext == '\0')                                                        \
        take(p_##name, interop ? interop(#name) : nullptr, #name);           \
    else if (has_any(extensions_, ext))                                      \
        take(p_##name, lookup(#name), #name);
    VANTLE_GL_CHECKED(VANTLE_GL_LOAD_CHECKED)
#undef VANTLE_GL_LOAD_CHECKED

    auto resolve = [&](const char* name, int core, const char* core_name, const char* exts) -> gl::ProcAddress {
        // A listed extension wins, looked up under the function's own name; otherwise a nonzero
        // core version the context reaches uses core_name, or the own name when that is empty.
        // Example: 4.5 without GL_ARB_direct_state_access takes glCopyNamedBufferSubData through
        // 45 >= 45.
        if (has_any(extensions_, exts)) return lookup(name);
        if (core != 0 && version >= core) return lookup(*core_name ? core_name : name);
        return nullptr;
    };
#define VANTLE_GL_LOAD(ret, name, params, args, core, core_name, exts)                     \
    if (!take(p_##name, resolve(#name, core, core_name, exts), #name))                   \
        p_##name = &Missing<k_##name, decltype(p_##name)>::Call;
    VANTLE_GL_LOADED_A(VANTLE_GL_LOAD)
    VANTLE_GL_LOADED_D1(VANTLE_GL_LOAD)
    VANTLE_GL_LOAD(void, glCopyNamedBufferSubData, , , 45, "", "GL_ARB_direct_state_access")
    VANTLE_GL_LOADED_D2(VANTLE_GL_LOAD)
#undef VANTLE_GL_LOAD

    vendor_ = static_cast<int>(vendor_from_renderer(reinterpret_cast<const char*>(::glGetString(GL_RENDERER))));
}

bool LoadedOpenGLEncapsulation::IsLoaded(const char* name) const { return loaded_.count(name) != 0; }

// Only checked pointers can be null, hence the test here and not in the forwarders below.
#define VANTLE_GL_FORWARD_CHECKED(ret, name, params, args, ext) \
    ret LoadedOpenGLEncapsulation::name params { return p_##name ? p_##name args : failed<ret>(); }
VANTLE_GL_CHECKED(VANTLE_GL_FORWARD_CHECKED)
#undef VANTLE_GL_FORWARD_CHECKED

#define VANTLE_GL_FORWARD(ret, name, params, args, ...) \
    ret LoadedOpenGLEncapsulation::name params { return p_##name args; }
VANTLE_GL_LOADED_A(VANTLE_GL_FORWARD)
VANTLE_GL_LOADED_D1(VANTLE_GL_FORWARD)
VANTLE_GL_LOADED_D2(VANTLE_GL_FORWARD)
#undef VANTLE_GL_FORWARD

#define VANTLE_GL_DIRECT(ret, name, params, args) \
    ret LoadedOpenGLEncapsulation::name params { return ::name args; }
VANTLE_GL_GROUP_B(VANTLE_GL_DIRECT)
VANTLE_GL_GROUP_C(VANTLE_GL_DIRECT)
#undef VANTLE_GL_DIRECT

void LoadedOpenGLEncapsulation::glCopyNamedBufferSubData(GLuint readBuffer, GLuint writeBuffer, GLintptr readOffset,
                                                         GLintptr writeOffset, GLint size) {
    // The interface's GLint size is widened to the GLsizeiptr the driver function takes.
    p_glCopyNamedBufferSubData(readBuffer, writeBuffer, readOffset, writeOffset, static_cast<GLsizeiptr>(size));
}

// Uses the current platform context, not a loaded pointer; false without one.
bool LoadedOpenGLEncapsulation::wglSwapIntervalEXT(int interval) {
    gl::GLContext* context = gl::GLContext::Current();
    return context && context->SetSwapInterval(interval);
}

}  // namespace vantle
