/*
 * Implements the OpenGL renderer, which registers itself as renderer type 1 during static
 * initialization. It creates and binds an OpenGL context per window, or a headless one, and runs
 * each frame through PrepareFrame, RenderFrame and PresentFrame on top of the base Renderer. The
 * GPU objects it creates get a deletion poster that queues their GL deletes on the renderer; these
 * run at the next frame, or at shutdown, with its context current. Cached shaders and programs are
 * freed in ShutdownInOwnContext, which also gives the host its context back. When the host shares
 * a Direct3D device, an interop object backs the DX texture calls.
 */
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/os/Os.h"
#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/pictures/FrameSourceMaker.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/net/FilterNet.h"
#include "service_engine/snorvel/opengl/GLErrorCheck.h"
#include "service_engine/snorvel/opengl/IDXInterop.h"
#include "service_engine/snorvel/Mesh.h"
#include "service_engine/snorvel/opengl/OpenGLBuffer.h"
#include "service_engine/snorvel/opengl/OpenGLDipartiteColorAndDepth.h"
#include "service_engine/snorvel/opengl/OpenGLEmbeddedShaders.h"
#include "service_engine/snorvel/opengl/OpenGLMesh.h"
#include "service_engine/snorvel/opengl/OpenGLPixelBuffer.h"
#include "service_engine/snorvel/opengl/OpenGLRenderTarget.h"
#include "service_engine/snorvel/opengl/OpenGLTexture.h"
#include "service_engine/snorvel/opengl/OpenGLProgram.h"
#include "service_engine/snorvel/opengl/OpenGLRgbdViews.h"
#include "service_engine/snorvel/opengl/OpenGLShader.h"
#include "service_engine/snorvel/Program.h"
#include "service_engine/snorvel/StillTextureOps.h"
#include "service_engine/snorvel/RenderLoop.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/RgbdQuiltParameters.h"
#include "service_engine/snorvel/Shader.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

namespace {

// A context that cannot be bound in this many 250 ms tries is given up, so
// the shared render thread is not held for ever by one window.
constexpr int kMakeCurrentTries = 20;

// One headless platform per process, made on first use by a function-local static; a failure is
// logged once and the null result is kept, so later calls get null without trying again.
gl::GLPlatform* process_headless_platform() {
    static std::unique_ptr<gl::GLPlatform> platform = [] {
        std::string error;
        auto made = gl::make_headless_gl_platform(&error);
        if (!made) log_utf8(Error, "OpenGLRenderer: no headless OpenGL platform: " + error);
        return made;
    }();
    return platform.get();
}

// Only the size of the display rectangle for a head index is reported; x and y are read and
// discarded.
Results process_display_size(int index, int& width, int& height) {
    auto info = get_system_information();
    if (!info) return Results::Failure;
    int x = 0, y = 0;
    return info->GetDisplayRect(index, x, y, width, height, false);
}

std::string gl_text(OpenGLEncapsulation& gl, GLenum name) {
    const GLubyte* text = gl.glGetString(name);
    // glGetString may return null, for instance with no current context; that case becomes an
    // empty string.
    return text ? reinterpret_cast<const char*>(text) : "";
}

// Calls register_opengl_renderer during static initialization; the constructor's (void)registered
// refers to it.
const bool registered = [] {
    register_opengl_renderer();
    return true;
}();

}  // namespace

void register_opengl_renderer() {
    register_opengl_rgbd_views();
    // The factory for type 1 builds an OpenGLRenderer and returns it as the base Renderer.
    register_renderer_type(1, [](std::shared_ptr<InterRendererDependencies> dependencies,
                                 std::shared_ptr<IRendererEventSink> window, bool visible) {
        return std::static_pointer_cast<Renderer>(
            std::make_shared<OpenGLRenderer>(std::move(dependencies), std::move(window), visible));
    });
    // Still pictures go to the GPU in one upload; their lens pass leaves its
    // result in the target's colour texture.
    set_still_texture_ops({[](Texture& texture, Image& image, int columns, int rows, float aspect) {
                               return upload_whole_image(texture, image, columns, rows, aspect);
                           },
                           [](const std::shared_ptr<RenderTarget>& target) {
                               return target ? target->GetTexture() : nullptr;
                           }});
}

// Maps a debug message type to a level and text, returning false for performance messages so they
// are never logged; GL_DEBUG_TYPE_ERROR gives Error with "OpenGL ERROR Callback: …", and any type
// not listed gives Debug with GENERAL.
bool gl_debug_log_entry(GLenum type, const char* message, int& level, std::string& text) {
    const char* name = "GENERAL";
    level = Debug;
    switch (type) {
        case GL_DEBUG_TYPE_ERROR:
            name = "ERROR";
            level = Error;
            break;
        case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR:
            name = "UNDEFINED_BEHAVIOR";
            level = Warning;
            break;
        case GL_DEBUG_TYPE_PERFORMANCE:
            return false;
        default:
            break;
    }
    text = std::string("OpenGL ") + name + " Callback: " + (message ? message : "");
    return true;
}

// Installed in CreateContext; with synchronous debug output, it runs on the thread making the GL
// call that raised the message.
void GLAPIENTRY gl_debug_callback(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void*) {
    int level = Debug;
    std::string text;
    if (gl_debug_log_entry(type, message, level, text)) log_utf8(level, text);
}

OpenGLRenderer::OpenGLRenderer(std::shared_ptr<InterRendererDependencies> dependencies,
                               std::shared_ptr<IRendererEventSink> window, bool visible)
    : Renderer(std::move(dependencies), std::move(window), visible),
      shader_library_(std::make_shared<OpenGLEmbeddedShaders>()),
      display_size_source_(process_display_size) {
    (void)registered;
}

OpenGLRenderer::~OpenGLRenderer() {
    // No command can reach a renderer being destroyed: this runs here.
    if (StartRecord()) ShutdownInOwnContext();
    // Clearing happens under the same mutex CreateShader uses for the cache.
    linked_programs_.Clear();
    std::lock_guard lock(shader_cache_mutex_);
    shader_cache_.clear();
}

