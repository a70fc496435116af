// The OpenGL textures, pixel buffers, render targets, storage buffers and
// meshes on llvmpipe, with and without direct state access.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/gl/GLApi.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/opengl/OpenGLBuffer.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"
#include "service_engine/snorvel/opengl/OpenGLMesh.h"
#include "service_engine/snorvel/opengl/OpenGLPixelBuffer.h"
#include "service_engine/snorvel/opengl/OpenGLRenderTarget.h"
#include "service_engine/snorvel/opengl/OpenGLTexture.h"
#include "tests/snorvel/GLTestSupport.h"

namespace vantle {
namespace {

// Exposes the queued row bands.
class ProbeTexture : public OpenGLTexture {
public:
    using OpenGLTexture::OpenGLTexture;
    // Copies each chunk of the protected upload queue as a (first row, row count) pair, in queue
    // order, so a test can compare the banding against a literal list.
    std::vector<std::pair<int, int>> Bands() const {
        std::vector<std::pair<int, int>> out;
        for (const auto& c : upload_queue_) out.emplace_back(c.first_row, c.row_count);
        return out;
    }
};

// Every test gets a fresh context on the headless platform, made current, plus an encapsulation
// made while it is current; textures in the tests take the shared `gl` to reach OpenGL.
struct GLResources : ::testing::Test {
    void SetUp() override {
        platform = test::headless_platform();
        ASSERT_NE(platform, nullptr);
        context = platform->CreateContext({});
        ASSERT_NE(context, nullptr) << platform->LastError();
        ASSERT_TRUE(context->MakeCurrent());
        gl = make_opengl_encapsulation();
        ASSERT_NE(gl, nullptr);
        // Drains errors left by context setup so that each later `glGetError` check sees only
        // errors raised by the test itself.
        while (gl->glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        // Runs the queued deletions while the fixture's context is still current, since queued
        // names only run in their owning context (see DeletionsRunInTheOwningContextOnly).
        run_pending_gl_deletions();
        if (context) context->ReleaseCurrent();
    }

    // Starts at 0 so that a query OpenGL does not fill reads as 0 and not as stack garbage.
    GLint Integer(GLenum name) const {
        GLint value = 0;
        gl->glGetIntegerv(name, &value);
        return value;
    }
    // RGBA picture whose every byte tells its row and position.
    static std::shared_ptr<Image> Pattern(int width, int height, int seed = 0) {
        // Byte i holds (i * 7 + seed) mod 256. Because 7 is odd, values repeat only every 256
        // bytes, so a shifted row or column in a picture under 256 bytes shows as a mismatch.
        // Example, seed 0: byte 3 is 21, byte 37 is 259 mod 256 = 3.
        auto image = std::make_shared<Image>(width, height, kGlRgba);
        std::uint8_t* p = image->GetPixels();
        for (std::size_t i = 0; i < image->GetByteSize(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + seed);
        return image;
    }
    // Builds an RGBA image of the texture's own size because Download refuses any other format or
    // size. A failed download is recorded as a non-fatal failure and the image is still returned.
    std::shared_ptr<Image> Read(Texture& texture) {
        auto image = std::make_shared<Image>(texture.GetWidth(), texture.GetHeight(), kGlRgba);
        EXPECT_EQ(texture.Download(image), Results::Completion);
        return image;
    }
    // Sizes are compared first so that `memcmp` never reads past the end of the smaller image.
    static bool SameBytes(Image& a, Image& b) {
        return a.GetByteSize() == b.GetByteSize() && std::memcmp(a.GetPixels(), b.GetPixels(), a.GetByteSize()) == 0;
    }
    bool IsBuffer(GLuint name) const {
        // Looks `glIsBuffer` up through the context, not through the encapsulation. A failed
        // lookup gives a null pointer, and the short-circuit then reports false.
        auto is_buffer = reinterpret_cast<GLboolean(GLAPIENTRY*)(GLuint)>(context->GetProcAddress("glIsBuffer"));
        return is_buffer && is_buffer(name);
    }

    // Not owned here; it comes from the shared headless platform.
    gl::GLPlatform* platform = nullptr;
    // Owned by the fixture; TearDown releases it after the pending deletions have run.
    std::unique_ptr<gl::GLContext> context;
    // Shared with every texture, mesh and buffer the tests build, so these may outlive a test
    // body.
    std::shared_ptr<OpenGLEncapsulation> gl;
};

// Queues a picture in N chunks, checks how it is split into row bands, then uploads chunk by chunk
// and compares the read-back with the source.
TEST_F(GLResources, QueuedUploadsSplitIntoBandsAndArriveWhole) {
    struct Case {
        int height, chunks;
        std::vector<std::pair<int, int>> bands;  // first row, row count
    };
    // Each band gets height / chunks rows and the last band takes the remainder. For 10 rows in 3
    // chunks that gives 3, 3 and then 4 rows; for 7 rows in 4 chunks it gives 1, 1, 1 and then 4
    // rows.
    const Case cases[] = {
        {10, 3, {{0, 3}, {3, 3}, {6, 4}}},
        {9, 1, {{0, 9}}},
        {7, 4, {{0, 1}, {1, 1}, {2, 1}, {3, 4}}},
        {8, 2, {{0, 4}, {4, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " rows in " << c.chunks);
        // Eight pixels wide; the picture's seed is the height, so each case uploads different
        // bytes.
        ProbeTexture texture(gl, 8, c.height, kGlRgba, 1, 1, 1.0f, 0);
        ASSERT_EQ(texture.Create(), Results::Completion);
        auto picture = Pattern(8, c.height, c.height);
        ASSERT_EQ(texture.QueueUpload(picture, c.chunks), Results::Completion);
        EXPECT_EQ(texture.Bands(), c.bands);
        // Every chunk except the last reports Incomplete, and only the final chunk reports
        // Completion.
        for (int i = 0; i < c.chunks - 1; ++i) EXPECT_EQ(texture.UploadNextChunk(), Results::Incomplete);
        EXPECT_EQ(texture.UploadNextChunk(), Results::Completion);
        EXPECT_TRUE(SameBytes(*Read(texture), *picture));
    }
}

// Both the direct-state-access path and the bind path.
struct GLTexturePaths : GLResources, ::testing::WithParamInterface<bool> {
    // A true parameter keeps the texture's default path; false forces the bind-based path before
    // anything is created.
    std::unique_ptr<OpenGLTexture> Make(int width, int height, int format, int organization = 0) {
        auto texture = std::make_unique<OpenGLTexture>(gl, width, height, format, 1, 1, 1.0f, organization);
        if (!GetParam()) texture->ForceClassicPath();
        return texture;
    }
};

TEST_P(GLTexturePaths, CreatesOnceUploadsAndDownloads) {
    // The extension must exist so that the true parameter really exercises direct state access and
    // is not silently treated as the classic path.
    ASSERT_TRUE(gl->HasExtension("GL_ARB_direct_state_access"));
    auto texture = Make(8, 6, kGlRgba);
    EXPECT_EQ(texture->UsesDirectStateAccess(), GetParam());
    ASSERT_EQ(texture->Create(), Results::Completion);
    const std::uint32_t name = *texture->GetHandle();
    EXPECT_NE(name, 0u);
    // A second Create fails and leaves the existing name in place.
    EXPECT_EQ(texture->Create(), Results::Failure);
    EXPECT_EQ(*texture->GetHandle(), name);

    // A bystander binding shows whether the upload went through binds.
    GLuint other = 0;
    gl->glGenTextures(1, &other);
    gl->glBindTexture(GL_TEXTURE_2D, other);
    auto picture = Pattern(8, 6);
    // Pitch 32 is 8 pixels × 4 bytes. The trailing 2 and 3 become the texture's columns and rows,
    // as checked just below.
    EXPECT_EQ(texture->UploadRows(0, 0, 8, 6, 32, kGlRgba, picture->GetPixels(), 2, 3, 0.5f, 0),
              Results::Completion);
    // With direct state access the bystander stays bound; the classic path ends with the 2D
    // binding at 0 and does not restore the bystander.
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), GetParam() ? static_cast<GLint>(other) : 0);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glDeleteTextures(1, &other);
    EXPECT_EQ(texture->GetColumns(), 2);
    EXPECT_EQ(texture->GetRows(), 3);
    EXPECT_TRUE(SameBytes(*Read(*texture), *picture));

    // A band in the middle leaves the rest.
    auto band = Pattern(4, 2, 99);
    // Writes a 4×2 band at x 2, y 3, with pitch 16 = 4 pixels × 4 bytes.
    EXPECT_EQ(texture->UploadRows(2, 3, 4, 2, 16, kGlRgba, band->GetPixels(), 2, 3, 0.5f, 0), Results::Completion);
    auto after = Read(*texture);
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 8; ++col) {
            // Worked example: row 4, column 3 lies in the band, so the expected bytes start at
            // ((4-3)*4 + (3-2))*4 = 20 in the band; pixels outside the band come from the first
            // picture at (row*8 + col)*4.
            const bool in_band = row >= 3 && row < 5 && col >= 2 && col < 6;
            const std::uint8_t* want = in_band ? band->GetPixels() + ((row - 3) * 4 + (col - 2)) * 4
                                               : picture->GetPixels() + (row * 8 + col) * 4;
            ASSERT_EQ(std::memcmp(after->GetPixels() + (row * 8 + col) * 4, want, 4), 0) << row << "," << col;
        }
    // Neither path may leave an OpenGL error behind.
    EXPECT_EQ(gl->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_P(GLTexturePaths, FieldUploadTakesEveryOtherSourceRow) {
    // A field texture is half as tall as the interlaced picture it takes.
    auto texture = Make(4, 4, kGlRgba, 3);
    ASSERT_EQ(texture->Create(), Results::Completion);
    auto source = std::make_shared<Image>(4, 8, kGlRgba);
    // Each source row is filled with 10 + row, so any stored byte tells which source row it came
    // from.
    for (int row = 0; row < 8; ++row) std::memset(source->GetPixels() + row * 16, 10 + row, 16);
    // With the last argument at 2, stored row r holds source row 2r+1; for example, stored row 3
    // holds source row 7, which is 17. The texture then reports organization 4.
    EXPECT_EQ(texture->UploadRows(0, 0, 4, 8, 16, kGlRgba, source->GetPixels(), 1, 1, 1.0f, 2), Results::Completion);
    EXPECT_EQ(texture->GetOrganization(), 4);
    auto stored = Read(*texture);
    for (int row = 0; row < 4; ++row)
        for (int byte = 0; byte < 16; ++byte) ASSERT_EQ(stored->GetPixels()[row * 16 + byte], 10 + 2 * row + 1) << row;

    // Organization 1 starts from row 0 and turns the texture back to 3.
    EXPECT_EQ(texture->UploadRows(0, 0, 4, 8, 16, kGlRgba, source->GetPixels(), 1, 1, 1.0f, 1), Results::Completion);
    // With the last argument at 1, stored row 3 holds source row 6, which is 16.
    EXPECT_EQ(texture->GetOrganization(), 3);
    EXPECT_EQ(Read(*texture)->GetPixels()[3 * 16], 10 + 6);
}

// Each refused upload must leave the pixels and the quilt settings as they were.
TEST_P(GLTexturePaths, RefusalsChangeNothing) {
    auto texture = Make(4, 9, kGlBgra);
    // 160 bytes covers ten 16-byte rows, so the ten-row case fails on the texture's height and not
    // on a short buffer.
    std::vector<std::uint8_t> data(4 * 4 * 10, 0xAB);
    // No name yet.
    EXPECT_EQ(texture->UploadRows(0, 0, 4, 1, 16, kGlBgra, data.data(), 1, 1, 1.0f, 0), Results::Failure);
    ASSERT_EQ(texture->Create(), Results::Completion);
    struct Case {
        const char* what;
        int x, y, w, n, format;
        const void* data;
    };
    // Each case breaks one rule: a format that differs from the texture's, null data, rows 0 to 9
    // (y + n = 10) in a texture of height 9, x + w = 5 past width 4, a negative x, or a negative
    // y.
    const Case cases[] = {
        {"RGBA into BGRA", 0, 0, 4, 1, kGlRgba, data.data()},
        {"null data", 0, 0, 4, 1, kGlBgra, nullptr},
        {"rows 0..9 into height 9", 0, 0, 4, 10, kGlBgra, data.data()},
        {"past the right edge", 1, 0, 4, 1, kGlBgra, data.data()},
        {"negative offset", -1, 0, 2, 1, kGlBgra, data.data()},
        {"negative row", 0, -1, 4, 2, kGlBgra, data.data()},
    };
    // Every case passes quilt values 5, 5, 2.0; the column count still reading 1 afterwards shows
    // that these checks run before the quilt settings are stored.
    for (const auto& c : cases)
        EXPECT_EQ(texture->UploadRows(c.x, c.y, c.w, c.n, 16, c.format, c.data, 5, 5, 2.0f, 0), Results::Failure)
            << c.what;
    EXPECT_EQ(texture->GetColumns(), 1);  // quilt settings untouched
    // A plain texture refuses field pictures, after taking the quilt settings.
    EXPECT_EQ(texture->UploadRows(0, 0, 4, 2, 16, kGlBgra, data.data(), 5, 5, 2.0f, 3), Results::Failure);
    EXPECT_EQ(texture->GetColumns(), 5);
    // The refused field upload leaves the organization at 0.
    EXPECT_EQ(texture->GetOrganization(), 0);
    auto stored = Read(*texture);
    // The fresh texture reads back as all zero bytes, so any byte written by a refused upload
    // would show here.
    for (std::size_t i = 0; i < stored->GetByteSize(); ++i) ASSERT_EQ(stored->GetPixels()[i], 0) << i;

    // A field texture refuses a plain picture.
    auto field = Make(4, 4, kGlRgba, 4);
    ASSERT_EQ(field->Create(), Results::Completion);
    EXPECT_EQ(field->UploadRows(0, 0, 4, 2, 16, kGlRgba, data.data(), 1, 1, 1.0f, 0), Results::Failure);
    EXPECT_EQ(field->GetOrganization(), 4);

    // Downloads want an RGBA image of the texture's size.
    EXPECT_EQ(texture->Download(nullptr), Results::ErrorInParams);
    // The download is refused for a BGRA image, and on the next line for an image one row short (8
    // instead of 9).
    EXPECT_EQ(texture->Download(std::make_shared<Image>(4, 9, kGlBgra)), Results::ErrorInParams);
    EXPECT_EQ(texture->Download(std::make_shared<Image>(4, 8, kGlRgba)), Results::ErrorInParams);
    EXPECT_EQ(gl->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Runs each path test twice; the generated names end in Classic or DirectStateAccess so that
// failures show which path broke.
INSTANTIATE_TEST_SUITE_P(Paths, GLTexturePaths, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DirectStateAccess" : "Classic"; });

TEST_F(GLResources, TransferFormatsFollowTheTextureFormat) {
    struct Case {
        int format;
        GLenum transfer_format, transfer_type;
    };
    const Case cases[] = {
        {1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV},
        {kGlCompressedRgbS3tcDxt1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV},
        {kGlCompressedRgbaS3tcDxt5, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV},
        {kGlCompressedRedRgtc1, GL_RED, GL_UNSIGNED_BYTE},
        {GL_R32F, GL_RED, GL_FLOAT},
        {GL_RGBA32F, GL_RGBA, GL_FLOAT},
        {kGlSrgb8Alpha8, static_cast<GLenum>(kGlSrgb8Alpha8), GL_UNSIGNED_BYTE},
        {kGlRed, GL_RED, GL_UNSIGNED_BYTE},
    };
    for (const auto& c : cases) {
        // Both start at 0, so a case whose output TransferFormat leaves unwritten shows up as a
        // mismatch.
        std::uint32_t f = 0, t = 0;
        OpenGLTexture::TransferFormat(c.format, &f, &t);
        EXPECT_EQ(f, c.transfer_format) << c.format;
        EXPECT_EQ(t, c.transfer_type) << c.format;
    }
    // A float texture takes float rows.
    OpenGLTexture texture(gl, 2, 2, GL_R32F, 1, 1, 1.0f, 0);
    ASSERT_EQ(texture.Create(), Results::Completion);
    const float rows[4] = {0.0f, 1.0f, 0.5f, 0.25f};
    // Pitch 8 is 2 floats × 4 bytes.
    EXPECT_EQ(texture.UploadRows(0, 0, 2, 2, 8, GL_R32F, rows, 1, 1, 1.0f, 0), Results::Completion);
    // Byte 4 is the first channel of pixel (row 0, column 1), which was uploaded as 1.0f and reads
    // back as 255.
    EXPECT_EQ(Read(texture)->GetPixels()[4], 255);
    EXPECT_EQ(gl->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Whole compressed pictures, sides multiple of 4 or not, each block one solid
// colour, come back decoded as that colour.
TEST_F(GLResources, CompressedPicturesUploadWholeAndReadBack) {
    // DXT1: red (RGB565 0xF800) against black, every index 0. DXT5: alpha 200,
    // then green (0x07E0) in the colour half.
    const std::vector<std::uint8_t> dxt1 = {0x00, 0xF8, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> dxt5 = {200, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x07, 0, 0, 0, 0, 0, 0};
    struct Case {
        int format;
        std::uint32_t width, height;
        std::array<std::uint8_t, 4> rgba;
    } const cases[] = {
        {kGlCompressedRgbS3tcDxt1, 8, 8, {255, 0, 0, 255}},
        {kGlCompressedRgbS3tcDxt1, 8, 6, {255, 0, 0, 255}},
        {kGlCompressedRgbaS3tcDxt5, 8, 6, {0, 255, 0, 200}},
        {kGlCompressedRgbaS3tcDxt5, 12, 4, {0, 255, 0, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        // Picks the single block pattern that matches the case's format.
        const auto& block = c.format == kGlCompressedRgbS3tcDxt1 ? dxt1 : dxt5;
        Image picture(c.width, c.height, c.format);
        // The repeat below lines up with block boundaries only if the image's size is a whole
        // number of blocks, so each block gets the same bytes.
        ASSERT_EQ(picture.GetByteSize() % block.size(), 0u);
        for (std::size_t i = 0; i < picture.GetByteSize(); ++i) picture.GetPixels()[i] = block[i % block.size()];
        OpenGLTexture texture(gl, static_cast<int>(c.width), static_cast<int>(c.height), c.format, 1, 1, 1.0f, 0);
        ASSERT_EQ(texture.Create(), Results::Completion);
        EXPECT_EQ(upload_whole_image(texture, picture), Results::Completion);
        const auto back = Read(texture);
        int wrong = 0;
        // Counts every byte that differs from the expected colour, cycling through its four
        // channels.
        for (std::size_t i = 0; i < back->GetByteSize(); ++i) wrong += back->GetPixels()[i] != c.rgba[i % 4];
        EXPECT_EQ(wrong, 0);
        // A band that starts inside a block row is an OpenGL error, and so a failure.
        EXPECT_EQ(texture.UploadRows(0, 2, 4, 2, 0, c.format, picture.GetPixels(), 1, 1, 1.0f, 0), Results::Failure);
        // The failed band upload must not leave its OpenGL error for later code to see.
        EXPECT_EQ(gl->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// A name released where its context is not current waits for that context;
// the context's end drops it, and no later context (at whatever address) runs it.
TEST_F(GLResources, QueuedDeletionsGoWithTheirContext) {
    // The queue is checked as a change from this count, so entries already queued do not affect
    // the result.
    const int before = queued_gl_deletions();
    auto other = platform->CreateContext({});
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(other->MakeCurrent());
    // Created while `other` is current, so `other` owns the name.
    auto texture = std::make_shared<OpenGLTexture>(gl, 4, 4, kGlRgba, 1, 1, 1.0f, 0);
    ASSERT_EQ(texture->Create(), Results::Completion);
    ASSERT_TRUE(context->MakeCurrent());
    // Destroyed while `context` is current, so the deletion is queued instead of run.
    texture.reset();
    EXPECT_EQ(queued_gl_deletions(), before + 1);
    const auto serial = other->Serial();
    // Destroying the owning context drops its queued entry.
    other.reset();
    EXPECT_EQ(queued_gl_deletions(), before);
    auto next = platform->CreateContext({});
    ASSERT_NE(next, nullptr);
    // The new context gets a different serial even if it reuses the old address, so nothing queued
    // for the old one can match it.
    EXPECT_NE(next->Serial(), serial);
    ASSERT_TRUE(next->MakeCurrent());
    EXPECT_EQ(run_pending_gl_deletions(), 0);
    ASSERT_TRUE(context->MakeCurrent());
}

TEST_F(GLResources, WrappedTexturesAreNeverCreatedOrDeleted) {
    GLuint foreign = 0;
    gl->glGenTextures(1, &foreign);
    // Binding once turns the generated name into a real texture object; until then `glIsTexture`
    // reports false for it.
    gl->glBindTexture(GL_TEXTURE_2D, foreign);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    {
        OpenGLTexture wrapped(gl, foreign, 4, 4, kGlRgba, 1, 1, 1.0f, 0, kGlTexture2D);
        EXPECT_TRUE(wrapped.WrapsExternal());
        // Create on a wrapped name succeeds and keeps the name it was given.
        EXPECT_EQ(wrapped.Create(), Results::Completion);
        EXPECT_EQ(*wrapped.GetHandle(), foreign);
        // Release reports Pending, yet the next lines show that nothing was queued and the texture
        // survives the wrapper's destruction.
        EXPECT_EQ(wrapped.Release(), Results::Pending);
    }
    EXPECT_EQ(run_pending_gl_deletions(), 0);
    EXPECT_TRUE(gl->glIsTexture(foreign));
    gl->glDeleteTextures(1, &foreign);
}

TEST_F(GLResources, ToImageClampsToTheImageAndReleasesThePackBinding) {
    // Rows of 16 bytes for an RGBA picture 2 pixels wide: twice what the image holds.
    std::vector<std::uint8_t> data(16 * 3);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
    // 2 pixels wide, 3 rows, with a pitch of 16 bytes.
    OpenGLPixelBuffer buffer(gl, 2, 3, 16, data.data());
    ASSERT_NE(*buffer.GetHandle(), 0u);
    EXPECT_EQ(buffer.GetPitch(), 16);
    std::shared_ptr<Image> image;
    ASSERT_EQ(buffer.ToImage(kGlRgba, image), Results::Completion);
    ASSERT_NE(image, nullptr);
    // 2 × 3 × 4 = 24 bytes; the image receives the first 24 buffer bytes in order.
    ASSERT_EQ(image->GetByteSize(), 24u);
    EXPECT_EQ(std::memcmp(image->GetPixels(), data.data(), 24), 0);
    // The pack binding must be back at 0; otherwise a later read into client memory would be taken
    // as an offset into the bound buffer.
    EXPECT_EQ(Integer(GL_PIXEL_PACK_BUFFER_BINDING), 0);

    // A read-back into memory afterwards still lands in memory.
    OpenGLTexture texture(gl, 4, 2, kGlRgba, 1, 1, 1.0f, 0);
    ASSERT_EQ(texture.Create(), Results::Completion);
    auto picture = Pattern(4, 2);
    ASSERT_EQ(texture.UploadRows(0, 0, 4, 2, 16, kGlRgba, picture->GetPixels(), 1, 1, 1.0f, 0), Results::Completion);
    EXPECT_TRUE(SameBytes(*Read(texture), *picture));
    EXPECT_EQ(gl->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLResources, RenderTargetsReportCompletenessAndClearOnEveryBind) {
    OpenGLRenderTarget target(gl, 8, 4, kGlRgba);
    EXPECT_EQ(target.Status(), static_cast<std::uint32_t>(GL_FRAMEBUFFER_COMPLETE));
    ASSERT_NE(target.GetTexture(), nullptr);
    EXPECT_EQ(target.GetTexture()->GetWidth(), 8);
    const float colours[2][4] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
    for (const auto& colour : colours) {
        // The clear colour is set before Bind, and Bind clears with it; the second pass shows blue
        // replacing the first pass's red.
        gl->glClearColor(colour[0], colour[1], colour[2], colour[3]);
        target.Bind();
        EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(target.Framebuffer()));
        GLint viewport[4] = {};
        gl->glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 8);
        EXPECT_EQ(viewport[3], 4);
        target.Unbind();
        EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0);
        auto image = std::make_shared<Image>(8, 4, kGlRgba);
        ASSERT_EQ(target.Download(image), Results::Completion);
        // Bottom-right pixel: (3*8 + 7)*4 = 124.
        const std::uint8_t* p = image->GetPixels() + (3 * 8 + 7) * 4;
        // A channel of 1 must read as 255 and a channel of 0 as 0.
        EXPECT_EQ(p[0], colour[0] * 255);
        EXPECT_EQ(p[2], colour[2] * 255);
    }
    EXPECT_EQ(target.Download(std::make_shared<Image>(8, 5, kGlRgba)), Results::ErrorInParams);
    EXPECT_EQ(target.Download(nullptr), Results::ErrorInParams);

    // Block-compressed colour cannot be drawn into.
    OpenGLRenderTarget incomplete(gl, 8, 4, kGlCompressedRedRgtc1);
    EXPECT_NE(incomplete.Status(), static_cast<std::uint32_t>(GL_FRAMEBUFFER_COMPLETE));
    // An incomplete target still reports its requested size.
    EXPECT_EQ(incomplete.GetWidth(), 8);
    EXPECT_EQ(incomplete.GetHeight(), 4);
    // Bind and Unbind still run on an incomplete target; the status is written to the log, which
    // the next check looks for.
    incomplete.Bind();
    incomplete.Unbind();
    EXPECT_NE(test::written_log().find("OpenGLRenderTarget: Framebuffer status: " +
                                       std::to_string(incomplete.Status())),
              std::string::npos);
    // Drains errors that the incomplete target may have raised, so that they do not leak into
    // later checks.
    while (gl->glGetError() != GL_NO_ERROR) {
    }
}

TEST_F(GLResources, MeshesUploadOneBufferPairPerSubMesh) {
    OpenGLMesh mesh(gl);
    // Release before any upload still reports Completion.
    EXPECT_EQ(mesh.Release(), Results::Completion);  // never uploaded
    for (int sub = 0; sub < 3; ++sub) {
        mesh.vertex_lists.emplace_back(3 + sub);
        // Each sub-mesh gets 6 × (sub + 1) indices of 4 bytes each; the vertex list gets 3 + sub
        // entries, which upload at 48 bytes each.
        mesh.index_lists.emplace_back(std::vector<std::uint32_t>(6 * (sub + 1), 0));
        mesh.colors.push_back({1, 1, 1, 1});
    }
    ASSERT_EQ(mesh.Upload(), Results::Completion);
    EXPECT_TRUE(mesh.IsUploaded());
    // -1 stands for having no vertex array.
    EXPECT_NE(mesh.VertexArray(), -1);
    ASSERT_EQ(mesh.VertexBuffers().size(), 3u);
    ASSERT_EQ(mesh.IndexBuffers().size(), 3u);
    const auto vertex_buffers = mesh.VertexBuffers();
    const auto index_buffers = mesh.IndexBuffers();
    for (int sub = 0; sub < 3; ++sub) {
        GLint size = 0;
        gl->glBindBufferARB(GL_ARRAY_BUFFER, vertex_buffers[sub]);
        gl->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        EXPECT_EQ(size, (3 + sub) * 48) << sub;
        // The index buffer is bound to the array target only to query its size; the size query
        // does not depend on the target.
        gl->glBindBufferARB(GL_ARRAY_BUFFER, index_buffers[sub]);
        gl->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        EXPECT_EQ(size, 6 * (sub + 1) * 4) << sub;
    }
    gl->glBindBufferARB(GL_ARRAY_BUFFER, 0);
    // A second upload keeps the same buffer names.
    ASSERT_EQ(mesh.Upload(), Results::Completion);
    EXPECT_EQ(mesh.VertexBuffers(), vertex_buffers);

    EXPECT_EQ(mesh.Release(), Results::Completion);
    EXPECT_FALSE(mesh.IsUploaded());
    EXPECT_TRUE(mesh.VertexBuffers().empty());
    EXPECT_EQ(mesh.VertexArray(), -1);
    // After Release every vertex and index name has stopped being a buffer.
    for (auto name : vertex_buffers) EXPECT_FALSE(IsBuffer(name)) << name;
    for (auto name : index_buffers) EXPECT_FALSE(IsBuffer(name)) << name;
    EXPECT_EQ(mesh.SubMeshCount(), 3u);  // geometry stays for another upload

    const std::uint32_t cells[4] = {1, 2, 3, 4};
    // Four 4-byte cells, so 16 bytes.
    OpenGLBuffer storage(gl, sizeof cells, cells);
    GLint size = 0;
    gl->glBindBufferARB(GL_SHADER_STORAGE_BUFFER, *storage.GetHandle());
    gl->glGetBufferParameteriv(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
    gl->glBindBufferARB(GL_SHADER_STORAGE_BUFFER, 0);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(gl->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLResources, DeletionsRunInTheOwningContextOnly) {
    // A second context that shares nothing with the first: the same names
    // mean different textures there.
    auto other = platform->CreateContext({});
    ASSERT_NE(other, nullptr);
    auto picture = Pattern(4, 4);
    auto first = std::make_unique<OpenGLTexture>(gl, 4, 4, kGlRgba, 1, 1, 1.0f, 0);
    ASSERT_EQ(first->Create(), Results::Completion);
    ASSERT_EQ(first->UploadRows(0, 0, 4, 4, 16, kGlRgba, picture->GetPixels(), 1, 1, 1.0f, 0), Results::Completion);
    const std::uint32_t first_name = *first->GetHandle();

    ASSERT_TRUE(other->MakeCurrent());
    // The second context needs its own encapsulation, made while it is current.
    auto other_gl = make_opengl_encapsulation();
    auto second_picture = Pattern(4, 4, 50);
    auto second = std::make_unique<OpenGLTexture>(other_gl, 4, 4, kGlRgba, 1, 1, 1.0f, 0);
    ASSERT_EQ(second->Create(), Results::Completion);
    ASSERT_EQ(second->UploadRows(0, 0, 4, 4, 16, kGlRgba, second_picture->GetPixels(), 1, 1, 1.0f, 0),
              Results::Completion);
    const std::uint32_t second_name = *second->GetHandle();

    // Released twice and destroyed while the other context is current: one
    // deletion waits for its own context.
    EXPECT_EQ(first->Release(), Results::Pending);
    // A second Release still reports Pending, but only one deletion is queued: none runs under
    // `other`, and exactly one runs under `context`.
    EXPECT_EQ(first->Release(), Results::Pending);
    first.reset();
    EXPECT_EQ(run_pending_gl_deletions(), 0);
    // The owner's name may equal one used in `other`; that texture and its pixels must survive.
    EXPECT_TRUE(other_gl->glIsTexture(second_name));
    EXPECT_TRUE(SameBytes(*Read(*second), *second_picture));

    ASSERT_TRUE(context->MakeCurrent());
    EXPECT_TRUE(gl->glIsTexture(first_name));
    EXPECT_EQ(run_pending_gl_deletions(), 1);
    EXPECT_FALSE(gl->glIsTexture(first_name));

    // A release from another thread also waits for the owner.
    auto third = std::make_shared<OpenGLTexture>(gl, 4, 4, kGlRgba, 1, 1, 1.0f, 0);
    ASSERT_EQ(third->Create(), Results::Completion);
    const std::uint32_t third_name = *third->GetHandle();
    // The thread has no current context, so destruction there queues the deletion for the owner.
    std::thread([t = std::move(third)]() mutable { t.reset(); }).join();
    EXPECT_TRUE(gl->glIsTexture(third_name));
    EXPECT_EQ(run_pending_gl_deletions(), 1);
    EXPECT_FALSE(gl->glIsTexture(third_name));

    // Made where no context is current: owned by the one current at Create.
    std::shared_ptr<OpenGLTexture> late;
    // Built on a thread with no context; ownership is fixed at Create on this thread, so the reset
    // deletes at once.
    std::thread([&] { late = std::make_shared<OpenGLTexture>(gl, 4, 4, kGlRgba, 1, 1, 1.0f, 0); }).join();
    ASSERT_EQ(late->Create(), Results::Completion);
    const std::uint32_t late_name = *late->GetHandle();
    late.reset();
    EXPECT_FALSE(gl->glIsTexture(late_name));

    // Deleting in its own context at once leaves the first context alone.
    ASSERT_TRUE(other->MakeCurrent());
    // Reset with its own context current deletes immediately.
    second.reset();
    EXPECT_FALSE(other_gl->glIsTexture(second_name));
    ASSERT_TRUE(context->MakeCurrent());
    // `other` is destroyed while `context` is current, so the fixture still has a current context
    // for TearDown.
    other.reset();
}

TEST_F(GLResources, APosterTakesTheDeletionForTheOwner) {
    std::vector<std::function<void()>> posted;
    // The last argument receives the deletion work when the texture is destroyed away from its
    // owner, instead of queuing it.
    auto texture = std::make_shared<OpenGLTexture>(gl, 4, 4, kGlRgba, 1, 1, 1.0f, 0,
                                                   [&posted](std::function<void()> work) {
                                                       posted.push_back(std::move(work));
                                                   });
    ASSERT_EQ(texture->Create(), Results::Completion);
    const std::uint32_t name = *texture->GetHandle();
    std::thread([t = std::move(texture)]() mutable { t.reset(); }).join();
    // Exactly one piece of work is posted, and the name stays alive until that work runs here,
    // where the owning context is current.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(gl->glIsTexture(name));
    posted.front()();
    EXPECT_FALSE(gl->glIsTexture(name));
}

}  // namespace
}  // namespace vantle
