#include "service_engine/nvVantle/nvFrameSource.h"

#include <cstdio>
#include <exception>

#include "service_engine/core/StringHelpers.h"
#include "service_engine/nvVantle/CUDAThreading.h"

namespace vantle {

nvFrameSource::nvFrameSource(std::string path) : path_(std::move(path)) {}

nvFrameSource::~nvFrameSource() = default;

// Nothing plays before a load has succeeded, and none does yet.
Results nvFrameSource::Play(std::shared_ptr<Renderer>) { return loaded_ ? Results::Completion : Results::Failure; }
Results nvFrameSource::Stop(std::shared_ptr<Renderer>) { return loaded_ ? Results::Completion : Results::Failure; }
Results nvFrameSource::Pause(std::shared_ptr<Renderer>) { return loaded_ ? Results::Completion : Results::Failure; }

Results nvFrameSource::GetFrame(std::shared_ptr<Renderer>, std::shared_ptr<Frame>& frame) {
    frame.reset();
    return Results::Failure;
}

Results nvFrameSource::GetFrameRate(float&) { return Results::Failure; }

Results nvFrameSource::SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) {
    event_sink_ = std::move(sink);
    return Results::Completion;
}

Results nvFrameSource::GetPath(std::wstring& path) {
    path = utf8_to_wide(path_);
    return Results::Completion;
}

Results nvFrameSource::GetDuration(std::uint64_t&) { return Results::Failure; }

Results nvFrameSource::ReleaseResources() { return Unload(); }

Results nvFrameSource::Load(std::shared_ptr<IFileCache> file_cache) {
    if (loaded_) return Results::Aborted;
    file_cache_ = std::move(file_cache);
    try {
        // Decoding is still to come: with a device or without, the main
        // library takes its software path.
        CountCudaDevices();
        return Results::Failure;
    } catch (const std::exception& e) {
        std::fputs(e.what(), stdout);
        return Results::Failure;
    }
}

}  // namespace vantle
