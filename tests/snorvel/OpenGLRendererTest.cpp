// The OpenGL renderer on llvmpipe: context, frames on the shared render
// thread, in-process drawing with a host context, shutdown; and on an X11
// window under Xvfb when VANTLE_TEST_X_DISPLAY names one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "platform/gl/X11Window.h"
#include "service_engine/core/Service.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/Buffer.h"
#include "service_engine/snorvel/Mesh.h"
#include "service_engine/snorvel/MeshWright.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"
#include "service_engine/snorvel/PixelBuffer.h"
#include "service_engine/snorvel/Program.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Texture.h"
#include "service_engine/snorvel/Vertex.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;

using test::eventually;
using test::kHang;

// Counts occurrences of needle in haystack, overlaps included, because each search resumes one
// character past the last hit: "aaa" holds "aa" twice. The tests compare a count taken before and
// after a run, so text already logged by earlier tests does not count.
std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

struct OpenGLRendererTest : test::RenderThreadFixture {
    // Builds a renderer over a NullWindow. Its display size source always fails, so the width and
    // height in the initialization record stay as given. A test that wants a resolution change
    // installs its own source, as DisplayResolutionChangeIsTakenOnce does.
    std::shared_ptr<OpenGLRenderer> Make(bool visible = true) {
        auto r = std::make_shared<OpenGLRenderer>(deps, std::make_shared<test::NullWindow>(), visible);
        r->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
        return r;
    }
    // Wraps test::record with a picture size, 64×48 unless the caller gives one.
    static std::shared_ptr<Initialization> Record(bool background, int width = 64, int height = 48) {
        auto init = test::record(background);
        init->width = width;
        init->height = height;
        return init;
    }
    // Runs `work` on the renderer's render thread and waits for it.
    static void OnRenderThread(OpenGLRenderer& r, std::function<void(OpenGLRenderer&)> work) {
        // `work` is captured by reference, which holds only because the call waits up to kHang for
        // completion. The ASSERT inside this helper returns from the helper, not from the calling
        // test.
        ASSERT_EQ(r.RunOnRenderThread([&](Renderer& base) { work(static_cast<OpenGLRenderer&>(base)); }, kHang),
                  Results::Completion);
    }
};

// Background start on the headless platform: frames run on the fixture's render thread, and the
// caller's thread never holds the context.
TEST_F(OpenGLRendererTest, DrawsOnTheSharedRenderThreadAndShutsDownThere) {
    ASSERT_NE(test::headless_platform(), nullptr);
    auto r = Make();
    // The green clear colour is what the single-pixel read further down must see: 0,255,_,255. The
    // blue byte is not checked.
    r->SetClearColor({0, 1, 0, 1});
    auto init = Record(true);
    ASSERT_EQ(r->Start(init), Results::Completion);
    // Waiting for three swaps shows frames are repeating, not merely that one was drawn.
    ASSERT_TRUE(eventually([&] { return r->SwapCount() >= 3; }));

    int max_size = 0;
    EXPECT_EQ(r->GetMaxTextureSize(max_size), Results::Completion);
    EXPECT_GE(max_size, 1024);
    // The renderer logs the GL_RENDERER string at Info level, and the run is expected on llvmpipe.
    EXPECT_NE(test::written_log().find(" [Info] GL_RENDERER llvmpipe"), std::string::npos);

    const std::uint32_t test_thread = os::current_thread_id();
    std::uint32_t draw_thread = 0;
    bool current_there = false;
    std::uint8_t pixel[4] = {};
    // ReadPixels and the current-context query must run where the context is bound, so both run
    // inside the render-thread job.
    OnRenderThread(*r, [&](OpenGLRenderer& self) {
        draw_thread = os::current_thread_id();
        current_there = gl::GLContext::Current() != nullptr;
        self.ReadPixels(1, 1, 1, 1, GL_RGBA, pixel);
    });
    EXPECT_NE(draw_thread, test_thread);
    EXPECT_TRUE(current_there);
    EXPECT_EQ(gl::GLContext::Current(), nullptr);  // never bound on the caller's thread
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[3], 255);

    // After Shutdown the encapsulation is gone and GetInitialization no longer completes.
    EXPECT_EQ(r->Shutdown(), Results::Completion);
    EXPECT_EQ(r->GetEncapsulation(), nullptr);
    std::shared_ptr<Initialization> after;
    EXPECT_NE(r->GetInitialization(after), Results::Completion);
    EXPECT_EQ(r->Shutdown(), Results::Completion);  // a second one finds nothing to do
    // The fixture's current run may be null. If one exists, it has to end within kHang.
    EXPECT_TRUE(deps->CurrentRun() == nullptr || deps->CurrentRun()->WaitEnded(kHang));
}

