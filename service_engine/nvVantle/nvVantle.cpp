// The plug-in's two exports; nothing else leaves the library.
#include <cstdint>
#include <new>
#include <string>

#include "service_engine/nvVantle/CUDAThreading.h"
#include "service_engine/nvVantle/nvFrameSource.h"

#define NVVANTLE_EXPORT __attribute__((visibility("default")))

extern "C" {

// Read by the GPU driver on hybrid-graphics machines: 1 runs this process's
// GPU work on the discrete GPU.
NVVANTLE_EXPORT std::uint32_t NvOptimusEnablementCuda = 1;

// The source is the caller's from here on. Nothing crosses back as an
// exception: a failure (no path, no memory) is a null result.
NVVANTLE_EXPORT vantle::IFrameSource* new_nvFrameSource(const char* path, vantle::ILogger* logger) {
    vantle::set_plugin_logger(logger);
    if (!path) return nullptr;
    try {
        return new vantle::nvFrameSource(std::string(path));
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
