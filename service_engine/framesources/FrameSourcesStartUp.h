#pragma once
// What the frame sources need set up once, when the library loads.

namespace vantle {

// Silences FFmpeg's log, so FFmpeg writes nothing to the host's output, and
// has the process teardown end network-video discovery.
void initialize_frame_sources();

}  // namespace vantle
