// A host application's textures on llvmpipe: its quilt drawn on its own
// thread through a shared context, its textures saved from its context, a
// colour-plus-depth image file exported as a quilt, and its Direct3D
// textures drawn, saved, made and copied through the window's interop (and
// refused while the window has none).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/d3d/D3DObjects.h"
#include "platform/gl/GLApi.h"
#include "platform/os/Os.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/pictures/FrameSourceMaker.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/RgbdQuiltParameters.h"
#include "service_engine/snorvel/Texture.h"
#include "service_engine/snorvel/net/FilterNet.h"
#include "tests/snorvel/CountingEncapsulation.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/snorvel/LenticularReference.h"
#include "tests/snorvel/ProbeRenderer.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/RendererNetFixture.h"
#include "tests/snorvel/RgbdStripe.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/TempFolder.h"

namespace vantle {
namespace {

// The panel's size. The window uses it unless window_size overrides it, and WindowPixels reads
// exactly this area.
constexpr int kWidth = test::kPanelWidth;
constexpr int kHeight = test::kPanelHeight;

using test::count_of;

// A texture of the host's context holding `rgba` (rows from v = 0).
GLuint host_texture(int width, int height, const std::vector<std::uint8_t>& rgba) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Alignment 1 makes the upload read rgba as tightly packed rows.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // Left unbound; only the name is handed on to the renderer.
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// Each test owns a 16 x 16 headless host context current on the test thread. Start builds a
// ProbeRenderer that shares with the host, or runs its own render thread. TearDown shuts the
// renderer down and checks the result before releasing the host.
struct HostTexturesTest : test::RenderThreadFixture {
    std::unique_ptr<gl::GLContext> host;
    std::shared_ptr<test::ProbeRenderer> renderer;
    std::shared_ptr<Clock> clock = std::make_shared<Clock>(Clock::Make(50.0f, performance_counter_ns()));

