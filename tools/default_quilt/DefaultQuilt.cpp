/*
 * Paints the default quilt into an RGBA Image, tile by tile. make_default_quilt walks the views,
 * points one Canvas at each view's tile in turn and has draw_view paint a background colour from
 * default_quilt_background, a grey bar, a white disc and the view number. The bar and the disc are
 * offset from the tile's centre in opposite directions, by amounts that grow with the view's
 * distance from the middle view, which gives the parallax between neighbouring views. Canvas clips
 * every pixel to its tile, so shapes near an edge never spill into a neighbouring tile.
 */
#include "tools/default_quilt/DefaultQuilt.h"

#include <cmath>

#include "service_engine/pictures/Image.h"

namespace vantle {
namespace {

// Total number of views; the middle one, kViews / 2, is drawn with no shift at all.
constexpr int kViews = kDefaultQuiltColumns * kDefaultQuiltRows;

// 5 x 7 digits, one row per byte, most significant of the low 5 bits leftmost.
constexpr std::uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// Draws into one tile of the whole image: x and y are tile coordinates, offset by x0 and y0 and
// clipped to the tile's size, at four bytes per pixel.
struct Canvas {
    std::uint8_t* pixels;
    std::uint32_t stride;  // bytes per row
    std::uint32_t x0, y0;  // the tile's top-left corner

    void Put(int x, int y, const std::uint8_t rgb[3]) {
        if (x < 0 || y < 0 || x >= static_cast<int>(kDefaultQuiltTileWidth) ||
            y >= static_cast<int>(kDefaultQuiltTileHeight))
            return;
        // Rows lie stride bytes apart and pixels four bytes apart; alpha is always written opaque.
        std::uint8_t* p = pixels + (y0 + static_cast<std::uint32_t>(y)) * stride + (x0 + static_cast<std::uint32_t>(x)) * 4;
        p[0] = rgb[0];
        p[1] = rgb[1];
        p[2] = rgb[2];
        p[3] = 255;
    }
    // Every pixel goes through Put, so a rectangle partly outside the tile is clipped rather than
    // rejected.
    void Fill(int left, int top, int width, int height, const std::uint8_t rgb[3]) {
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x) Put(x, y, rgb);
    }
};

// Draws one or two digits and drops a leading zero: 7 draws only "7", 23 draws "2" then "3". Each
// set font bit becomes a scale by scale square, and digits sit 6 * scale apart, leaving one blank
// font column between them.
void draw_number(Canvas& canvas, int number, int left, int top, int scale, const std::uint8_t rgb[3]) {
    const int tens = number / 10, ones = number % 10;
    const int digits[2] = {tens, ones};
    const int first = tens == 0 ? 1 : 0;
    int x = left;
    for (int d = first; d < 2; ++d) {
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (kDigits[digits[d]][row] & (0x10 >> col)) canvas.Fill(x + col * scale, top + row * scale, scale, scale, rgb);
        x += 6 * scale;
    }
}

void draw_view(Canvas& canvas, int view) {
    std::uint8_t background[3];
    default_quilt_background(view, background);
    const int w = static_cast<int>(kDefaultQuiltTileWidth), h = static_cast<int>(kDefaultQuiltTileHeight);
    canvas.Fill(0, 0, w, h, background);

    // A far bar moves against the near disc, as the two would between views.
    const int shift = view - kViews / 2;
    const std::uint8_t grey[3] = {40, 40, 40};
    canvas.Fill(w / 2 - 20 - shift * 2, 40, 40, h - 80, grey);

    const std::uint8_t white[3] = {250, 250, 250};
    // r is 28% of the tile height, about 127 pixels for 455; the loops scan the disc's bounding
    // box plus one pixel and keep each pixel whose centre lies within r.
    const double cx = w / 2.0 + shift * 6.0, cy = h / 2.0, r = h * 0.28;
    for (int y = static_cast<int>(cy - r) - 1; y <= static_cast<int>(cy + r) + 1; ++y)
        for (int x = static_cast<int>(cx - r) - 1; x <= static_cast<int>(cx + r) + 1; ++x)
            if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r) canvas.Put(x, y, white);

    const std::uint8_t black[3] = {0, 0, 0};
    // The shadow is drawn first, 4 pixels down and right, so the white number drawn next covers
    // all but its lower-right edge.
    draw_number(canvas, view, 24 + 4, 24 + 4, 10, black);  // shadow
    draw_number(canvas, view, 24, 24, 10, white);
}

}  // namespace

void default_quilt_background(int view, std::uint8_t rgb[3]) {
    // Hue from blue through green and yellow to red across the views.
    const double hue = 240.0 * (1.0 - static_cast<double>(view) / (kViews - 1));
    const double h6 = hue / 60.0;
    // x is the secondary channel of the hue's sixty-degree sector: hue 120 gives h6 = 2 and x = 0,
    // so the branch below yields pure green.
    const double x = 1.0 - std::fabs(std::fmod(h6, 2.0) - 1.0);
    double r = 0, g = 0, b = 0;
    if (h6 < 1) r = 1, g = x;
    else if (h6 < 2) r = x, g = 1;
    else if (h6 < 3) g = 1, b = x;
    else if (h6 < 4) g = x, b = 1;
    else r = x, b = 1;
    // Darkened so the white disc and numbers stand out.
    rgb[0] = static_cast<std::uint8_t>(std::lround(r * 170));
    rgb[1] = static_cast<std::uint8_t>(std::lround(g * 170));
    rgb[2] = static_cast<std::uint8_t>(std::lround(b * 170));
}

std::shared_ptr<Image> make_default_quilt() {
    const std::uint32_t width = kDefaultQuiltTileWidth * kDefaultQuiltColumns;
    const std::uint32_t height = kDefaultQuiltTileHeight * kDefaultQuiltRows;
    auto image = std::make_shared<Image>(width, height, kGlRgba, 0, kDefaultQuiltColumns, kDefaultQuiltRows,
                                         static_cast<float>(kDefaultQuiltTileWidth) / kDefaultQuiltTileHeight);
    Canvas canvas{image->GetPixels(), static_cast<std::uint32_t>(image_row_bytes(*image)), 0, 0};
    for (int view = 0; view < kViews; ++view) {
        const int column = view % kDefaultQuiltColumns;
        // Rows count from the bottom of the image; with 5 columns, for example, view 7 lands in
        // column 2 of the second row from the bottom.
        const int row_from_top = kDefaultQuiltRows - 1 - view / kDefaultQuiltColumns;
        canvas.x0 = static_cast<std::uint32_t>(column) * kDefaultQuiltTileWidth;
        canvas.y0 = static_cast<std::uint32_t>(row_from_top) * kDefaultQuiltTileHeight;
        draw_view(canvas, view);
    }
    return image;
}

}  // namespace vantle
