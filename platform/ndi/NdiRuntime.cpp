/*
 * Loads the network-video runtime with dlopen and fills a Runtime with function pointers looked up
 * by symbol name. A Runtime owns the library handle and closes it when destroyed. runtime() opens
 * the library named by runtime_name() once and keeps it for the whole process.
 */
#include "platform/ndi/NdiRuntime.h"

#include <dlfcn.h>

#include <cstdlib>

#ifndef VANTLE_NDI_RUNTIME_NAME
// The build may define a different default name.
#define VANTLE_NDI_RUNTIME_NAME "libndi.so.5"
#endif

namespace vantle::ndi {

namespace {

// Stores the pointer even when null and records only the first missing name, so the error reports
// the earliest absent call in resolution order.
template <typename Call>
bool resolve(void* library, const char* name, Call*& call, std::string& missing) {
    call = reinterpret_cast<Call*>(dlsym(library, name));
    if (!call && missing.empty()) missing = name;
    return call != nullptr;
}

}  // namespace

Runtime::~Runtime() {
    if (library_) dlclose(library_);
}

std::unique_ptr<Runtime> open_runtime(const std::string& name, std::string* error) {
    // RTLD_NOW makes unresolved dependencies fail here rather than on a first call; RTLD_LOCAL
    // keeps its symbols from resolving references in later loads.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        if (error) {
            const char* why = dlerror();
            *error = why ? why : ("cannot open " + name);
        }
        return nullptr;
    }
    // The handle is owned before resolving, so returning null below closes the library through
    // ~Runtime.
    auto runtime = std::make_unique<Runtime>();
    runtime->library_ = library;
    std::string missing;
    resolve(library, "NDIlib_initialize", runtime->initialize, missing);
    resolve(library, "NDIlib_destroy", runtime->destroy, missing);
    resolve(library, "NDIlib_find_create_v2", runtime->find_create, missing);
    resolve(library, "NDIlib_find_wait_for_sources", runtime->find_wait_for_sources, missing);
    resolve(library, "NDIlib_find_get_current_sources", runtime->find_get_current_sources, missing);
    resolve(library, "NDIlib_find_destroy", runtime->find_destroy, missing);
    resolve(library, "NDIlib_recv_create_v3", runtime->recv_create, missing);
    resolve(library, "NDIlib_recv_connect", runtime->recv_connect, missing);
    resolve(library, "NDIlib_recv_capture_v2", runtime->recv_capture, missing);
    resolve(library, "NDIlib_recv_free_video_v2", runtime->recv_free_video, missing);
    resolve(library, "NDIlib_recv_free_audio_v2", runtime->recv_free_audio, missing);
    resolve(library, "NDIlib_recv_destroy", runtime->recv_destroy, missing);
    if (!missing.empty()) {
        if (error) *error = missing + " is missing from " + name;
        return nullptr;
    }
    return runtime;
}

std::string runtime_name() {
    const char* name = std::getenv("VANTLE_NDI_RUNTIME");
    // An empty value counts as unset.
    return name && *name ? name : VANTLE_NDI_RUNTIME_NAME;
}

const Runtime* runtime() {
    // Never deleted: static destruction must not unload what a capture
    // thread may still call.
    static const Runtime* process_runtime = open_runtime(runtime_name()).release();
    return process_runtime;
}

}  // namespace vantle::ndi
