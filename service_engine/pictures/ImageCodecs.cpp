// Image decoding and encoding: JPEG through TurboJPEG, the rest through
// FreeImage. Every decoder treats its input as untrusted: header sizes are
// checked before any pixel buffer is allocated.
#include <FreeImage.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/pictures/Image.h"

namespace vantle {

// Decoders overwrite every byte, so they skip the constructor's zero fill.
struct ImageMaker {
    // Makes a GL_RGBA picture through the private NoFill constructor, which only this friend can
    // reach; its bytes are left unset, so the caller must write every pixel.
    static std::shared_ptr<Image> Unfilled(std::uint32_t width, std::uint32_t height) {
        return std::shared_ptr<Image>(new Image(width, height, kGlRgba, Image::NoFill{}));
    }
};

namespace {

// Limit on the bytes read from an image file before decoding, 1 << 30 (one GiB); a larger file
// fails the read and decodes to an empty pointer.
constexpr std::uintmax_t kMaxEncodedFileBytes = std::uintmax_t{1} << 30;

// Function-local static, so the mutex exists before the first codec call whatever the order of
// static initialisation; it guards codecs_ready and FreeImage's global set-up.
std::mutex& codecs_mutex() {
    static std::mutex m;
    return m;
}
bool codecs_ready = false;

// Both sides must be 1 to 16384 and the area within kMaxImagePixels, worked in 64 bits so the
// product cannot wrap: 16384 × 16384 passes, 16385 × 1 and 0 × 100 are refused.
bool size_is_acceptable(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

// Goes through unsigned char so bytes above 127 never reach tolower as negative values; used for
// case-insensitive extension matching.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The header is read and its size checked before the Image is made, then TurboJPEG writes 4 bytes
// per pixel straight into it; pitch 0 means rows of width × 4 bytes.
std::shared_ptr<Image> decode_jpeg(const std::uint8_t* data, std::size_t size, bool top_down) {
    // TurboJPEG takes the length as unsigned long, which may be 32 bits, so a longer buffer is
    // refused rather than cut short.
    if (size > ULONG_MAX) return {};
    tjhandle tj = tjInitDecompress();
    if (!tj) return {};
    struct Release {
        tjhandle h;
        ~Release() { tjDestroy(h); }
    } release{tj};
    int width = 0, height = 0, subsampling = 0, colour_space = 0;
    if (tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colour_space) != 0)
        return {};
    // The signed sizes are checked for positive before they widen to unsigned 64-bit in
    // size_is_acceptable.
    if (width <= 0 || height <= 0 || !size_is_acceptable(width, height)) return {};
    auto image = ImageMaker::Unfilled(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    // TJFLAG_BOTTOMUP has TurboJPEG write the picture's bottom row first, so top_down false gives
    // a bottom-first Image.
    const int flags = TJFLAG_FASTDCT | (top_down ? 0 : TJFLAG_BOTTOMUP);
    // Warnings (a truncated stream, for one) also fail: the picture would be partly grey.
    if (tjDecompress2(tj, data, static_cast<unsigned long>(size), image->GetPixels(), width, 0, height, TJPF_RGBA,
                      flags) != 0)
        return {};
    return image;
}

// Sizes from the header alone, so a hostile header never makes FreeImage
// allocate its claimed picture.
bool header_size_is_acceptable(FREE_IMAGE_FORMAT fif, FIMEMORY* memory, const std::uint8_t* data,
                               std::size_t size) {
    // The memory stream is rewound after the header-only load because the full load later reads it
    // again from the start.
    if (FreeImage_FIFSupportsNoPixels(fif)) {
        FIBITMAP* header = FreeImage_LoadFromMemory(fif, memory, FIF_LOAD_NOPIXELS);
        FreeImage_SeekMemory(memory, 0, SEEK_SET);
        if (!header) return false;
        const bool ok = size_is_acceptable(FreeImage_GetWidth(header), FreeImage_GetHeight(header));
        FreeImage_Unload(header);
        return ok;
    }
    if (fif == FIF_GIF) {  // logical screen size, little-endian, after the signature
        if (size < 10) return false;
        return size_is_acceptable(data[6] | (data[7] << 8), data[8] | (data[9] << 8));
    }
    return true;
}

// Any bitmap FreeImage loaded, as 32-bit BGRA; consumes the input.
FIBITMAP* to_bgra32(FIBITMAP* dib) {
    // Every type except standard bitmaps and 16-bit RGB(A) is first scaled to a standard bitmap;
    // float RGB(A) that cannot be scaled falls back to Drago tone mapping.
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib);
    if (type != FIT_BITMAP && type != FIT_RGB16 && type != FIT_RGBA16) {
        FIBITMAP* standard = FreeImage_ConvertToStandardType(dib, TRUE);
        if (!standard && (type == FIT_RGBF || type == FIT_RGBAF)) standard = FreeImage_ToneMapping(dib, FITMO_DRAGO03);
        FreeImage_Unload(dib);
        if (!standard) return nullptr;
        dib = standard;
    }
    if (FreeImage_GetImageType(dib) != FIT_BITMAP || FreeImage_GetBPP(dib) != 32) {
        FIBITMAP* converted = FreeImage_ConvertTo32Bits(dib);
        FreeImage_Unload(dib);
        dib = converted;
    }
    // A null from the conversion reaches the return below as null; a result that is still not a
    // 32-bit bitmap is unloaded and refused.
    if (dib && (FreeImage_GetImageType(dib) != FIT_BITMAP || FreeImage_GetBPP(dib) != 32)) {
        FreeImage_Unload(dib);
        return nullptr;
    }
    return dib;
}

std::shared_ptr<Image> decode_freeimage(int format, const std::uint8_t* data, std::size_t size, bool top_down) {
    // FreeImage's memory stream takes a 32-bit DWORD length, so larger input is refused.
    if (size > UINT32_MAX) return {};
    // -1 is FreeImage's FIF_UNKNOWN and means detect; any other number must name a registered
    // plugin.
    if (format < -1 || format >= FreeImage_GetFIFCount()) return {};
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
    if (!memory) return {};
    struct Close {
        FIMEMORY* m;
        ~Close() { FreeImage_CloseMemory(m); }
    } close{memory};

    auto fif = static_cast<FREE_IMAGE_FORMAT>(format);
    const bool detected = fif == FIF_UNKNOWN;
    if (detected) fif = FreeImage_GetFileTypeFromMemory(memory, static_cast<int>(size));
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) return {};
    // JPEG data goes through TurboJPEG whatever the caller named: it is faster
    // and fails on a truncated stream, where FreeImage fills it with grey.
    // Detected JPEG keeps the row order callers expect of detected data.
    if (fif == FIF_JPEG) return decode_jpeg(data, size, detected ? !top_down : top_down);
    if (!header_size_is_acceptable(fif, memory, data, size)) return {};

