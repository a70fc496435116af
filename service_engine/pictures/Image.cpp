/*
 * Allocates, converts and generates pictures, each held as one 16-byte-aligned buffer sized by
 * format_picture_bytes from format, width and height. Per-pixel formats store a fixed number of
 * bytes per pixel, block formats store 8 or 16 bytes per 4×4 block, and formats the size functions
 * do not know get no buffer. Copying, conversion and comparison lock the source image's mutex
 * while reading its pixels, while quilt settings are atomics read and written without it. Helpers
 * convert to RGBA, resize bilinearly, score the difference of two pictures, remap channel values
 * through a table and draw RGBA test patterns.
 */
#include "service_engine/pictures/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace vantle {

namespace {
// Allocation and the destructor's delete both use this alignment; aligned delete must get the same
// value the allocation used.
constexpr std::align_val_t kPixelAlignment{16};

// The four formats stored in 4×4 blocks; picture sizing and pixel_bytes treat them apart from the
// per-pixel formats.
bool is_block_format(int format) {
    return format == kGlCompressedRgbS3tcDxt1 || format == kGlCompressedRedRgtc1 ||
           format == kGlCompressedRgbaS3tcDxt5 || format == kHapQYCoCgDxt5;
}

// Bytes of one pixel for formats stored a pixel at a time; 0 for block formats.
int pixel_bytes(int format) { return is_block_format(format) ? 0 : format_channel_count(format); }
}  // namespace

// Unknown formats give 0, which channel_count passes on unchanged.
int format_channel_count(int format) {
    switch (format) {
        case kGlRed:
        case kGlCompressedRedRgtc1: return 1;
        case kGlRgb:
        case kGlSrgb8:
        case kGlCompressedRgbS3tcDxt1:
        case kHapQYCoCgDxt5: return 3;
        case kGlRgba:
        case kGlBgra:
        case kGlSrgb8Alpha8:
        case kGlCompressedRgbaS3tcDxt5: return 4;
        default: return 0;
    }
}

// Width is widened to size_t first, so width × 4 cannot wrap in 32 bits.
std::size_t format_row_bytes(int format, std::uint32_t width) {
    const std::size_t w = width;
    switch (format) {
        case kGlRed: return w;
        case kGlRgb:
        case kGlSrgb8: return w * 3;
        case kGlRgba:
        case kGlBgra:
        case kGlSrgb8Alpha8: return w * 4;
        // A 4×4 block holds 8 bytes (DXT1, RGTC1) or 16 (DXT5): a row's share.
        case kGlCompressedRgbS3tcDxt1:
        // Example: DXT1 at width 64 is 16 blocks × 8 bytes = 128 bytes per four rows, a share of
        // 32 per row, which is 64 / 2.
        case kGlCompressedRedRgtc1: return w / 2;
        case kGlCompressedRgbaS3tcDxt5:
        case kHapQYCoCgDxt5: return w;
        default: return 0;
    }
}

// Block formats round each side up to whole blocks: DXT5 at 10×6 is 3×2 blocks × 16 = 96 bytes,
// where ten rows' share times six would give only 60.
std::size_t format_picture_bytes(int format, std::uint32_t width, std::uint32_t height) {
    if (!is_block_format(format)) return format_row_bytes(format, width) * height;
    const std::size_t block = format == kGlCompressedRgbS3tcDxt1 || format == kGlCompressedRedRgtc1 ? 8 : 16;
    return (std::size_t{width} + 3) / 4 * ((std::size_t{height} + 3) / 4) * block;
}

// Allocate runs in the body, after every member it reads is initialised, and zero-fills the
// buffer.
Image::Image(std::uint32_t width, std::uint32_t height, int format, int organization, int columns, int rows,
             float aspect)
    : height_(height), width_(width), columns_(columns), rows_(rows), aspect_(aspect), format_(format),
      organization_(organization) {
    Allocate(true);
}

// Quilt is 1×1 with aspect 1 and organization 0; the pixel bytes are indeterminate until written.
Image::Image(std::uint32_t width, std::uint32_t height, int format, NoFill)
    : height_(height), width_(width), columns_(1), rows_(1), aspect_(1.0f), format_(format), organization_(0) {
    Allocate(false);
}