Results OpenGLRenderer::CreateContext() {
    // PrepareFrame calls this every frame, so it returns at once when already set up.
    if (IsReady()) return Results::Completion;
    if (!StartRecord()) return Results::Failure;
    Initialization& init = *StartRecord();

    // When set, init.hdc carries the host's platform object; otherwise the process-wide headless
    // platform is used.
    auto* platform = init.hdc ? static_cast<gl::GLPlatform*>(init.hdc) : process_headless_platform();
    if (!platform) return Results::Failure;
    gl::ContextRequest request;
    request.share = static_cast<const gl::GLContext*>(init.share_hglrc);
    const auto window = reinterpret_cast<gl::NativeWindow>(init.hwnd);
    auto create = [&] {
        // With a native window the context draws to it; otherwise it is off-screen at the start-up
        // size, at least 1×1 (a width of 0 becomes 1).
        if (window) return platform->CreateWindowContext(window, request);
        request.width = init.width > 0 ? init.width : 1;
        request.height = init.height > 0 ? init.height : 1;
        return platform->CreateContext(request);
    };
    std::unique_ptr<gl::GLContext> context = create();
    // A shared context that fails is retried once without sharing, so drawing can still go ahead,
    // though the host's objects are not shared with it.
    if (!context && request.share) {
        log_utf8(Error, "wglShareLists failed with error: " + platform->LastError());
        request.share = nullptr;
        context = create();
    }
    if (!context) {
        // Nothing below can work without the context: stop and try again at
        // the next frame, logging only the first failure.
        if (!context_failure_logged_)
            log_utf8(Error, "OpenGLRenderer: could not create the OpenGL context: " + platform->LastError());
        // The flag is set after logging, so a context that keeps failing is logged once; success
        // clears it below.
        context_failure_logged_ = true;
        return Results::Failure;
    }

    int tries = 0;
    // At most 20 tries with 19 sleeps of 250 ms (4.75 s) between them; on giving up, the newly
    // made context is dropped with the local pointer.
    while (!context->MakeCurrent()) {
        if (++tries >= kMakeCurrentTries) {
            log_utf8(Error, "OpenGLRenderer: the OpenGL context could not be made current");
            return Results::Failure;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    context_ = std::move(context);
    // Remembers which thread, platform object and context were bound, for MakeCurrent's fast path.
    current_thread_ = os::current_thread_id();
    current_hdc_ = init.hdc;
    current_context_ = context_.get();
    context_failure_logged_ = false;

    {
        // Both at once: a host that sees the renderer started may register
        // its textures straight away.
        auto gl = make_opengl_encapsulation();
        // The interop object is made before gl_mutex_ is taken, and both pointers are then
        // published together under it.
        std::shared_ptr<IDXInterop> interop;
        if (init.share_d3d_device) interop = IDXInterop::Create(gl, static_cast<d3d::Object*>(init.share_d3d_device));
        std::lock_guard lock(gl_mutex_);
        gl_ = std::move(gl);
        if (init.share_d3d_device) dx_interop_ = std::move(interop);
    }
    InitializeInRenderLoop();

    log_utf8(Info, "GL_RENDERER " + gl_text(*gl_, GL_RENDERER));
    log_utf8(Info, "GL_VENDOR " + gl_text(*gl_, GL_VENDOR));
    log_utf8(Info, "GL_VERSION " + gl_text(*gl_, GL_VERSION));

    // Clockwise front faces, alpha blending and a LEQUAL depth test are the base state each frame
    // starts from; DrawMesh sets the front face again for each draw.
    gl_->glFrontFace(GL_CW);
    gl_->glEnable(GL_BLEND);
    gl_->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl_->glClearDepth(1.0);
    gl_->glDepthRange(0.0, 1.0);
    gl_->glDepthFunc(GL_LEQUAL);
    gl_->glAlphaFunc(GL_GREATER, 0.0f);
    // With synchronous output, each debug message arrives while the call that caused it is still
    // on the stack.
    gl_->glDebugMessageCallbackARB(gl_debug_callback, nullptr);
    gl_->glEnable(GL_DEBUG_OUTPUT);
    gl_->glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);

    GLint max_size = 0;
    gl_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // GL_MAX_TEXTURE_SIZE is passed on, or 0 if the query writes nothing.
    SetMaxTextureSize(max_size);
    return Results::Completion;
}

bool OpenGLRenderer::MakeCurrent() {
    const auto& init = StartRecord();
    if (!context_ || !init) return false;
    // The fast path applies only with a background render thread, and only when the thread, the
    // platform object and the context all match and the platform still reports this context as
    // current; any other case binds again.
    const std::uint32_t thread = os::current_thread_id();
    // Renderers sharing the render thread bind their own contexts in turn, so
    // the cache only holds while ours is still the one current.
    if (thread == current_thread_ && init->hdc == current_hdc_ && context_.get() == current_context_ &&
        init->background_render_thread && gl::GLContext::Current() == context_.get())
        return true;
    current_thread_ = thread;
    current_hdc_ = init->hdc;
    current_context_ = context_.get();
    if (context_->MakeCurrent()) return true;
    // A failed bind forgets the cached context, so the next call binds again instead of taking the
    // fast path.
    current_context_ = nullptr;
    log_utf8(Error, "OpenGLRenderer: the OpenGL context could not be made current");
    return false;
}

void OpenGLRenderer::SetSwapInterval(int interval) {
    // The interval is recorded only when the driver accepts it.
    if (gl_ && gl_->wglSwapIntervalEXT(interval)) last_swap_interval_.store(interval);
}

void OpenGLRenderer::CheckDisplaySize() {
    const std::int64_t now = NowNs();
    // At most once a second: the check goes ahead only when 1 000 000 000 ns or more have passed,
    // so checks 0.5 s apart return early.
    if (now - last_size_check_ns_ <= 999'999'999) return;
    last_size_check_ns_ = now;
    if (!display_size_source_) return;
    int width = 0, height = 0;
    Initialization& init = *StartRecord();
    // The new size goes into the start record, which the viewport below and later frames read.
    if (display_size_source_(init.head_index, width, height) != Results::Completion) return;
    if (width == init.width && height == init.height) return;
    init.width = width;
    init.height = height;
    log_wide(Info, L"Updating Vantle Window Output Resolution to " + std::to_wstring(width) + L"x" +
                       std::to_wstring(height));
}

Results OpenGLRenderer::PrepareFrame() {
    if (!StartRecord()) return Results::Aborted;
    const Results created = CreateContext();
    if (created != Results::Completion) return created;
    // A hidden window on a shared render thread that is not encoding draws nothing; the system may
    // sleep, and any waiting read-back is ended.
    if (!Visible() && StartRecord()->background_render_thread && !Encoding()) {
        AllowSystemSleep();
        EndUnservedReadback();
        return Results::Aborted;
    }
    // Drawing with another context current would go into that one.
    if (!MakeCurrent()) return Results::Aborted;
    // Queued deletions run now, with this context current, before the frame creates new objects.
    RunPendingGLWork();
    CheckDisplaySize();
    // Vertical sync stays off while drawing; PresentFrame turns it on only for the last present of
    // a visible window.
    SetSwapInterval(0);
    const Results base = Renderer::PrepareFrame();
    if (base != Results::Completion) return base;
    if (!gl_) return Results::Aborted;  // shut down by a task of this frame
    // The viewport follows the start-record size, which CheckDisplaySize may have just changed.
    gl_->glViewport(0, 0, StartRecord()->width, StartRecord()->height);
    gl_->glClearDepth(1.0);
    gl_->glDepthRange(0.0, 1.0);
    Float4 clear{};
    GetClearColor(clear);
    gl_->glClearColor(clear[0], clear[1], clear[2], clear[3]);
    gl_->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return Results::Completion;
}

Results OpenGLRenderer::RenderFrame() {
    // A frame that drew nothing gets no statistics either.
    if (Renderer::RenderFrame() == Results::Completion) DrawOnScreenDisplay();
    return Results::Completion;
}

Results OpenGLRenderer::PresentFrame(bool is_last) {
    // After the swap, the interval for the next one is set to 1 for the last present of a visible
    // window and to 0 otherwise; only that case also waits on glFinish.
    const bool present = is_last && Visible();
    Renderer::PresentFrame(present);
    if (!context_ || !gl_) return Results::Completion;
    // swap_count_ counts only the swaps the platform reports as done.
    if (context_->SwapBuffers()) ++swap_count_;
    SetSwapInterval(present ? 1 : 0);
    if (present) gl_->glFinish();
    return Results::Completion;
}

Results OpenGLRenderer::SetViewport(int x, int y, int width, int height) {
    if (!gl_) return Results::Failure;
    gl_->glViewport(x, y, width, height);
    return Results::Completion;
}

Results OpenGLRenderer::BindRenderTarget(std::shared_ptr<RenderTarget> target) {
    if (!gl_) return Results::Failure;
    if (target) {
        target->Bind();
        auto texture = target->GetTexture();
        // The viewport takes the colour texture's size when there is one, and otherwise the
        // target's own size.
        if (texture)
            gl_->glViewport(0, 0, texture->GetWidth(), texture->GetHeight());
        else
            gl_->glViewport(0, 0, target->GetWidth(), target->GetHeight());
    } else {
        // With no target, drawing returns to the default framebuffer at the window's start-up
        // size.
        gl_->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl_->glBindRenderbuffer(GL_RENDERBUFFER, 0);
        if (StartRecord()) gl_->glViewport(0, 0, StartRecord()->width, StartRecord()->height);
    }
    return Results::Completion;
}

Results OpenGLRenderer::ReadPixels(int x, int y, int width, int height, int format, void* pixels) {
    if (!gl_) return Results::Failure;
    gl_->glReadPixels(x, y, width, height, static_cast<GLenum>(format), GL_UNSIGNED_BYTE, pixels);
    return Results::Completion;
}

Results OpenGLRenderer::ReadPixelsTopRowFirst(int x, int y, int width, int height, int format, void* pixels) {
    // Mesa's pack inversion writes the rows top first as it reads them.
    constexpr GLenum kPackInvert = 0x8758;  // GL_PACK_INVERT_MESA
    // Without the extension nothing is read, and the caller gets NotImplemented.
    if (!gl_ || !gl_->HasExtension("GL_MESA_pack_invert")) return Results::NotImplemented;
    gl_->glPixelStorei(kPackInvert, GL_TRUE);
    gl_->glReadPixels(x, y, width, height, static_cast<GLenum>(format), GL_UNSIGNED_BYTE, pixels);
    // Reset right away so that later reads are not inverted.
    gl_->glPixelStorei(kPackInvert, GL_FALSE);
    return Results::Completion;
}

void OpenGLRenderer::RenderOnCallerThread() {
    std::shared_ptr<Renderer> self = shared_from_this();
    // Runs the render loop on this thread, with this renderer as both arguments, then gives the
    // host its context back.
    render_loop(*Dependencies(), self, self);
    RestoreHostContext();
}

void OpenGLRenderer::RestoreHostContext() {
    auto init = StartRecord();
    if (!init) return;
    // The host's context is made current again only when the host handed over both its platform
    // object and its context.
    const bool host_shares = init->share_hdc && init->share_hglrc;
    if (host_shares || !init->background_render_thread) {
        // glFinish completes this context's commands before the host's context takes over.
        if (gl_) gl_->glFinish();
        if (host_shares) {
            static_cast<gl::GLContext*>(init->share_hglrc)->MakeCurrent();
            current_context_ = nullptr;  // ours is no longer current here
        }
    }
}

Results OpenGLRenderer::Shutdown() {
    if (!StartRecord()) return Results::Completion;
    // The base shutdown and the GL cleanup run as one task on the render thread, where the context
    // can be made current.
    return RunOnRenderThread([](Renderer& renderer) {
        auto& self = static_cast<OpenGLRenderer&>(renderer);
        // The start record may already be gone by the time the task runs.
        if (!self.StartRecord()) return;
        self.Renderer::Shutdown();
        self.ShutdownInOwnContext();
    });
}

void OpenGLRenderer::DeleteCachedObjects() {
    // These are real GL deletes, so this is called only with the context current.
    linked_programs_.DeleteAll();
    std::lock_guard lock(shader_cache_mutex_);
    for (auto& [key, shader] : shader_cache_)
        if (shader) shader->Delete();
    shader_cache_.clear();
}

void OpenGLRenderer::ShutdownInOwnContext() {
    // The dependencies' list mutex is held for the whole teardown.
    std::lock_guard list(Dependencies()->list_mutex);
    // The host's context is made current again only on a thread that had it
    // or drew in its place: not on the render thread, and not for a host that
    // ended its toolkit and has none.
    const auto& start = StartRecord();
    // host is non-null only when the host shared a platform object.
    auto* host = start && start->share_hdc ? static_cast<gl::GLContext*>(start->share_hglrc) : nullptr;
    const bool host_was_current =
        host && (host->CurrentHere() || (!start->background_render_thread && context_ && context_->CurrentHere()));
    if (context_) {
        // Deletes run only if the context can be bound; pending work runs first, so deletions
        // queued by freed objects also happen in it.
        if (context_->MakeCurrent()) {
            RunPendingGLWork();
            DropDXInterop();
            DeleteCachedObjects();
            context_->ReleaseCurrent();
        } else {
            // The names belong to this context; deleting them in another one
            // would free that context's objects instead.
            log_utf8(Warning, "OpenGLRenderer: context not current at shutdown, its objects go with it");
        }
    }
    // Dropped again for the path where the context could not be bound; dropping an empty pointer
    // does nothing.
    DropDXInterop();
    linked_programs_.Clear();
    {
        std::lock_guard lock(shader_cache_mutex_);
        shader_cache_.clear();
    }
    SetEncapsulation(nullptr);
    context_.reset();
    current_context_ = nullptr;
    current_thread_ = 0;
    if (const auto& init = StartRecord()) {
        // A window's platform pointer is forgotten together with the context made for it.
        if (init->hwnd && init->hdc) init->hdc = nullptr;
        if (host_was_current) host->MakeCurrent();
        DropStartRecord();
    }
    os::yield_thread();
}

Results OpenGLRenderer::SetExternalTexture(std::shared_ptr<Texture>) { return Results::NotImplemented; }
Results OpenGLRenderer::GetExternalTexture(std::shared_ptr<Texture>&) { return Results::NotImplemented; }

std::shared_ptr<Shader> OpenGLRenderer::CreateShader(const std::string& name, ShaderStage stage) {
    // Keyed by GL shader type and name, so a vertex shader and a fragment shader with the same
    // name are cached apart.
    const ShaderKey key(gl_shader_type(stage), name);
    {
        std::lock_guard lock(shader_cache_mutex_);
        if (auto it = shader_cache_.find(key); it != shader_cache_.end()) return it->second;
    }
    // Compiling happens outside the lock, so other lookups are not held up by it.
    auto shader = compile_opengl_shader(gl_, *shader_library_, name, stage);
    // A failed compile is not cached, so the next request compiles again.
    if (!shader) return nullptr;
    check_gl_error("OpenGLRenderer.cpp", __LINE__);
    std::lock_guard lock(shader_cache_mutex_);
    shader_cache_[key] = shader;
    return shader;
}

std::shared_ptr<Program> OpenGLRenderer::CreateProgram(std::shared_ptr<Shader> vertex, std::shared_ptr<Shader> geometry,
                                                       std::shared_ptr<Shader> fragment) {
    return linked_programs_.Get(vertex, geometry, fragment,
                              [&] { return link_opengl_program(gl_, vertex, geometry, fragment); });
}
GLDeletionPoster OpenGLRenderer::DeletionPoster() {
    // The poster holds only a weak pointer, since it may outlive the renderer.
    std::weak_ptr<Renderer> weak = weak_from_this();
    // By serial: a context made again after a shutdown may get the old address.
    const std::uint64_t context = context_ ? context_->Serial() : 0;
    const auto owns = [context] {
        const gl::GLContext* current = gl::GLContext::Current();
        return context != 0 && current && current->Serial() == context;
    };
    // While the renderer lives, work is queued for RunPendingGLWork; once it is gone, work runs at
    // once only if the owning context is current on the calling thread, and is otherwise dropped.
    return [weak, owns](std::function<void()> work) {
        if (auto self = weak.lock()) {
            auto& renderer = static_cast<OpenGLRenderer&>(*self);
            std::lock_guard lock(renderer.gl_work_mutex_);
            renderer.gl_work_.push_back([owns, work = std::move(work)] {
                // A context made again after a shutdown never owned the name.
                if (owns()) work();
            });
            return;
        }
        if (owns()) work();
    };
}

void OpenGLRenderer::RunPendingGLWork() {
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard lock(gl_work_mutex_);
        // The swap empties the queue under the lock; work posted while these items run waits for
        // the next call.
        taken.swap(gl_work_);
    }
    // Outside the lock: a deletion may release further objects.
    for (auto& work : taken) work();
    // Then come the deletions queued through run_pending_gl_deletions, the queue the pixel buffer
    // constructor also drains.
    run_pending_gl_deletions();
}

