// The read-back verbs end to end: a real window on the private Xvfb shows the
// shipped default quilt through the OpenGL renderer, and the verbs' PNGs are
// what the lens encoding of that quilt gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/VerbAtlas.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/MonitorIdentity.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/orchestration/OrchestrationVerbs.h"
#include "service_engine/orchestration/ProxiedOrchestration.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/LenticularParameters.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"
#include "service_engine/windows/Window.h"
#include "service_engine/windows/WindowInput.h"
#include "tests/orchestration/OrchestrationFixture.h"
#include "tests/snorvel/LenticularReference.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/support/ClipMaker.h"
#include "tests/support/TempFolder.h"

using namespace vantle;

namespace {

constexpr int kWidth = test::kPanelWidth;
constexpr int kHeight = test::kPanelHeight;
const std::string kQuiltPath = std::string(VANTLE_SOURCE_DIR) + "/assets/default-quilt_qs5x9a1.78.jpg";

// No display of the process is the window's: the renderer keeps the size it
// was made with.
class NoDisplays : public test::FakeDisplays {
public:
    Results GetDisplayRect(int, int&, int&, int&, int&, bool) override { return Results::Failure; }
};

// An RGB colour as the encoder stores it (BT.601, studio range) and as the
// renderer's planar pass shows it again (BT.601, luma offset, no stretch).
std::array<int, 3> studio_yuv_shown(double r, double g, double b) {
    const double y = (16 + 219 * (0.299 * r + 0.587 * g + 0.114 * b) / 255) / 255 - 0.0625;
    const double u = (128 + 224 * (-0.168736 * r - 0.331264 * g + 0.5 * b) / 255) / 255 - 0.5;
    const double v = (128 + 224 * (0.5 * r - 0.418688 * g - 0.081312 * b) / 255) / 255 - 0.5;
    const double rgb[3] = {y + 1.596 * v, y - 0.813 * v - 0.391 * u, y + 2.018 * u};
    std::array<int, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) out[k] = static_cast<int>(std::lround(std::clamp(rgb[k], 0.0, 1.0) * 255));
    return out;
}

struct ReadbackWindowTest : test::OrchestrationTest {
    void SetUp() override {
        displays_ = std::make_shared<NoDisplays>();
        const char* display = std::getenv("VANTLE_TEST_X_DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs the private Xvfb (scripts/test.sh starts one)";
        OrchestrationTest::SetUp();
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_config_ = old;
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        service = get_service(0, nullptr, true);
        register_orchestration_verbs();
        register_orchestrations();
        guid = Register(L"show", [] { return std::make_shared<ProxiedOrchestration>(); })->GUID();

        std::string x_display = display;
        set_native_window_maker([x_display](int x, int y, int w, int h, window::EventHandler handler,
                                            std::string* error) {
            return window::make_x11_window(x_display, x, y, w, h, std::move(handler), error);
        });
        register_opengl_renderer();
        deps->service_provider = [] { return current_service(); };
        set_inter_renderer_dependencies_factory([this] { return deps; });
        // The panel's own lens values: the renderer's block is read back below.
        auto calibration = std::make_shared<Calibration>(0.3f, 50.f, -7.f, kWidth, kHeight, 324.f, 0.f, 0, 0, nullptr);
        window = std::make_shared<Window>(kOffScreenHead, 0, 0, kWidth, kHeight, nullptr, calibration);
        ASSERT_EQ(window->Create(), Results::Completion);
        window->GetRenderer(&renderer);
        ASSERT_NE(renderer, nullptr);
    }
    void TearDown() override {
        if (!service) return;
        const auto last = deps->LastRun();
        renderer.reset();
        if (window) {
            window->ReleaseRenderer();
            remove_hwnd_window(window->Handle());
            window.reset();
        }
        deps->StopRenderThread(test::kHang);
        test::forget_renderers(*deps);
        if (last) {
            EXPECT_TRUE(test::eventually([&] { return test::render_thread_gone(*last); }));
        }
        set_inter_renderer_dependencies_factory({});
        set_native_window_maker({});
        OrchestrationTest::TearDown();
        if (saved_config_) setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }

    // The verb's reply status and its decoded PNG (empty when none came).
    std::shared_ptr<Image> Invoke(const wchar_t* verb, std::vector<std::pair<std::wstring, Variant>> extra,
                                  std::wstring& status) {
        VariantMap params, results;
        params.emplace(L"orchestration", Variant(guid, L"orchestration"));
        for (auto& [key, value] : extra) params.insert_or_assign(key, Variant(value, key));
        EXPECT_EQ(get_verb_atlas()->Invoke(verb, params, results), Results::Completion);
        status = results.count(L"status") ? results.at(L"status").GetWString() : L"";
        if (!results.count(L"payload")) return {};
        const VariantMap& payload = results.at(L"payload").GetMap();
        if (!payload.count(L"readback")) return {};
        const std::vector<std::uint8_t> png = decode_serial_base64(payload.at(L"readback").GetString());
        return image_from_memory(-1, png.data(), png.size(), false);
    }

    test::TempFolder config{"vantle-readback-window"};
    std::shared_ptr<IService> service;
    std::shared_ptr<InterRendererDependencies> deps = make_inter_renderer_dependencies();
    std::shared_ptr<Window> window;
    std::shared_ptr<Renderer> renderer;
    std::wstring guid;
    std::optional<std::string> saved_config_;
};

TEST_F(ReadbackWindowTest, TheWindowsPictureIsTheLensEncodingOfTheDefaultQuilt) {
    auto picture = image_from_file(kQuiltPath, true);
    ASSERT_NE(picture, nullptr);
    // Read before the window shows: from then on the render thread writes it.
    const CalibrationBlock block = renderer->GetCalibrationBlock();
    std::shared_ptr<IFrameSource> source;
    ASSERT_EQ(make_frame_source(kQuiltPath, source), Results::Completion);
    ASSERT_EQ(renderer->SetFrameSource(source, nullptr), Results::Completion);
    ASSERT_EQ(window->Show(true), Results::Completion);
    bool presenting = false;
    ASSERT_TRUE(test::eventually([&] { return renderer->IsVisible(presenting) == Results::Completion && presenting; }));

    std::wstring status;
    auto shown = Invoke(L"readback", {{L"head_index", Variant(0)}}, status);
    EXPECT_EQ(status, L"Completion");
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->GetWidth(), static_cast<std::uint32_t>(kWidth));
    ASSERT_EQ(shown->GetHeight(), static_cast<std::uint32_t>(kHeight));
    ASSERT_EQ(shown->GetFormat(), kGlRgba);

