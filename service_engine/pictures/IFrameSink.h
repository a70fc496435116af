#pragma once
// The video encoder a renderer draws into while it encodes a source for the
// lens; one picture per rendered frame.
#include <memory>

#include "service_engine/core/Results.h"

namespace vantle {

class Image;

class IFrameSink {
public:
    virtual ~IFrameSink() = default;
    // Size of the pictures the sink expects.
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual Results Open() = 0;
    // ErrorInParams for a picture that is not GL_RGBA.
    virtual Results WriteFrame(std::shared_ptr<Image> image) = 0;
    virtual Results Flush() = 0;
    // Finishes the stream and closes the file.
    virtual Results Close() = 0;
    // Frames per second of the stream; 0 when the sink does not say. Before
    // the first picture the encoding may set it to its source's own rate.
    virtual float GetFrameRate() { return 0; }
    virtual void SetFrameRate(float) {}
    // The encoding ended before its source did (ended early, replaced, or
    // the display changed size): what was written is not the whole of it.
    virtual void CutShort() {}
};

}  // namespace vantle