    FIBITMAP* dib = FreeImage_LoadFromMemory(fif, memory, 0);
    if (!dib) return {};
    // to_bgra32 has already unloaded the loaded bitmap, so a null here needs no cleanup.
    dib = to_bgra32(dib);
    if (!dib) return {};
    struct Unload {
        FIBITMAP* d;
        ~Unload() { FreeImage_Unload(d); }
    } unload{dib};

    const unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    // Checked again after loading: formats the header check lets through are bounded here, before
    // the Image is allocated.
    if (!size_is_acceptable(width, height)) return {};
    std::shared_ptr<Image> image;
    try {
        image = ImageMaker::Unfilled(width, height);
    } catch (const std::bad_alloc&) {
        return {};
    }
    // FreeImage's scanline 0 is the bottom. Detected BMP, JPEG and PNG come
    // out the other way round; callers are built on that.
    const bool flipped_kind = detected && (fif == FIF_BMP || fif == FIF_JPEG || fif == FIF_PNG);
    // Named PNG with top_down true gives flipped_kind false and bottom_up false, so row 0 takes
    // scanline height - 1, the top; detected PNG with top_down true gives bottom_up true, so row 0
    // is the bottom scanline.
    const bool bottom_up = top_down == flipped_kind;
    std::uint8_t* out = image->GetPixels();
    for (unsigned i = 0; i < height; ++i) {
        const BYTE* src = FreeImage_GetScanLine(dib, static_cast<int>(bottom_up ? i : height - 1 - i));
        // Output rows are packed at width × 4 bytes with no padding, unlike FreeImage's scanlines,
        // and the offset is worked in size_t.
        std::uint8_t* dst = out + std::size_t{i} * width * 4;
        for (unsigned j = 0; j < width; ++j, src += 4, dst += 4) {
            // FI_RGBA_* give the channel positions in FreeImage's byte order; this reorders each
            // pixel to R, G, B, A.
            dst[0] = src[FI_RGBA_RED];
            dst[1] = src[FI_RGBA_GREEN];
            dst[2] = src[FI_RGBA_BLUE];
            dst[3] = src[FI_RGBA_ALPHA];
        }
    }
    return image;
}

// Any read result other than Completion gives an empty pointer.
std::shared_ptr<Image> decode_file(const std::filesystem::path& path, int format, bool top_down) {
    std::string bytes;
    if (read_file_bytes(path, bytes, kMaxEncodedFileBytes) != Results::Completion) return {};
    return image_from_memory(format, bytes.data(), bytes.size(), top_down);
}

unsigned io_read(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<std::FILE*>(handle)));
}
unsigned io_write(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fwrite(buffer, size, count, static_cast<std::FILE*>(handle)));
}
int io_seek(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<std::FILE*>(handle), offset, origin);
}
long io_tell(fi_handle handle) { return std::ftell(static_cast<std::FILE*>(handle)); }