// Shaders are cached by name and stage, and programs by their shader triple, so a repeated request
// returns the same pointer.
TEST_F(OpenGLRendererTest, ShadersAndProgramsComeFromTheLibraryOncePerKey) {
    auto r = Make();
    ASSERT_EQ(r->Start(Record(true)), Results::Completion);
    ASSERT_TRUE(eventually([&] { return r->SwapCount() >= 1; }));
    OnRenderThread(*r, [&](OpenGLRenderer& self) {
        auto vertex = self.CreateShader("Default", ShaderStage::Vertex);
        auto geometry = self.CreateShader("Default", ShaderStage::Geometry);
        auto fragment = self.CreateShader("Default", ShaderStage::Fragment);
        ASSERT_TRUE(vertex && geometry && fragment);
        EXPECT_EQ(self.CreateShader("Default", ShaderStage::Vertex), vertex);
        EXPECT_EQ(vertex->GetType(), GL_VERTEX_SHADER);
        EXPECT_NE(*vertex->GetHandle(), 0u);
        // Not in the table: empty, and a program is linked without that stage.
        EXPECT_EQ(self.CreateShader("ExternalLenticular", ShaderStage::Fragment), nullptr);

        // The program links vertex, geometry and fragment stages, and asking again with the same
        // three yields the cached object.
        auto program = self.CreateProgram(vertex, geometry, fragment);
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(self.CreateProgram(vertex, geometry, fragment), program);
        // Changing only the fragment shader is a different key, so a distinct program comes back.
        auto uyvy = self.CreateProgram(vertex, geometry, self.CreateShader("UYUV", ShaderStage::Fragment));
        ASSERT_NE(uyvy, nullptr);
        EXPECT_NE(uyvy, program);
    });
    EXPECT_EQ(r->Shutdown(), Results::Completion);
}

// With visible false and a background start, PrepareFrame returns Aborted. No swap ever happens,
// yet the context is still created.
TEST_F(OpenGLRendererTest, HiddenBackgroundWindowSkipsItsFrames) {
    auto r = Make(false);
    ASSERT_EQ(r->Start(Record(true)), Results::Completion);
    Results prepared = Results::Completion;
    OnRenderThread(*r, [&](OpenGLRenderer& self) { prepared = self.PrepareFrame(); });
    EXPECT_EQ(prepared, Results::Aborted);
    EXPECT_TRUE(r->IsReady());  // the context exists; only the frame is skipped
    EXPECT_EQ(r->SwapCount(), 0);
    EXPECT_EQ(r->Shutdown(), Results::Completion);
}

// The display size source reports 3840×2160 for head 2. The renderer adopts that size once and
// logs the change once, even though it keeps asking.
TEST_F(OpenGLRendererTest, DisplayResolutionChangeIsTakenOnce) {
    const std::string text = "Updating Vantle Window Output Resolution to 3840x2160";
    const std::size_t before = count_of(test::written_log(), text);
    auto r = Make();
    std::atomic<int> asked{0};
    std::atomic<int> asked_index{-1};
    // Written from the render thread, hence the atomics that the test thread polls.
    r->SetDisplaySizeSource([&](int index, int& width, int& height) {
        asked_index = index;
        width = 3840;
        height = 2160;
        ++asked;
        return Results::Completion;
    });
    auto init = Record(true);
    // head_index is passed through to the size source, checked via asked_index below.
    init->head_index = 2;
    ASSERT_EQ(r->Start(init), Results::Completion);
    // Two checks are a second apart: the second finds the size already taken.
    ASSERT_TRUE(eventually([&] { return asked >= 2; }));
    int width = 0, height = 0;
    // init's fields are read on the render thread, where the renderer writes them, so the read
    // does not race the update.
    OnRenderThread(*r, [&](OpenGLRenderer&) {
        width = init->width;
        height = init->height;
    });
    EXPECT_EQ(width, 3840);
    EXPECT_EQ(height, 2160);
    EXPECT_EQ(asked_index, 2);
    // Exactly one new log line, although the source answered at least twice.
    EXPECT_EQ(count_of(test::written_log(), text), before + 1);
    r->Shutdown();
}