    void SetUp() override {
        auto* platform = test::headless_platform();
        ASSERT_NE(platform, nullptr);
        gl::ContextRequest request;
        request.width = 16;
        request.height = 16;
        host = platform->CreateContext(request);
        ASSERT_NE(host, nullptr) << platform->LastError();
        ASSERT_TRUE(host->MakeCurrent());
        clock->mode = 1;  // stepped: a still stays for as many frames as it lasts
    }
    void TearDown() override {
        if (renderer) {
            EXPECT_EQ(renderer->Shutdown(), Results::Completion);
        }
        if (host) host->ReleaseCurrent();
    }
    // A renderer drawn by the host's calls through its shared context, or one
    // of the shared render thread.
    void Start(const CalibrationBlock& block, bool background = false, d3d::Object* d3d_device = nullptr) {
        // panel_start_record gives the panel's start record for this block and clock, and the
        // assignments below override its fields.
        auto init = test::panel_start_record(block, clock);
        // A window_size of 0 keeps the record's size. A positive value makes the window square
        // with that side, so 1 gives a 1 x 1 window.
        if (window_size > 0) init->width = init->height = window_size;
        init->background_render_thread = background;
        init->share_d3d_device = d3d_device;
        // A foreground renderer draws with the host. The headless platform stands in both
        // device-context fields, and host is named as the context to share with.
        if (!background) {
            init->hdc = test::headless_platform();
            init->share_hdc = test::headless_platform();
            init->share_hglrc = host.get();
        }
        renderer = std::make_shared<test::ProbeRenderer>(deps, std::make_shared<test::NullWindow>(), true);
        renderer->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
        ASSERT_EQ(renderer->Start(init), Results::Completion);
        // Starting may leave the renderer's context current, so the host is made current again for
        // the test's own GL calls.
        ASSERT_TRUE(host->MakeCurrent());
    }
    int window_size = 0;  // else the panel's
    // The window's pixels, bottom row first; the host's context is current again afterwards.
    std::vector<std::uint8_t> WindowPixels() {
        // kWidth x kHeight pixels at 4 bytes each, filled by ReadPixels from the renderer's
        // window.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
        // ReadPixels reads the renderer's window, so the renderer's context is made current first.
        renderer->MakeCurrent();
        EXPECT_EQ(renderer->ReadPixels(0, 0, kWidth, kHeight, GL_RGBA, pixels.data()), Results::Completion);
        host->MakeCurrent();
        return pixels;
    }
};

// Its Block() gives the calibration for most tests here, and its quilt_width and quilt_height size
// the quilt textures drawn below.
const test::PassCase kHostQuilt{"host quilt", 5, 9, 83, 77, 9.1f, -0.19f, 0.3f, std::nullopt, true, 0, 0, 0.0f,
                                std::nullopt, 1.78f};

// The host draws its own texture through the renderer on the test thread. The window must match
// the lenticular reference, and the host context must still be current afterwards.
TEST_F(HostTexturesTest, HostQuiltDrawnOnTheHostsThreadIsTheLenticularReference) {
    const CalibrationBlock block = kHostQuilt.Block();
    Start(block);
    const test::Quilt quilt = test::make_quilt(kHostQuilt.quilt_width, kHostQuilt.quilt_height);
    const GLuint name = host_texture(quilt.width, quilt.height, quilt.rgba);

    // 5 x 9 views and aspect 1.78 match kHostQuilt. The last argument comes back from
    // HostQuiltExtra.
    ASSERT_EQ(renderer->DrawInteropQuiltTexture(name, GL_RGBA, quilt.width, quilt.height, 5, 9, 1.78f, 0.5f),
              Results::Completion);
    EXPECT_EQ(gl::GLContext::Current(), host.get());
    EXPECT_FLOAT_EQ(renderer->HostQuiltExtra(), 0.5f);
    const auto pixels = WindowPixels();
    const auto u = lenticular_uniforms(lenticular_inputs(block, quilt.width, quilt.height), LenticularContent{});
    // Returns how many pixels were compared, how many differ, and a description of the first one
    // that differs.
    const auto [compared, bad, first_bad] = test::compare_with_reference(kHostQuilt, quilt, u, block.cells, pixels);
    EXPECT_EQ(bad, 0) << bad << " of " << compared << " pixels differ; first " << first_bad;
    // At least 90% of the window must have been compared, computed in integer arithmetic as
    // kWidth*kHeight*9/10.
    EXPECT_GT(compared, kWidth * kHeight * 9 / 10);

    // The wrapper never deletes the host's texture.
    renderer->SetInteropQuiltTexture(0, GL_RGBA, 1, 1, 1, 1, 1.0f, 1.0f);
    // Rendering once more after texture 0 replaces the quilt gives the renderer the chance to drop
    // its wrapper of name; name must still be a texture afterwards.
    renderer->RenderOnCallerThread();
    EXPECT_EQ(glIsTexture(name), GL_TRUE);
    glDeleteTextures(1, &name);
}

// With a background render thread, the immediate draw is refused and logged exactly once. Set
// accepts name 7, which no context here made, and stores it along with extra 3.0.
TEST_F(HostTexturesTest, BackgroundWindowRefusesTheDrawButTakesTheQuilt) {
    Start(test::PassCase{"plain", 1, 1, 8, 4, 9.1f, -0.19f, 0.3f, std::nullopt, false, 0, 0, 0.0f, std::nullopt}
              .Block(),
          true);
    const std::string text =
        "Attempted to DrawInteropQuiltTexture with a background render thread. Please use SetInteropQuiltTexture "
        "instead.";
    // Counting the text before and after the call means lines left in the same log by earlier
    // tests do not matter.
    const std::size_t before = count_of(test::written_log(), text);
    EXPECT_EQ(renderer->DrawInteropQuiltTexture(7, GL_RGBA, 8, 4, 1, 1, 2.0f, 1.0f), Results::Failure);
    EXPECT_EQ(count_of(test::written_log(), text), before + 1);
    EXPECT_EQ(renderer->HostQuilt(), nullptr);
    EXPECT_EQ(renderer->SetInteropQuiltTexture(7, GL_RGBA, 8, 4, 1, 1, 2.0f, 3.0f), Results::Completion);
    ASSERT_NE(renderer->HostQuilt(), nullptr);
    EXPECT_EQ(*renderer->HostQuilt()->GetHandle(), 7u);
    EXPECT_FLOAT_EQ(renderer->HostQuiltExtra(), 3.0f);
}

// ---------------------------------------------------------------- saving

TEST_F(HostTexturesTest, SavedTextureReadsBackAsItsPicture) {
    Start(kHostQuilt.Block());
    // An odd width, so rows are not four-byte multiples; the host's pack
    // buffer bound meanwhile must neither take the pixels nor be lost.
    const int w = 7, h = 5;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    // i*37 mod 251 gives varied bytes; byte 7, for example, is 259 mod 251 = 8. Every fourth byte
    // is then forced to 255 for alpha.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 37 % 251);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    const GLuint name = host_texture(w, h, rgba);
    auto& g = *renderer->GetEncapsulation();  // the entry points serve any current context
    GLuint pack = 0;
    g.glGenBuffersARB(1, &pack);
    g.glBindBufferARB(GL_PIXEL_PACK_BUFFER, pack);
    // A 4096-byte pack buffer is bound. If the save read pixels while it stayed bound, they would
    // land in this buffer rather than in client memory.
    g.glBufferDataARB(GL_PIXEL_PACK_BUFFER, 4096, nullptr, GL_STREAM_READ);

    test::TempFolder folder;
    const auto path = folder / "saved.png";
    ASSERT_EQ(renderer->SaveTextureToFile(name, path.wstring(), GL_RGBA, w, h), Results::Completion);
    GLint still_bound = 0;
    // The save must leave the host's pack binding exactly as it found it.
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &still_bound);
    EXPECT_EQ(static_cast<GLuint>(still_bound), pack);
    g.glBindBufferARB(GL_PIXEL_PACK_BUFFER, 0);
    g.glDeleteBuffersARB(1, &pack);

