#pragma once
// The looping test quilt the tray's debug view shows on a display.
#include <memory>
#include <string>

namespace vantle {

class IFrameSourceEventSink;
class IPlaylist;

// A looping playlist of the still image at the path as a 5 × 9 quilt; empty
// when the image cannot be loaded.
std::shared_ptr<IPlaylist> make_test_quilt_playlist(const std::string& utf8_path,
                                                    std::shared_ptr<IFrameSourceEventSink> sink);
// Hands make_test_quilt_playlist to the tray.
void register_test_quilt_playlist();

}  // namespace vantle
