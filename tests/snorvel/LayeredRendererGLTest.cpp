// The layered colour-plus-depth renderer on llvmpipe: which layer draws
// which depth (counted per layer draw by an occlusion query), that the
// layers together cover the quilt with the picture the right way round, the
// packed layout's history of pictures, its refusals, and its parameters set
// from another thread while it draws.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "platform/gl/GLApi.h"
#include "platform/gl/GLPlatform.h"
#include "service_engine/snorvel/DipartiteColorAndDepth.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Texture.h"
#include "service_engine/snorvel/opengl/OpenGLDipartiteColorAndDepth.h"
#include "tests/snorvel/RendererNetFixture.h"

namespace vantle {
namespace {

// Every mesh draw while counting, with the depth limits it was drawn under
// and the samples that passed (survived the layer's discard).
class LayerCountingRenderer : public test::ProbeRenderer {
public:
    using ProbeRenderer::ProbeRenderer;

    // One record per counted draw. `low` and `high` are whatever GetDepthLimits reports right
    // after the draw, and `samples` is the occlusion count for that draw alone.
    struct LayerDraw {
        float low, high;
        GLuint samples;
    };
    // Off by default, so setup work such as texture uploads draws straight through. CountedRender
    // turns it on only around RenderRGBA.
    bool counting = false;
    // Filled in draw order and cleared by CountedRender before each counted render, so index k is
    // the k-th layer drawn in that render.
    std::vector<LayerDraw> draws;

    // Wraps the base draw in a GL_SAMPLES_PASSED query. The five query entry points are looked up
    // once, as function-local statics, through default_proc_address and reused on every later
    // counted draw.
    Results DrawMesh(std::shared_ptr<Mesh> mesh, bool depth_test, int front_face) override {
        if (!counting) return ProbeRenderer::DrawMesh(std::move(mesh), depth_test, front_face);
        static const auto gen = reinterpret_cast<PFNGLGENQUERIESPROC>(gl::default_proc_address("glGenQueries"));
        static const auto begin = reinterpret_cast<PFNGLBEGINQUERYPROC>(gl::default_proc_address("glBeginQuery"));
        static const auto end = reinterpret_cast<PFNGLENDQUERYPROC>(gl::default_proc_address("glEndQuery"));
        static const auto result =
            reinterpret_cast<PFNGLGETQUERYOBJECTUIVPROC>(gl::default_proc_address("glGetQueryObjectuiv"));
        static const auto drop = reinterpret_cast<PFNGLDELETEQUERIESPROC>(gl::default_proc_address("glDeleteQueries"));
        GLuint query = 0;
        gen(1, &query);
        // The query begins just before the base draw and ends just after it, so the count holds
        // only this mesh's samples and none from the renderer's other work.
        begin(GL_SAMPLES_PASSED, query);
        const Results drawn = ProbeRenderer::DrawMesh(std::move(mesh), depth_test, front_face);
        end(GL_SAMPLES_PASSED);
        LayerDraw draw{};
        GetDepthLimits(draw.low, draw.high);
        // Reading GL_QUERY_RESULT waits until the result is available, so each record holds the
        // final count rather than a partial one.
        result(query, GL_QUERY_RESULT, &draw.samples);
        // Each query is deleted once read, so a long test does not pile up query objects.
        drop(1, &query);
        draws.push_back(draw);
        return drawn;
    }
};

// Both halves of the side-by-side picture are 32 x 32, so every picture built below is 64 x 32.
constexpr int kHalf = 32;  // the picture: 32 x 32 colour beside 32 x 32 depth

// Side-by-side picture: colour (red along x, green along y of the stored
// rows, blue 90) on the left, depth bytes `depth(x, y)` in the right half's red.
template <class Depth>
std::vector<std::uint8_t> side_by_side(Depth depth) {
    // 32 rows of 64 RGBA pixels, row-major, zero-filled. The depth half's green and blue therefore
    // stay 0, because only its red is written.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kHalf) * 2 * kHalf * 4);
    for (int y = 0; y < kHalf; ++y) {
        for (int x = 0; x < 2 * kHalf; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * 2 * kHalf + x) * 4];
            if (x < kHalf) {
                // x * 8 and y * 8 run from 0 to 248 across the 32 columns and rows.
                p[0] = static_cast<std::uint8_t>(x * 8);
                p[1] = static_cast<std::uint8_t>(y * 8);
                p[2] = 90;
            } else {
                // The depth callback gets coordinates local to the right half, both in 0..31.
                p[0] = depth(x - kHalf, y);
            }
            p[3] = 255;
        }
    }
    return rgba;
}

