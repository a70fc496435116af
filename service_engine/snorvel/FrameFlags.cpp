/*
 * Turns a frame's pixel-layout flags into a result, treating a null frame like one with no flag
 * set.
 */
#include "service_engine/snorvel/FrameFlags.h"

#include "service_engine/pictures/Frame.h"
#include "service_engine/snorvel/net/PixelLayout.h"

namespace vantle {

Results classify_frame(const std::shared_ptr<Frame>& frame, std::uint32_t& flags) {
    flags = frame ? frame_layout(*frame).flags : 0;
    return flags == 0 ? Results::ErrorInParams : Results::Completion;
}

}  // namespace vantle