// A foreground start with a host context: frames run on the caller's thread, and the renderer must
// leave the host context current after each frame and after Shutdown.
TEST_F(OpenGLRendererTest, HostContextIsCurrentAgainAfterInProcessDrawingAndShutdown) {
    auto* platform = test::headless_platform();
    ASSERT_NE(platform, nullptr);
    gl::ContextRequest host_request;
    host_request.width = 16;
    host_request.height = 16;
    // A 16×16 host context is made current, and a texture is created in it to test object sharing
    // later.
    auto host = platform->CreateContext(host_request);
    ASSERT_NE(host, nullptr) << platform->LastError();
    ASSERT_TRUE(host->MakeCurrent());
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);

    auto r = Make();
    auto init = Record(false);
    // hdc selects the platform the renderer makes its context with, and share_hglrc names the host
    // context whose objects it shares.
    init->hdc = platform;
    init->share_hdc = platform;
    init->share_hglrc = host.get();
    ASSERT_EQ(r->Start(init), Results::Completion);
    ASSERT_TRUE(r->IsReady());
    ASSERT_NE(r->GetEncapsulation(), nullptr);

    // Each RenderOnCallerThread draws and presents one frame, so two calls give a SwapCount of 2.
    for (int frame = 0; frame < 2; ++frame) {
        r->RenderOnCallerThread();
        EXPECT_EQ(gl::GLContext::Current(), host.get());
    }
    EXPECT_EQ(r->SwapCount(), 2);
    // The renderer's context sees the host's objects.
    bool shared = false;
    // The renderer's context is bound on this thread so glIsTexture asks it, not the host, about
    // the host's texture name.
    r->MakeCurrent();
    shared = r->GetEncapsulation()->glIsTexture(texture) == GL_TRUE;
    EXPECT_TRUE(shared);

    // Shutdown restores the host context even though the renderer's was made current explicitly
    // just before.
    EXPECT_EQ(r->Shutdown(), Results::Completion);
    EXPECT_EQ(gl::GLContext::Current(), host.get());
    glDeleteTextures(1, &texture);
    host->ReleaseCurrent();
}

// A platform that cannot make contexts.
class BrokenPlatform : public gl::GLPlatform {
public:
    const char* Name() const override { return "broken"; }
    // Every context request fails and is counted, so the test can see retries.
    std::unique_ptr<gl::GLContext> CreateContext(const gl::ContextRequest&) override {
        ++attempts;
        return nullptr;
    }
    std::unique_ptr<gl::GLContext> CreateWindowContext(gl::NativeWindow, const gl::ContextRequest&) override {
        ++attempts;
        return nullptr;
    }
    // The process id makes the expected log text specific to this run.
    std::string LastError() const override { return "no config for probe " + std::to_string(getpid()); }
    int attempts = 0;
};

// A failed context creation does not fail Start. Each PrepareFrame retries and returns Failure,
// and the error is logged only the first time.
TEST_F(OpenGLRendererTest, FailedContextCreationStopsTheFrameAndIsRetried) {
    BrokenPlatform broken;
    const std::string text = "could not create the OpenGL context: " + broken.LastError();
    const std::size_t before = count_of(test::written_log(), text);
    auto r = Make();
    auto init = Record(false);
    init->hdc = &broken;
    ASSERT_EQ(r->Start(init), Results::Completion);
    EXPECT_FALSE(r->IsReady());
    EXPECT_EQ(r->PrepareFrame(), Results::Failure);
    EXPECT_EQ(r->PrepareFrame(), Results::Failure);
    // At least three attempts: one from Start and one per PrepareFrame.
    EXPECT_GE(broken.attempts, 3);
    EXPECT_EQ(r->GetEncapsulation(), nullptr);
    // With no context, PresentFrame has nothing to swap, completes and leaves SwapCount at 0.
    EXPECT_EQ(r->PresentFrame(true), Results::Completion);  // nothing to swap, no GL call
    EXPECT_EQ(r->SwapCount(), 0);
    EXPECT_EQ(count_of(test::written_log(), text), before + 1);  // logged once, not per frame
    EXPECT_EQ(r->Shutdown(), Results::Completion);
}

