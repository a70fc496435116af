/*
 * Implements the shared parts of Texture: the quilt settings and a queue that splits a picture
 * into row bands, sending one band per UploadNextChunk call through the subclass's UploadRows.
 * QueueUpload must come first; the picture stays in pending_image_ until the last band has gone.
 * upload_whole_image sends a whole picture in a single UploadRows call instead. Loading this file
 * also registers the reader that gives a texture's size and aspect.
 */
#include "service_engine/snorvel/Texture.h"

#include <algorithm>

#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/Image.h"

namespace vantle {

namespace {

// Frames resident in a texture report that texture's size and view aspect.
TextureExtent read_texture_extent(const Texture& texture) {
    auto& t = const_cast<Texture&>(texture);
    // Negative sizes from a subclass's getters become 0 before the unsigned conversion.
    return {static_cast<std::uint32_t>(std::max(0, t.GetWidth())), static_cast<std::uint32_t>(std::max(0, t.GetHeight())),
            t.GetAspect()};
}

// Registers the reader as a side effect of initialising this static.
const bool extent_reader_installed = [] {
    set_texture_extent_reader(&read_texture_extent);
    return true;
}();

}  // namespace

// Drops any bands still queued along with the picture they would have read from.
Texture::~Texture() {
    upload_queue_.clear();
    pending_image_.reset();
}

// A null pointer skips that value; the result is always Completion.
Results Texture::GetQuiltSettings(int* columns, int* rows, float* aspect) {
    if (columns) *columns = columns_;
    if (rows) *rows = rows_;
    if (aspect) *aspect = aspect_;
    return Results::Completion;
}

void Texture::SetQuiltSettings(int columns, int rows, float aspect) {
    columns_ = columns;
    rows_ = rows;
    aspect_ = aspect;
}

// Example: 1000 rows in 3 chunks give per_chunk 333 and bands of 333 rows at 0, 333 at 333 and 334
// at 666; the last band takes whatever truncation left over.
Results Texture::QueueUpload(std::shared_ptr<Image> image, int chunk_count) {
    if (!image || chunk_count <= 0) return Results::ErrorInParams;
    const auto height = static_cast<std::int32_t>(image->GetHeight());
    const auto per_chunk = static_cast<std::int32_t>(static_cast<float>(height) / static_cast<float>(chunk_count));
    std::int32_t row = 0;
    for (int i = 0; i < chunk_count - 1; ++i) {
        upload_queue_.push_back({per_chunk, row});
        row += per_chunk;
    }
    upload_queue_.push_back({height - row, row});
    pending_image_ = std::move(image);
    return Results::Completion;
}

Results Texture::UploadNextChunk() {
    if (upload_queue_.empty()) {
        pending_image_.reset();
        return Results::Completion;
    }
    if (!pending_image_) {
        // Nothing left to read the rows from.
        upload_queue_.clear();
        return Results::Completion;
    }
    const Chunk chunk = upload_queue_.front();
    const auto width = static_cast<std::int32_t>(pending_image_->GetWidth());
    const int format = pending_image_->GetFormat();
    int bytes_per_pixel = 0;
    if (format == kGlRed) {
        bytes_per_pixel = 1;
    } else if (format == kGlRgba || format == kGlBgra) {
        bytes_per_pixel = 4;
    } else {
        return Results::NotImplemented;
    }
    // GetPixels reads the pointer under the image's mutex.
    const std::uint8_t* source = pending_image_->GetPixels();
    // Rows are taken as tightly packed: with first_row 270, width 1920 and RGBA the source moves
    // 270 × 1920 × 4 = 2,073,600 bytes.
    if (source) source += static_cast<std::size_t>(chunk.first_row) * width * bytes_per_pixel;
    UploadRows(0, chunk.first_row, width, chunk.row_count, width * bytes_per_pixel, format, source,
               pending_image_->GetColumns(), pending_image_->GetRows(), pending_image_->GetAspect(),
               pending_image_->GetOrganization());
    // The band leaves the queue whatever UploadRows returned.
    upload_queue_.pop_front();
    if (!upload_queue_.empty()) return Results::Incomplete;
    pending_image_.reset();
    return Results::Completion;
}

Results upload_whole_image(Texture& texture, Image& image) {
    return upload_whole_image(texture, image, image.GetColumns(), image.GetRows(), image.GetAspect());
}

// Unlike the banded path it checks no format and takes the row pitch from image_row_bytes.
Results upload_whole_image(Texture& texture, Image& image, int columns, int rows, float aspect) {
    // GetPixels reads the pointer under the image's own lock.
    return texture.UploadRows(0, 0, static_cast<int>(image.GetWidth()), static_cast<int>(image.GetHeight()),
                              static_cast<int>(image_row_bytes(image)), image.GetFormat(), image.GetPixels(), columns,
                              rows, aspect, image.GetOrganization());
}

}  // namespace vantle