// Only the four writable formats, matched without case: "PNG" and "Jpeg" pass, "gif" gives
// FIF_UNKNOWN.
FREE_IMAGE_FORMAT save_format(const std::string& extension) {
    const std::string ext = lower(extension);
    if (ext == "png") return FIF_PNG;
    if (ext == "jpg" || ext == "jpeg") return FIF_JPEG;
    if (ext == "tga") return FIF_TARGA;
    if (ext == "bmp") return FIF_BMP;
    return FIF_UNKNOWN;
}

// Encodes first and replaces the file only when that worked.
Results save_encoded(Image& image, const std::string& extension, const std::filesystem::path& path) {
    if (save_format(extension) == FIF_UNKNOWN) return Results::Failure;
    std::shared_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    const Results r = image.image_encode_to_memory(extension, bytes, size);
    if (r != Results::Completion) return r;
    return write_file_atomically(path, std::string(reinterpret_cast<const char*>(bytes.get()), size));
}

}  // namespace

// codecs_mutex makes concurrent first uses initialise FreeImage once; after image_codecs_shutdown
// a later call initialises it again.
void image_codecs_initialize() {
    std::lock_guard lock(codecs_mutex());
    if (codecs_ready) return;
    FreeImage_Initialise(FALSE);
    codecs_ready = true;
}

void image_codecs_shutdown() {
    std::lock_guard lock(codecs_mutex());
    if (!codecs_ready) return;
    FreeImage_DeInitialise();
    codecs_ready = false;
}