std::shared_ptr<Texture> OpenGLRenderer::CreateTexture(int width, int height, int format, int columns, int rows,
                                                       float aspect, int organization) {
    if (!gl_) return nullptr;
    auto texture = std::make_shared<OpenGLTexture>(gl_, width, height, format, columns, rows, aspect, organization,
                                                   DeletionPoster());
    // Only Failure counts as a failed creation; any other result returns the texture.
    if (texture->Create() == Results::Failure) return nullptr;
    return texture;
}

std::shared_ptr<Buffer> OpenGLRenderer::CreateBuffer(std::size_t size, const void* data) {
    if (!gl_) return nullptr;
    return std::make_shared<OpenGLBuffer>(gl_, static_cast<std::int32_t>(size), data, DeletionPoster());
}

std::shared_ptr<RenderTarget> OpenGLRenderer::CreateRenderTarget(int width, int height, int format) {
    if (!gl_) return nullptr;
    return std::make_shared<OpenGLRenderTarget>(gl_, width, height, format, DeletionPoster());
}

std::shared_ptr<DipartiteColorAndDepth> OpenGLRenderer::CreateDipartiteColorAndDepth(int color_layout,
                                                                                     int first_value,
                                                                                     int second_value, int columns,
                                                                                     int rows) {
    if (!gl_) return nullptr;
    // Besides the encapsulation, the layered object receives the renderer itself.
    auto layered = std::make_shared<OpenGLDipartiteColorAndDepth>(gl_, shared_from_this(), first_value, second_value,
                                                                  columns, rows, color_layout);
    if (layered->Create() != Results::Completion) return nullptr;
    return layered;
}

