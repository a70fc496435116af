// The on-screen display's text and placement, its font, and the text drawn
// by a renderer over its window on llvmpipe.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <cstring>
#include <functional>

#include "platform/gl/GLApi.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/BuiltinFont.h"
#include "service_engine/snorvel/OnScreenDisplay.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"
#include "service_engine/snorvel/RealtimeFont.h"
#include "service_engine/snorvel/Texture.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/snorvel/ProbeRenderer.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/TempFolder.h"

using namespace vantle;
using test::TempFolder;

namespace {

// A font file on the system that RealtimeFont is expected to load; the font test uses it as the
// one case that must not fall back.
const wchar_t* const kRegularFont = L"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Row vector times matrix, as the renderer's matrices are meant.
std::array<float, 4> transform(const std::array<float, 4>& p, const Matrix4& m) {
    // Computes out[c] as the sum over k of p[k] * m[4k + c], reading m's sixteen floats row by row
    // with p as a row vector on the left.
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) out[c] += p[k] * m[4 * k + c];
    return out;
}

// Window pixel (from the top-left corner) of a quad vertex.
std::pair<float, float> window_pixel(const OnScreenDisplayLayout& layout, const Vertex& v, int W, int H) {
    std::array<float, 4> p{v.position[0], v.position[1], v.position[2], 1.0f};
    // With row vectors, world applies first, then view, then projection, so the calls nest in that
    // order.
    p = transform(transform(transform(p, layout.world), layout.view), layout.projection);
    // The perspective divide gives normalised device coordinates.
    const float x = p[0] / p[3], y = p[1] / p[3];
    // Maps x from -1..1 to 0..W and flips y so that +1 is the top row: (-1, 1) becomes pixel (0,
    // 0) and (1, -1) becomes (W, H).
    return {(x + 1.0f) * 0.5f * static_cast<float>(W), (1.0f - y) * 0.5f * static_cast<float>(H)};
}

}  // namespace

TEST(OnScreenDisplay, TextShowsTheRoundedRateAndDroppedFramesWhenThereAreAny) {
    struct Case {
        float fps;
        unsigned dropped;
        const wchar_t* text;
    };
    // The rate rounds to nearest (59.94 to 60, 29.4 to 29, 143.7 to 144). The dropped part follows
    // after two spaces only for a nonzero count, and the largest unsigned value is printed in
    // full.
    for (const Case& c : {Case{59.94f, 0, L"60 FPS"},
                          Case{59.94f, 3, L"60 FPS  3 DROPPED FRAMES"},
                          Case{0.0f, 0, L"0 FPS"},
                          Case{29.4f, 1, L"29 FPS  1 DROPPED FRAMES"},
                          Case{143.7f, 4294967295u, L"144 FPS  4294967295 DROPPED FRAMES"}}) {
        EXPECT_EQ(on_screen_display_text(c.fps, c.dropped), c.text) << c.fps << " " << c.dropped;
    }
}

