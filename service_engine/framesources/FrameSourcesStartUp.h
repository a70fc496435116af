#pragma once
// What the frame sources need set up once, when the library loads.

namespace vantle {

// Silences FFmpeg's log, so FFmpeg writes nothing to the host's output,
// has the process teardown end network-video discovery, and installs the
// frame-source maker the layers below reach.
void initialize_frame_sources();

}  // namespace vantle