// Built on the unfilled constructor, whose organization and quilt defaults are then overwritten.
std::shared_ptr<Image> Image::MakeUnfilled(std::uint32_t width, std::uint32_t height, int format, int organization,
                                           int columns, int rows, float aspect) {
    std::shared_ptr<Image> image(new Image(width, height, format, NoFill{}));
    image->organization_ = organization;
    image->SetQuiltSettings(columns, rows, aspect);
    return image;
}

// Hands back spare itself when this is its only owner and width, height and format match,
// resetting organization to 0 and quilt to 1×1 with aspect 1 while the pixels keep their old
// contents. Otherwise spare is replaced by a new unfilled image of the requested size, so the next
// call can reuse that one.
std::shared_ptr<Image> Image::ReuseUnfilled(std::shared_ptr<Image>& spare, std::uint32_t width, std::uint32_t height,
                                            int format) {
    // Held only here, no other thread can reach it; the fence orders the
    // last holder's reads before the writes to come.
    if (spare && spare.use_count() == 1 && spare->width_ == width && spare->height_ == height &&
        spare->format_ == format) {
        std::atomic_thread_fence(std::memory_order_acquire);
        spare->organization_ = 0;
        spare->SetQuiltSettings(1, 1, 1.0f);
        return spare;
    }
    spare = MakeUnfilled(width, height, format, 0, 1, 1, 1.0f);
    return spare;
}

Image::Image(const Image& source)
    : height_(source.height_), width_(source.width_), columns_(source.columns_.load()),
      rows_(source.rows_.load()), aspect_(source.aspect_.load()), format_(source.format_),
      organization_(source.organization_) {
    // No zero-fill, since memcpy overwrites every byte; the quilt atomics were read before the
    // lock is taken.
    Allocate(false);
    std::lock_guard lock(source.mutex_);
    if (byte_size_ > 0) std::memcpy(pixels_, source.pixels_, byte_size_);
}

// Throws std::invalid_argument for a null pointer, so the delegating constructor never
// dereferences null.
static const Image& checked(const std::shared_ptr<Image>& source) {
    if (!source) throw std::invalid_argument("copy of an empty image");
    return *source;
}

Image::Image(const std::shared_ptr<Image>& source) : Image(checked(source)) {}

Image::~Image() {
    if (pixels_) ::operator delete[](pixels_, kPixelAlignment);
}

void Image::Allocate(bool zero_fill) {
    byte_size_ = format_picture_bytes(format_, width_, height_);
    // An unknown format or a zero width or height gives 0 bytes, and no buffer is allocated.
    if (byte_size_ == 0) return;
    pixels_ = static_cast<std::uint8_t*>(::operator new[](byte_size_, kPixelAlignment));
    if (zero_fill) std::memset(pixels_, 0, byte_size_);
}

// The lock covers only reading the pointer; reads and writes through it happen after it is
// released.
std::uint8_t* Image::GetPixels() {
    std::lock_guard lock(mutex_);
    return pixels_;
}

// A null pointer skips that value, so a caller can ask for just one; the answer is always
// Completion.
Results Image::GetQuiltSettings(int* columns, int* rows, float* aspect) {
    if (columns) *columns = columns_.load();
    if (rows) *rows = rows_.load();
    if (aspect) *aspect = aspect_.load();
    return Results::Completion;
}

void Image::SetQuiltSettings(int columns, int rows, float aspect) {
    columns_ = columns;
    rows_ = rows;
    aspect_ = aspect;
}

int channel_count(const Image& image) { return format_channel_count(image.GetFormat()); }
int channel_count(const std::shared_ptr<Image>& image) { return image ? channel_count(*image) : 0; }
std::size_t image_row_bytes(const Image& image) { return format_row_bytes(image.GetFormat(), image.GetWidth()); }
std::size_t image_row_bytes(const std::shared_ptr<Image>& image) { return image ? image_row_bytes(*image) : 0; }