    auto saved = image_from_file(path.string(), true);
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->GetWidth(), static_cast<std::uint32_t>(w));
    ASSERT_EQ(saved->GetHeight(), static_cast<std::uint32_t>(h));
    ASSERT_EQ(saved->GetFormat(), kGlRgba);
    // Rows are compared at the image's own stride, which may exceed w*4 = 28 bytes.
    const std::size_t stride = image_row_bytes(*saved);
    for (int r = 0; r < h; ++r)
        EXPECT_TRUE(std::equal(rgba.begin() + r * w * 4, rgba.begin() + (r + 1) * w * 4,
                               saved->GetPixels() + r * stride))
            << "row " << r;
    glDeleteTextures(1, &name);
}

// Every refused case must also leave no file at path.
TEST_F(HostTexturesTest, SavingRefusesWhatItCannotRead) {
    Start(kHostQuilt.Block());
    const GLuint name = host_texture(4, 4, std::vector<std::uint8_t>(64, 200));
    test::TempFolder folder;
    const auto path = folder / "refused.png";
    const struct {
        const char* name;
        GLuint texture;
        int format, width, height;
        bool with_context;
        Results result;
    } cases[] = {{"BGRA", name, GL_BGRA, 4, 4, true, Results::Failure},
                 {"no such texture", 987654u, GL_RGBA, 4, 4, true, Results::Failure},
                 {"no current context", name, GL_RGBA, 4, 4, false, Results::Failure},
                 {"larger than the texture", name, GL_RGBA, 8, 8, true, Results::Failure},
                 {"smaller than the texture", name, GL_RGBA, 2, 2, true, Results::Failure},
                 {"no pixels", name, GL_RGBA, 0, 4, true, Results::Failure}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The no-context case releases the host only for this call and makes it current again
        // before the next case.
        if (!c.with_context) host->ReleaseCurrent();
        EXPECT_EQ(renderer->SaveTextureToFile(c.texture, path.wstring(), c.format, c.width, c.height), c.result);
        if (!c.with_context) {
            ASSERT_TRUE(host->MakeCurrent());
        }
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // A format other than RGBA is refused before any GL call.
    auto counting = std::make_shared<test::CountingEncapsulation>(renderer->GetEncapsulation());
    renderer->ReplaceEncapsulation(counting);
    EXPECT_EQ(renderer->SaveTextureToFile(name, path.wstring(), GL_BGRA, 4, 4), Results::Failure);
    EXPECT_TRUE(counting->calls.empty());
    // RGBA at the texture's own 4 x 4 size succeeds, and the count shows the pixels were read
    // through glGetTexImage.
    EXPECT_EQ(renderer->SaveTextureToFile(name, path.wstring(), GL_RGBA, 4, 4), Results::Completion);
    EXPECT_GT(counting->calls["glGetTexImage"], 0);
    glDeleteTextures(1, &name);
}

// ---------------------------------------------------------------- colour plus depth

// The stripe picture's quilt, as the export is asked for it: 2 x 2 views of
// the window's size.
Results quiltify(Renderer& r, const std::filesystem::path& in, const std::filesystem::path& out) {
    // Callers vary only the grid and the paths; every other argument stays fixed.
    return r.QuiltifyRGBD(2, 2, 4, 2.0f, 1.0f, 2.0f, 14.0f, 0.0f, 0.0f, 0, 0, 0, 1.5f, 0.0f, 0.25f, in.wstring(),
                          out.wstring());
}

// Saves a 64 x 64 stripe picture and exports it as a quilt. The file is checked against the
// renderer's stored quilt view, and the stripe's position in each view is checked against the
// camera projection.
TEST_F(HostTexturesTest, ExportedQuiltShowsTheParallaxOfTheDepth) {
    // The frame-source maker lets the export open the picture file. It is cleared again at the end
    // so later tests start without it.
    set_frame_source_maker(&make_frame_source);
    Start(kHostQuilt.Block());
    test::TempFolder folder;
    constexpr int kPicture = 64;
    const auto picture = test::picture_image(kPicture, kPicture, kGlRgba, test::stripe_picture(kPicture, 255));
    const auto in = folder / "stripe.png", out = folder / "stripe_quilt.png";
    ASSERT_EQ(picture->image_save_to_file(in.wstring(), true), Results::Completion);

    ASSERT_EQ(quiltify(*renderer, in, out), Results::Completion);
    EXPECT_EQ(gl::GLContext::Current(), host.get());
    const auto source = renderer->CurrentSource();
    ASSERT_NE(source, nullptr);  // the image stays on the window
    std::shared_ptr<VariantMap> metadata;
    ASSERT_EQ(source->GetMetadata(metadata), Results::Completion);
    ASSERT_NE(metadata, nullptr);
    RgbdQuiltParameters p;
    // The quilt parameters are read back from the source's metadata, and they must give the
    // window's size as the quilt size.
    ASSERT_EQ(read_rgbd_parameters(*metadata, kPicture, kPicture, &p), Results::Completion);
    ASSERT_EQ(p.quilt_width, kWidth);
    ASSERT_EQ(p.quilt_height, kHeight);

    auto saved = image_from_file(out.string(), true);
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->GetWidth(), static_cast<std::uint32_t>(kWidth));
    ASSERT_EQ(saved->GetHeight(), static_cast<std::uint32_t>(kHeight));
    const std::vector<std::uint8_t> quilt(saved->GetPixels(), saved->GetPixels() + saved->GetByteSize());
    renderer->MakeCurrent();
    // The file must hold the same bytes as the rows of the renderer's quilt view, which are read
    // while the renderer's context is current.
    EXPECT_EQ(quilt, test::stored_rows(*renderer->FrameNet(), kQuiltView));
    host->MakeCurrent();

    const auto cameras = compute_rgbd_cameras(p.view_count, p.device_aspect);
    const float z = 0.5f * rgbd_uniforms(p).depthiness;
    for (int i = 0; i < p.view_count; ++i) {
        // Maps the projected x from the range -1..1 to 0..tile_width, so a projection of 0 lands
        // at half the tile width.
        const float expected = (test::projected_x(cameras[i], z) + 1.0f) * 0.5f * p.tile_width;
        EXPECT_NEAR(test::stripe_centre(quilt, p, i), expected, 0.5f) << "view " << i;
    }
    // View 0's stripe must sit more than 6 pixels to the right of view 3's, so the depth must have
    // produced real parallax.
    EXPECT_GT(test::stripe_centre(quilt, p, 0) - test::stripe_centre(quilt, p, 3), 6.0f);

    // A path no source takes leaves the window without a source.
    EXPECT_EQ(quiltify(*renderer, folder / "notes.txt", folder / "none.png"), Results::Failure);
    EXPECT_EQ(gl::GLContext::Current(), host.get());
    EXPECT_EQ(renderer->CurrentSource(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder / "none.png"));
    set_frame_source_maker(nullptr);
}