std::shared_ptr<PixelBuffer> OpenGLRenderer::CreatePixelBuffer(std::uint32_t width, std::uint32_t height,
                                                               std::uint32_t pitch, const void* data) {
    if (!gl_) return nullptr;
    return std::make_shared<OpenGLPixelBuffer>(gl_, static_cast<std::int32_t>(width),
                                               static_cast<std::int32_t>(height), static_cast<std::int32_t>(pitch),
                                               data, DeletionPoster());
}

std::shared_ptr<Mesh> OpenGLRenderer::CreateMesh() {
    if (!gl_) return nullptr;
    return std::make_shared<OpenGLMesh>(gl_, DeletionPoster());
}

// Wraps the host's texture name with its size and grid and passes it, with extra, to the host
// quilt slot; no GL call is made here.
Results OpenGLRenderer::SetInteropQuiltTexture(unsigned name, int format, int width, int height, int columns,
                                               int rows, float aspect, float extra) {
    // A wrapper only: the name stays the host's and is never deleted here.
    SetHostQuilt(std::make_shared<OpenGLTexture>(GetEncapsulation(), name, width, height, format, columns, rows,
                                                 aspect, 0, kGlTexture2D),
                 extra);
    return Results::Completion;
}

Results OpenGLRenderer::DrawInteropQuiltTexture(unsigned name, int format, int width, int height, int columns,
                                                int rows, float aspect, float extra) {
    std::shared_ptr<Initialization> init;
    if (GetInitialization(init) != Results::Completion || !init) return Results::Failure;
    // Drawing on the caller's thread while a render thread holds the context is refused.
    if (init->background_render_thread) {
        log_wide(Error, L"Attempted to DrawInteropQuiltTexture with a background render thread. Please use "
                        L"SetInteropQuiltTexture instead.");
        return Results::Failure;
    }
    SetInteropQuiltTexture(name, format, width, height, columns, rows, aspect, extra);
    // One frame runs on the caller's thread and draws the quilt just set.
    RenderOnCallerThread();
    return Results::Completion;
}

