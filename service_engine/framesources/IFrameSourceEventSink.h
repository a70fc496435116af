#pragma once
// What a frame source reports to whoever plays it (a renderer, or a playlist
// for its entries); called on the source's own threads. The plug-in library
// builds against this same declaration, so the operation order is fixed.

namespace vantle {

class IFrameSourceEventSink {
public:
    virtual void OnFrameDropped() = 0;
    virtual void OnSourceFinished() = 0;
    virtual void OnFrameAvailable() = 0;
    virtual ~IFrameSourceEventSink() = default;
};

}  // namespace vantle
