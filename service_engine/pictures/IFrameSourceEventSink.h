#pragma once

namespace vantle {

// What a frame source reports to its renderer; called on the source's threads.
class IFrameSourceEventSink {
public:
    virtual void OnFrameDropped() = 0;
    virtual void OnSourceFinished() = 0;
    virtual void OnFrameAvailable() = 0;
    virtual ~IFrameSourceEventSink() = default;
};

}  // namespace vantle
