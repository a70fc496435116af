#include "service_engine/framesources/FrameSourceFactory.h"

#include <array>

#include "service_engine/core/Logger.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/framesources/NDIFrameSource.h"
#include "service_engine/framesources/StillFrameSource.h"

namespace vantle {
namespace {

// Video goes to the decoding plug-in and then the software decoder once they
// exist; until then nothing plays it. `tried` tells whether an earlier maker
// already gave a result worth keeping.
Results make_video_source(const std::string& path, std::shared_ptr<IFrameSource>& out, Results earlier,
                          bool tried) {
    out.reset();
    log_utf8(Info, "no video frame source is available for " + path);
    return tried ? earlier : Results::Failure;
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
    if (path.find("ndi://") != std::string::npos) return make_ndi_frame_source(path, out);

    Results result = Results::Failure;
    const bool still = is_still_image_kind(file_kind(path, false));
    if (still) result = make_still_frame_source(path, out);
    // An image that cannot be opened as a still may still play as video.
    if (!out) result = make_video_source(path, out, result, still);
    if (!out && result == Results::Completion) result = Results::Failure;
    return result;
}

}  // namespace vantle