struct LayeredRendererTest : test::RendererNetTest {
    std::shared_ptr<LayerCountingRenderer> renderer;

    // Every GL draw the renderer makes goes through the counting override, but it is recorded only
    // while `counting` is set.
    void SetUp() override { renderer = StartRenderer<LayerCountingRenderer>(); }

    // Passes this test's renderer to the fixture helper, so test bodies only supply the work.
    void OnRenderThread(const std::function<void(OpenGLRenderer&)>& work) {
        test::RendererNetTest::OnRenderThread(*renderer, work);
    }
    // One-level texture of the given size with the whole RGBA buffer uploaded. Returns null, after
    // recording the failure, when the texture cannot be created.
    static std::shared_ptr<Texture> picture_texture(OpenGLRenderer& r, int width, int height,
                                                    const std::vector<std::uint8_t>& rgba) {
        auto texture = r.CreateTexture(width, height, kGlRgba, 1, 1, 1.0f, 0);
        EXPECT_NE(texture, nullptr);
        if (!texture) return nullptr;
        auto image = test::picture_image(width, height, kGlRgba, rgba);
        EXPECT_EQ(upload_whole_image(*texture, *image), Results::Completion);
        return texture;
    }
    // The RGBA render with its layer draws counted afresh.
    Results CountedRender(DipartiteColorAndDepth& object, const std::shared_ptr<Texture>& picture,
                          std::shared_ptr<RenderTarget>& output) {
        // Clearing first and switching counting off afterwards leaves `draws` holding only this
        // render's layer draws. Later draws, such as those made for a Download, are not recorded.
        renderer->draws.clear();
        renderer->counting = true;
        const Results result = object.RenderRGBA(output, picture);
        renderer->counting = false;
        return result;
    }
    // The cast reaches QuiltTarget and HistorySize. It yields null both when creation is refused
    // and when the object is of another type, and the tests assert on that null. The 11 and 12
    // come back from GetFirstValue and GetSecondValue.
    static std::shared_ptr<OpenGLDipartiteColorAndDepth> layered(OpenGLRenderer& r, int layout, int columns,
                                                                  int rows) {
        return std::dynamic_pointer_cast<OpenGLDipartiteColorAndDepth>(
            r.CreateDipartiteColorAndDepth(layout, 11, 12, columns, rows));
    }
};

// A picture whose depth is one value everywhere must be drawn wholly by one layer. With 3 layers,
// red 0 (depth 1) expects layer 0, red 128 (depth about 0.50) expects layer 1, and red 255 (depth
// 0) expects layer 2. With 5 layers, red 250 (depth about 0.02) expects the last layer, 4.
TEST_F(LayeredRendererTest, AConstantDepthIsDrawnByExactlyOneLayer) {
    const struct {
        int layers;
        std::uint8_t red;  // depth = 1 - red / 255
        int layer;
    } cases[] = {{3, 0, 0}, {3, 128, 1}, {3, 255, 2}, {1, 128, 0}, {4, 100, 1}, {5, 250, 4}};
    OnRenderThread([&](OpenGLRenderer& r) {
        const auto object = layered(r, 0, 1, 1);
        ASSERT_NE(object, nullptr);
        const auto target = object->QuiltTarget();
        ASSERT_NE(target, nullptr);
        // The count a layer reaches when it covers the whole tile. A 1 x 1 layout makes the tile
        // the whole target, one sample per target pixel.
        const GLuint tile = static_cast<GLuint>(target->GetWidth() * target->GetHeight());
        for (const auto& c : cases) {
            SCOPED_TRACE("layers " + std::to_string(c.layers) + ", red " + std::to_string(c.red));
            // A fresh picture per case, its depth half filled with that case's red.
            const auto picture =
                picture_texture(r, 2 * kHalf, kHalf, side_by_side([&](int, int) { return c.red; }));
            object->SetParameterB(c.layers);
            std::shared_ptr<RenderTarget> output;
            EXPECT_EQ(CountedRender(*object, picture, output), Results::Completion);
            EXPECT_EQ(output, target);
            // One mesh draw per layer, so `draws[k]` is layer k.
            ASSERT_EQ(renderer->draws.size(), static_cast<std::size_t>(c.layers));
            for (int k = 0; k < c.layers; ++k)
                EXPECT_EQ(renderer->draws[k].samples, k == c.layer ? tile : 0u) << "layer " << k;
        }
    });
}