    const int w = static_cast<int>(picture->GetWidth()), h = static_cast<int>(picture->GetHeight());
    const test::Quilt quilt{w, h, std::vector<std::uint8_t>(picture->GetPixels(),
                                                            picture->GetPixels() + picture->GetByteSize())};
    const auto u = lenticular_uniforms(lenticular_inputs(block, quilt.width, quilt.height), LenticularContent{});
    test::PassCase pass{"default quilt", 5, 9, w, h, block.shader_pitch, block.shader_slope, block.center,
                        std::nullopt, block.filter_edge, 0, 0, 0.0f, std::nullopt, 1.78f};
    // The PNG holds the picture top row first; the reference is bottom row first.
    std::vector<std::uint8_t> pixels;
    const std::size_t row = static_cast<std::size_t>(kWidth) * 4;
    for (int y = kHeight - 1; y >= 0; --y)
        pixels.insert(pixels.end(), shown->GetPixels() + y * row, shown->GetPixels() + (y + 1) * row);
    const auto [compared, bad, first_bad] = test::compare_with_reference(pass, quilt, u, block.cells, pixels);
    EXPECT_EQ(bad, 0) << bad << " of " << compared << " pixels differ; first " << first_bad;
    EXPECT_GT(compared, kWidth * kHeight / 2);

    // The view the lens picture is drawn into is what the window shows.
    auto view =
        Invoke(L"source_readback", {{L"head_index", Variant(0)}, {L"source", Variant(L"RENDERER_VIEW")}}, status);
    EXPECT_EQ(status, L"Completion");
    EXPECT_EQ(image_difference(view, shown), 0.0f);
}

