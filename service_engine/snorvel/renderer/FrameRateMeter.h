#pragma once
// Frames presented per second, as the on-screen display shows it: the count
// of the last whole second. Render thread only.
#include <cstdint>

namespace vantle {

class FrameRateMeter {
public:
    // One frame presented at `present_ns` (the clock's stamp).
    void Count(std::int64_t present_ns);
    float Shown() const { return shown_; }
    // As if the last second had ended with `fps` frames.
    void Show(float fps) { shown_ = fps; }

private:
    std::int64_t second_start_ = 0;
    float frames_ = 0;
    float shown_ = 0;
};

}  // namespace vantle