// A frame whose context another thread holds ends before drawing anything.
TEST_F(OpenGLRendererTest, AFrameWhoseContextCannotBeMadeCurrentEnds) {
    // Held only exposes the protected Context() so the test can bind the renderer's context from
    // elsewhere.
    struct Held : OpenGLRenderer {
        using OpenGLRenderer::OpenGLRenderer;
        gl::GLContext& Own() { return *Context(); }
    };
    auto r = std::make_shared<Held>(deps, std::make_shared<test::NullWindow>(), true);
    r->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
    ASSERT_EQ(r->Start(Record(false)), Results::Completion);
    ASSERT_TRUE(r->IsReady());
    // A foreground start leaves the context bound on this thread. It is released first because a
    // GL context is current on at most one thread, so the holder thread could not take it
    // otherwise.
    r->Own().ReleaseCurrent();
    std::promise<void> bound, done;
    // The holder binds the context, signals, then keeps it until told to let go. Only a successful
    // bind is released.
    std::thread holder([&] {
        const bool made = r->Own().MakeCurrent();
        bound.set_value();
        done.get_future().wait();
        if (made) r->Own().ReleaseCurrent();
    });
    bound.get_future().wait();
    // While another thread holds the context, the frame cannot bind it and ends as Aborted, not
    // Failure.
    EXPECT_EQ(r->PrepareFrame(), Results::Aborted);
    done.set_value();
    holder.join();
    // Once the holder has released it and joined, the next frame binds and completes.
    EXPECT_EQ(r->PrepareFrame(), Results::Completion);  // bound again once free
    EXPECT_EQ(r->Shutdown(), Results::Completion);
}

// After registration, renderer type 1 from make_renderer is an OpenGLRenderer.
TEST_F(OpenGLRendererTest, IsRendererTypeOne) {
    register_opengl_renderer();
    auto r = make_renderer(1, deps, std::make_shared<test::NullWindow>(), true);
    EXPECT_NE(dynamic_cast<OpenGLRenderer*>(r.get()), nullptr);
}

// Table of debug message types: PERFORMANCE is dropped, ERROR logs at Error, UNDEFINED_BEHAVIOR at
// Warning, and the rest at Debug under the name GENERAL.
TEST(GLDebugCallback, MapsMessageTypesToLogLevels) {
    struct Case {
        GLenum type;
        bool logged;
        int level;
        const char* name;
    };
    const Case cases[] = {
        {GL_DEBUG_TYPE_ERROR, true, Error, "ERROR"},
        {GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, true, Warning, "UNDEFINED_BEHAVIOR"},
        {GL_DEBUG_TYPE_PERFORMANCE, false, 0, ""},
        {GL_DEBUG_TYPE_PORTABILITY, true, Debug, "GENERAL"},
        {GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR, true, Debug, "GENERAL"},
        {GL_DEBUG_TYPE_OTHER, true, Debug, "GENERAL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        int level = -1;
        std::string text;
        // The return value says whether the message is logged; level and text matter only then.
        ASSERT_EQ(gl_debug_log_entry(c.type, "probe", level, text), c.logged);
        if (!c.logged) continue;
        EXPECT_EQ(level, c.level);
        // Text format: "OpenGL <name> Callback: <message>", e.g. "OpenGL ERROR Callback: probe".
        EXPECT_EQ(text, std::string("OpenGL ") + c.name + " Callback: probe");
    }
}

// Messages inserted through glDebugMessageInsert reach the log through the renderer's debug
// callback, filtered the same way as in the table above.
TEST_F(OpenGLRendererTest, DriverDebugMessagesReachTheLog) {
    auto r = Make();
    ASSERT_EQ(r->Start(Record(true)), Results::Completion);
    ASSERT_TRUE(eventually([&] { return r->IsReady(); }));
    const std::string marker = "renderer debug probe " + std::to_string(getpid());
    OnRenderThread(*r, [&](OpenGLRenderer& self) {
        ASSERT_TRUE(self.IsReady());
        // The entry point is looked up by name, and the test needs it present in the driver.
        auto insert = reinterpret_cast<PFNGLDEBUGMESSAGEINSERTPROC>(gl::default_proc_address("glDebugMessageInsert"));
        ASSERT_NE(insert, nullptr);
        // A length of -1 tells GL the message is null-terminated.
        insert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_ERROR, 1, GL_DEBUG_SEVERITY_HIGH, -1, marker.c_str());
        insert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_PERFORMANCE, 2, GL_DEBUG_SEVERITY_LOW, -1,
               (marker + " slow").c_str());
    });
    const std::string log = test::written_log();
    // The error message appears at Error level as one whole line. The performance message is
    // dropped.
    EXPECT_NE(log.find(" [Error] OpenGL ERROR Callback: " + marker + "\n"), std::string::npos);
    EXPECT_EQ(log.find(marker + " slow"), std::string::npos);
    r->Shutdown();
}

// RGBA bytes of a picture, row 0 first.
using Pixels = std::vector<std::uint8_t>;