namespace {

// One vertex attribute: the shader's name for it, its float count and its byte offset within a
// vertex.
struct Attribute {
    const char* name;
    GLint size;
    std::uintptr_t offset;
};
using AttributeSet = std::array<Attribute, 3>;

// The Vertex record: position and normal of four floats, then the uv.
constexpr AttributeSet kMeshAttributes{{{"InputPosition", 4, 0}, {"InputNormal", 4, 16}, {"InputUV", 2, 32}}};
// Positions take bytes 0–15, normals 16–31 and the uv 32–39; the stride of 48 leaves 8 bytes after
// the uv.
constexpr GLsizei kVertexStride = 48;

// Each location comes from the program's cache; a null result becomes -1.
std::array<GLint, 3> attribute_locations(Program& program, const AttributeSet& attributes) {
    std::array<GLint, 3> locations{};
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        const std::int32_t* at = program.GetAttributeLocation(attributes[i].name);
        locations[i] = at ? *at : -1;
    }
    return locations;
}

}  // namespace

Results OpenGLRenderer::DrawMesh(std::shared_ptr<Mesh> mesh, bool depth_test, int front_face) {
    // Only an OpenGLMesh can be drawn; any other mesh type fails.
    auto* gl_mesh = dynamic_cast<OpenGLMesh*>(mesh.get());
    const std::shared_ptr<Program>& program = CurrentProgram();
    if (!gl_mesh || !program || !gl_) return Results::Failure;
    // A mesh is uploaded on its first draw.
    if (!gl_mesh->IsUploaded()) gl_mesh->Upload();
    auto& g = *gl_;
    g.glBindVertexArray(static_cast<GLuint>(gl_mesh->VertexArray()));
    if (depth_test)
        g.glEnable(GL_DEPTH_TEST);
    else
        g.glDisable(GL_DEPTH_TEST);
    // Depth writes follow the test, so without depth testing the mesh neither tests nor writes
    // depth.
    g.glDepthMask(depth_test ? GL_TRUE : GL_FALSE);
    g.glEnable(GL_CULL_FACE);
    g.glCullFace(GL_BACK);
    // front_face is a GL enum passed straight through, e.g. GL_CW.
    g.glFrontFace(static_cast<GLenum>(front_face));

    const auto locations = attribute_locations(*program, kMeshAttributes);
    const std::shared_ptr<Renderer> self = shared_from_this();
    const auto& vertex_buffers = gl_mesh->VertexBuffers();
    const auto& index_buffers = gl_mesh->IndexBuffers();
    // A sub-mesh without its buffers (an upload that came short) is skipped.
    const std::size_t count = std::min({gl_mesh->SubMeshCount(), vertex_buffers.size(), index_buffers.size(),
                                        gl_mesh->index_lists.size()});
    // The shortest list bounds the loop, so 3 sub-meshes with 2 vertex buffers draw 2.
    for (std::size_t i = 0; i < count; ++i) {
        // Sub-meshes beyond the colour list keep the last colour that was set.
        if (i < gl_mesh->colors.size()) SetDiffuseMaterial(gl_mesh->colors[i]);
        // Uniforms are applied for each sub-mesh, so each diffuse colour reaches DiffuseMaterial.
        program->ApplyStandardUniforms(self);
        g.glBindBufferARB(GL_ARRAY_BUFFER, vertex_buffers[i]);
        g.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER, index_buffers[i]);
        for (GLint location : locations) {
            if (location == -1) continue;
            g.glEnableVertexAttribArray(static_cast<GLuint>(location));
            check_gl_error("OpenGLRenderer.cpp", __LINE__);
        }
        for (std::size_t a = 0; a < locations.size(); ++a) {
            if (locations[a] == -1) continue;
            // With an array buffer bound, the last argument is a byte offset into that buffer, not
            // a pointer.
            g.glVertexAttribPointer(static_cast<GLuint>(locations[a]), kMeshAttributes[a].size, GL_FLOAT, GL_FALSE,
                                    kVertexStride, reinterpret_cast<const void*>(kMeshAttributes[a].offset));
            check_gl_error("OpenGLRenderer.cpp", __LINE__);
        }
        // Draws the sub-mesh's whole index list as 32-bit indices from the start of the bound
        // element buffer.
        g.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(gl_mesh->index_lists[i].size()), GL_UNSIGNED_INT,
                         nullptr);
        check_gl_error("OpenGLRenderer.cpp", __LINE__);
        for (GLint location : locations) {
            if (location == -1) continue;
            g.glDisableVertexAttribArray(static_cast<GLuint>(location));
            check_gl_error("OpenGLRenderer.cpp", __LINE__);
        }
    }
    g.glBindVertexArray(0);
    check_gl_error("OpenGLRenderer.cpp", __LINE__);
    return Results::Completion;
}

