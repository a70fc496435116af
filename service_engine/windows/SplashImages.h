#pragma once
// The two still pictures a window paints until its renderer presents, as PNG
// files (RGBA; tall 1536 x 2046, wide 1280 x 720). Drawn at build time by
// tools/splash_maker; the top sixteenth of each is a bright band.
#include <cstdint>
#include <span>

namespace vantle {

std::span<const std::uint8_t> tall_splash_png();
std::span<const std::uint8_t> wide_splash_png();

}  // namespace vantle
