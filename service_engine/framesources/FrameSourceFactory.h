#pragma once
// Picks and makes the frame source for a path or URI.
#include <memory>
#include <string>

#include "service_engine/core/Results.h"

namespace vantle {

class IFrameSource;

// Image kinds a still-image source shows ("png", "jpg", ...), lower case.
bool is_still_image_kind(const std::string& kind);

// 0 with the source set, or the failure of the last maker tried with out
// empty. NDI URIs ("ndi://", exact case), still images and quilts, then video.
// Video has no maker yet and gives Failure ("none fits").
Results make_frame_source(const std::string& path, std::shared_ptr<IFrameSource>& out);

}  // namespace vantle