// Returns a new RGBA image flipped vertically. RGBA and sRGB-alpha rows are copied whole, one
// channel is spread to grey with alpha 255, three channels gain alpha 255, and four-channel BGRA
// has red and blue swapped. Block and unknown formats give an empty pointer.
std::shared_ptr<Image> Image::image_to_rgba() {
    const int bytes = pixel_bytes(format_);
    if (bytes == 0) return {};
    auto out = std::make_shared<Image>(width_, height_, kGlRgba);
    std::lock_guard lock(mutex_);
    const std::size_t src_stride = format_row_bytes(format_, width_);
    std::uint8_t* dst = out->GetPixels();
    for (std::uint32_t i = 0; i < height_; ++i) {
        // Example: at height 4, output row 0 reads source row 3, so the top of the output is the
        // bottom of the source.
        const std::uint8_t* s = pixels_ + src_stride * (height_ - 1 - i);
        std::uint8_t* d = dst + std::size_t{width_} * 4 * i;
        if (format_ == kGlRgba || format_ == kGlSrgb8Alpha8) {
            std::memcpy(d, s, std::size_t{width_} * 4);
            continue;
        }
        for (std::uint32_t j = 0; j < width_; ++j, s += bytes, d += 4) {
            if (bytes == 1) {
                d[0] = d[1] = d[2] = s[0];
                d[3] = 255;
            } else if (bytes == 3) {
                d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
            } else {  // BGRA
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
            }
        }
    }
    return out;
}

