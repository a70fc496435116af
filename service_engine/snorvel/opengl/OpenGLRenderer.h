#pragma once
// The renderer of one output window on OpenGL: it owns the window's context
// (made through platform/gl), the entry-point table every GL call goes
// through, and the shader and program caches.
//
// How the start record's handles are read on this platform:
//   hdc          the gl::GLPlatform the window draws with; null: a process-wide
//                headless platform
//   hwnd         the native (X11) window id; null: an off-screen context with a
//                width × height default framebuffer
//   share_hglrc  the host's gl::GLContext, made on the same platform; its
//                objects are shared and it is made current again after
//                in-process drawing and after shutdown
//   share_hdc    the host's drawable (any non-null value with share_hglrc)
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/gl/GLApi.h"
#include "platform/gl/GLPlatform.h"
#include "service_engine/snorvel/EmbeddedShaders.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"
#include "service_engine/snorvel/opengl/OpenGLObjectOwner.h"
#include "service_engine/snorvel/ProgramCache.h"
#include "service_engine/snorvel/Renderer.h"

namespace vantle {

class IDXInterop;
struct DXRefusal;

class OpenGLRenderer : public Renderer {
public:
    // Width and height of the display at an index; Completion when known.
    using DisplaySizeSource = std::function<Results(int index, int& width, int& height)>;

    OpenGLRenderer(std::shared_ptr<InterRendererDependencies> dependencies, std::shared_ptr<IRendererEventSink> window,
                   bool visible);
    ~OpenGLRenderer() override;

    Results CreateContext() override;
    Results SetExternalTexture(std::shared_ptr<Texture> texture) override;
    Results GetExternalTexture(std::shared_ptr<Texture>& texture) override;
    Results SetViewport(int x, int y, int width, int height) override;
    Results BindRenderTarget(std::shared_ptr<RenderTarget> target) override;
    Results Shutdown() override;
    Results PrepareFrame() override;
    Results RenderFrame() override;
    Results PresentFrame(bool is_last) override;
    Results ReadPixels(int x, int y, int width, int height, int format, void* pixels) override;
    Results ReadPixelsTopRowFirst(int x, int y, int width, int height, int format, void* pixels) override;

    // The built-in source compiled, cached by (stage, name); empty when the
    // table has no such source or it does not compile (nothing is cached).
    std::shared_ptr<Shader> CreateShader(const std::string& name, ShaderStage stage) override;
    // Linked once per (stage, name) triple; empty when linking fails, which
    // is tried again on the next request.
    std::shared_ptr<Program> CreateProgram(std::shared_ptr<Shader> vertex, std::shared_ptr<Shader> geometry,
                                           std::shared_ptr<Shader> fragment) override;
    // Resources made in the renderer's context (call where it is current);
    // their deletions come back to it through DeletionPoster.
    std::shared_ptr<Texture> CreateTexture(int width, int height, int format, int columns, int rows, float aspect,
                                           int organization) override;
    std::shared_ptr<Buffer> CreateBuffer(std::size_t size, const void* data) override;
    std::shared_ptr<RenderTarget> CreateRenderTarget(int width, int height, int format) override;
    // Empty without the context, for no columns or rows, or when its programs
    // or target cannot be made.
    std::shared_ptr<DipartiteColorAndDepth> CreateDipartiteColorAndDepth(int color_layout, int first_value,
                                                                         int second_value, int columns,
                                                                         int rows) override;
    std::shared_ptr<PixelBuffer> CreatePixelBuffer(std::uint32_t width, std::uint32_t height, std::uint32_t pitch,
                                                   const void* data) override;
    std::shared_ptr<Mesh> CreateMesh() override;
    // The host's texture, wrapped, becomes the quilt drawn while no source
    // is current; no GL call is made.
    Results SetInteropQuiltTexture(unsigned name, int format, int width, int height, int columns, int rows,
                                   float aspect, float extra) override;
    // Sets the quilt and draws one frame on the caller's (the host's)
    // thread; refused (Failure) for windows of the shared render thread.
    Results DrawInteropQuiltTexture(unsigned name, int format, int width, int height, int columns, int rows,
                                    float aspect, float extra) override;
    Results DrawMesh(std::shared_ptr<Mesh> mesh, bool depth_test, int front_face) override;
    Results DrawArrays(int mode, int first, int count, int stride, const void* data) override;
    // Reads a texture of the caller's current context (the host's) into an
    // image file. Failure for a format other than GL_RGBA, without a current
    // context, for a name that is no 2D texture or a size other than the
    // texture's.
    Results SaveTextureToFile(unsigned name, const std::wstring& path, int format, int width, int height) override;
    // The host's Direct3D objects (d3d::Object pointers) through the
    // window's interop; refused (Failure, logged) while it has none.
    // Registering, unregistering and saving bind the own context: on the
    // render thread for its windows, else here (the host's is current
    // again afterwards).
    Results RegisterTextureDX(void* texture) override;
    Results UnregisterTextureDX(void* texture) override;
    Results SaveTextureToFileDX(const std::wstring& path, void* texture) override;
    Results DrawInteropQuiltTextureDX(void* texture, int columns, int rows, float aspect, float extra) override;
    Results CreateTextureDX(int width, int height, int format, void** texture) override;
    Results ReleaseTextureDX(void* texture) override;
    Results CopyTextureDX(void* source, void* destination) override;
    // Draws a colour-plus-depth image file through the frame path into a
    // window-sized quilt saved to `output_path`; the image's source stays
    // current. Refused for windows of the shared render thread.
    Results QuiltifyRGBD(int columns, int rows, int view_count, float aspect, float zoom, float cam_dist, float fov,
                         float crop_x, float crop_y, int depth_inversion, int chroma_depth, int depth_loc,
                         float depthiness, float depth_cutoff, float focus, const std::wstring& input_path,
                         const std::wstring& output_path) override;