// Reads the bound framebuffer's width × height RGBA pixels, bottom row first.
// The frame may leave its own matrices set; quads are drawn without any.
void identity_matrices(Renderer& r) {
    // With all four matrices at identity, vertex positions are clip coordinates, so a quad from -1
    // to 1 covers the bound target exactly.
    r.SetWorldMatrix(mat4_identity());
    r.SetViewMatrix(mat4_identity());
    r.SetProjectionMatrix(mat4_identity());
    r.SetTextureTransform(mat4_identity());
}

// Buffer of width × height × 4 bytes, read from the origin, which GL puts at the bottom-left; a
// 2×2 read is 16 bytes.
Pixels read_rgba(OpenGLRenderer& r, int width, int height) {
    Pixels pixels(static_cast<std::size_t>(width * height * 4));
    r.ReadPixels(0, 0, width, height, GL_RGBA, pixels.data());
    return pixels;
}

// A 2×2 picture drawn into a 2×2 target maps each texel to one pixel, so the readback shows
// exactly how v is oriented.
TEST_F(OpenGLRendererTest, TexturedQuadDrawnIntoARenderTargetShowsThePicture) {
    auto r = Make();
    ASSERT_EQ(r->Start(Record(true)), Results::Completion);
    ASSERT_TRUE(eventually([&] { return r->SwapCount() >= 1; }));
    // Texture rows top to bottom: red, green / blue, white.
    const Pixels picture = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    // picture with its two rows swapped: blue, white above red, green. That is what v down gives,
    // read bottom row first.
    const Pixels flipped = {0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255};
    struct Case {
        bool v_up;
        const Pixels& expected;  // as read back, bottom row first
    } const cases[] = {{false, flipped}, {true, picture}};
    OnRenderThread(*r, [&](OpenGLRenderer& self) {
        auto texture = self.CreateTexture(2, 2, kGlRgba, 1, 1, 1.0f, 0);
        ASSERT_NE(texture, nullptr);
        // Row pitch 8 is two RGBA pixels of four bytes each.
        ASSERT_EQ(texture->UploadRows(0, 0, 2, 2, 8, kGlRgba, picture.data(), 1, 1, 1.0f, 0), Results::Completion);
        auto target = self.CreateRenderTarget(2, 2, kGlRgba);
        ASSERT_NE(target, nullptr);
        identity_matrices(self);
        self.SetProgram(self.GetQuiltProgram(false));
        self.SetDiffuseTexture(texture);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.v_up);
            // v_up true maps picture row 0 to the bottom, so the bottom-first readback equals
            // picture; false flips it.
            auto quad = self.MakeQuadMesh(c.v_up);
            ASSERT_NE(quad, nullptr);
            EXPECT_FALSE(quad->IsUploaded());
            self.BindRenderTarget(target);
            EXPECT_EQ(self.DrawMesh(quad, false, GL_CW), Results::Completion);
            // The quad's buffers are created lazily on its first DrawMesh, not by MakeQuadMesh.
            EXPECT_TRUE(quad->IsUploaded());  // uploaded by its first draw
            EXPECT_EQ(read_rgba(self, 2, 2), c.expected);
            // The draw's texture binding: unit 0 holds the diffuse texture.
            GLint bound = 0;
            self.GetEncapsulation()->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            EXPECT_EQ(static_cast<std::uint32_t>(bound), *texture->GetHandle());
        }
        // The same quad from client memory: v up, as the picture lies.
        const Vertex strip[4] = {{{-1, -1, 0, 1}, {0, 0, 1, 0}, {0, 0}, {0, 0}},
                                 {{-1, 1, 0, 1}, {0, 0, 1, 0}, {0, 1}, {0, 0}},
                                 {{1, -1, 0, 1}, {0, 0, 1, 0}, {1, 0}, {0, 0}},
                                 {{1, 1, 0, 1}, {0, 0, 1, 0}, {1, 1}, {0, 0}}};
        self.BindRenderTarget(target);
        // DrawMesh leaves face culling enabled, so it is turned off to draw the strip whatever its
        // winding.
        self.GetEncapsulation()->glDisable(GL_CULL_FACE);
        self.DrawArrays(GL_TRIANGLE_STRIP, 0, 4, sizeof(Vertex), strip);
        EXPECT_EQ(read_rgba(self, 2, 2), picture);
        self.BindRenderTarget(nullptr);
        self.SetDiffuseTexture(nullptr);
        self.SetProgram(nullptr);
        // With no program bound, a client-memory draw is refused.
        EXPECT_EQ(self.DrawArrays(GL_TRIANGLE_STRIP, 0, 4, sizeof(Vertex), strip), Results::Failure);
    });
    EXPECT_EQ(r->Shutdown(), Results::Completion);
}