// Every case must fail, write no file and leave the host current. The window is restarted only
// when a case needs a different window size.
TEST_F(HostTexturesTest, TheExportRefusesGridsItCannotDrawAndAnswersWithTheSave) {
    set_frame_source_maker(&make_frame_source);
    test::TempFolder folder;
    const auto in = folder / "stripe.png";
    ASSERT_EQ(test::picture_image(64, 64, kGlRgba, test::stripe_picture(64, 255))->image_save_to_file(in.wstring(),
                                                                                                     true),
              Results::Completion);
    struct Case {
        const char* name;
        int columns, rows;
        int window_size;  // 0: the panel's
        std::filesystem::path out;
    };
    const Case cases[] = {
        {"negative columns", -5, 2, 0, folder / "negative.png"},
        {"100000 x 100000 views", 100000, 100000, 0, folder / "huge.png"},
        {"a missing output folder", 2, 2, 0, folder / "missing" / "quilt.png"},
        {"a 1 x 1 window", 2, 2, 1, folder / "tiny.png"},
    };
    Start(kHostQuilt.Block());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start reads window_size, so changing the window size means shutting the renderer down
        // and starting it again.
        if (c.window_size != window_size) {
            EXPECT_EQ(renderer->Shutdown(), Results::Completion);
            window_size = c.window_size;
            Start(kHostQuilt.Block());
        }
        EXPECT_EQ(renderer->QuiltifyRGBD(c.columns, c.rows, 4, 2.0f, 1.0f, 2.0f, 14.0f, 0.0f, 0.0f, 0, 0, 0, 1.5f, 0.0f,
                                         0.25f, in.wstring(), c.out.wstring()),
                  Results::Failure);
        EXPECT_FALSE(std::filesystem::exists(c.out));
        EXPECT_EQ(gl::GLContext::Current(), host.get());
    }
    set_frame_source_maker(nullptr);
}