Results OpenGLRenderer::DrawArrays(int mode, int first, int count, int stride, const void* data) {
    const std::shared_ptr<Program>& program = CurrentProgram();
    if (!program || !gl_) return Results::Failure;
    auto& g = *gl_;
    // Depth testing is switched off for every such draw and is left off afterwards.
    g.glDisable(GL_DEPTH_TEST);
    // Client-memory records keep the mesh's offsets; packed buffer records
    // are three, three and two floats.
    const AttributeSet attributes = data ? AttributeSet{{{"InputPosition", 3, 0}, {"InputNormal", 3, 16},
                                                         {"InputUV", 2, 32}}}
                                         : AttributeSet{{{"InputPosition", 3, 0}, {"InputNormal", 3, 12},
                                                         {"InputUV", 2, 24}}};
    const auto locations = attribute_locations(*program, attributes);
    program->ApplyStandardUniforms(shared_from_this());
    for (GLint location : locations)
        if (location != -1) g.glEnableVertexAttribArray(static_cast<GLuint>(location));
    const auto* base = static_cast<const std::uint8_t*>(data);
    for (std::size_t a = 0; a < locations.size(); ++a) {
        if (locations[a] == -1) continue;
        // With data, each attribute points into client memory at base plus offset; without it, the
        // offset refers to the bound array buffer, e.g. normals at base+16 versus offset 12.
        const void* pointer = base ? static_cast<const void*>(base + attributes[a].offset)
                                   : reinterpret_cast<const void*>(attributes[a].offset);
        g.glVertexAttribPointer(static_cast<GLuint>(locations[a]), attributes[a].size, GL_FLOAT, GL_FALSE, stride,
                                pointer);
    }
    g.glDrawArrays(static_cast<GLenum>(mode), first, count);
    for (GLint location : locations)
        if (location != -1) g.glDisableVertexAttribArray(static_cast<GLuint>(location));
    // Callers ignore the result of this draw.
    return Results::Failure;
}

Results OpenGLRenderer::SaveTextureToFile(unsigned name, const std::wstring& path, int format, int width,
                                          int height) {
    // Only GL_RGBA is saved, at 4 bytes per pixel.
    if (format != GL_RGBA) return Results::Failure;
    // The host's context is the one read from; without any, every read
    // would give nothing and a black picture would be reported as saved.
    const auto gl = GetEncapsulation();
    if (!gl || !gl::GLContext::Current() || width <= 0 || height <= 0) return Results::Failure;
    auto& g = *gl;
    // A name that is not a texture in the current context fails before anything is bound.
    if (g.glIsTexture(name) != GL_TRUE) return Results::Failure;
    g.glBindTexture(GL_TEXTURE_2D, name);
    check_gl_error("OpenGLRenderer.cpp", __LINE__);
    GLint bound = 0, real_width = 0, real_height = 0;
    // The binding is read back to confirm the bind took; binding a texture of another target to 2D
    // leaves the old binding in place.
    g.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (static_cast<GLuint>(bound) == name) {
        g.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &real_width);
        g.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &real_height);
    }
    // The read writes the whole level: a size other than the texture's
    // would write past the picture (or save another texture's pixels).
    if (static_cast<GLuint>(bound) != name || real_width != width || real_height != height) {
        g.glBindTexture(GL_TEXTURE_2D, 0);
        check_gl_error("OpenGLRenderer.cpp", __LINE__);
        return Results::Failure;
    }
    auto image = std::make_shared<Image>(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                         kGlRgba, 0, 1, 1, 1.0f);
    // GetPixels takes the image's mutex itself.
    std::uint8_t* const pixels = image->GetPixels();
    // A host's pack buffer would take the pixels instead of the picture.
    GLint pack_buffer = 0;
    g.glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    // The host's pack buffer is unbound only for the read and is put back afterwards.
    if (pack_buffer) g.glBindBufferARB(GL_PIXEL_PACK_BUFFER, 0);
    GLint pack_alignment = 4;
    g.glGetIntegerv(GL_PACK_ALIGNMENT, &pack_alignment);
    // Alignment 4 fits RGBA rows, whose byte length is always a multiple of 4; the host's value is
    // restored after the read.
    g.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    g.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    check_gl_error("OpenGLRenderer.cpp", __LINE__);
    g.glPixelStorei(GL_PACK_ALIGNMENT, pack_alignment);
    if (pack_buffer) g.glBindBufferARB(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
    g.glBindTexture(GL_TEXTURE_2D, 0);
    check_gl_error("OpenGLRenderer.cpp", __LINE__);
    g.glFinish();
    check_gl_error("OpenGLRenderer.cpp", __LINE__);
    // The caller gets the result of the file write.
    return image->image_save_to_file(path, true);
}

// What each Direct3D operation logs when it is refused: without the interop
// object, for an empty texture argument, for a texture never registered.
struct DXRefusal {
    const char* no_interop;
    const char* null_texture;
    const char* unregistered;
};