int freeimage_format_from_extension(const std::string& text) {
    static const std::map<std::string, int> formats = {
        {"bmp", FIF_BMP},     {"ico", FIF_ICO},     {"jpg", FIF_JPEG},   {"jpeg", FIF_JPEG},    {"jng", FIF_JNG},
        {"koa", FIF_KOALA},   {"lbm", FIF_LBM},     {"iff", FIF_LBM},    {"mng", FIF_MNG},      {"pbm", FIF_PBM},
        {"pbmraw", FIF_PBMRAW}, {"pcd", FIF_PCD},   {"pcx", FIF_PCX},    {"pgm", FIF_PGM},      {"pgmraw", FIF_PGMRAW},
        {"png", FIF_PNG},     {"ppm", FIF_PPM},     {"ppmraw", FIF_PPMRAW}, {"ras", FIF_RAS},   {"tga", FIF_TARGA},
        {"tif", FIF_TIFF},    {"tiff", FIF_TIFF},   {"wbmp", FIF_WBMP},  {"psd", FIF_PSD},      {"cut", FIF_CUT},
        {"xbm", FIF_XBM},     {"xpm", FIF_XPM},     {"dds", FIF_DDS},    {"gif", FIF_GIF},      {"hdr", FIF_HDR},
        {"g3", FIF_FAXG3},    {"sgi", FIF_SGI},     {"exr", FIF_EXR},    {"j2k", FIF_J2K},      {"jp2", FIF_JP2},
        {"pfm", FIF_PFM},     {"pct", FIF_PICT},    {"pict", FIF_PICT},  {"raw", FIF_RAW},      {"webp", FIF_WEBP},
        {"jxr", FIF_JXR},
    };
    // "C:/a/Pic.TIFF" gives "tiff" and FIF_TIFF, a bare "png" gives FIF_PNG, and "dir.v2/file"
    // gives "v2/file", which is unknown.
    const std::size_t dot = text.rfind('.');
    const std::string ext = lower(dot == std::string::npos ? text : text.substr(dot + 1));
    auto it = formats.find(ext);
    return it == formats.end() ? FIF_UNKNOWN : it->second;
}

