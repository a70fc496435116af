#pragma once
// Picks and makes the frame source for a path or URI.
#include <cstdint>
#include <memory>
#include <string>

#include "service_engine/core/Results.h"

namespace vantle {

class IFrameSource;
class ILogger;

// The hardware-decoding plug-in's export: a new, not yet loaded source for
// the UTF-8 path, owned by the caller; the logger is for its messages.
using NewNvFrameSource = IFrameSource* (*)(const char* utf8_path, ILogger* logger);
inline constexpr const char* kVideoPluginLibrary = "libnvVantle.so";
inline constexpr const char* kVideoPluginExport = "new_nvFrameSource";

// Image kinds a still-image source shows ("png", "jpg", ...), lower case.
bool is_still_image_kind(const std::string& kind);

// 0 with the source set, or the failure of the last maker tried with out
// empty. NDI URIs ("ndi://", exact case), still images and quilts, then video:
// the plug-in "libnvVantle.so" beside this library (or in
// $VANTLE_NVVANTLE_PATH), then FFmpeg.
Results make_frame_source(const std::string& path, std::shared_ptr<IFrameSource>& out);

// How often the plug-in's library was looked for.
std::uint64_t video_plugin_load_attempts();
// Unloads the plug-in so the next video binds it afresh. For tests, and only
// while none of its sources is alive.
void forget_video_plugin();

}  // namespace vantle