namespace {

constexpr const char* kDrawWithoutDevice =
    "Attempted to draw DirectX texture without having initialized with a client DirectX device!";

// A null entry marks a refusal this operation never logs.
constexpr DXRefusal kRegisterRefusal{
    "Attempted to register DirectX texture without having initialized with a client DirectX device!", nullptr,
    nullptr};
constexpr DXRefusal kUnregisterRefusal{
    "Attempted to unregister DirectX texture without having initialized with a client DirectX device!", nullptr,
    nullptr};
constexpr DXRefusal kSaveRefusal{
    "Attempted to save DirectX texture without having initialized with a client DirectX device!",
    "Attempted to save null DirectX texture!", "Attempted to save unregistered DirectX texture!"};
constexpr DXRefusal kDrawRefusal{kDrawWithoutDevice, "Attempted to draw null DirectX texture!",
                                 "Attempted to draw unregistered DirectX texture!"};
constexpr DXRefusal kCreateRefusal{kDrawWithoutDevice, "Attempted to return to a null DirectX out texture!", nullptr};
constexpr DXRefusal kReleaseRefusal{kDrawWithoutDevice, "Attempted release a null DirectX texture!", nullptr};
constexpr DXRefusal kCopyRefusal{kDrawWithoutDevice, "Attempted to copy a null DirectX texture!", nullptr};

// Logs and returns Failure, so a call site can refuse in one expression.
Results refuse(const char* text) {
    log_utf8(Error, text);
    return Results::Failure;
}

// Hosts hand their objects over as untyped pointers.
d3d::Object* as_d3d(void* object) { return static_cast<d3d::Object*>(object); }

}  // namespace

std::shared_ptr<IDXInterop> OpenGLRenderer::CheckDXInterop(const void* texture, const DXRefusal& refusal,
                                                           bool texture_checked) const {
    // The interop pointer is copied under gl_mutex_, so a concurrent DropDXInterop cannot free it
    // while the call uses it.
    std::shared_ptr<IDXInterop> interop;
    {
        std::lock_guard lock(gl_mutex_);
        interop = dx_interop_;
    }
    if (!interop) {
        refuse(refusal.no_interop);
        return nullptr;
    }
    // With texture_checked false, register and unregister pass a null texture on to the interop
    // object.
    if (texture_checked && !texture) {
        refuse(refusal.null_texture);
        return nullptr;
    }
    return interop;
}

void OpenGLRenderer::DropDXInterop() {
    // The old object is moved out under the lock; gone is destroyed after the lock is released,
    // since it was declared first.
    std::shared_ptr<IDXInterop> gone;
    std::lock_guard lock(gl_mutex_);
    gone.swap(dx_interop_);
}

Results OpenGLRenderer::InOwnContext(const std::function<Results()>& work) {
    std::shared_ptr<Initialization> init;
    if (GetInitialization(init) != Results::Completion || !init) return Results::Failure;
    if (init->background_render_thread) {
        // The render thread holds the context; binding it here as well would
        // fail, or draw into it from two threads.
        Results result = Results::Failure;
        // result is captured by reference and read after the call returns.
        const Results ran = RunOnRenderThread([&](Renderer& renderer) {
            if (static_cast<OpenGLRenderer&>(renderer).MakeCurrent()) result = work();
        });
        return ran == Results::Completion ? result : Results::Failure;
    }
    // Otherwise the work runs on the caller's thread, and the host's context is restored
    // afterwards.
    const Results result = MakeCurrent() ? work() : Results::Failure;
    RestoreHostContext();
    return result;
}

Results OpenGLRenderer::RegisterTextureDX(void* texture) {
    const auto interop = CheckDXInterop(texture, kRegisterRefusal, false);
    if (!interop) return Results::Failure;
    return InOwnContext([&] { return interop->RegisterTexture(as_d3d(texture)); });
}

Results OpenGLRenderer::UnregisterTextureDX(void* texture) {
    const auto interop = CheckDXInterop(texture, kUnregisterRefusal, false);
    if (!interop) return Results::Failure;
    return InOwnContext([&] { return interop->UnregisterTexture(as_d3d(texture)); });
}

Results OpenGLRenderer::SaveTextureToFileDX(const std::wstring& path, void* texture) {
    const auto interop = CheckDXInterop(texture, kSaveRefusal, true);
    if (!interop) return Results::Failure;
    return InOwnContext([&] {
        std::shared_ptr<IRegisteredDXTexture> registered;
        // The registered texture is handed back through ReturnTexture even when the save fails.
        if (interop->GetRegisteredTexture(as_d3d(texture), registered) != Results::Completion)
            return refuse(kSaveRefusal.unregistered);
        const Results saved = SaveTextureToFile(static_cast<unsigned>(registered->GetTextureName()), path,
                                                registered->GetFormat(), registered->GetWidth(),
                                                registered->GetHeight());
        interop->ReturnTexture(registered);
        return saved;
    });
}

Results OpenGLRenderer::DrawInteropQuiltTextureDX(void* texture, int columns, int rows, float aspect, float extra) {
    const auto interop = CheckDXInterop(texture, kDrawRefusal, true);
    if (!interop) return Results::Failure;
    std::shared_ptr<Initialization> init;
    // The draw's own refusals (not started, a shared render thread's
    // window), before the texture is locked on a thread that cannot draw.
    if (GetInitialization(init) != Results::Completion || !init || init->background_render_thread)
        return DrawInteropQuiltTexture(0, GL_RGBA, 0, 0, columns, rows, aspect, extra);
    std::shared_ptr<IRegisteredDXTexture> registered;
    // MakeCurrent comes before GetRegisteredTexture; on either failure, the host's context is
    // restored before returning.
    const bool current = MakeCurrent();
    if (!current || interop->GetRegisteredTexture(as_d3d(texture), registered) != Results::Completion) {
        RestoreHostContext();
        // A context that cannot be bound fails quietly; an unregistered texture is logged.
        return current ? refuse(kDrawRefusal.unregistered) : Results::Failure;
    }
    const Results drawn = DrawInteropQuiltTexture(static_cast<unsigned>(registered->GetTextureName()),
                                                  registered->GetFormat(), registered->GetWidth(),
                                                  registered->GetHeight(), columns, rows, aspect, extra);
    // The texture is handed back after the draw has finished on this thread.
    interop->ReturnTexture(registered);
    return drawn;
}