TEST_F(ReadbackWindowTest, ASourceViewOfAVideoIsItsFrameConvertedToRgba) {
    test::TempFolder clips{"vantle-readback-clip"};
    const auto clip = clips / "plain.mp4";
    ASSERT_TRUE(test::make_clip(clip, {"-f", "lavfi", "-i", "color=c=0x4080c0:size=96x64:rate=30:duration=10",
                                       "-pix_fmt", "yuv420p", "-c:v", "libx264"}));
    std::shared_ptr<IFrameSource> source;
    ASSERT_EQ(make_frame_source(clip.string(), source), Results::Completion);
    ASSERT_EQ(renderer->SetFrameSource(source, nullptr), Results::Completion);
    ASSERT_EQ(window->Show(true), Results::Completion);

    // The planar frame's place exists once the first frame has been drawn.
    // It is as wide as the picture: the decoder's alignment columns (wider
    // planes) do not show, not even in the last column's chroma.
    std::wstring status;
    std::shared_ptr<Image> rgba;
    ASSERT_TRUE(test::eventually([&] {
        rgba = Invoke(L"source_readback", {{L"head_index", Variant(3)}, {L"source", Variant(L"RGBA_VIEW")}}, status);
        return rgba && rgba->GetHeight() == 64;
    }));
    EXPECT_EQ(status, L"Completion");
    ASSERT_EQ(rgba->GetWidth(), 96u);
    const auto expected = studio_yuv_shown(0x40, 0x80, 0xc0);
    int off = 0;
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 96; ++x) {
            const std::uint8_t* px = rgba->GetPixels() + (y * 96 + x) * 4;
            for (int k = 0; k < 3; ++k)
                if (std::abs(int(px[k]) - expected[static_cast<std::size_t>(k)]) > 3) ++off;
        }
    const std::uint8_t* first = rgba->GetPixels();
    EXPECT_EQ(off, 0) << "first pixel " << int(first[0]) << " " << int(first[1]) << " " << int(first[2]);

    // The window's picture is the lens encoding of that frame, at the window's size.
    auto shown = Invoke(L"readback", {{L"head_index", Variant(3)}}, status);
    EXPECT_EQ(status, L"Completion");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetWidth(), static_cast<std::uint32_t>(kWidth));
    EXPECT_EQ(shown->GetHeight(), static_cast<std::uint32_t>(kHeight));
}

// Red over blue: the top half of each of columns x rows tiles, shaped as
// the panel, is red.
std::shared_ptr<Image> red_over_blue(int columns, int rows) {
    constexpr int kTileWidth = 16, kTileHeight = 12;
    auto image = std::make_shared<Image>(columns * kTileWidth, rows * kTileHeight, kGlRgba, 0, columns, rows,
                                         float(kTileWidth) / kTileHeight);
    for (int y = 0; y < rows * kTileHeight; ++y)
        for (int x = 0; x < columns * kTileWidth; ++x) {
            std::uint8_t* p = image->GetPixels() + (static_cast<std::size_t>(y) * columns * kTileWidth + x) * 4;
            const bool red = y % kTileHeight < kTileHeight / 2;
            p[0] = red ? 255 : 0;
            p[2] = red ? 0 : 255;
            p[1] = 0;
            p[3] = 255;
        }
    return image;
}

// Red and blue summed over one row of a picture, top row 0.
std::pair<long, long> red_and_blue(Image& image, int y) {
    long red = 0, blue = 0;
    for (std::uint32_t x = 0; x < image.GetWidth(); ++x) {
        const std::uint8_t* p = image.GetPixels() + (static_cast<std::size_t>(y) * image.GetWidth() + x) * 4;
        red += p[0];
        blue += p[2];
    }
    return {red, blue};
}

TEST_F(ReadbackWindowTest, AStillQuiltDrawnWithoutANetReadsBackUpright) {
    test::TempFolder pictures{"vantle-readback-upright"};
    // A still quilt is drawn from its pre-encoded texture: no net holds its picture.
    const auto quilt = pictures / "half_qs5x9a1.33.png";
    ASSERT_EQ(red_over_blue(5, 9)->image_save_to_file_narrow(quilt.string(), true), Results::Completion);
    ASSERT_EQ(window->Show(true), Results::Completion);
    {
        std::shared_ptr<IFrameSource> source;
        ASSERT_EQ(make_frame_source(quilt.string(), source), Results::Completion);
        ASSERT_EQ(renderer->SetFrameSource(source, nullptr), Results::Completion);
        std::wstring status;
        std::shared_ptr<Image> shown;
        // Read until the new picture is on: red on top, blue at the bottom.
        auto upright = [&] {
            shown = Invoke(L"readback", {{L"head_index", Variant(0)}}, status);
            if (!shown || shown->GetHeight() != static_cast<std::uint32_t>(kHeight)) return false;
            const auto [top_red, top_blue] = red_and_blue(*shown, kHeight / 8);
            const auto [bottom_red, bottom_blue] = red_and_blue(*shown, kHeight * 7 / 8);
            return top_red > 4 * top_blue && bottom_blue > 4 * bottom_red;
        };
        ASSERT_TRUE(test::eventually(upright));
        EXPECT_EQ(status, L"Completion");
        auto view =
            Invoke(L"source_readback", {{L"head_index", Variant(0)}, {L"source", Variant(L"RENDERER_VIEW")}}, status);
        EXPECT_EQ(status, L"Completion");
        EXPECT_EQ(image_difference(view, shown), 0.0f);
    }
}

}  // namespace
