#pragma once
// A GPU texture with its size, format, quilt layout and a queue of pending
// row uploads that spreads a large picture over several frames. Video
// plug-ins upload through this type, so the order of the virtual operations
// must not change.
#include <cstdint>
#include <deque>
#include <memory>

#include "service_engine/core/Results.h"
#include "service_engine/pictures/QuiltSource.h"

namespace vantle {

class Image;

inline constexpr std::int32_t kGlTexture2D = 0x0DE1;
inline constexpr std::int32_t kGlTextureRectangle = 0x84F5;

class Texture : public QuiltSource {
public:
    Texture() = default;
    Texture(std::int32_t width, std::int32_t height, std::int32_t format, std::int32_t columns, std::int32_t rows,
            float aspect, std::int32_t organization, std::int32_t target = kGlTexture2D)
        : width_(width),
          height_(height),
          format_(format),
          organization_(organization),
          columns_(columns),
          rows_(rows),
          aspect_(aspect),
          target_(target) {}
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    ~Texture() override;
    Results GetQuiltSettings(int* columns, int* rows, float* aspect) override;
    void SetQuiltSettings(int columns, int rows, float aspect) override;
    virtual std::uint32_t* GetHandle() = 0;
    virtual Results Create() = 0;
    virtual Results Release() = 0;
    virtual Results UploadRows(int x_offset, int first_row, int width, int row_count, int bytes_per_row, int format,
                               const void* data, int columns, int rows, float aspect, int organization) = 0;
    virtual Results Download(std::shared_ptr<Image> image) = 0;
    // Splits the picture into `chunk_count` row bands appended to the queue;
    // ErrorInParams for an empty picture or no chunks.
    virtual Results QueueUpload(std::shared_ptr<Image> image, int chunk_count);
    // Uploads the head band: Incomplete while bands remain, Completion when
    // the queue is done, NotImplemented for a format other than GL_RED,
    // GL_RGBA or GL_BGRA (the band then stays queued).
    virtual Results UploadNextChunk();
    virtual std::int32_t GetWidth() { return width_; }
    virtual std::int32_t GetHeight() { return height_; }
    virtual std::int32_t GetFormat() { return format_; }
    virtual std::int32_t GetOrganization() { return organization_; }
    virtual std::int32_t GetColumns() { return columns_; }
    virtual std::int32_t GetRows() { return rows_; }
    virtual float GetAspect() { return aspect_; }
    virtual std::int32_t GetTarget() { return target_; }

protected:
    struct Chunk {
        std::int32_t row_count;
        std::int32_t first_row;
    };

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t format_ = 0;
    std::int32_t organization_ = 0;
    // Uploads run on the render thread only, so the queue has no lock.
    std::shared_ptr<Image> pending_image_;
    std::deque<Chunk> upload_queue_;
    std::int32_t columns_ = 1;
    std::int32_t rows_ = 1;
    float aspect_ = 1.0f;
    std::int32_t target_ = kGlTexture2D;
};

// The whole picture into the texture, with the picture's quilt settings and
// row organisation; compressed pictures go in whole rows of blocks.
Results upload_whole_image(Texture& texture, Image& image);
// The same, the texture taking the quilt layout given instead of the picture's.
Results upload_whole_image(Texture& texture, Image& image, int columns, int rows, float aspect);

}  // namespace vantle
