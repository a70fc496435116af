/*
 * Checks behaviour that the GPU resource base classes own, using subclasses whose hooks return
 * fixed results or record their arguments. RecordingTexture keeps each band that the base Texture
 * passes to UploadRows. The chunk tests call QueueUpload once and then UploadNextChunk repeatedly.
 * They compare the recorded first row, row count, row pitch, format and pixel pointer with the
 * image that was queued. The other tests cover refused uploads and the values Texture,
 * RenderTarget and Mesh report right after construction or after SetQuiltSettings.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/Mesh.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {
namespace {

// Records every row band handed to the GPU.
class RecordingTexture : public Texture {
public:
    using Texture::Texture;
    struct Upload {
        // Only the arguments the tests check are kept; the other UploadRows parameters are
        // ignored.
        int first_row, row_count, bytes_per_row, format;
        // Compared with the image's own GetPixels pointer plus a row offset, so the base class
        // must pass a pointer into the queued image's pixels.
        const void* data;
    };
    std::vector<Upload> uploads;

    std::uint32_t* GetHandle() override { return &name_; }
    Results Create() override { return Results::Completion; }
    Results Release() override { return Results::Pending; }
    // Appends one entry per call, so the vector's size counts every call the base class makes,
    // including bands of zero rows.
    Results UploadRows(int, int first_row, int, int row_count, int bytes_per_row, int format, const void* data, int,
                       int, float, int) override {
        uploads.push_back({first_row, row_count, bytes_per_row, format, data});
        return Results::Completion;
    }
    Results Download(std::shared_ptr<Image>) override { return Results::ErrorInParams; }

private:
    std::uint32_t name_ = 0;
};

TEST(Texture, ChunkedUploadSplitsRowsAndOffsetsData) {
    struct Case {
        std::uint32_t height;
        int chunks;
        int format;
        int bytes_per_pixel;
        std::vector<std::pair<int, int>> bands;  // (first row, row count)
    };
    // Each band gets height / chunks rows and the last band takes the remainder. 1000 / 3 gives
    // 333, so the third band starts at 666 and holds 334 rows. 2 / 4 gives three empty bands at
    // row 0 and a last band of 2.
    const std::vector<Case> cases = {
        {1000, 3, kGlRgba, 4, {{0, 333}, {333, 333}, {666, 334}}},
        {10, 1, kGlRed, 1, {{0, 10}}},
        {2, 4, kGlBgra, 4, {{0, 0}, {0, 0}, {0, 0}, {0, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        RecordingTexture texture;
        auto image = std::make_shared<Image>(8, c.height, c.format);
        ASSERT_EQ(texture.QueueUpload(image, c.chunks), Results::Completion);
        for (std::size_t i = 0; i < c.bands.size(); ++i) {
            // Every call but the last reports Incomplete; the call that sends the final band
            // reports Completion.
            const auto expected = i + 1 < c.bands.size() ? Results::Incomplete : Results::Completion;
            EXPECT_EQ(texture.UploadNextChunk(), expected);
        }
        ASSERT_EQ(texture.uploads.size(), c.bands.size());
        for (std::size_t i = 0; i < c.bands.size(); ++i) {
            const auto& u = texture.uploads[i];
            EXPECT_EQ(u.first_row, c.bands[i].first);
            EXPECT_EQ(u.row_count, c.bands[i].second);
            EXPECT_EQ(u.bytes_per_row, 8 * c.bytes_per_pixel);
            EXPECT_EQ(u.format, c.format);
            // A band's data starts first_row full rows into the pixels. The second band of the
            // 1000-row RGBA case starts 333 x 8 x 4 = 10656 bytes in.
            EXPECT_EQ(u.data, image->GetPixels() + u.first_row * 8 * c.bytes_per_pixel);
        }
        // Done: the picture is released and further calls do nothing.
        EXPECT_EQ(image.use_count(), 1);
        // Completion is also what a texture with nothing queued reports, as the refusal test below
        // checks.
        EXPECT_EQ(texture.UploadNextChunk(), Results::Completion);
        EXPECT_EQ(texture.uploads.size(), c.bands.size());
    }
}

TEST(Texture, UploadRefusals) {
    RecordingTexture texture;
    // A null image or a chunk count of 0 is refused before anything is queued, so the following
    // UploadNextChunk finds nothing to send.
    EXPECT_EQ(texture.QueueUpload(nullptr, 2), Results::ErrorInParams);
    EXPECT_EQ(texture.QueueUpload(std::make_shared<Image>(4, 4, kGlRgba), 0), Results::ErrorInParams);
    EXPECT_EQ(texture.UploadNextChunk(), Results::Completion);
    EXPECT_TRUE(texture.uploads.empty());

    // An unsupported format keeps its band queued.
    ASSERT_EQ(texture.QueueUpload(std::make_shared<Image>(4, 4, kGlRgb), 2), Results::Completion);
    // The RGB band never reaches UploadRows and is not consumed, so every retry returns
    // NotImplemented again.
    EXPECT_EQ(texture.UploadNextChunk(), Results::NotImplemented);
    EXPECT_EQ(texture.UploadNextChunk(), Results::NotImplemented);
    EXPECT_TRUE(texture.uploads.empty());
}

// Supplies the hooks RenderTarget requires and does nothing in them, so the test sees only state
// the base class keeps.
class NullTarget : public RenderTarget {
public:
    using RenderTarget::RenderTarget;
    void Bind() override {}
    void Unbind() override {}
    Results Download(std::shared_ptr<Image>) override { return Results::ErrorInParams; }
};

class NullMesh : public Mesh {
public:
    Results Upload() override { return Results::Completion; }
    Results Release() override { return Results::Completion; }
};

// What the base classes hold before anything is drawn: their defaults and the
// values they were made with.
TEST(GpuResources, BaseStateIsTheDefaultsOrWhatTheyWereMadeWith) {
    RecordingTexture plain;
    RecordingTexture quilt;
    quilt.SetQuiltSettings(5, 9, 0.75f);
    // Arguments in order: width, height, format, columns, rows, aspect, organization, target. The
    // table below pairs each one with its getter.
    RecordingTexture full(64, 32, kGlRgba, 4, 2, 0.5f, 3, kGlTextureRectangle);
    NullTarget target(320, 240, kGlRgba);
    NullMesh mesh;

    int columns = 0, rows = 0, quilt_columns = 0, quilt_rows = 0;
    float aspect = 0, quilt_aspect = 0;
    EXPECT_EQ(plain.GetQuiltSettings(&columns, &rows, &aspect), Results::Completion);
    quilt.GetQuiltSettings(&quilt_columns, &quilt_rows, &quilt_aspect);
    const struct {
        const char* what;
        double got, expected;
    } cases[] = {
        {"default columns", double(columns), 1},
        {"default rows", double(rows), 1},
        {"default aspect", aspect, 1.0},
        {"default target", double(plain.GetTarget()), kGlTexture2D},
        {"set columns", double(quilt_columns), 5},
        {"set rows", double(quilt_rows), 9},
        {"set aspect", quilt_aspect, 0.75},
        {"width", double(full.GetWidth()), 64},
        {"height", double(full.GetHeight()), 32},
        {"format", double(full.GetFormat()), kGlRgba},
        {"columns", double(full.GetColumns()), 4},
        {"rows", double(full.GetRows()), 2},
        {"aspect", full.GetAspect(), 0.5},
        {"organization", double(full.GetOrganization()), 3},
        {"target", double(full.GetTarget()), kGlTextureRectangle},
        {"render target width", double(target.GetWidth()), 320},
        {"render target height", double(target.GetHeight()), 240},
        {"render target texture", double(target.GetTexture() != nullptr), 0},
        {"mesh uploaded", double(mesh.IsUploaded()), 0},
    };
    // Every value is widened to double so ints, enums, floats and booleans share one table. 0.75
    // and 0.5 are exact in float, so EXPECT_DOUBLE_EQ holds.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.got, c.expected) << c.what;
}

}  // namespace
}  // namespace vantle
