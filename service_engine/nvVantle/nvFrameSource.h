#pragma once
// The frame source the plug-in hands to the main library: video decoded on
// the GPU. The main library owns it once new_nvFrameSource returns and
// destroys it through IFrameSource's virtual destructor.
#include <memory>
#include <string>

#include "service_engine/pictures/IFrameSource.h"

namespace vantle {

class nvFrameSource : public virtual IFrameSource {
public:
    explicit nvFrameSource(std::string path);
    ~nvFrameSource() override;

    Results Play(std::shared_ptr<Renderer> renderer) override;
    Results Stop(std::shared_ptr<Renderer> renderer) override;
    Results Pause(std::shared_ptr<Renderer> renderer) override;
    Results GetFrame(std::shared_ptr<Renderer> renderer, std::shared_ptr<Frame>& frame) override;
    Results GetFrameRate(float& rate) override;
    Results SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) override;
    Results GetPath(std::wstring& path) override;
    Results GetDuration(std::uint64_t& duration_ms) override;
    Results ReleaseResources() override;
    // Finds the GPU; decoding is not there yet, so it ends in Failure and
    // the main library takes its software path.
    Results Load(std::shared_ptr<IFileCache> file_cache) override;

private:
    std::shared_ptr<IFrameSourceEventSink> event_sink_;
    std::string path_;
};

}  // namespace vantle
