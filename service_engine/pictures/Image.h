#pragma once
// CPU picture: rows of pixels in one OpenGL pixel format plus the quilt layout
// that tells the renderer how to cut it into views. Images are held by shared
// pointers; an operation that cannot produce one returns an empty pointer.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "service_engine/core/Results.h"
#include "service_engine/pictures/IDistanceFunctionCacheable.h"
#include "service_engine/pictures/QuiltSource.h"

namespace vantle {

// OpenGL pixel-format values (no GL header needed here).
inline constexpr int kGlRed = 0x1903;
inline constexpr int kGlRgb = 0x1907;
inline constexpr int kGlRgba = 0x1908;
inline constexpr int kGlBgra = 0x80E1;
inline constexpr int kGlSrgb8 = 0x8C41;
inline constexpr int kGlSrgb8Alpha8 = 0x8C43;
inline constexpr int kGlCompressedRgbS3tcDxt1 = 0x83F0;
inline constexpr int kGlCompressedRedRgtc1 = 0x8DBB;
inline constexpr int kGlCompressedRgbaS3tcDxt5 = 0x83F3;
// Our own value: the colour picture of a HAP Q frame (scaled YCoCg in DXT5 blocks).
inline constexpr int kHapQYCoCgDxt5 = 1;

// Decoders refuse pictures larger than this, whatever their header claims.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{16384} * 16384;

// Channels of a pixel format; 0 for a format outside the table.
int format_channel_count(int format);
// Bytes of one pixel row; block formats give one row's share of their blocks.
std::size_t format_row_bytes(int format, std::uint32_t width);
// Bytes of a whole picture: block formats count every 4 x 4 block, so a side
// that is not a multiple of 4 takes a partial block.
std::size_t format_picture_bytes(int format, std::uint32_t width, std::uint32_t height);

class Image : public QuiltSource, public IDistanceFunctionCacheable {
public:
    // Zero-filled buffer of the picture's bytes, 16-byte aligned. A format
    // outside the table gets an empty buffer.
    Image(std::uint32_t width, std::uint32_t height, int format, int organization = 0, int columns = 1,
          int rows = 1, float aspect = 1.0f);
    // Deep copy, taken under the source's mutex.
    Image(const Image& source);
    // Throws std::invalid_argument for an empty pointer.
    explicit Image(const std::shared_ptr<Image>& source);
    Image& operator=(const Image&) = delete;
    ~Image() override;
    // The pixels are left unset: for writers that fill every byte.
    static std::shared_ptr<Image> MakeUnfilled(std::uint32_t width, std::uint32_t height, int format,
                                               int organization, int columns, int rows, float aspect);
    // MakeUnfilled for a writer that makes a picture of the same shape again
    // and again: the spare is handed out again once nobody else holds it,
    // and otherwise replaced by a new one. A picture of tens of megabytes is
    // given back to the system when freed and faulted in page by page when
    // made again, which costs more than writing it.
    static std::shared_ptr<Image> ReuseUnfilled(std::shared_ptr<Image>& spare, std::uint32_t width,
                                                std::uint32_t height, int format);

    std::uint8_t* GetPixels();
    // Held by whoever reads pixels of a shared image (encoders, texture
    // uploads). Recursive: a holder still takes the pixel pointer through
    // GetPixels, which locks it too.
    std::recursive_mutex& GetMutex() const { return mutex_; }

    Results GetQuiltSettings(int* columns, int* rows, float* aspect) override;
    void SetQuiltSettings(int columns, int rows, float aspect) override;
    std::shared_ptr<void> GetCachedDistanceFunction() override { return {}; }
    void ClearCachedDistanceFunction() override {}

    std::uint32_t GetWidth() const { return width_; }
    std::uint32_t GetHeight() const { return height_; }
    int GetFormat() const { return format_; }
    int GetOrganization() const { return organization_; }
    int GetColumns() const { return columns_.load(); }
    int GetRows() const { return rows_.load(); }
    float GetAspect() const { return aspect_.load(); }
    std::size_t GetByteSize() const { return byte_size_; }

    // File format from the text after the last '.': png, jpg/jpeg, tga, bmp.
    // The first stored row becomes the top of the file. The file is replaced
    // as a whole (written beside it, then renamed), so a failed save keeps
    // the old file and a shorter picture leaves no old tail; create is kept
    // for callers, both values replace or create the file.
    Results image_save_to_file(const std::wstring& path, bool create);
    Results image_save_to_file_narrow(const std::string& path, bool create);
    Results image_encode_to_memory(const std::string& format, std::shared_ptr<std::uint8_t[]>& bytes,
                                   std::size_t& size);
    Results image_encode_to_stream(const std::string& extension, std::FILE* stream);

    // New GL_RGBA image with the rows in reverse order. Three-channel and
    // GL_RED pixels are widened (grey for red, alpha 255), GL_BGRA is
    // swizzled; block formats give an empty pointer.
    std::shared_ptr<Image> image_to_rgba();
    // Bilinear resize of each channel; block formats give an empty pointer.
    std::shared_ptr<Image> image_resize_bilinear(std::uint32_t new_width, std::uint32_t new_height);

private:
    struct NoFill {};
    // For decoders that overwrite every byte.
    Image(std::uint32_t width, std::uint32_t height, int format, NoFill);
    void Allocate(bool zero_fill);
    friend struct ImageMaker;

    std::uint32_t height_;
    std::uint32_t width_;
    std::atomic<int> columns_;
    std::atomic<int> rows_;
    std::atomic<float> aspect_;
    std::uint8_t* pixels_ = nullptr;
    std::size_t byte_size_ = 0;
    int format_;
    int organization_;
    mutable std::recursive_mutex mutex_;
};

int channel_count(const Image& image);
int channel_count(const std::shared_ptr<Image>& image);
std::size_t image_row_bytes(const Image& image);
std::size_t image_row_bytes(const std::shared_ptr<Image>& image);

// FreeImage format number for a file extension (or a whole path), -1 when unknown.
int freeimage_format_from_extension(const std::string& text);

// Decoders: GL_RGBA, organization 0; empty on any failure. top_down set:
// the first stored row is the top of the picture.
// image_from_file takes the quilt settings from the file name.
std::shared_ptr<Image> image_from_file(const std::string& utf8_path, bool top_down);
std::shared_ptr<Image> image_from_file_wide(const std::wstring& path, bool top_down);
// format: a FreeImage format number, -1 to detect it. Detected BMP, JPEG and
// PNG data come out in the opposite row order (callers rely on it).
std::shared_ptr<Image> image_from_memory(int format, const void* data, std::size_t size, bool top_down);

// 0 for equal pictures up to 100; 100 when either is empty or they differ in
// size or format.
float image_difference(const std::shared_ptr<Image>& a, const std::shared_ptr<Image>& b);
// Kind 0 colour bars, 1 white with alpha fading to the borders, 2 white.
std::shared_ptr<Image> make_generated_image(int kind, std::uint32_t width, std::uint32_t height);
// Direction 0 video range to full range, 1 the reverse; GL_RED, GL_RGBA and GL_BGRA only.
std::shared_ptr<Image> image_convert_range(const std::shared_ptr<Image>& image, int direction);

// FreeImage's library state; called at library load and unload. The codecs
// also initialise on first use.
void image_codecs_initialize();
void image_codecs_shutdown();

}  // namespace vantle
