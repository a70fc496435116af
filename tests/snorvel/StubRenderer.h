/*
 * Overrides the renderer's frame steps to count calls and record thread ids without GPU work,
 * while still calling the base PrepareFrame and PresentFrame so the render loop's own logic runs.
 * Resource factories return empty pointers or NotImplemented, except shaders and programs, which
 * return non-null pointers that alias an owned int. Shutdown is routed through RunOnRenderThread,
 * so tests can see which thread released the renderer. The helpers build fake pointers and the
 * start record that tests hand to Start.
 */
#pragma once
// A renderer without GPU work, for the render-loop tests, and a clock that
// only moves when the loop reads or sleeps.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/Os.h"
#include "service_engine/snorvel/Renderer.h"
#include "tests/support/FakeTime.h"

namespace vantle::test {

// An event sink whose Notify does nothing and reports Completion.
class NullWindow : public IRendererEventSink {
public:
    Results Notify() override { return Results::Completion; }
};

class StubRenderer : public Renderer {
public:
    StubRenderer(std::shared_ptr<InterRendererDependencies> dependencies, bool visible = true)
        : Renderer(std::move(dependencies), std::make_shared<NullWindow>(), visible) {}

    // These are written on the render thread and read by the test thread, hence atomic.
    // last_presents counts only the presents with is_last set.
    std::atomic<int> prepares{0}, renders{0}, presents{0}, last_presents{0};
    // A test stores a Results value here as an int to replace PrepareFrame's result.
    std::atomic<int> prepare_result{-1};  // -1: the base operation's
    // These hold thread ids from os::current_thread_id and stay 0 until first recorded.
    std::atomic<std::uint32_t> draw_thread{0};
    std::atomic<std::uint32_t> shutdown_thread{0};
    // Runs on the drawing thread before the base PrepareFrame, so a test can act in the middle of
    // a frame.
    std::function<void(StubRenderer&)> on_prepare;

    // Creates the context lazily on the first frame, while IsReady is false. The base PrepareFrame
    // always runs, even when prepare_result overrides the outcome, so its side effects happen
    // either way.
    Results PrepareFrame() override {
        ++prepares;
        draw_thread = os::current_thread_id();
        if (!IsReady()) CreateContext();
        if (on_prepare) on_prepare(*this);
        const Results base = Renderer::PrepareFrame();
        return prepare_result < 0 ? base : static_cast<Results>(prepare_result.load());
    }
    Results RenderFrame() override {
        ++renders;
        return Results::Completion;
    }
    Results PresentFrame(bool is_last) override {
        ++presents;
        if (is_last) ++last_presents;
        return Renderer::PresentFrame(is_last);
    }
    // As the GL renderer does: the release runs where the context lives.
    Results Shutdown() override {
        // RunOnRenderThread hands over a Renderer&, so the lambda casts it back to StubRenderer to
        // record the releasing thread.
        return RunOnRenderThread([](Renderer& r) {
            auto& self = static_cast<StubRenderer&>(r);
            self.shutdown_thread = os::current_thread_id();
            // The call is qualified so it runs the base release rather than this override, which
            // would queue itself on the render thread again.
            self.Renderer::Shutdown();
        });
    }
    int GateHeldByLoop() { return GateCount(); }

