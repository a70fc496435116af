/*
 * Covers the Renderer base through StubRenderer without a running render thread: the factory's
 * type registration, calls made before Start, what Start copies from its Initialization, the quilt
 * aspect, the exclusion rules between texture slots, and the caching of shader programs.
 * Host-drawn starts (background false) keep the shared thread out. Tests that never shut their
 * renderer down call forget_renderers, because the shared lists and the renderer hold each other.
 */
#include <gtest/gtest.h>

#include "service_engine/snorvel/Renderer.h"
#include "StubRenderer.h"
#include "tests/snorvel/RenderThreadFixture.h"

namespace vantle {
namespace {

using test::StubRenderer;

// Unregistered types 0 and 2 give null. Once type 1 is registered, a null deps or a null window
// still gives null, and registering null removes the type again.
TEST(MakeRenderer, UnknownTypesAndEmptyPointersGiveNothing) {
    auto deps = make_inter_renderer_dependencies();
    auto window = std::make_shared<test::NullWindow>();
    EXPECT_EQ(make_renderer(0, deps, window, false), nullptr);
    EXPECT_EQ(make_renderer(2, deps, window, false), nullptr);

    // The factory ignores the window argument and builds a stub on the given deps.
    register_renderer_type(1, [](auto d, auto, bool visible) { return std::make_shared<StubRenderer>(d, visible); });
    EXPECT_NE(make_renderer(1, deps, window, false), nullptr);
    EXPECT_EQ(make_renderer(1, nullptr, window, false), nullptr);
    EXPECT_EQ(make_renderer(1, deps, nullptr, false), nullptr);
    register_renderer_type(1, nullptr);
    EXPECT_EQ(make_renderer(1, deps, window, false), nullptr);
}

// Before Start, getters that depend on the Initialization fail. GetClock resets its output to
// null, while GetAuxFloat0 leaves 12.5 untouched; the defaults are lenticular 0 and tiles 5 by 9.
TEST(Renderer, BeforeStart) {
    auto renderer = std::make_shared<StubRenderer>(make_inter_renderer_dependencies());
    std::shared_ptr<Clock> clock = std::make_shared<Clock>();
    EXPECT_EQ(renderer->GetClock(clock), Results::Failure);
    EXPECT_EQ(clock, nullptr);
    std::shared_ptr<Initialization> init;
    EXPECT_EQ(renderer->GetInitialization(init), Results::Failure);
    // Calls the base class's Shutdown, which fails with nothing started.
    EXPECT_EQ(renderer->Renderer::Shutdown(), Results::Failure);
    float aux = 12.5f;
    EXPECT_EQ(renderer->GetAuxFloat0(aux), Results::Failure);
    EXPECT_EQ(aux, 12.5f);
    EXPECT_FALSE(renderer->IsReady());
    EXPECT_EQ(renderer->GetLenticularFlag(), 0);
    EXPECT_EQ(renderer->GetTileColumns(), 5);
    EXPECT_EQ(renderer->GetTileRows(), 9);
}

TEST(Renderer, StartCopiesTheCalibrationOnce) {
    struct Case { int w, h; std::wstring serial; int filter_edge; };
    // Filter edge is 0 only for a 1536x2048 screen with serial "TVX-P0042". A bare "TVX-", another
    // letter after the prefix, or a 2560x1600 screen each give 1.
    for (const Case& c : {Case{1536, 2048, L"TVX-P0042", 0}, Case{1536, 2048, L"TVX-", 1},
                          Case{1536, 2048, L"TVX-S0042", 1}, Case{2560, 1600, L"TVX-P0042", 1}}) {
        auto deps = make_inter_renderer_dependencies();
        auto renderer = std::make_shared<StubRenderer>(deps);
        auto init = test::record(false, std::make_shared<Clock>(Clock::Make(60, 0)));
        init->calibration_valid = true;
        init->screen_w = c.w;
        init->screen_h = c.h;
        init->serial = c.serial;
        init->shader_pitch = 42.5f;
        init->subpixel_cells = {SubpixelOffsets{0.1f, 0, 0.2f, 0, 0.3f, 0}};
        EXPECT_EQ(renderer->Start(init), Results::Completion);
        EXPECT_EQ(renderer->GetFilterEdge(), c.filter_edge) << std::string(c.serial.begin(), c.serial.end());
        EXPECT_EQ(renderer->GetLenticularFlag(), 1);
        EXPECT_EQ(renderer->GetShaderPitch(), 42.5f);
        EXPECT_EQ(renderer->SubpixelCells().size(), 1u);
        // A second Start fails, and GetInitialization still returns the first init object.
        EXPECT_EQ(renderer->Start(test::record(false)), Results::Failure);  // a second start changes nothing
        std::shared_ptr<Initialization> kept;
        EXPECT_EQ(renderer->GetInitialization(kept), Results::Completion);
        EXPECT_EQ(kept, init);
        // Drawn by its host: the shared render thread must never take it up.
        EXPECT_TRUE(deps->incoming.empty());
    }
}

// The missing font path is cleared in the caller's own Initialization object. The camera looks
// from z = -750 at the origin with a pi/4 field of view and aspect 2048/1536, although no screen
// size was given.
TEST(Renderer, StartClearsAMissingFontAndSetsTheCamera) {
    auto renderer = std::make_shared<StubRenderer>(make_inter_renderer_dependencies());
    auto init = test::record(false);
    init->font_path = L"/nonexistent/SecularOne-Regular.ttf";
    ASSERT_EQ(renderer->Start(init), Results::Completion);
    EXPECT_TRUE(init->font_path.empty());
    Matrix4 view{}, projection{};
    renderer->GetViewMatrix(view);
    renderer->GetProjectionMatrix(projection);
    EXPECT_EQ(view, mat4_look_at({0, 0, -750}, {0, 0, 0}, {0, 1, 0}));
    EXPECT_EQ(projection, mat4_perspective(0.7853982f, 2048.0f / 1536.0f, 0.01f, 100000.0f));
    EXPECT_TRUE(renderer->IsReady());  // no shared thread, no host context: made at once
    // This renderer is never shut down, so its lists are cleared to let it go.
    test::forget_renderers(*renderer->Dependencies());
}

// -1 asks for the aspect from the screen: before Start there is no size and 1.0 stays; after
// Start, 1536/2048 gives 0.75, while a positive value is kept as given.
TEST(Renderer, QuiltAspectFromTheScreen) {
    auto renderer = std::make_shared<StubRenderer>(make_inter_renderer_dependencies());
    renderer->SetQuiltAspect(-1);
    EXPECT_EQ(renderer->GetQuiltAspect(), 1.0f);  // no screen size yet: unchanged
    auto init = test::record(false);
    init->calibration_valid = true;
    init->screen_w = 1536;
    init->screen_h = 2048;
    renderer->Start(init);
    renderer->SetQuiltAspect(-1);
    EXPECT_EQ(renderer->GetQuiltAspect(), 0.75f);
    renderer->SetQuiltAspect(1.6f);
    EXPECT_EQ(renderer->GetQuiltAspect(), 1.6f);
    test::forget_renderers(*renderer->Dependencies());
}

// All six slots are filled with distinct fake textures, then one slot is set. That slot gets the
// new texture, the slots listed in kept keep theirs, and all others become null. For example,
// setting Y keeps U and V and clears UYVY, Diffuse and General. The mask texture is never touched.
TEST(Renderer, StandardTexturesExcludeEachOther) {
    using Slot = StubRenderer::TextureSlot;
    using enum StubRenderer::TextureSlot;
    struct Case {
        Slot set;
        std::vector<Slot> kept;  // of the other slots, all set before
    };
    const std::vector<Case> cases = {
        {Diffuse, {}},
        {Y, {U, V}},
        {U, {Y, V, UYVY, Diffuse, General}},
        {V, {Y, U, UYVY, Diffuse, General}},
        {UYVY, {}},
        {General, {}},
    };
    for (const Case& c : cases) {
        auto r = std::make_shared<StubRenderer>(make_inter_renderer_dependencies());
        std::array<std::shared_ptr<Texture>, 6> old;
        for (auto& t : old) t = test::fake_pointer<Texture>();
        r->SetAllTextures(old);
        auto mask = test::fake_pointer<Texture>();
        r->SetMaskTexture(mask);

        auto fresh = test::fake_pointer<Texture>();
        switch (c.set) {
            case Y: r->SetYTexture(fresh); break;
            case U: r->SetUTexture(fresh); break;
            case V: r->SetVTexture(fresh); break;
            case UYVY: r->SetUYVYTexture(fresh); break;
            case Diffuse: r->SetDiffuseTexture(fresh); break;
            case General: r->SetGeneralTexture(3, fresh); break;
        }
        const auto now = r->Textures();
        for (int slot = 0; slot < 6; ++slot) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), static_cast<Slot>(slot)) != c.kept.end();
            // The slot index is the enum's order, as the cast to Slot assumes.
            const auto expected = slot == static_cast<int>(c.set) ? fresh : (kept ? old[slot] : nullptr);
            EXPECT_EQ(now[slot], expected) << "set " << static_cast<int>(c.set) << ", slot " << slot;
        }
        std::shared_ptr<Texture> got;
        r->GetMaskTexture(got);
        EXPECT_EQ(got, mask);
    }
    auto r = std::make_shared<StubRenderer>(make_inter_renderer_dependencies());
    std::shared_ptr<Texture> absent;
    // General slot 7 was never set, so the getter fails.
    EXPECT_EQ(r->GetGeneralTexture(7, absent), Results::Failure);
}