// A mesh built from two sub-meshes is drawn one sub-mesh at a time, each with its own buffers and
// its colour set as the diffuse material.
TEST_F(OpenGLRendererTest, EachSubMeshIsDrawnFromItsBuffersInItsColour) {
    auto r = Make();
    ASSERT_EQ(r->Start(Record(true)), Results::Completion);
    ASSERT_TRUE(eventually([&] { return r->SwapCount() >= 1; }));
    OnRenderThread(*r, [&](OpenGLRenderer& self) {
        // Mid-grey everywhere: within the default depth limits, and colour
        // comes out as grey × "DiffuseMaterial".
        const Pixels grey = {128, 128, 128, 255, 128, 128, 128, 255, 128, 128, 128, 255, 128, 128, 128, 255};
        auto texture = self.CreateTexture(2, 2, kGlRgba, 1, 1, 1.0f, 0);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(texture->UploadRows(0, 0, 2, 2, 8, kGlRgba, grey.data(), 1, 1, 1.0f, 0), Results::Completion);
        auto program = self.CreateProgram(self.CreateShader("depth_paper_tiger", ShaderStage::Vertex), nullptr,
                                          self.CreateShader("depth_paper_tiger", ShaderStage::Fragment));
        ASSERT_NE(program, nullptr);
        // Left half red, right half blue, as two sub-meshes.
        MeshWright wright;
        // x ranges of the two halves: -1 to 0 for the red sub-mesh, 0 to 1 for the blue one.
        const float halves[2][2] = {{-1.0f, 0.0f}, {0.0f, 1.0f}};
        for (int i = 0; i < 2; ++i) {
            wright.BeginMesh();
            wright.SetColor(i == 0 ? 1.0f : 0.0f, 0.0f, i == 0 ? 0.0f : 1.0f, 1.0f);
            wright.BeginPrimitive(MeshWright::kTriangleStrip);
            // Strip order bottom-left, top-left, bottom-right, top-right for the current half.
            for (const auto& [x, y] : {std::pair{halves[i][0], -1.0f}, std::pair{halves[i][0], 1.0f},
                                       std::pair{halves[i][1], -1.0f}, std::pair{halves[i][1], 1.0f}}) {
                wright.AddPosition(x, y, 0.0f);
                wright.AddNormal(0.0f, 0.0f, 1.0f);
                wright.AddTexCoord(0.0f, 0.0f);
            }
        }
        auto mesh = self.CreateMesh();
        ASSERT_EQ(wright.Build(mesh), Results::Completion);
        // A 4×2 target puts columns 0 and 1 in the left half and columns 2 and 3 in the right.
        auto target = self.CreateRenderTarget(4, 2, kGlRgba);
        self.BindRenderTarget(target);
        identity_matrices(self);
        self.SetProgram(program);
        self.SetDiffuseTexture(texture);
        EXPECT_EQ(self.DrawMesh(mesh, false, GL_CW), Results::Completion);
        const Pixels pixels = read_rgba(self, 4, 2);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 4; ++x) {
                SCOPED_TRACE(testing::Message() << x << "," << y);
                // Pixel (x, y) starts at byte (y × 4 + x) × 4, e.g. (3,1) at 28.
                const std::uint8_t* p = &pixels[static_cast<std::size_t>((y * 4 + x) * 4)];
                const bool left = x < 2;
                // Tolerance of one allows for rounding of 128 × 1.0 through the shader.
                EXPECT_NEAR(p[0], left ? 128 : 0, 1);
                EXPECT_EQ(p[1], 0);
                EXPECT_NEAR(p[2], left ? 0 : 128, 1);
            }
        }
        Float4 last{};
        self.GetDiffuseMaterial(last);
        // The material left behind is the last sub-mesh's colour, blue.
        EXPECT_EQ(last, (Float4{0, 0, 1, 1}));
        self.BindRenderTarget(nullptr);
        self.SetDiffuseTexture(nullptr);
        self.SetProgram(nullptr);
    });
    EXPECT_EQ(r->Shutdown(), Results::Completion);
}

// A mesh of some other graphics API.
class ForeignMesh : public Mesh {
public:
    Results Upload() override { return Results::Completion; }
    Results Release() override { return Results::Completion; }
};

