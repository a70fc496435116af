#pragma once
// The maker of a frame source for a path, which the frame-source library
// installs when it starts; the renderer's colour-plus-depth export reaches
// it here, below both.
#include <functional>
#include <memory>
#include <string>

#include "service_engine/core/Results.h"

namespace vantle {

class IFrameSource;

using FrameSourceMaker = std::function<Results(const std::string& path, std::shared_ptr<IFrameSource>& out)>;

// An empty maker uninstalls it.
void set_frame_source_maker(FrameSourceMaker maker);
// The installed maker's answer; Failure with `out` empty while none is installed.
Results make_source_for_path(const std::string& path, std::shared_ptr<IFrameSource>& out);

}  // namespace vantle
