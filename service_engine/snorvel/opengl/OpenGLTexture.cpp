/*
 * Manages a single 2D OpenGL texture. A texture either wraps a name owned elsewhere, which it
 * never creates or deletes, or owns one: Create makes the name and its storage, UploadRows checks
 * a region and sends rows, and Release posts the deletion through OpenGLObjectOwner. Whether
 * direct state access is used is decided once, in the constructor. TransferFormat supplies the
 * format and type pair that every image call uses.
 */
#include "service_engine/snorvel/opengl/OpenGLTexture.h"

#include <utility>

#include "platform/gl/GLApi.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/opengl/GLErrorCheck.h"
#include "service_engine/snorvel/opengl/LoadedOpenGLEncapsulation.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"

namespace vantle {

namespace {

constexpr const char* kFile = "OpenGLTexture.cpp";
// This format code is counted as compressed and is transferred as BGRA, like the DXT formats.
constexpr int kYCoCgDxt5 = 1;

// The extension is listed and, for a loaded table, every named function is
// really behind its wrapper.
bool offers(const OpenGLEncapsulation* gl, const char* extension, std::initializer_list<const char*> names) {
    if (!gl || !gl->HasExtension(extension)) return false;
    // For any other kind of table, the extension listing alone decides.
    if (const auto* loaded = dynamic_cast<const LoadedOpenGLEncapsulation*>(gl)) {
        for (const char* name : names)
            if (!loaded->IsLoaded(name)) return false;
    }
    return true;
}

}  // namespace

OpenGLTexture::OpenGLTexture(std::shared_ptr<OpenGLEncapsulation> gl, std::uint32_t name, int width, int height,
                             int format, int columns, int rows, float aspect, int organization, int target)
    : Texture(width, height, format, columns, rows, aspect, organization, target),
      wraps_external_(true),
      name_(name),
      owner_(std::move(gl)) {
    // A wrapped texture still probes direct state access, because uploads into it use the same
    // paths.
    dsa_ = offers(owner_.Encapsulation().get(), "GL_ARB_direct_state_access",
                  {"glCreateTextures", "glTextureSubImage2D"});
    ext_dsa_ = offers(owner_.Encapsulation().get(), "GL_EXT_direct_state_access", {"glTextureImage2DEXT"});
}

OpenGLTexture::OpenGLTexture(std::shared_ptr<OpenGLEncapsulation> gl, int width, int height, int format,
                             int columns, int rows, float aspect, int organization, GLDeletionPoster poster)
    : Texture(width, height, format, columns, rows, aspect, organization, kGlTexture2D),
      owner_(std::move(gl), std::move(poster)) {
    dsa_ = offers(owner_.Encapsulation().get(), "GL_ARB_direct_state_access",
                  {"glCreateTextures", "glTextureSubImage2D"});
    ext_dsa_ = offers(owner_.Encapsulation().get(), "GL_EXT_direct_state_access", {"glTextureImage2DEXT"});
}

OpenGLTexture::~OpenGLTexture() {
    // Wrapped names are left alone; an owned name is posted for deletion.
    if (!wraps_external_) Release();
}

bool OpenGLTexture::IsCompressed(int format) {
    return format == kYCoCgDxt5 || format == kGlCompressedRgbS3tcDxt1 || format == kGlCompressedRgbaS3tcDxt5 ||
           format == kGlCompressedRedRgtc1;
}

// Examples: GL_R32F maps to GL_RED with GL_FLOAT, and kGlCompressedRedRgtc1 maps to GL_RED with
// unsigned bytes. Any other format is passed as its own transfer format with unsigned bytes.
void OpenGLTexture::TransferFormat(int format, std::uint32_t* transfer_format, std::uint32_t* transfer_type) {
    std::uint32_t f = static_cast<std::uint32_t>(format);
    std::uint32_t t = GL_UNSIGNED_BYTE;
    if (format == kYCoCgDxt5 || format == kGlCompressedRgbS3tcDxt1 || format == kGlCompressedRgbaS3tcDxt5) {
        f = GL_BGRA;
        t = GL_UNSIGNED_INT_8_8_8_8_REV;
    } else if (format == kGlCompressedRedRgtc1) {
        f = GL_RED;
    } else if (format == GL_R32F) {
        f = GL_RED;
        t = GL_FLOAT;
    } else if (format == GL_RGBA32F) {
        f = GL_RGBA;
        t = GL_FLOAT;
    }
    *transfer_format = f;
    *transfer_type = t;
}

Results OpenGLTexture::Create() {
    if (!owner_.Encapsulation()) return Results::Failure;
    auto& gl = owner_.GL();
    // Errors left by earlier calls are logged here, so they are not taken for this texture's.
    check_gl_error(kFile, __LINE__);
    // A wrapped texture counts as created without making anything.
    if (wraps_external_) return Results::Completion;
    std::uint32_t transfer_format = 0;
    std::uint32_t transfer_type = 0;
    TransferFormat(format_, &transfer_format, &transfer_type);
    // Creating an owned texture that already has a name fails.
    if (name_ != 0) return Results::Failure;
    owner_.TakeCurrentContext();
    // Deletions that waited for this context run before new names are made.
    run_pending_gl_deletions();

    // glCreateTextures makes the texture object at once, which the named calls need. glGenTextures
    // only reserves a name until its first bind.
    if (dsa_) {
        gl.glCreateTextures(GL_TEXTURE_2D, 1, &name_);
        if (ext_dsa_) {
            // A null data pointer allocates storage only; rows arrive later through UploadRows.
            gl.glTextureImage2DEXT(name_, GL_TEXTURE_2D, 0, format_, width_, height_, 0, transfer_format,
                                   transfer_type, nullptr);
        } else {
            gl.glBindTexture(GL_TEXTURE_2D, name_);
            gl.glTexImage2D(GL_TEXTURE_2D, 0, format_, width_, height_, 0, transfer_format, transfer_type, nullptr);
            gl.glBindTexture(GL_TEXTURE_2D, 0);
        }
        check_gl_error(kFile, __LINE__);
    } else {
        gl.glGenTextures(1, &name_);
        check_gl_error(kFile, __LINE__);
        gl.glBindTexture(GL_TEXTURE_2D, name_);
        check_gl_error(kFile, __LINE__);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, format_, width_, height_, 0, transfer_format, transfer_type, nullptr);
        check_gl_error(kFile, __LINE__);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        check_gl_error(kFile, __LINE__);
    }