TEST_F(LayeredRendererTest, ADepthRampIsCoveredByTheLayersTogether) {
    OnRenderThread([&](OpenGLRenderer& r) {
        const auto object = layered(r, 0, 1, 1);
        ASSERT_NE(object, nullptr);
        // The layer count before any SetParameterB is 3.
        ASSERT_EQ(object->GetParameterB(), 3);
        // Depth falls from 1 at the left edge to 0 at the right.
        const auto picture = picture_texture(
            r, 2 * kHalf, kHalf, side_by_side([](int x, int) { return static_cast<std::uint8_t>(x * 255 / 31); }));
        std::shared_ptr<RenderTarget> output;
        ASSERT_EQ(CountedRender(*object, picture, output), Results::Completion);
        ASSERT_NE(output, nullptr);
        const int side = output->GetWidth();
        ASSERT_EQ(output->GetHeight(), side);

        ASSERT_EQ(renderer->draws.size(), 3u);
        GLuint total = 0;
        for (const auto& draw : renderer->draws) {
            // The ramp spans every depth, so each of the three layers must draw part of it.
            EXPECT_GT(draw.samples, 0u) << draw.low << " .. " << draw.high;
            total += draw.samples;
        }
        // Together with the alpha check below, this requires every pixel to be drawn and the
        // counts to add up to exactly one sample per pixel.
        EXPECT_EQ(total, static_cast<GLuint>(side * side));

        auto image = std::make_shared<Image>(static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side),
                                             kGlRgba);
        ASSERT_EQ(output->Download(image), Results::Completion);
        const std::uint8_t* px = image->GetPixels();
        int uncovered = 0;
        // Starting at index 3 and stepping by 4 visits only the alpha bytes.
        for (std::size_t i = 3; i < image->GetByteSize(); i += 4) uncovered += px[i] != 255;
        EXPECT_EQ(uncovered, 0);
        // The picture the right way round, as the colour-plus-depth pass
        // draws it: its left column on the tile's left, its first stored row
        // (v = 0) at the tile's top, the target's last row.
        auto at = [&](int x, int y) { return px + (static_cast<std::size_t>(y) * side + x) * 4; };
        // The probes are inset by a sixty-fourth of the side to stay clear of filtering at the
        // tile's edges. A side of 512 gives 8, 503 and 256.
        const int near_edge = side / 64, far_edge = side - 1 - side / 64, middle = side / 2;
        EXPECT_LT(at(near_edge, middle)[0], 16);
        EXPECT_GT(at(far_edge, middle)[0], 232);
        // Target row 0 shows the picture's last stored row (green 248), so green is high near the
        // first row and low near the last.
        EXPECT_GT(at(middle, near_edge)[1], 232);
        EXPECT_LT(at(middle, far_edge)[1], 16);
        // Blue is 90 everywhere in the colour half, so the middle must read exactly 90.
        EXPECT_EQ(at(middle, middle)[2], 90);
    });
}

// Layout 5 with a 2 x 1 grid. The getters must echo the construction arguments, and each render
// adds one picture to the history until it holds four.
TEST_F(LayeredRendererTest, PackedLayoutKeepsTheLatestFourPictures) {
    OnRenderThread([&](OpenGLRenderer& r) {
        const auto object = layered(r, 5, 2, 1);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetColorLayout(), 5);
        EXPECT_EQ(object->GetFirstValue(), 11);
        EXPECT_EQ(object->GetSecondValue(), 12);
        object->SetParameterB(1);
        // A 16 x 8 picture with every byte 128, alpha included.
        const auto packed = picture_texture(r, 16, 8, std::vector<std::uint8_t>(16 * 8 * 4, 128));
        for (std::size_t n = 1; n <= 6; ++n) {
            std::shared_ptr<RenderTarget> output;
            EXPECT_EQ(object->RenderPacked(output, packed), Results::Completion) << "picture " << n;
            EXPECT_EQ(output, object->QuiltTarget());
            // min(n, 4) expects 1, 2, 3, 4, 4, 4 over the six renders.
            EXPECT_EQ(object->HistorySize(), std::min<std::size_t>(n, 4)) << "picture " << n;
        }
    });
}

