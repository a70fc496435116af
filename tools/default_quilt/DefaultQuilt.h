#pragma once
// The project's own default quilt: 45 views in 5 columns and 9 rows, each
// showing its view number and a disc that moves a little from view to view,
// so a display shows a recognisable picture with depth. Deterministic.
#include <cstdint>
#include <memory>

#include "service_engine/pictures/QuiltSource.h"

namespace vantle {

class Image;

// The grid is the system's default quilt grid (kDefaultQuiltColumns x kDefaultQuiltRows).
inline constexpr std::uint32_t kDefaultQuiltTileWidth = 810;
inline constexpr std::uint32_t kDefaultQuiltTileHeight = 455;  // 810 / 455 = 1.78
inline constexpr const char* kDefaultQuiltFileName = "default-quilt_qs5x9a1.78.jpg";

// View 0 is the bottom-left tile, counting left to right, then upwards.
std::shared_ptr<Image> make_default_quilt();

// The flat colour behind a view's picture (red, green, blue).
void default_quilt_background(int view, std::uint8_t rgb[3]);

}  // namespace vantle