    // Clamping and linear filtering are set through a bind on both paths.
    gl.glBindTexture(GL_TEXTURE_2D, name_);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    check_gl_error(kFile, __LINE__);
    return Results::Completion;
}

Results OpenGLTexture::Release() {
    // A wrapped texture, or one never created, posts nothing.
    if (name_ != 0 && !wraps_external_) {
        const std::uint32_t name = name_;
        // Cleared first, so a second Release never posts the name again.
        name_ = 0;
        owner_.Delete([name](OpenGLEncapsulation& gl) { gl.glDeleteTextures(1, &name); });
    }
    // Returns Pending even when there was nothing to delete.
    return Results::Pending;
}

Results OpenGLTexture::UploadRows(int x, int y, int w, int n, int bytes_per_row, int f, const void* data,
                                  int columns, int rows, float aspect, int org) {
    // A whole interlaced picture into a field texture stores every other row.
    const bool field_upload = (organization_ == 3 || organization_ == 4) && (org == 1 || org == 2);
    // For example, a 1080-row picture sent to a field texture stores 540 rows, so the height check
    // below uses 540.
    const int stored_rows = field_upload ? n / 2 : n;
    // The sums are done in 64 bits so that x + w cannot overflow int; x = INT_MAX with w = 1 is
    // rejected.
    if (name_ == 0 || f != format_ || !data || x < 0 || y < 0 || w < 0 || n < 0 ||
        static_cast<std::int64_t>(x) + w > width_ || static_cast<std::int64_t>(y) + stored_rows > height_ ||
        !owner_.Encapsulation())
        return Results::Failure;
    auto& gl = owner_.GL();
    // The quilt settings are updated before the upload and stay updated even if it fails.
    SetQuiltSettings(columns, rows, aspect);
    std::uint32_t transfer_format = 0;
    std::uint32_t transfer_type = 0;
    TransferFormat(format_, &transfer_format, &transfer_type);
    // Pictures come with packed rows (a plane of odd width is not padded to
    // four bytes); OpenGL's default alignment would read past each row.
    GLint alignment = 4;
    // The current alignment is saved so that it can be restored after the upload.
    gl.glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Errors left by earlier calls are logged here, not taken for this upload's.
    check_gl_error(kFile, __LINE__);
    Results uploaded = StoreRows(x, y, w, n, bytes_per_row, f, data, org, transfer_format, transfer_type);
    // Any GL error reported after the upload turns the result into Failure.
    if (!check_gl_error(kFile, __LINE__).empty()) uploaded = Results::Failure;
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    return uploaded;
}

