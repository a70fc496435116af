/*
 * A frame stamped more than 999,999,999 ns after the window start publishes the count so far and
 * opens a new window.
 */
#include "service_engine/snorvel/renderer/FrameRateMeter.h"

namespace vantle {

void FrameRateMeter::Count(std::int64_t present_ns) {
    if (present_ns - second_start_ > 999'999'999) {
        shown_ = frames_;
        frames_ = 0;
        second_start_ = present_ns;
    }
    frames_ += 1;
}

}  // namespace vantle