    // No GL context is made; only the loop's initialisation runs.
    Results CreateContext() override {
        InitializeInRenderLoop();
        return Results::Completion;
    }
    Results SetViewport(int, int, int, int) override { return Results::NotImplemented; }
    // Records every requested name in order. The name equal to missing_shader gets nullptr, so a
    // test can make one shader fail to build.
    std::shared_ptr<Shader> CreateShader(const std::string& name, ShaderStage) override {
        shader_names.push_back(name);
        if (name == missing_shader) return nullptr;
        // Uses the aliasing constructor: the pointer shares ownership of anchor, and every shader
        // gets the same address.
        return std::shared_ptr<Shader>(anchor, reinterpret_cast<Shader*>(anchor.get()));
    }
    std::shared_ptr<Program> CreateProgram(std::shared_ptr<Shader>, std::shared_ptr<Shader>,
                                           std::shared_ptr<Shader>) override {
        ++programs_made;
        // Each program gets its own int, so every program pointer is distinct.
        auto program_anchor = std::make_shared<int>(0);
        return std::shared_ptr<Program>(program_anchor, reinterpret_cast<Program*>(program_anchor.get()));
    }
    std::shared_ptr<Texture> CreateTexture(int, int, int, int, int, float, int) override { return {}; }
    std::shared_ptr<Buffer> CreateBuffer(std::size_t, const void*) override { return {}; }
    std::shared_ptr<RenderTarget> CreateRenderTarget(int, int, int) override { return {}; }
    std::shared_ptr<DipartiteColorAndDepth> CreateDipartiteColorAndDepth(int, int, int, int, int) override {
        return {};
    }
    std::shared_ptr<PixelBuffer> CreatePixelBuffer(std::uint32_t, std::uint32_t, std::uint32_t,
                                                   const void*) override {
        return {};
    }
    Results BindRenderTarget(std::shared_ptr<RenderTarget>) override { return Results::NotImplemented; }
    Results ReadPixels(int, int, int, int, int, void*) override { return Results::NotImplemented; }
    std::shared_ptr<Mesh> CreateMesh() override { return {}; }
    Results SetInteropQuiltTexture(unsigned, int, int, int, int, int, float, float) override {
        return Results::NotImplemented;
    }
    Results DrawInteropQuiltTexture(unsigned, int, int, int, int, int, float, float) override {
        return Results::NotImplemented;
    }
    Results DrawMesh(std::shared_ptr<Mesh>, bool, int) override { return Results::NotImplemented; }
    Results DrawArrays(int, int, int, int, const void*) override { return Results::NotImplemented; }
    Results SaveTextureToFile(unsigned, const std::wstring&, int, int, int) override { return Results::NotImplemented; }
    Results RegisterTextureDX(void*) override { return Results::NotImplemented; }
    Results UnregisterTextureDX(void*) override { return Results::NotImplemented; }
    Results SaveTextureToFileDX(const std::wstring&, void*) override { return Results::NotImplemented; }
    Results DrawInteropQuiltTextureDX(void*, int, int, float, float) override { return Results::NotImplemented; }
    Results CreateTextureDX(int, int, int, void**) override { return Results::NotImplemented; }
    Results ReleaseTextureDX(void*) override { return Results::NotImplemented; }
    Results CopyTextureDX(void*, void*) override { return Results::NotImplemented; }
    Results QuiltifyRGBD(int, int, int, float, float, float, float, float, float, int, int, int, float, float, float,
                         const std::wstring&, const std::wstring&) override {
        return Results::NotImplemented;
    }

    // The enumerator order matches the indices of the six-element arrays below, with General at 5.
    enum class TextureSlot { Y, U, V, UYVY, Diffuse, General };
    // Every slot bound at once, which no exclusive setter does.
    void SetAllTextures(const std::array<std::shared_ptr<Texture>, 6>& t) {
        using Bound = StandardTextures::Slot;
        for (Bound slot : {Bound::Y, Bound::U, Bound::V, Bound::UYVY, Bound::Diffuse})
            BoundTextures().Put(slot, t[static_cast<std::size_t>(slot)]);
        BoundTextures().PutGeneral(3, t[5]);
    }
    // Reads the bound textures back through the public getters, in the array order of TextureSlot.
    std::array<std::shared_ptr<Texture>, 6> Textures() {
        std::array<std::shared_ptr<Texture>, 6> t;
        GetYTexture(t[0]);
        GetUTexture(t[1]);
        GetVTexture(t[2]);
        GetUYVYTexture(t[3]);
        GetDiffuseTexture(t[4]);
        GetGeneralTexture(3, t[5]);
        return t;
    }

    // These are plain fields, not atomics: they are set and read by the tests around resource
    // creation.
    std::vector<std::string> shader_names;
    std::string missing_shader;
    int programs_made = 0;

private:
    std::shared_ptr<int> anchor = std::make_shared<int>(0);
};

// A distinct, never dereferenced pointer to a type the tests cannot make.
template <class T>
std::shared_ptr<T> fake_pointer() {
    // A new int is made on each call, so every call yields a different address.
    auto anchor = std::make_shared<int>(0);
    return std::shared_ptr<T>(anchor, reinterpret_cast<T*>(anchor.get()));
}

// Builds a 1536 x 2048 start record. background chooses a background render thread, and the clock
// stays null unless one is given.
inline std::shared_ptr<Initialization> record(bool background, std::shared_ptr<Clock> clock = nullptr) {
    auto init = std::make_shared<Initialization>();
    init->background_render_thread = background;
    init->width = 1536;
    init->height = 2048;
    init->clock = std::move(clock);
    return init;
}

}  // namespace vantle::test