Results OpenGLTexture::StoreRows(int x, int y, int w, int n, int bytes_per_row, int f, const void* data, int org,
                                 std::uint32_t transfer_format, std::uint32_t transfer_type) {
    auto& gl = owner_.GL();

    // Organizations 3 and 4 are field textures; they refuse data whose organization is 0.
    if (organization_ == 3 || organization_ == 4) {
        if (org == 0) return Results::Failure;
        if (org == 1 || org == 2) {
            // A whole picture into a field texture: every other row.
            organization_ = org == 1 ? 3 : 4;
            // org 2 starts one row in, so it takes the odd rows. For example, with n = 4, source
            // rows 1 and 3 land at y and y + 1.
            const auto* source = static_cast<const std::uint8_t*>(data) + (org == 2 ? bytes_per_row : 0);
            // With n of 0 or 1 no row is stored, yet the call still completes.
            if (n > 1) {
                if (!dsa_) gl.glBindTexture(GL_TEXTURE_2D, name_);
                for (int i = 0; i < n / 2; ++i) {
                    const auto* row = source + static_cast<std::size_t>(i) * 2 * bytes_per_row;
                    if (dsa_)
                        gl.glTextureSubImage2D(name_, 0, x, y + i, w, 1, transfer_format, transfer_type, row);
                    else
                        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, x, y + i, w, 1, transfer_format, transfer_type, row);
                }
                if (!dsa_) gl.glBindTexture(GL_TEXTURE_2D, 0);
            }
            return Results::Completion;
        }
        // Field data sent to a field texture switches it to the incoming field, then uploads as
        // usual.
        if (org == 3 || org == 4) organization_ = org;
    } else if (organization_ == 0 && (org == 3 || org == 4)) {
        return Results::Failure;
    }

    if (IsCompressed(format_)) {
        // Compressed data always goes through a bind, even when direct state access is on.
        gl.glBindTexture(GL_TEXTURE_2D, name_);
        // Counted in whole blocks: a picture whose height is not a multiple of
        // 4 still sends its last, partial block row.
        gl.glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, n, f,
                                     static_cast<GLsizei>(format_picture_bytes(f, static_cast<std::uint32_t>(w),
                                                                               static_cast<std::uint32_t>(n))),
                                     data);
    } else if (dsa_) {
        gl.glTextureSubImage2D(name_, 0, x, y, w, n, transfer_format, transfer_type, data);
        // The named call bound nothing, so the call returns before the unbind.
        return Results::Completion;
    } else {
        gl.glBindTexture(GL_TEXTURE_2D, name_);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, n, transfer_format, transfer_type, data);
    }
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    return Results::Completion;
}

// Download requires an RGBA image exactly the texture's size. It reads level 0 as unsigned RGBA
// bytes through a bind, even when direct state access is on.
Results OpenGLTexture::Download(std::shared_ptr<Image> image) {
    if (!image || image->GetFormat() != kGlRgba || static_cast<std::int64_t>(image->GetWidth()) != width_ ||
        static_cast<std::int64_t>(image->GetHeight()) != height_ || !owner_.Encapsulation())
        return Results::ErrorInParams;
    auto& gl = owner_.GL();
    std::uint8_t* pixels = image->GetPixels();
    gl.glBindTexture(GL_TEXTURE_2D, name_);
    gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    return Results::Completion;
}

}  // namespace vantle
