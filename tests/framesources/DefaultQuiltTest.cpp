#include "tools/default_quilt/DefaultQuilt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "service_engine/pictures/Image.h"

namespace vantle {
namespace {

// The shipped file is the generator's output: same size, the quilt grid in
// its name, and every view's own background colour in its tile.
TEST(DefaultQuilt, ShippedFileIsTheGeneratorsPicture) {
    const std::string path = std::string(VANTLE_SOURCE_DIR) + "/assets/" + kDefaultQuiltFileName;
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_LT(std::filesystem::file_size(path), 1'500'000u);
    auto shipped = image_from_file(path, true);
    ASSERT_NE(shipped, nullptr);
    EXPECT_EQ(shipped->GetWidth(), kDefaultQuiltTileWidth * 5);
    EXPECT_EQ(shipped->GetHeight(), kDefaultQuiltTileHeight * 9);
    EXPECT_LE(shipped->GetWidth(), 4096u);
    EXPECT_LE(shipped->GetHeight(), 4096u);
    EXPECT_EQ(shipped->GetColumns(), 5);
    EXPECT_EQ(shipped->GetRows(), 9);
    EXPECT_FLOAT_EQ(shipped->GetAspect(), 1.78f);

    auto made = make_default_quilt();
    ASSERT_EQ(made->GetWidth(), shipped->GetWidth());
    const std::size_t stride = image_row_bytes(*shipped);
    for (int view = 0; view < 45; ++view) {
        // A point in the tile's lower right, clear of the number, bar and disc.
        const std::uint32_t x = (view % 5) * kDefaultQuiltTileWidth + kDefaultQuiltTileWidth - 30;
        const std::uint32_t y = (8 - view / 5) * kDefaultQuiltTileHeight + kDefaultQuiltTileHeight - 20;
        std::uint8_t rgb[3];
        default_quilt_background(view, rgb);
        const std::uint8_t* s = shipped->GetPixels() + y * stride + x * 4;
        const std::uint8_t* m = made->GetPixels() + y * stride + x * 4;
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(m[c], rgb[c]) << "view " << view;
            EXPECT_NEAR(s[c], rgb[c], 12) << "view " << view << " channel " << c;
        }
    }
}

}  // namespace
}  // namespace vantle