    // One frame of this renderer alone on the calling (host) thread; the
    // host's shared context is current again afterwards.
    virtual void RenderOnCallerThread();

    // Binds the own context to the calling thread, skipped when nothing
    // changed and the renderer owns its thread.
    bool MakeCurrent();

    // Replaces the process display information for the size check.
    void SetDisplaySizeSource(DisplaySizeSource source) { display_size_source_ = std::move(source); }
    // The entry-point table; empty before the context exists and after
    // shutdown. Safe from any thread (the host's calls read it while the
    // render thread makes or drops it).
    std::shared_ptr<OpenGLEncapsulation> GetEncapsulation() const {
        std::lock_guard lock(gl_mutex_);
        return gl_;
    }
    // The interval last given to the driver (-1 before any); swaps done.
    int LastSwapInterval() const { return last_swap_interval_.load(); }
    std::int64_t SwapCount() const { return swap_count_.load(); }

    // The own context; empty before it is made and after shutdown.
    gl::GLContext* Context() const { return context_.get(); }

protected:
    // Puts another table in place of the own one (tests wrap it to count
    // the calls); it must reach the same context.
    void ReplaceEncapsulation(std::shared_ptr<OpenGLEncapsulation> gl) { SetEncapsulation(std::move(gl)); }

    // Runs on the thread that owns the context.
    void ShutdownInOwnContext();
    void CheckDisplaySize();
    void SetSwapInterval(int interval);
    void DeleteCachedObjects();
    // Hands a deletion to this renderer's next frame without keeping the
    // renderer alive; once it is gone the work runs only where its context
    // is current, else it is dropped (the names went with the context).
    GLDeletionPoster DeletionPoster();
    // The deletions handed over, and those queued process-wide for the
    // current context; run where the own context is current.
    void RunPendingGLWork();

private:
    using ShaderKey = ProgramCache::ShaderKey;

    // glFinish, and the host's shared context current again.
    void RestoreHostContext();
    // The interop object; empty (logged) without it or, when the operation
    // checks it, for an empty texture.
    std::shared_ptr<IDXInterop> CheckDXInterop(const void* texture, const DXRefusal& refusal,
                                               bool texture_checked) const;
    // Runs the work where the own context can be current: on the shared
    // render thread for its windows, else here with the host's context
    // current again afterwards.
    Results InOwnContext(const std::function<Results()>& work);
    // Dropped where the own context is current: its records delete GL names.
    void DropDXInterop();

    // Made with the context when the host gave a Direct3D device; under
    // gl_mutex_, since the host's calls read it.
    std::shared_ptr<IDXInterop> dx_interop_;

    // Context cache of MakeCurrent.
    std::uint32_t current_thread_ = 0;
    void* current_hdc_ = nullptr;
    gl::GLContext* current_context_ = nullptr;

    std::unique_ptr<gl::GLContext> context_;
    // Written on the thread that draws, under gl_mutex_; read there without
    // it, elsewhere through GetEncapsulation.
    void SetEncapsulation(std::shared_ptr<OpenGLEncapsulation> gl) {
        std::lock_guard lock(gl_mutex_);
        gl_ = std::move(gl);
    }
    std::shared_ptr<OpenGLEncapsulation> gl_;
    mutable std::mutex gl_mutex_;

    std::mutex gl_work_mutex_;
    std::vector<std::function<void()>> gl_work_;

    std::mutex shader_cache_mutex_;
    std::map<ShaderKey, std::shared_ptr<Shader>> shader_cache_;
    // Programs linked in this context, shared by every standard slot and
    // pass that asks for the same shaders.
    ProgramCache linked_programs_;
    const std::shared_ptr<const EmbeddedShaders> shader_library_;

    DisplaySizeSource display_size_source_;
    std::int64_t last_size_check_ns_ = 0;
    bool context_failure_logged_ = false;
    std::atomic<int> last_swap_interval_{-1};
    std::atomic<std::int64_t> swap_count_{0};
};

// The log level and text of a debug message; false for types not logged.
bool gl_debug_log_entry(GLenum type, const char* message, int& level, std::string& text);

// Given to OpenGL as the debug-output callback: errors at Error, undefined
// behaviour at Warning, performance notes dropped, the rest at Debug.
void GLAPIENTRY gl_debug_callback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                  const GLchar* message, const void* user_data);

// Registers OpenGLRenderer as renderer type 1.
void register_opengl_renderer();

}  // namespace vantle
