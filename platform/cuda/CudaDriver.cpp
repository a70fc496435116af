/*
 * Opens the CUDA driver and video-decode libraries once through the ffnvcodec loader, whose open,
 * symbol, close and log hooks are defined here over dlfcn, and looks up four driver calls the
 * loader's table lacks. cuda_driver builds the CudaDriver on its first call and keeps it. A
 * missing driver call clears all four and frees the driver table, while a missing decode library
 * only leaves cuvid null.
 */
#include "platform/cuda/CudaDriver.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

namespace vantle::cuda {

namespace loader {

// RTLD_LOCAL keeps the library's symbols out of the global namespace, so they are reached only
// through symbol().
void* open(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

void* symbol(void* library, const char* name) { return dlsym(library, name); }

void close(void* library) { dlclose(library); }

void note(void* context, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 255 characters, and the text is formatted even when there is no
    // context to receive it.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    auto* out = static_cast<std::string*>(context);
    if (!out) return;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!out->empty()) *out += "; ";
    *out += line;
}

}  // namespace loader

namespace {

template <typename Call>
Call* resolve(void* library, const char* name) {
    return reinterpret_cast<Call*>(loader::symbol(library, name));
}

CudaDriver* open_driver() {
    auto* driver = new CudaDriver;
    if (cuda_load_functions(&driver->cu, &driver->failure) == 0) {
        driver->cuCtxSetCurrent = resolve<tcuCtxSetCurrent>(driver->cu->lib, "cuCtxSetCurrent");
        driver->cuCtxGetCurrent = resolve<tcuCtxGetCurrent>(driver->cu->lib, "cuCtxGetCurrent");
        driver->cuGraphicsGLRegisterBuffer =
            resolve<tcuGraphicsGLRegisterBuffer>(driver->cu->lib, "cuGraphicsGLRegisterBuffer");
        driver->cuModuleGetGlobal = resolve<tcuModuleGetGlobal_v2>(driver->cu->lib, "cuModuleGetGlobal_v2");
        // Only the first absent name, in this order, is reported.
        const char* missing = !driver->cuCtxSetCurrent              ? "cuCtxSetCurrent"
                              : !driver->cuCtxGetCurrent            ? "cuCtxGetCurrent"
                              : !driver->cuGraphicsGLRegisterBuffer ? "cuGraphicsGLRegisterBuffer"
                              : !driver->cuModuleGetGlobal          ? "cuModuleGetGlobal_v2"
                                                                    : nullptr;
        if (missing) {
            driver->failure = std::string(missing) + " is missing from libcuda.so.1";
            // All four are cleared together with the freed table, so a caller sees either the full
            // set of calls or none of them.
            driver->cuCtxSetCurrent = nullptr;
            driver->cuCtxGetCurrent = nullptr;
            driver->cuGraphicsGLRegisterBuffer = nullptr;
            driver->cuModuleGetGlobal = nullptr;
            cuda_free_functions(&driver->cu);
        }
    }
    // The decoder library is optional here: without it there is no decoding,
    // but the driver's other calls still work.
    std::string cuvid_failure;
    // The decoder's own failure text is dropped; cuvid being null is the only sign.
    if (cuvid_load_functions(&driver->cuvid, &cuvid_failure) != 0) driver->cuvid = nullptr;
    return driver;
}

}  // namespace

const CudaDriver& cuda_driver() {
    // Never deleted: static destruction must not unload what a late thread
    // may still call.
    static const CudaDriver* driver = open_driver();
    return *driver;
}

}  // namespace vantle::cuda