// With a background render thread, the export is refused and logged once, no file is written and
// the window gets no source.
TEST_F(HostTexturesTest, BackgroundWindowRefusesTheExport) {
    set_frame_source_maker(&make_frame_source);
    Start(kHostQuilt.Block(), true);
    test::TempFolder folder;
    const auto in = folder / "stripe.png";
    ASSERT_EQ(test::picture_image(64, 64, kGlRgba, test::stripe_picture(64, 255))->image_save_to_file(in.wstring(),
                                                                                                     true),
              Results::Completion);
    const std::string text = "Attempted to QuiltifyRGBD with a background render thread.";
    const std::size_t before = count_of(test::written_log(), text);
    EXPECT_EQ(quiltify(*renderer, in, folder / "out.png"), Results::Failure);
    EXPECT_EQ(count_of(test::written_log(), text), before + 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "out.png"));
    EXPECT_EQ(renderer->CurrentSource(), nullptr);
    set_frame_source_maker(nullptr);
}

// ---------------------------------------------------------------- Direct3D

// Rows of a saved picture, first row first.
std::vector<std::uint8_t> saved_rows(const std::filesystem::path& path, int width, int height) {
    // Returns an empty vector when the file is missing or its size or format differs, so the
    // comparison with the expected pixels fails.
    auto saved = image_from_file(path.string(), true);
    if (!saved || saved->GetWidth() != static_cast<std::uint32_t>(width) ||
        saved->GetHeight() != static_cast<std::uint32_t>(height) || saved->GetFormat() != kGlRgba)
        return {};
    std::vector<std::uint8_t> rows;
    const std::size_t stride = image_row_bytes(*saved);
    for (int r = 0; r < height; ++r)
        rows.insert(rows.end(), saved->GetPixels() + r * stride, saved->GetPixels() + r * stride + width * 4);
    return rows;
}

