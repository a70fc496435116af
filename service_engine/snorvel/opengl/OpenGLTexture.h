#pragma once
// A texture over OpenGL: made with direct state access when the context
// offers it, else through binds. A wrapping texture stands for a foreign
// texture name (a host application's) and never creates or deletes it.
#include <cstdint>
#include <memory>

#include "service_engine/snorvel/opengl/OpenGLObjectOwner.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

class OpenGLEncapsulation;

class OpenGLTexture : public Texture {
public:
    // Wraps `name`, which belongs to someone else.
    OpenGLTexture(std::shared_ptr<OpenGLEncapsulation> gl, std::uint32_t name, int width, int height, int format,
                  int columns, int rows, float aspect, int organization, int target);
    // Owned; the name is made by Create. `poster` hands the deletion to the
    // owning context's thread (see OpenGLObjectOwner).
    OpenGLTexture(std::shared_ptr<OpenGLEncapsulation> gl, int width, int height, int format, int columns,
                  int rows, float aspect, int organization, GLDeletionPoster poster = {});
    ~OpenGLTexture() override;

    std::uint32_t* GetHandle() override { return &name_; }
    Results Create() override;
    // Pending: the deletion runs in the owning context, once.
    Results Release() override;
    Results UploadRows(int x_offset, int first_row, int width, int row_count, int bytes_per_row, int format,
                       const void* data, int columns, int rows, float aspect, int organization) override;
    Results Download(std::shared_ptr<Image> image) override;

    bool WrapsExternal() const { return wraps_external_; }
    bool UsesDirectStateAccess() const { return dsa_; }
    // Takes the bind-based path even where direct state access exists.
    void ForceClassicPath() { dsa_ = false; }

    // Transfer format and type that go with a texture format.
    static void TransferFormat(int format, std::uint32_t* transfer_format, std::uint32_t* transfer_type);
    static bool IsCompressed(int format);

private:
    // UploadRows' work once the arguments are checked and rows are packed.
    Results StoreRows(int x, int y, int w, int n, int bytes_per_row, int format, const void* data, int organization,
                      std::uint32_t transfer_format, std::uint32_t transfer_type);

    bool wraps_external_ = false;
    std::uint32_t name_ = 0;
    OpenGLObjectOwner owner_;
    bool dsa_ = false;
    bool ext_dsa_ = false;  // the named image call comes from another extension
};

}  // namespace vantle