Results OpenGLRenderer::CreateTextureDX(int width, int height, int, void** texture) {
    // Here the out pointer itself is the checked argument, so a null one is refused before
    // anything is written through it.
    const auto interop = CheckDXInterop(texture, kCreateRefusal, true);
    if (!interop) return Results::Failure;
    d3d::Object* made = nullptr;
    const Results created = interop->CreateTexture(width, height, &made);
    *texture = made;
    return created;
}

Results OpenGLRenderer::ReleaseTextureDX(void* texture) {
    const auto interop = CheckDXInterop(texture, kReleaseRefusal, true);
    return interop ? interop->ReleaseTexture(as_d3d(texture)) : Results::Failure;
}

Results OpenGLRenderer::CopyTextureDX(void* source, void* destination) {
    // Either pointer being null counts as a null texture.
    const auto interop = CheckDXInterop(source && destination ? source : nullptr, kCopyRefusal, true);
    return interop ? interop->CopyTexture(as_d3d(source), as_d3d(destination)) : Results::Failure;
}

Results OpenGLRenderer::QuiltifyRGBD(int columns, int rows, int view_count, float aspect, float zoom, float cam_dist,
                                     float fov, float crop_x, float crop_y, int depth_inversion, int chroma_depth,
                                     int depth_loc, float depthiness, float depth_cutoff, float focus,
                                     const std::wstring& input_path, const std::wstring& output_path) {
    std::shared_ptr<Initialization> init;
    if (GetInitialization(init) != Results::Completion || !init) return Results::Failure;
    // The export swaps this window's source and net and draws on the
    // caller's thread: under the shared render thread's running frame, with
    // the context current on both threads.
    if (init->background_render_thread) {
        log_wide(Error, L"Attempted to QuiltifyRGBD with a background render thread.");
        return Results::Failure;
    }
    // A grid the pass cannot draw would be saved as a black picture.
    RgbdQuiltParameters grid;
    std::string refusal;
    VariantMap asked;
    asked[L"cols"].SetInt(columns);
    asked[L"rows"].SetInt(rows);
    asked[L"quilt_size_x"].SetFloat(static_cast<float>(init->width));
    asked[L"quilt_size_y"].SetFloat(static_cast<float>(init->height));
    // The grid is checked against the output size before any source is made; a tile smaller than
    // one pixel is refused.
    if (read_rgbd_parameters(asked, 1, 1, &grid, &refusal) != Results::Completion || grid.tile_width < 1 ||
        grid.tile_height < 1) {
        log_utf8(Error, "QuiltifyRGBD refused: " +
                            (refusal.empty() ? std::string("a view smaller than a pixel") : refusal));
        return Results::Failure;
    }
    MakeCurrent();
    std::shared_ptr<IFrameSource> source;
    make_source_for_path(wide_to_utf8(input_path), source);
    if (!source) {
        // Frame sources already held are dropped before the failure is returned.
        DropFrameSources();
        RestoreHostContext();
        return Results::Failure;
    }
    source->Load(get_file_cache());
    auto metadata = std::make_shared<VariantMap>();
    auto& m = *metadata;
    // The metadata carries the grid, the output size and the caller's camera and depth settings
    // under the keys the source reads.
    m[L"skipPrelenticular"].SetInt(1);
    m[L"rows"].SetUnsignedLong(static_cast<std::uint32_t>(rows));
    m[L"cols"].SetUnsignedLong(static_cast<std::uint32_t>(columns));
    m[L"view_count"].SetUnsignedLong(static_cast<std::uint32_t>(view_count));
    m[L"aspect"].SetFloat(aspect);
    m[L"durationMS"].SetInt(500);
    m[L"isRGBD"].SetInt(1);
    m[L"cam_dist"].SetFloat(cam_dist);
    m[L"fov"].SetFloat(fov);
    m[L"quilt_size_x"].SetFloat(static_cast<float>(init->width));
    m[L"quilt_size_y"].SetFloat(static_cast<float>(init->height));
    m[L"crop_pos_x"].SetFloat(crop_x);
    m[L"crop_pos_y"].SetFloat(crop_y);
    m[L"depth_inversion"].SetUnsignedLong(static_cast<std::uint32_t>(depth_inversion));
    m[L"chroma_depth"].SetUnsignedLong(static_cast<std::uint32_t>(chroma_depth));
    m[L"depth_loc"].SetUnsignedLong(static_cast<std::uint32_t>(depth_loc));
    m[L"depthiness"].SetFloat(depthiness);
    m[L"depth_cutoff"].SetFloat(depth_cutoff);
    m[L"focus"].SetFloat(focus);
    m[L"zoom"].SetFloat(zoom);
    source->SetMetadata(metadata);
    // Through the hand-over, so the frame below switches it in and the
    // source it replaces is stopped and cut off.
    SetFrameSource(source, nullptr);
    // Draws one frame on this thread, which switches the new source in and renders the quilt into
    // the main net.
    RenderOnCallerThread();

    const auto net = FrameNets().Main();
    std::shared_ptr<RenderTarget> target;
    // The quilt is read from the main net's quilt-view target; any missing piece fails.
    if (!net || net->GetPlaceTarget(kQuiltView, target) != Results::Completion || !target) return Results::Failure;
    const auto texture = target->GetTexture();
    if (!texture) return Results::Failure;
    // Binds this context again, since RenderOnCallerThread has restored the host's.
    MakeCurrent();
    auto image = std::make_shared<Image>(static_cast<std::uint32_t>(texture->GetWidth()),
                                         static_cast<std::uint32_t>(texture->GetHeight()), texture->GetFormat(), 0,
                                         1, 1, 1.0f);
    // The caller learns whether the quilt reached the file.
    Results saved = target->Download(image);
    // The file is written only when the download succeeded.
    if (saved == Results::Completion) saved = image->image_save_to_file(output_path, true);
    RestoreHostContext();
    return saved;
}

}  // namespace vantle