// DrawMesh needs a program and a mesh of the renderer's own type. When it draws, it sets depth
// test, depth writes, culling and front face from its arguments, and it leaves no vertex array
// bound.
TEST_F(OpenGLRendererTest, DrawMeshStatesAndRefusals) {
    auto r = Make();
    ASSERT_EQ(r->Start(Record(true)), Results::Completion);
    ASSERT_TRUE(eventually([&] { return r->SwapCount() >= 1; }));
    OnRenderThread(*r, [&](OpenGLRenderer& self) {
        auto& g = *self.GetEncapsulation();
        auto quad = self.MakeQuadMesh(false);
        // Nothing drawn without a mesh of our own or without a program.
        EXPECT_EQ(self.DrawMesh(quad, false, GL_CW), Results::Failure);
        EXPECT_FALSE(quad->IsUploaded());
        self.SetProgram(self.GetQuiltProgram(false));
        EXPECT_EQ(self.DrawMesh(nullptr, false, GL_CW), Results::Failure);
        EXPECT_EQ(self.DrawMesh(std::make_shared<ForeignMesh>(), false, GL_CW), Results::Failure);

        for (const bool depth : {true, false}) {
            SCOPED_TRACE(depth);
            const GLenum front = depth ? GL_CCW : GL_CW;
            EXPECT_EQ(self.DrawMesh(quad, depth, static_cast<int>(front)), Results::Completion);
            // Seeded with the opposite of the expected value, so a query that writes nothing fails
            // the check.
            GLboolean write_mask = !depth;
            g.glGetBooleanv(GL_DEPTH_WRITEMASK, &write_mask);
            EXPECT_EQ(write_mask == GL_TRUE, depth);  // depth writes follow the test
            EXPECT_EQ(g.glIsEnabled(GL_DEPTH_TEST) == GL_TRUE, depth);
            EXPECT_EQ(g.glIsEnabled(GL_CULL_FACE), GL_TRUE);
            GLint face = 0;
            g.glGetIntegerv(GL_FRONT_FACE, &face);
            EXPECT_EQ(static_cast<GLenum>(face), front);
            GLint vertex_array = -1;
            g.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
            EXPECT_EQ(vertex_array, 0);
        }
        // Restores the front face that other code on this render thread expects.
        g.glFrontFace(GL_CW);
        self.SetProgram(nullptr);
    });
    EXPECT_EQ(r->Shutdown(), Results::Completion);
}

// A texture dropped on a thread with no current context is not deleted there. The render thread
// deletes its GL name during a later frame.
TEST_F(OpenGLRendererTest, ObjectsReleasedElsewhereAreDeletedInTheRenderersNextFrame) {
    auto r = Make();
    ASSERT_EQ(r->Start(Record(true)), Results::Completion);
    ASSERT_TRUE(eventually([&] { return r->SwapCount() >= 1; }));
    std::shared_ptr<Texture> texture;
    std::shared_ptr<Buffer> buffer;
    std::shared_ptr<PixelBuffer> pixels;
    std::uint32_t name = 0;
    OnRenderThread(*r, [&](OpenGLRenderer& self) {
        texture = self.CreateTexture(4, 4, kGlRgba, 1, 1, 1.0f, 0);
        buffer = self.CreateBuffer(64, nullptr);
        pixels = self.CreatePixelBuffer(4, 4, 16, nullptr);
        ASSERT_TRUE(texture && buffer && pixels);
        name = *texture->GetHandle();
        EXPECT_NE(*buffer->GetHandle(), 0u);
        EXPECT_NE(*pixels->GetHandle(), 0u);
    });
    ASSERT_NE(name, 0u);
    // The last reference goes on the test thread, so the deletion has to be deferred.
    texture.reset();  // on this thread, where no context is current
    const std::int64_t swaps = r->SwapCount();
    // Two more swaps give the deferred deletion a full frame to run.
    ASSERT_TRUE(eventually([&] { return r->SwapCount() >= swaps + 2; }));
    bool still_there = true;
    OnRenderThread(*r, [&](OpenGLRenderer& self) {
        still_there = self.GetEncapsulation()->glIsTexture(name) == GL_TRUE;
    });
    EXPECT_FALSE(still_there);

    // Objects that outlive their renderer go with its context, unrun.
    EXPECT_EQ(r->Shutdown(), Results::Completion);
    // The renderer goes first, so buffer and pixels are released after their context has already
    // been destroyed.
    r.reset();
    buffer.reset();
    pixels.reset();
}