TEST_F(LayeredRendererTest, RefusesWhatMakesNoPicture) {
    OnRenderThread([&](OpenGLRenderer& r) {
        // More columns than the target has pixels leaves tiles of no width.
        const std::pair<int, int> no_tiles[] = {{0, 1}, {1, 0}, {-2, 3}, {8192, 1}};
        for (const auto& [columns, rows] : no_tiles)
            EXPECT_EQ(layered(r, 0, columns, rows), nullptr) << columns << " x " << rows;

        const auto object = layered(r, 0, 2, 2);
        ASSERT_NE(object, nullptr);
        const auto picture = picture_texture(r, 2 * kHalf, kHalf, side_by_side([](int, int) { return 0; }));
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const struct {
            const char* name;
            int layers;
            float step;
        } cases[] = {{"no layers", 0, 3.0f}, {"a step of 0", 3, 0.0f}, {"NaN", 3, nan}, {"a layer past 180", 4, 61.0f}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            object->SetParameterB(c.layers);
            object->SetParameterD(c.step);
            std::shared_ptr<RenderTarget> output;
            // A refused render must fail before any layer draw and leave `output` null.
            EXPECT_EQ(CountedRender(*object, picture, output), Results::ErrorInParams);
            EXPECT_EQ(output, nullptr);
            EXPECT_TRUE(renderer->draws.empty());
        }
        // Valid parameters are restored, so the calls below fail only because of their null
        // textures.
        object->SetParameterB(3);
        object->SetParameterD(3.0f);
        std::shared_ptr<RenderTarget> output;
        EXPECT_EQ(object->RenderRGBA(output, nullptr), Results::ErrorInParams);
        EXPECT_EQ(object->RenderPacked(output, nullptr), Results::ErrorInParams);
        EXPECT_EQ(object->RenderPlanarYUV(output, picture, nullptr, picture), Results::ErrorInParams);
        EXPECT_EQ(output, nullptr);
    });
}

// A second thread keeps rewriting all four parameters while the render thread completes three
// renders. Once it stops, the last values written must read back exactly.
TEST_F(LayeredRendererTest, ParametersChangeWhileItDraws) {
    std::shared_ptr<OpenGLDipartiteColorAndDepth> object;
    std::shared_ptr<Texture> picture;
    OnRenderThread([&](OpenGLRenderer& r) {
        object = layered(r, 0, 1, 1);
        picture = picture_texture(r, 2 * kHalf, kHalf, side_by_side([](int x, int) { return x * 8; }));
    });
    ASSERT_NE(object, nullptr);
    std::atomic<bool> drawing{true};
    std::thread setter([&] {
        for (int i = 0; drawing.load(); ++i) {
            // The values stay within what a render accepts, 1 to 3 layers and steps of 2 to 5, so
            // every render must still complete.
            object->SetParameterA(static_cast<float>(i % 5));
            object->SetParameterB(1 + i % 3);
            object->SetParameterC(-0.5f * static_cast<float>(i % 2));
            object->SetParameterD(2.0f + static_cast<float>(i % 4));
            std::this_thread::yield();
        }
        // A fixed last set of values, written after the loop, for the reads below to match.
        object->SetParameterA(0.25f);
        object->SetParameterB(2);
        object->SetParameterC(-0.2f);
        object->SetParameterD(4.0f);
    });
    for (int n = 0; n < 3; ++n) {
        OnRenderThread([&](OpenGLRenderer&) {
            std::shared_ptr<RenderTarget> output;
            EXPECT_EQ(object->RenderRGBA(output, picture), Results::Completion);
        });
    }
    // Stop the setter and join it before reading, so its final writes have finished.
    drawing = false;
    setter.join();
    EXPECT_EQ(object->GetParameterA(), 0.25f);
    EXPECT_EQ(object->GetParameterB(), 2);
    EXPECT_EQ(object->GetParameterC(), -0.2f);
    EXPECT_EQ(object->GetParameterD(), 4.0f);
    // Its GL objects go on the thread that made them.
    OnRenderThread([&](OpenGLRenderer&) {
        object.reset();
        picture.reset();
    });
}

}  // namespace
}  // namespace vantle