// The first GetQuiltProgram(true) asks for two shader names and makes one program, and repeating
// it returns the cached one. false makes a second program. A missing "UYUV" shader makes
// GetUYVYProgram null, and that null is cached, so no shader is asked for again.
TEST(Renderer, ProgramsAreMadeOnceAndAMissingShaderIsCachedEmpty) {
    auto r = std::make_shared<StubRenderer>(make_inter_renderer_dependencies());
    auto quilt = r->GetQuiltProgram(true);
    EXPECT_NE(quilt, nullptr);
    EXPECT_EQ(r->GetQuiltProgram(true), quilt);
    EXPECT_EQ(r->shader_names, (std::vector<std::string>{"Default_No_GS", "Lenticular_RGBA_With_Aspect"}));
    EXPECT_NE(r->GetQuiltProgram(false), quilt);
    EXPECT_EQ(r->programs_made, 2);
    r->missing_shader = "UYUV";
    EXPECT_EQ(r->GetUYVYProgram(), nullptr);
    const std::size_t asked = r->shader_names.size();
    EXPECT_EQ(r->GetUYVYProgram(), nullptr);
    EXPECT_EQ(r->shader_names.size(), asked);  // not asked again
    EXPECT_EQ(r->programs_made, 2);
}

}  // namespace
}  // namespace vantle