// Before Start there is no context, so every factory returns null.
TEST_F(OpenGLRendererTest, FactoriesNeedTheContext) {
    auto r = Make();
    EXPECT_EQ(r->CreateTexture(4, 4, kGlRgba, 1, 1, 1.0f, 0), nullptr);
    EXPECT_EQ(r->CreateBuffer(16, nullptr), nullptr);
    EXPECT_EQ(r->CreateRenderTarget(4, 4, kGlRgba), nullptr);
    EXPECT_EQ(r->CreatePixelBuffer(4, 4, 16, nullptr), nullptr);
    EXPECT_EQ(r->CreateMesh(), nullptr);
    EXPECT_EQ(r->MakeQuadMesh(false), nullptr);
}

// ---- On an X11 window -------------------------------------------------------

struct OpenGLRendererX11Test : OpenGLRendererTest {
    // Window tests run only when VANTLE_TEST_X_DISPLAY names a display, for instance an Xvfb
    // server. GTEST_SKIP in SetUp skips the test body.
    void SetUp() override {
        const char* display = std::getenv("VANTLE_TEST_X_DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "VANTLE_TEST_X_DISPLAY is not set: no X server for window tests";
        display_ = display;
        std::string error;
        platform_ = gl::make_x11_gl_platform(display_, &error);
        ASSERT_NE(platform_, nullptr) << error;
        // A 64×48 window, whose centre pixel (32,24) the tests read back.
        window_ = gl::X11Window::Create(display_, 64, 48, &error);
        ASSERT_NE(window_, nullptr) << error;
    }
    // Sizes the record to the window and passes the X11 platform as hdc and the window handle as
    // hwnd.
    std::shared_ptr<Initialization> WindowRecord(bool background) {
        auto init = Record(background, window_->Width(), window_->Height());
        init->hdc = platform_.get();
        init->hwnd = reinterpret_cast<void*>(window_->Handle());
        return init;
    }
    std::string display_;
    std::unique_ptr<gl::GLPlatform> platform_;
    std::unique_ptr<gl::X11Window> window_;
};

// A background renderer on a real window: the swap interval set during the frame is checked, and
// the cleared red reaches the window.
TEST_F(OpenGLRendererX11Test, WindowRendererPresentsWithBothSwapIntervals) {
    auto r = Make();
    r->SetClearColor({1, 0, 0, 1});
    auto init = WindowRecord(true);
    ASSERT_EQ(r->Start(init), Results::Completion);
    ASSERT_TRUE(eventually([&] { return r->SwapCount() >= 3; }));

    int after_present = -1, after_prepare = -1;
    OnRenderThread(*r, [&](OpenGLRenderer& self) {
        after_present = self.LastSwapInterval();  // the last window of a visible cycle waits
        self.PrepareFrame();
        // PrepareFrame sets the interval to 0; the previous PresentFrame left it at 1.
        after_prepare = self.LastSwapInterval();
        self.PresentFrame(true);
    });
    EXPECT_EQ(after_present, 1);
    EXPECT_EQ(after_prepare, 0);

    std::uint32_t rgb = 0;
    // The window's centre must turn red, 0xff0000; polled, since the X server shows the swap
    // asynchronously.
    ASSERT_TRUE(eventually([&] { return window_->ReadPixel(32, 24, rgb) && rgb == 0xff0000u; }));
    EXPECT_EQ(r->Shutdown(), Results::Completion);
    // Shutdown clears init->hdc.
    EXPECT_EQ(init->hdc, nullptr);  // the window's drawable is let go
}

// A foreground draw on the window with a host context: after the frame and after Shutdown the host
// context is current again, and the window shows the blue clear, 0x0000ff.
TEST_F(OpenGLRendererX11Test, HostContextIsCurrentAgainAfterDrawingOnTheWindow) {
    auto host = platform_->CreateContext({});
    ASSERT_NE(host, nullptr) << platform_->LastError();
    ASSERT_TRUE(host->MakeCurrent());
    auto r = Make();
    r->SetClearColor({0, 0, 1, 1});
    auto init = WindowRecord(false);
    init->share_hdc = platform_.get();
    init->share_hglrc = host.get();
    ASSERT_EQ(r->Start(init), Results::Completion);
    r->RenderOnCallerThread();
    EXPECT_EQ(gl::GLContext::Current(), host.get());
    std::uint32_t rgb = 0;
    EXPECT_TRUE(eventually([&] { return window_->ReadPixel(32, 24, rgb) && rgb == 0x0000ffu; }));
    EXPECT_EQ(r->Shutdown(), Results::Completion);
    EXPECT_EQ(gl::GLContext::Current(), host.get());
    host->ReleaseCurrent();
}

}  // namespace
}  // namespace vantle