TEST(OnScreenDisplay, LayoutPutsTheTextsTopLeftCornerAtPixel100) {
    // Both window sizes give the same pixel box, so the placement is in pixels and not a share of
    // the window.
    for (auto [W, H] : {std::pair{1920, 1080}, std::pair{640, 360}}) {
        SCOPED_TRACE(W);
        const std::uint32_t w = 412, h = 96;
        auto layout = on_screen_display_layout(W, H, w, h);
        EXPECT_EQ(layout.left, 100);
        EXPECT_EQ(layout.top, 100);
        // right is 100 + 412 and bottom is 100 + 96.
        EXPECT_EQ(layout.right, 512);
        EXPECT_EQ(layout.bottom, 196);

        // Strip order: bottom-left, top-left, bottom-right, top-right.
        const std::pair<float, float> corners[4] = {{100, 196}, {100, 100}, {512, 196}, {512, 100}};
        // Texture v is 1 on the bottom edge and 0 on the top, so the picture's first row lands at
        // the top of the box.
        const float texcoords[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
        for (int i = 0; i < 4; ++i) {
            auto [x, y] = window_pixel(layout, layout.quad[i], W, H);
            EXPECT_NEAR(x, corners[i].first, 0.01f) << i;
            EXPECT_NEAR(y, corners[i].second, 0.01f) << i;
            EXPECT_EQ(layout.quad[i].texcoord[0], texcoords[i][0]);
            EXPECT_EQ(layout.quad[i].texcoord[1], texcoords[i][1]);
            EXPECT_EQ(layout.quad[i].position[3], 0.0f);
            EXPECT_EQ(layout.quad[i].normal[3], -1.0f);
        }
    }
}

namespace {

struct OnScreenDisplayRendererTest : test::RenderThreadFixture {
    // Builds a ProbeRenderer on a NullWindow whose display-size callback always fails. Its
    // Initialization record turns the display on with the given font path, and Start waits until
    // the renderer reports ready.
    std::shared_ptr<test::ProbeRenderer> Start(int width, int height, const std::wstring& font_path = L"") {
        auto r = std::make_shared<test::ProbeRenderer>(deps, std::make_shared<test::NullWindow>(), true);
        r->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
        auto init = test::record(true);
        init->width = width;
        init->height = height;
        init->font_path = font_path;
        init->on_screen_display = true;
        EXPECT_EQ(r->Start(init), Results::Completion);
        EXPECT_TRUE(test::eventually([&] { return r->IsReady(); }));
        return r;
    }
    // Hands work to the render thread and asserts it finished before test::kHang; every GL call in
    // these tests goes through here.
    static void OnRenderThread(test::ProbeRenderer& r, std::function<void(test::ProbeRenderer&)> work) {
        ASSERT_EQ(r.RunOnRenderThread([&](Renderer& base) { work(static_cast<test::ProbeRenderer&>(base)); },
                                      test::kHang),
                  Results::Completion);
    }
};

// The W glyph serves as a fingerprint that tells two fonts apart.
std::shared_ptr<Image> glyph_w(const RealtimeFont& font) { return font.GlyphPicture(u'W'); }

// Same width, height and bytes; a null on either side counts as different.
bool same_picture(const std::shared_ptr<Image>& a, const std::shared_ptr<Image>& b) {
    return a && b && a->GetWidth() == b->GetWidth() && a->GetHeight() == b->GetHeight() &&
           std::memcmp(a->GetPixels(), b->GetPixels(), a->GetByteSize()) == 0;
}

}  // namespace

// The display drawn by the renderer over a black window: every window pixel
// shows the text picture's coverage at one texel per pixel, the text's
// top-left corner at (100, 100), and nothing lies outside the text's box.
TEST_F(OnScreenDisplayRendererTest, TextIsDrawnAtItsPlaceOverTheWindow) {
    struct Case {
        int width, height;
        float fps;
        unsigned dropped;
    };
    for (const Case& c : {Case{1920, 1080, 59.94f, 3}, Case{777, 301, 24.0f, 0}}) {
        SCOPED_TRACE(c.width);
        auto r = Start(c.width, c.height);
        // Each OnFrameDropped adds one to the shown count, so the drawn text matches
        // on_screen_display_text(c.fps, c.dropped) below.
        for (unsigned i = 0; i < c.dropped; ++i) r->OnFrameDropped();
        std::vector<std::uint8_t> frame(std::size_t(c.width) * c.height * 4);
        std::shared_ptr<Image> text;
        std::shared_ptr<Texture> diffuse_after;
        OnRenderThread(*r, [&](test::ProbeRenderer& self) {
            ASSERT_NE(self.Display(), nullptr);
            // The expected picture comes from the display's own font, so the comparison holds
            // whichever font was loaded.
            text = self.Display()->Font()->RenderText(on_screen_display_text(c.fps, c.dropped));
            self.SetShownRate(c.fps);
            self.BindRenderTarget(nullptr);
            self.GetEncapsulation()->glClearColor(0, 0, 0, 1);
            self.GetEncapsulation()->glClear(GL_COLOR_BUFFER_BIT);
            self.DrawOnScreenDisplay();
            // After drawing, the renderer's diffuse texture must be empty.
            self.GetDiffuseTexture(diffuse_after);
            self.GetEncapsulation()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
            self.ReadPixels(0, 0, c.width, c.height, GL_RGBA, frame.data());
        });
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(diffuse_after, nullptr);
        const int tw = static_cast<int>(text->GetWidth()), th = static_cast<int>(text->GetHeight());
        ASSERT_GT(tw, 200);
        ASSERT_GT(th, 60);

        const std::uint8_t* glyphs = text->GetPixels();
        int mismatches = 0;
        std::size_t ink = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // Read-back rows run bottom-up.
                const std::uint8_t* got = &frame[(std::size_t(c.height - 1 - y) * c.width + x) * 4];
                const bool inside = x >= 100 && x < 100 + tw && y >= 100 && y < 100 + th;
                // The expected value is the text picture's alpha (byte 3), one texel per pixel.
                // White blended over black gives that alpha in each colour channel, with 1 of
                // rounding slack. Only the first five mismatches are printed.
                const int expected = inside ? glyphs[(std::size_t(y - 100) * tw + (x - 100)) * 4 + 3] : 0;
                // White text blended over black.
                for (int channel = 0; channel < 3; ++channel)
                    if (std::abs(got[channel] - expected) > 1 && ++mismatches <= 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << channel << ": "
                                      << int(got[channel]) << " instead of " << expected;
                // Counts red values above 128 as ink.
                ink += got[0] > 128;
            }
        }
        EXPECT_EQ(mismatches, 0);
        // E.g. a 300 by 80 picture would need more than 1200 bright pixels.
        EXPECT_GT(ink, std::size_t(tw) * th / 20);  // real text, not a blank frame
        EXPECT_EQ(r->Shutdown(), Results::Completion);
    }
}