std::shared_ptr<Image> image_from_memory(int format, const void* data, std::size_t size, bool top_down) {
    if (!data || size == 0) return {};
    image_codecs_initialize();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    try {
        // A caller-named JPEG goes straight to TurboJPEG with its own top_down; only detected data
        // gets decode_freeimage's row-order handling.
        if (format == FIF_JPEG) return decode_jpeg(bytes, size, top_down);
        return decode_freeimage(format, bytes, size, top_down);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::shared_ptr<Image> image_from_file(const std::string& utf8_path, bool top_down) {
    const std::filesystem::path path(utf8_path);
    std::error_code ec;
    // The error_code overload keeps a failing check from throwing; a missing path gives an empty
    // pointer without a read attempt.
    if (!std::filesystem::exists(path, ec)) return {};
    auto image = decode_file(path, freeimage_format_from_extension(utf8_path), top_down);
    if (image) {
        std::int32_t columns = 0, rows = 0;
        float aspect = 0.0f;
        parse_quilt_settings_from_name(utf8_path, columns, rows, aspect);
        image->SetQuiltSettings(columns, rows, aspect);
    }
    return image;
}

// Each wide character is cut to its low byte to give a narrow extension for the ASCII lookup
// tables.
static std::string narrow_extension(const std::wstring& path, std::size_t dot) {
    std::string ext;
    for (std::size_t i = dot + 1; i < path.size(); ++i) ext.push_back(static_cast<char>(path[i] & 0xFF));
    return ext;
}

std::shared_ptr<Image> image_from_file_wide(const std::wstring& path, bool top_down) {
    const std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos) return {};
    return decode_file(path_from_wide(path), freeimage_format_from_extension(narrow_extension(path, dot)), top_down);
}

Results Image::image_encode_to_stream(const std::string& extension, std::FILE* stream) {
    if (!stream) return Results::Failure;
    const FREE_IMAGE_FORMAT fif = save_format(extension);
    if (fif == FIF_UNKNOWN) return Results::Failure;
    // Formats stored a pixel at a time; block formats would need decoding first.
    enum class Layout { Red, Rgba, Bgra, Rgb } layout;
    // Only byte-per-channel formats are encoded; the sRGB formats are copied as their plain
    // counterparts, and block formats fail.
    switch (format_) {
        case kGlRed: layout = Layout::Red; break;
        case kGlRgba:
        case kGlSrgb8Alpha8: layout = Layout::Rgba; break;
        case kGlBgra: layout = Layout::Bgra; break;
        case kGlRgb:
        case kGlSrgb8: layout = Layout::Rgb; break;
        default: return Results::Failure;
    }
    image_codecs_initialize();
    const bool jpeg = fif == FIF_JPEG;
    // Held from allocation through the save, so the pixels cannot change under the copy.
    std::lock_guard lock(mutex_);
    // JPEG gets a 24-bit bitmap since it stores no alpha; the others get 32 bits with alpha.
    FIBITMAP* dib = FreeImage_Allocate(static_cast<int>(width_), static_cast<int>(height_), jpeg ? 24 : 32);
    if (!dib) return Results::Failure;
    const std::size_t stride = format_row_bytes(format_, width_);
    const int out_bytes = jpeg ? 3 : 4;
    for (std::uint32_t i = 0; i < height_; ++i) {
        const std::uint8_t* s = pixels_ + stride * i;
        BYTE* d = FreeImage_GetScanLine(dib, static_cast<int>(height_ - 1 - i));
        for (std::uint32_t j = 0; j < width_; ++j, d += out_bytes) {
            std::uint8_t r, g, b, a = 255;
            switch (layout) {
                // Each case advances s by its pixel size: a GL_BGRA pixel 10, 20, 30, 40 becomes
                // red 30, green 20, blue 10, alpha 40, and GL_RED 7 becomes 7, 7, 7 with alpha
                // 255.
                case Layout::Red: r = g = b = s[0], s += 1; break;
                case Layout::Rgba: r = s[0], g = s[1], b = s[2], a = s[3], s += 4; break;
                case Layout::Bgra: b = s[0], g = s[1], r = s[2], a = s[3], s += 4; break;
                default: r = s[0], g = s[1], b = s[2], s += 3; break;
            }
            d[FI_RGBA_RED] = r;
            d[FI_RGBA_GREEN] = g;
            d[FI_RGBA_BLUE] = b;
            if (!jpeg) d[FI_RGBA_ALPHA] = a;
        }
    }
    FreeImageIO io{io_read, io_write, io_seek, io_tell};
    // FreeImage writes through the io adapters into the caller's stream, which is left open.
    const BOOL saved = FreeImage_SaveToHandle(fif, dib, &io, static_cast<fi_handle>(stream), 0);
    FreeImage_Unload(dib);
    return saved ? Results::Completion : Results::Failure;
}

Results Image::image_encode_to_memory(const std::string& format, std::shared_ptr<std::uint8_t[]>& bytes,
                                      std::size_t& size) {
    char* buffer = nullptr;
    std::size_t length = 0;
    // A POSIX memory stream: buffer and length are valid only once the stream is closed, so they
    // are read after fclose.
    std::FILE* stream = open_memstream(&buffer, &length);
    if (!stream) {
        bytes.reset();
        return Results::Failure;
    }
    Results r = image_encode_to_stream(format, stream);
    // A failed close can lose buffered bytes, so it turns a successful encode into Failure.
    if (std::fclose(stream) != 0 && r == Results::Completion) r = Results::Failure;
    if (r != Results::Completion) {
        // On failure bytes is cleared and size is left as the caller had it.
        std::free(buffer);
        bytes.reset();
        return r;
    }
    // The stream's own block is allocated with the C allocator; hand it out as it is.
    bytes = std::shared_ptr<std::uint8_t[]>(reinterpret_cast<std::uint8_t*>(buffer),
                                            [](std::uint8_t* p) { std::free(p); });
    size = length;
    return Results::Completion;
}

Results Image::image_save_to_file(const std::wstring& path, bool /*create*/) {
    const std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos) return Results::Failure;
    return save_encoded(*this, narrow_extension(path, dot), path_from_wide(path));
}

Results Image::image_save_to_file_narrow(const std::string& path, bool /*create*/) {
    if (path.empty()) return Results::Failure;
    const std::size_t dot = path.rfind('.');
    // Without a dot the whole path is taken as the extension, so only a path that is itself png,
    // jpg, jpeg, tga or bmp, in any case, gets past save_format.
    return save_encoded(*this, dot == std::string::npos ? path : path.substr(dot + 1), std::filesystem::path(path));
}

}  // namespace vantle
