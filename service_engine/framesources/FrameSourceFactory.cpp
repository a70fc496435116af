#include "service_engine/framesources/FrameSourceFactory.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/os/Os.h"
#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/framesources/FrameSource.h"
#include "service_engine/framesources/NDIFrameSource.h"
#include "service_engine/framesources/SourceFileCache.h"
#include "service_engine/framesources/StillFrameSource.h"

namespace vantle {
namespace {

// The hardware-decoding plug-in, bound on the first video and kept for the
// life of the process once its library has loaded.
struct VideoPlugin {
    std::mutex lock;
    std::unique_ptr<os::DynamicLibrary> module;
    NewNvFrameSource factory = nullptr;
    std::uint64_t load_attempts = 0;
};
VideoPlugin& video_plugin() {
    static auto* plugin = new VideoPlugin;
    return *plugin;
}

// Beside our own module, never on the search path; VANTLE_NVVANTLE_PATH
// names another folder (tests use it).
std::filesystem::path video_plugin_path() {
    const char* folder = std::getenv("VANTLE_NVVANTLE_PATH");
    if (folder && *folder) return std::filesystem::path(folder) / kVideoPluginLibrary;
    auto self = os::module_path_of(reinterpret_cast<const void*>(&make_frame_source));
    return self.parent_path() / kVideoPluginLibrary;
}

// A missing library is looked for again on the next call; a library without
// the export is kept and not asked again.
NewNvFrameSource bind_video_plugin() {
    VideoPlugin& p = video_plugin();
    std::lock_guard lock(p.lock);
    if (!p.module) {
        ++p.load_attempts;
        p.module = os::DynamicLibrary::Open(video_plugin_path());
        if (p.module) p.factory = reinterpret_cast<NewNvFrameSource>(p.module->Symbol(kVideoPluginExport));
    }
    return p.factory;
}

// The plug-in first, FFmpeg when it is missing or refuses the file.
Results make_video_source(const std::string& path, std::shared_ptr<IFrameSource>& out) {
    out.reset();
    Results result = Results::Failure;
    if (NewNvFrameSource factory = bind_video_plugin()) {
        auto logger = get_logger();
        if (IFrameSource* made = factory(path.c_str(), logger.get())) {
            // Made in the plug-in, so destroyed through its own virtual destructor.
            out = std::shared_ptr<IFrameSource>(made, [](IFrameSource* source) { delete source; });
            try {
                result = out->Load(source_file_cache());
            } catch (...) {
                result = Results::Failure;
            }
            if (result != Results::Completion) out.reset();
        }
    }
    if (!out) result = make_libav_frame_source(path, out);
    return result;
}

}  // namespace

bool is_still_image_kind(const std::string& kind) {
    static const std::array<const char*, 8> kinds{"png", "jpg", "jpeg", "bmp", "gif", "tga", "tif", "tiff"};
    for (const char* k : kinds)
        if (kind == k) return true;
    return false;
}

Results make_frame_source(const std::string& path, std::shared_ptr<IFrameSource>& out) {
    out.reset();
    // The libraries below take C strings: a NUL would cut the name and open
    // another file.
    if (path.find('\0') != std::string::npos) {
        log_utf8(Warning, "media path refused: it holds a NUL character");
        return Results::Failure;
    }
    if (path.find("ndi://") != std::string::npos) return make_ndi_frame_source(path, out);
    // A FIFO or device would hang whichever decoder opened it.
    if (file_kind(path, true) != "uri" && check_regular_file(path_from_wide(utf8_to_wide(path))) == Results::Failure)
        return Results::Failure;

    const OneFetchPerUri once;
    Results result = Results::Failure;
    const bool still = is_still_image_kind(file_kind(path, false));
    if (still) result = make_still_frame_source(path, out);
    // An image that cannot be opened as a still may still play as video.
    if (!out) result = make_video_source(path, out);
    return result;
}

std::uint64_t video_plugin_load_attempts() {
    VideoPlugin& p = video_plugin();
    std::lock_guard lock(p.lock);
    return p.load_attempts;
}

void forget_video_plugin() {
    VideoPlugin& p = video_plugin();
    std::lock_guard lock(p.lock);
    p.factory = nullptr;
    p.module.reset();
    p.load_attempts = 0;
}

}  // namespace vantle