TEST_F(HostTexturesTest, DirectXQuiltDrawnOnTheHostsThreadIsTheLenticularReference) {
    const CalibrationBlock block = kHostQuilt.Block();
    // The Direct3D 11 device passed to Start becomes the window's interop device.
    auto device = d3d::Device::Make(d3d::DeviceKind::Eleven);
    Start(block, false, device.get());
    const test::Quilt quilt = test::make_quilt(kHostQuilt.quilt_width, kHostQuilt.quilt_height);
    auto texture = device->CreateTexture(quilt.width, quilt.height, d3d::Format::RGBA8, true);
    ASSERT_TRUE(texture->Write(quilt.rgba));

    // The texture is registered before drawing or saving. The refusals below show that both fail
    // once it is unregistered.
    ASSERT_EQ(renderer->RegisterTextureDX(texture.get()), Results::Completion);
    EXPECT_EQ(gl::GLContext::Current(), host.get());
    ASSERT_EQ(renderer->DrawInteropQuiltTextureDX(texture.get(), 5, 9, 1.78f, 0.5f), Results::Completion);
    EXPECT_EQ(gl::GLContext::Current(), host.get());
    const auto pixels = WindowPixels();
    const auto u = lenticular_uniforms(lenticular_inputs(block, quilt.width, quilt.height), LenticularContent{});
    const auto [compared, bad, first_bad] = test::compare_with_reference(kHostQuilt, quilt, u, block.cells, pixels);
    EXPECT_EQ(bad, 0) << bad << " of " << compared << " pixels differ; first " << first_bad;
    EXPECT_GT(compared, kWidth * kHeight * 9 / 10);

    test::TempFolder folder;
    const auto path = folder / "dx.png";
    ASSERT_EQ(renderer->SaveTextureToFileDX(path.wstring(), texture.get()), Results::Completion);
    EXPECT_EQ(gl::GLContext::Current(), host.get());
    // The saved file must hold the texture's bytes unchanged.
    EXPECT_EQ(saved_rows(path, quilt.width, quilt.height), quilt.rgba);

    // Once unregistered (and for no texture) both are refused with their texts.
    ASSERT_EQ(renderer->UnregisterTextureDX(texture.get()), Results::Completion);
    // A second unregister fails because the texture is no longer registered.
    EXPECT_EQ(renderer->UnregisterTextureDX(texture.get()), Results::Failure);
    const struct {
        const char* text;
        std::function<Results()> call;
    } refusals[] = {
        {"Attempted to draw unregistered DirectX texture!",
         [&] { return renderer->DrawInteropQuiltTextureDX(texture.get(), 5, 9, 1.78f, 0.5f); }},
        {"Attempted to save unregistered DirectX texture!",
         [&] { return renderer->SaveTextureToFileDX((folder / "none.png").wstring(), texture.get()); }},
        {"Attempted to draw null DirectX texture!",
         [&] { return renderer->DrawInteropQuiltTextureDX(nullptr, 5, 9, 1.78f, 0.5f); }},
        {"Attempted to save null DirectX texture!",
         [&] { return renderer->SaveTextureToFileDX((folder / "none.png").wstring(), nullptr); }},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.text);
        // test::logged counts the occurrences of the text so far, so each refusal must add exactly
        // one line.
        const std::size_t before = test::logged(c.text);
        EXPECT_EQ(c.call(), Results::Failure);
        EXPECT_EQ(test::logged(c.text), before + 1);
        EXPECT_EQ(gl::GLContext::Current(), host.get());
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "none.png"));
}

// Uses a Direct3D 12 device made on a chosen adapter. Textures are made, written, copied and
// released through the renderer, and then a resource of the host's device is registered and saved.
TEST_F(HostTexturesTest, DirectXTexturesAreMadeCopiedAndReleasedThroughTheRenderer) {
    constexpr std::uint64_t kLuid = 0x5a;
    // The adapter list includes kLuid, so the device below can be made on that adapter.
    d3d::set_adapters({0x01, kLuid});
    auto device = d3d::Device::Make(d3d::DeviceKind::Twelve, kLuid);
    Start(kHostQuilt.Block(), false, device.get());
    // The live-object count before any textures exist; after both releases it must be back to this
    // count.
    const int objects = d3d::live_objects();
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(renderer->CreateTextureDX(4, 2, GL_RGBA, &a), Results::Completion);
    ASSERT_EQ(renderer->CreateTextureDX(4, 2, GL_RGBA, &b), Results::Completion);
    ASSERT_NE(a, nullptr);
    std::vector<std::uint8_t> pixels(4 * 2 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 11);
    // CreateTextureDX hands out an object pointer as void*. query reaches its Texture interface so
    // it can be written.
    ASSERT_TRUE(d3d::query<d3d::Texture>(static_cast<d3d::Object*>(a))->Write(pixels));
    EXPECT_EQ(renderer->CopyTextureDX(a, b), Results::Completion);
    EXPECT_EQ(d3d::query<d3d::Texture>(static_cast<d3d::Object*>(b))->Read(), pixels);

    const char* const null_copy = "Attempted to copy a null DirectX texture!";
    const std::size_t before = test::logged(null_copy);
    EXPECT_EQ(renderer->CopyTextureDX(a, nullptr), Results::Failure);
    EXPECT_EQ(test::logged(null_copy), before + 1);
    // A null output pointer is refused.
    EXPECT_EQ(renderer->CreateTextureDX(4, 2, GL_RGBA, nullptr), Results::Failure);

    EXPECT_EQ(renderer->ReleaseTextureDX(a), Results::Completion);
    EXPECT_EQ(renderer->ReleaseTextureDX(b), Results::Completion);
    EXPECT_EQ(d3d::live_objects(), objects);
    // A resource of the host's 12 device is shared through the made device.
    auto resource = device->CreateResource(4, 2, d3d::Format::RGBA8);
    ASSERT_TRUE(resource->Write(pixels));
    ASSERT_EQ(renderer->RegisterTextureDX(resource.get()), Results::Completion);
    test::TempFolder folder;
    ASSERT_EQ(renderer->SaveTextureToFileDX((folder / "r.png").wstring(), resource.get()), Results::Completion);
    EXPECT_EQ(saved_rows(folder / "r.png", 4, 2), pixels);
    // Shutting down and dropping the renderer must close exactly one shared handle.
    const int handles = d3d::open_shared_handles();
    EXPECT_EQ(renderer->Shutdown(), Results::Completion);
    renderer.reset();
    EXPECT_EQ(d3d::open_shared_handles(), handles - 1);  // the record's handle went with it
}