// Keeps the source format; block and unknown formats, or a target over kMaxImagePixels, give an
// empty pointer, and a zero-sized source gives the new image without any sampling.
std::shared_ptr<Image> Image::image_resize_bilinear(std::uint32_t new_width, std::uint32_t new_height) {
    const int ch = pixel_bytes(format_);
    if (ch == 0) return {};
    // The product is taken in 64 bits, so two large 32-bit sides cannot wrap before the check.
    if (std::uint64_t{new_width} * new_height > kMaxImagePixels) return {};
    auto out = std::make_shared<Image>(new_width, new_height, format_);
    if (width_ == 0 || height_ == 0) return out;
    std::lock_guard lock(mutex_);
    const std::size_t stride = std::size_t{width_} * ch;
    auto p = [&](std::uint32_t x, std::uint32_t y, int c) -> float {
        return pixels_[y * stride + std::size_t{x} * ch + c];
    };
    std::uint8_t* dst = out->GetPixels();
    for (std::uint32_t i = 0; i < new_height; ++i) {
        // The source row is (height − 1) / new_height × i, so the last output row lands short of
        // the last source row. Example: height 5 to new_height 10 maps row 9 to 3.6, which blends
        // rows 3 and 4 with weight 0.6 on row 4.
        const float y = static_cast<float>(height_ - 1) / static_cast<float>(new_height) * static_cast<float>(i);
        const std::uint32_t y0 = std::min(static_cast<std::uint32_t>(y), height_ - 1);
        // The lower neighbour is clamped to the last row (and x1 below to the last column), so
        // sampling never reads past the buffer.
        const std::uint32_t y1 = std::min(y0 + 1, height_ - 1);
        const float fy = y - static_cast<float>(y0);
        for (std::uint32_t j = 0; j < new_width; ++j) {
            const float x = static_cast<float>(j) * static_cast<float>(width_ - 1) / static_cast<float>(new_width);
            const std::uint32_t x0 = std::min(static_cast<std::uint32_t>(x), width_ - 1);
            const std::uint32_t x1 = std::min(x0 + 1, width_ - 1);
            const float fx = x - static_cast<float>(x0);
            for (int c = 0; c < ch; ++c) {
                const float v = p(x0, y0, c) * (1 - fx) * (1 - fy) + p(x1, y0, c) * fx * (1 - fy) +
                                p(x0, y1, c) * fy * (1 - fx) + p(x1, y1, c) * fx * fy;
                // The weighted sum is clamped to 0–255 and then truncated, not rounded.
                dst[(std::size_t{i} * new_width + j) * ch + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
    return out;
}

// Mean absolute byte difference as a percentage of 255. Example: 4 bytes differing by 255, 0, 0, 0
// give 255 × 100 / (4 × 255) = 25. A null image, a mismatch in size or format, or an empty buffer
// scores 100.
float image_difference(const std::shared_ptr<Image>& a, const std::shared_ptr<Image>& b) {
    if (!a || !b) return 100.0f;
    if (a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight() || a->GetFormat() != b->GetFormat())
        return 100.0f;
    // Over the bytes the buffers hold, which is four per pixel for the
    // formats compared in practice and never more than the buffer.
    const std::size_t n = a->GetByteSize();
    if (n == 0) return 100.0f;
    // The same object scores 0 without locking, which also keeps scoped_lock from being given one
    // mutex twice.
    if (a == b) return 0.0f;
    const std::uint8_t* pa = a->GetPixels();
    const std::uint8_t* pb = b->GetPixels();
    // scoped_lock takes both mutexes with deadlock avoidance, so threads comparing (a, b) and (b,
    // a) at once cannot block each other.
    std::scoped_lock lock(a->GetMutex(), b->GetMutex());
    std::uint64_t sum = 0;
    // The sum is kept in 64 bits: each byte adds up to 255, so 32 bits would overflow past about
    // 16.8 million bytes.
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint64_t>(std::abs(int{pa[i]} - int{pb[i]}));
    return static_cast<float>(static_cast<double>(sum) * 100.0 / (static_cast<double>(n) * 255.0));
}

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// Fills rows first to last inclusive with seven bars w7 columns wide; the bar index is capped at
// 6, so any leftover columns take the last bar.
void fill_bar_rows(std::uint8_t* px, std::uint32_t width, std::uint32_t w7, const Rgb (&bars)[7],
                   long first, long last) {
    for (long y = first; y <= last; ++y) {
        std::uint8_t* row = px + static_cast<std::size_t>(y) * width * 4;
        for (std::uint32_t c = 0; c < width; ++c) {
            const Rgb& col = bars[std::min<std::uint32_t>(c / w7, 6)];
            row[c * 4 + 0] = col.r, row[c * 4 + 1] = col.g, row[c * 4 + 2] = col.b, row[c * 4 + 3] = 255;
        }
    }
}

void make_colour_bars(std::uint8_t* px, std::uint32_t width, std::uint32_t height) {
    static const Rgb top[7] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                               {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
    static const Rgb middle[7] = {{0, 0, 191},   {0, 0, 0}, {191, 0, 191},  {0, 0, 0},
                                  {0, 191, 191}, {0, 0, 0}, {191, 191, 191}};
    if (width == 0 || height == 0) return;
    // width / 7 plus 0.99, truncated, about rounds up: width 700 gives 100 and 701 gives 101, and
    // w7 is at least 1.
    const auto w7 = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(static_cast<double>(width) / 7 + 0.99));
    const long h = height;
    // Example: height 1000 gives n 658 and m 85; the passes leave top bars on rows 0–656, middle
    // bars on 657–740 and the bottom strip on 741–999.
    const long n = static_cast<long>(0.658 * height);
    const long m = static_cast<long>(0.085 * height);
    // Three passes, each later one overwriting the rows it shares with the earlier.
    fill_bar_rows(px, width, w7, top, 0, std::min(n - 1, h - 1));
    if (n - 1 >= 0) fill_bar_rows(px, width, w7, middle, n - 1, std::min(n - 1 + m - 1, h - 1));
    const long bottom = n + m - 2;
    if (bottom >= 0) {
        // Only columns strictly between e and 2e are white: width 1000 gives e 159, so columns
        // 160–317 are white and the rest black, all opaque.
        const auto e = static_cast<std::uint32_t>(0.159 * width);
        for (long y = bottom; y < h; ++y) {
            std::uint8_t* row = px + static_cast<std::size_t>(y) * width * 4;
            for (std::uint32_t c = 0; c < width; ++c) {
                const std::uint8_t v = (c > e && c < 2 * e) ? 255 : 0;
                row[c * 4 + 0] = row[c * 4 + 1] = row[c * 4 + 2] = v;
                row[c * 4 + 3] = 255;
            }
        }
    }
}

// Starts as opaque white, then scales alpha by k/n over the outer 1% of columns on each side and
// the outer 1% of rows at top and bottom. Example: width 1000 gives n 10, so column 0 gets alpha 0
// and column 5 gets 255 × 5 / 10 = 127. Corners go through both passes, and a side under 100 gives
// a count of 0, so it gets no fade.
void make_edge_fade(std::uint8_t* px, std::uint32_t width, std::uint32_t height) {
    std::memset(px, 255, std::size_t{width} * height * 4);
    auto fade = [&](std::uint32_t x, std::uint32_t y, std::uint32_t k, std::uint32_t n) {
        std::uint8_t& alpha = px[(std::size_t{y} * width + x) * 4 + 3];
        alpha = static_cast<std::uint8_t>(alpha * k / n);
    };
    const auto n = static_cast<std::uint32_t>(0.01 * width);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t k = 0; k < n; ++k) {
            fade(k, y, k, n);
            fade(width - 1 - k, y, k, n);
        }
    const auto m = static_cast<std::uint32_t>(0.01 * height);
    for (std::uint32_t x = 0; x < width; ++x)
        for (std::uint32_t k = 0; k < m; ++k) {
            fade(x, k, k, m);
            fade(x, height - 1 - k, k, m);
        }
}

}  // namespace

// kind 0 draws colour bars, 1 the edge fade and 2 opaque white; other kinds, or a side over
// kMaxImageSide, give an empty pointer, and an image without a buffer is returned unfilled.
std::shared_ptr<Image> make_generated_image(int kind, std::uint32_t width, std::uint32_t height) {
    if (kind < 0 || kind > 2) return {};
    if (width > kMaxImageSide || height > kMaxImageSide) return {};
    auto image = std::make_shared<Image>(width, height, kGlRgba);
    std::uint8_t* px = image->GetPixels();
    if (!px) return image;
    if (kind == 2)
        std::memset(px, 255, image->GetByteSize());
    else if (kind == 1)
        make_edge_fade(px, width, height);
    else
        make_colour_bars(px, width, height);
    return image;
}

// Accepts only red, RGBA and BGRA, and keeps size, format and quilt. Any direction other than 0 or
// 1 returns the new image without converting.
std::shared_ptr<Image> image_convert_range(const std::shared_ptr<Image>& image, int direction) {
    if (!image) return {};
    const int format = image->GetFormat();
    if (format != kGlRed && format != kGlRgba && format != kGlBgra) return {};
    int columns = 1, rows = 1;
    float aspect = 1.0f;
    image->GetQuiltSettings(&columns, &rows, &aspect);
    auto out = std::make_shared<Image>(image->GetWidth(), image->GetHeight(), format, 0, columns, rows, aspect);
    if (direction != 0 && direction != 1) return out;

    std::uint8_t table[256];
    // Direction 0 subtracts 0.0627451 and scales by 1.164; direction 1 divides by 1.164 and adds
    // 0.0627451; both clamp to 1 and truncate. Example: direction 0 maps 128 to 130 and 255 to
    // 255, clamped from about 1.09.
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        const double r = direction == 0 ? std::max(v - 0.0627451, 0.0) * 1.164 : std::max(v / 1.164, 0.0) + 0.0627451;
        table[i] = static_cast<std::uint8_t>(std::min(r, 1.0) * 255.0);
    }
    const std::uint8_t* src = image->GetPixels();
    std::uint8_t* dst = out->GetPixels();
    std::lock_guard lock(image->GetMutex());
    const std::size_t n = image->GetByteSize();
    if (format == kGlRed) {
        for (std::size_t i = 0; i < n; ++i) dst[i] = table[src[i]];
    } else {
        // RGBA and BGRA both keep alpha in the fourth byte, which is copied unchanged, so one loop
        // serves both; i + 3 < n stops before a partial pixel.
        for (std::size_t i = 0; i + 3 < n; i += 4) {
            dst[i] = table[src[i]], dst[i + 1] = table[src[i + 1]], dst[i + 2] = table[src[i + 2]];
            dst[i + 3] = src[i + 3];
        }
    }
    return out;
}

}  // namespace vantle