TEST_F(OnScreenDisplayRendererTest, NothingIsDrawnWithoutTheStartRecordsFlag) {
    auto r = Start(320, 240);
    // Filled with 7 so a buffer the read left untouched fails the zero check.
    std::vector<std::uint8_t> frame(320 * 240 * 4, 7);
    OnRenderThread(*r, [&](test::ProbeRenderer& self) {
        std::shared_ptr<Initialization> init;
        self.GetInitialization(init);
        // The flag is cleared on the renderer's own record after start, so the display exists but
        // must draw nothing.
        init->on_screen_display = false;
        self.SetShownRate(60.0f);
        self.BindRenderTarget(nullptr);
        self.GetEncapsulation()->glClearColor(0, 0, 0, 1);
        self.GetEncapsulation()->glClear(GL_COLOR_BUFFER_BIT);
        self.DrawOnScreenDisplay();
        self.ReadPixels(0, 0, 320, 240, GL_RGBA, frame.data());
    });
    // Only the red byte of each pixel is checked.
    for (std::size_t i = 0; i < frame.size(); i += 4) ASSERT_EQ(frame[i], 0) << i / 4;
    EXPECT_EQ(r->Shutdown(), Results::Completion);
}

// The display's font: the named file when it loads, else the built-in font.
TEST_F(OnScreenDisplayRendererTest, FontFileThatCannotBeUsedGivesTheBuiltInFont) {
    TempFolder folder;
    const auto data = builtin_font_data();
    const RealtimeFont builtin(data.data(), data.size(), kOnScreenDisplayPixelHeight);
    const RealtimeFont regular(kRegularFont, kOnScreenDisplayPixelHeight);
    // The two fonts must draw W differently, or the cases below could not tell a fallback from a
    // load.
    ASSERT_FALSE(same_picture(glyph_w(builtin), glyph_w(regular)));

    struct Case {
        std::wstring path;
        const RealtimeFont& expected;
    } const cases[] = {
        {L"", builtin},
        {(folder.path() / "assets" / "SecularOne-Regular.ttf").wstring(), builtin},  // missing
        {folder.write("SecularOne-Regular.ttf", "not a font").wstring(), builtin},   // corrupt
        {kRegularFont, regular},
    };
    // An empty path, a missing file and a file that is not a font each give the built-in font;
    // only the real file gives its own glyphs.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        auto r = Start(64, 48, c.path);
        std::shared_ptr<RealtimeFont> font;
        OnRenderThread(*r, [&](test::ProbeRenderer& self) {
            ASSERT_NE(self.Display(), nullptr);
            // The font is read on the render thread and compared after it returns.
            font = self.Display()->Font();
        });
        ASSERT_NE(font, nullptr);
        EXPECT_TRUE(same_picture(glyph_w(*font), glyph_w(c.expected)));
        EXPECT_EQ(r->Shutdown(), Results::Completion);
    }
}