// On a background window, registering and saving run on the render thread, while the immediate
// draw is still refused with the background text.
TEST_F(HostTexturesTest, BackgroundWindowRegistersAndSavesOnItsRenderThread) {
    auto device = d3d::Device::Make(d3d::DeviceKind::Eleven);
    Start(kHostQuilt.Block(), true, device.get());
    // Waits for the render thread to publish its table before registering.
    ASSERT_TRUE(test::eventually([&] { return renderer->GetEncapsulation() != nullptr; }));
    std::vector<std::uint8_t> pixels(3 * 3 * 4, 90);
    auto texture = device->CreateTexture(3, 3, d3d::Format::RGBA8);
    ASSERT_TRUE(texture->Write(pixels));
    ASSERT_EQ(renderer->RegisterTextureDX(texture.get()), Results::Completion);
    test::TempFolder folder;
    ASSERT_EQ(renderer->SaveTextureToFileDX((folder / "bg.png").wstring(), texture.get()), Results::Completion);
    EXPECT_EQ(saved_rows(folder / "bg.png", 3, 3), pixels);
    const std::string text =
        "Attempted to DrawInteropQuiltTexture with a background render thread. Please use SetInteropQuiltTexture "
        "instead.";
    const std::size_t before = test::logged(text);
    EXPECT_EQ(renderer->DrawInteropQuiltTextureDX(texture.get(), 5, 9, 1.78f, 0.5f), Results::Failure);
    EXPECT_EQ(test::logged(text), before + 1);
    EXPECT_EQ(renderer->UnregisterTextureDX(texture.get()), Results::Completion);
}

// The renderer is never started and has no Direct3D device, so each call is refused with its own
// logged text. The last three calls log the same text as the draw.
TEST(DirectXRefusals, EachOperationLogsItsTextWithoutInterop) {
    auto deps = make_inter_renderer_dependencies();
    auto r = std::make_shared<OpenGLRenderer>(deps, std::make_shared<test::NullWindow>(), true);
    int texture = 0;
    void* out = nullptr;
    const struct {
        const char* text;
        std::function<Results()> call;
    } cases[] = {
        {"Attempted to register DirectX texture without having initialized with a client DirectX device!",
         [&] { return r->RegisterTextureDX(&texture); }},
        {"Attempted to unregister DirectX texture without having initialized with a client DirectX device!",
         [&] { return r->UnregisterTextureDX(&texture); }},
        {"Attempted to save DirectX texture without having initialized with a client DirectX device!",
         [&] { return r->SaveTextureToFileDX(L"/nowhere.png", &texture); }},
        {"Attempted to draw DirectX texture without having initialized with a client DirectX device!",
         [&] { return r->DrawInteropQuiltTextureDX(&texture, 5, 9, 0.75f, 1.0f); }},
        {"Attempted to draw DirectX texture without having initialized with a client DirectX device!",
         [&] { return r->CreateTextureDX(4, 4, GL_RGBA, &out); }},
        {"Attempted to draw DirectX texture without having initialized with a client DirectX device!",
         [&] { return r->ReleaseTextureDX(&texture); }},
        {"Attempted to draw DirectX texture without having initialized with a client DirectX device!",
         [&] { return r->CopyTextureDX(&texture, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t before = count_of(test::written_log(), c.text);
        EXPECT_EQ(c.call(), Results::Failure);
        EXPECT_EQ(count_of(test::written_log(), c.text), before + 1);
    }
}

}  // namespace
}  // namespace vantle
