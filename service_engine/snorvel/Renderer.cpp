/*
 * Base behaviour shared by every renderer backend. A registry maps an int type to the factory that
 * make_renderer calls. Each renderer keeps its frame state (matrices, colours, lights, standard
 * textures, calibration) behind setters and getters that copy values without locking. Start stores
 * the initialization record, sets the default view and projection, copies the calibration under
 * the frame mutex and registers with the shared dependencies, creating the context before or after
 * that registration depending on the threading mode; Shutdown undoes these steps. Work bound for
 * the render thread goes through a task list drained by RunRendererTasks, or through
 * RunOnRenderThread, which posts a tagged command and waits against a deadline.
 */
#include "service_engine/snorvel/Renderer.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/pictures/RendererClock.h"
#include "service_engine/snorvel/Mesh.h"
#include "service_engine/snorvel/MeshWright.h"
#include "service_engine/snorvel/OnScreenDisplay.h"
#include "service_engine/snorvel/ShaderNames.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

namespace {

// Function-local statics are built on first use, thread-safely, whatever the order of static
// initialisation.
std::mutex& factory_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<int, RendererFactory>& factories() {
    static std::map<int, RendererFactory> table;
    return table;
}

}  // namespace

void register_renderer_type(int type, RendererFactory factory) {
    std::lock_guard lock(factory_mutex());
    // An empty factory unregisters the type, and a new factory replaces the old one.
    if (factory)
        factories()[type] = std::move(factory);
    else
        factories().erase(type);
}

std::shared_ptr<Renderer> make_renderer(int type, std::shared_ptr<InterRendererDependencies> dependencies,
                                        std::shared_ptr<IRendererEventSink> window, bool visible) {
    // If either is missing, no lookup is made and no renderer is returned.
    if (!dependencies || !window) return nullptr;
    RendererFactory factory;
    {
        std::lock_guard lock(factory_mutex());
        auto it = factories().find(type);
        if (it == factories().end()) return nullptr;
        // The factory is copied out so that it runs after the lock is released.
        factory = it->second;
    }
    return factory(std::move(dependencies), std::move(window), visible);
}

// The encoder shares the dependencies' list mutex, which is the lock Shutdown takes around
// shown_before_encoding_.
Renderer::Renderer(std::shared_ptr<InterRendererDependencies> dependencies, std::shared_ptr<IRendererEventSink> window,
                   bool visible)
    : window_(std::move(window)),
      dependencies_(std::move(dependencies)),
      encoder_(dependencies_->list_mutex),
      visible_(visible),
      requested_visible_(visible) {
    // Each construction installs the same lookup, which prefers an encoding clock by going through
    // GetSourceClock.
    set_renderer_clock_lookup(
        [](Renderer& renderer, std::shared_ptr<Clock>& clock) { return renderer.GetSourceClock(clock); });
}

Renderer::~Renderer() = default;

std::int64_t Renderer::NowNs() const {
    // Falls back to the performance counter when the shared timing has no clock function.
    return dependencies_ && dependencies_->timing.now_ns ? dependencies_->timing.now_ns() : performance_counter_ns();
}

void Renderer::OnFrameDropped() { dropped_frames_.fetch_add(1); }
// A playlist moved on: the next entry may need another net even when its
// frames have the same kind and size (a colour-plus-depth quilt size); an
// encoding moves on to its next sink. The focus and the sink belong to the
// frame, so they change on the render thread, never at once: a source
// reports from inside the frame that fires the net.
void Renderer::OnFrameAvailable() {
    QueueRendererTask([this] {
        SetFocus(0);
        MoveToNextSink();
    });
    // The reset request is raised at once, while the focus and the sink change only when the
    // queued task runs.
    nets_.RequestReset();
    os::yield_thread();
}

Results Renderer::SetDepthLimits(float near_limit, float far_limit) {
    depth_near_ = near_limit;
    depth_far_ = far_limit;
    return Results::Completion;
}
Results Renderer::GetDepthLimits(float& near_limit, float& far_limit) {
    near_limit = depth_near_;
    far_limit = depth_far_;
    return Results::Completion;
}

// Each use defines a Set and Get pair that copies the value in or out and always returns
// Completion; no lock is taken.
#define VANTLE_RENDERER_VALUE(Set, Get, Type, member)              \
    Results Renderer::Set(const Type& value) {                     \
        member = value;                                            \
        return Results::Completion;                                \
    }                                                              \
    Results Renderer::Get(Type& value) {                           \
        value = member;                                            \
        return Results::Completion;                                \
    }
VANTLE_RENDERER_VALUE(SetClearColor, GetClearColor, Float4, clear_colour_)
VANTLE_RENDERER_VALUE(SetTextureTransform, GetTextureTransform, Matrix4, texture_transform_)
VANTLE_RENDERER_VALUE(SetWorldMatrix, GetWorldMatrix, Matrix4, world_)
VANTLE_RENDERER_VALUE(SetViewMatrix, GetViewMatrix, Matrix4, view_)
VANTLE_RENDERER_VALUE(SetProjectionMatrix, GetProjectionMatrix, Matrix4, projection_)
VANTLE_RENDERER_VALUE(SetDiffuseMaterial, GetDiffuseMaterial, Float4, diffuse_material_)
VANTLE_RENDERER_VALUE(SetCoefficients, GetCoefficients, Float4, coefficients_)
VANTLE_RENDERER_VALUE(SetMainLightPosition, GetMainLightPosition, Float3, main_light_position_)
VANTLE_RENDERER_VALUE(SetMainLightDiffuseColor, GetMainLightDiffuseColor, Float3, main_light_diffuse_)
VANTLE_RENDERER_VALUE(SetMainLightAmbientColor, GetMainLightAmbientColor, Float3, main_light_ambient_)
VANTLE_RENDERER_VALUE(SetAmbientMaterial, GetAmbientMaterial, Float3, ambient_material_)
#undef VANTLE_RENDERER_VALUE

#define VANTLE_RENDERER_POINTER(Set, Get, Type, member)            \
    Results Renderer::Set(std::shared_ptr<Type> value) {           \
        member = std::move(value);                                 \
        return Results::Completion;                                \
    }                                                              \
    Results Renderer::Get(std::shared_ptr<Type>& value) {          \
        value = member;                                            \
        return Results::Completion;                                \
    }
VANTLE_RENDERER_POINTER(SetProgram, GetProgram, Program, program_)
VANTLE_RENDERER_POINTER(SetStorageBuffer, GetStorageBuffer, Buffer, storage_buffer_)
#undef VANTLE_RENDERER_POINTER
Results Renderer::SetMaskTexture(std::shared_ptr<Texture> texture) {
    textures_.SetMask(std::move(texture));
    return Results::Completion;
}
Results Renderer::GetMaskTexture(std::shared_ptr<Texture>& texture) {
    texture = textures_.Mask();
    return Results::Completion;
}

// Start-record readers: valid only after Start, as the window uses them.
Results Renderer::GetWidth(int& width) {
    width = initialization_->width;
    return Results::Completion;
}
Results Renderer::GetHeight(int& height) {
    height = initialization_->height;
    return Results::Completion;
}

// The standard textures exclude each other so that the draw binds one kind.
using Slot = StandardTextures::Slot;
Results Renderer::SetDiffuseTexture(std::shared_ptr<Texture> texture) {
    textures_.SetDiffuse(std::move(texture));
    return Results::Completion;
}
Results Renderer::SetYTexture(std::shared_ptr<Texture> texture) {
    textures_.SetY(std::move(texture));
    return Results::Completion;
}
Results Renderer::SetUTexture(std::shared_ptr<Texture> texture) {
    textures_.SetU(std::move(texture));
    return Results::Completion;
}
Results Renderer::SetVTexture(std::shared_ptr<Texture> texture) {
    textures_.SetV(std::move(texture));
    return Results::Completion;
}
Results Renderer::SetUYVYTexture(std::shared_ptr<Texture> texture) {
    textures_.SetUYVY(std::move(texture));
    return Results::Completion;
}
Results Renderer::SetGeneralTexture(int index, std::shared_ptr<Texture> texture) {
    textures_.SetGeneral(index, std::move(texture));
    return Results::Completion;
}
Results Renderer::GetDiffuseTexture(std::shared_ptr<Texture>& texture) {
    texture = textures_.Get(Slot::Diffuse);
    return Results::Completion;
}
Results Renderer::GetYTexture(std::shared_ptr<Texture>& texture) {
    texture = textures_.Get(Slot::Y);
    return Results::Completion;
}
Results Renderer::GetUTexture(std::shared_ptr<Texture>& texture) {
    texture = textures_.Get(Slot::U);
    return Results::Completion;
}
Results Renderer::GetVTexture(std::shared_ptr<Texture>& texture) {
    texture = textures_.Get(Slot::V);
    return Results::Completion;
}
Results Renderer::GetUYVYTexture(std::shared_ptr<Texture>& texture) {
    texture = textures_.Get(Slot::UYVY);
    return Results::Completion;
}
Results Renderer::GetGeneralTexture(int index, std::shared_ptr<Texture>& texture) {
    // This is the only texture getter that can fail: it returns Failure when General reports
    // nothing for the index.
    return textures_.General(index, texture) ? Results::Completion : Results::Failure;
}
// The base class has no external texture, so both of these calls always return NotImplemented.
Results Renderer::SetExternalTexture(std::shared_ptr<Texture>) { return Results::NotImplemented; }
Results Renderer::GetExternalTexture(std::shared_ptr<Texture>&) { return Results::NotImplemented; }
Results Renderer::GetFixedSizeEdgeMask(std::shared_ptr<Texture>& texture) {
    texture = textures_.FixedSizeEdgeMask();
    return Results::Completion;
}
Results Renderer::GetWindowEdgeMask(std::shared_ptr<Texture>& texture) {
    texture = textures_.WindowEdgeMask();
    return Results::Completion;
}

Results Renderer::SetDisplayIndex(int index) {
    // The index is atomic, so it may be set from any thread.
    display_index_.store(index);
    return Results::Completion;
}
// Nothing attaches an auxiliary object, so these give their fallbacks.
int Renderer::GetAuxValue() { return 0; }
Results Renderer::GetAuxFloat0(float&) { return Results::Failure; }
Results Renderer::SetAuxFloat0(float) { return Results::Failure; }
Results Renderer::GetAuxInt1(int&) { return Results::Failure; }
Results Renderer::SetAuxFloat1(float) { return Results::Failure; }
Results Renderer::GetAuxFloat2(float&) { return Results::Failure; }
Results Renderer::SetAuxFloat2(float) { return Results::Failure; }
Results Renderer::GetAuxFloat3(float&) { return Results::Failure; }
Results Renderer::SetAuxFloat3(float) { return Results::Failure; }

std::int32_t Renderer::GetTileColumns() { return calibration_.tile_columns; }
std::int32_t Renderer::GetTileRows() { return calibration_.tile_rows; }
std::int32_t Renderer::GetScreenWidth() { return calibration_.screen_width; }
std::int32_t Renderer::GetScreenHeight() { return calibration_.screen_height; }

std::int32_t Renderer::GetSourceWidth() { return textures_.SourceWidth(); }
std::int32_t Renderer::GetSourceHeight() { return textures_.SourceHeight(); }

void Renderer::SetQuiltAspect(float aspect) {
    // A non-negative aspect is taken as given; a negative one asks for the screen's own, so a 1536
    // by 2048 screen gives 0.75.
    if (aspect >= 0) {
        calibration_.quilt_aspect = aspect;
    } else if (calibration_.screen_height != 0) {
        calibration_.quilt_aspect =
            static_cast<float>(calibration_.screen_width) / static_cast<float>(calibration_.screen_height);
    }
    // Without a screen size there is no aspect to take; the old one stays.
}

Results Renderer::GetInitialization(std::shared_ptr<Initialization>& initialization) {
    initialization = initialization_;
    // Before Start this still writes an empty pointer out, together with Failure.
    return initialization_ ? Results::Completion : Results::Failure;
}

Results Renderer::GetClock(std::shared_ptr<Clock>& clock) {
    // Emptied first so that a Failure never leaves the caller's old clock in place.
    clock.reset();
    if (!initialization_ || !initialization_->clock) return Results::Failure;
    clock = initialization_->clock;
    return Results::Completion;
}

Results Renderer::GetSourceClock(std::shared_ptr<Clock>& clock) {
    {
        std::lock_guard lock(encoding_clock_mutex_);
        clock = encoding_clock_;
    }
    // Without an encoding clock this falls back to the start-record clock, and GetClock empties
    // the pointer when there is none.
    return clock ? Results::Completion : GetClock(clock);
}

bool Renderer::IsReady() { return ready_.load(); }

void Renderer::InitializeInRenderLoop() {
    // A host drawing itself does so on its own thread, whose name is the host's.
    if (initialization_ && initialization_->background_render_thread)
        os::set_current_thread_name("Renderer::InitializeInRenderLoop()");
    // An empty path is passed when there is no initialization record; Start has already cleared a
    // path whose file does not exist.
    on_screen_display_ = make_on_screen_display(weak_from_this(), initialization_ ? initialization_->font_path : L"");
    MakeEdgeMasks();
    // The thread id is stored before ready_, so any thread that sees ready_ as true in
    // RunOrQueueRendererTask compares against this id.
    render_thread_id_.store(os::current_thread_id());
    ready_.store(true);
}

void Renderer::DrawOnScreenDisplay() {
    if (!on_screen_display_ || !initialization_ || !initialization_->on_screen_display) return;
    // An encoding frame shows the encoder's picture as it is.
    if (EncoderNet()) return;
    // Straight onto the window, whatever the frame's passes left bound.
    BindRenderTarget(nullptr);
    on_screen_display_->Draw(frame_rate_.Shown(), static_cast<unsigned>(dropped_frames_.load()));
}

Results Renderer::Start(std::shared_ptr<Initialization> initialization) {
    if (!initialization) return Results::ErrorInParams;
    // exchange lets only the first Start through, even when two threads race; later calls fail
    // without touching any state.
    if (started_.exchange(true)) return Results::Failure;
    initialization_ = initialization;
    // Early means there is neither a background render thread nor a context to share, and the
    // context is then made on the calling thread before registration. With a share context and no
    // background thread, it is made after registration below; with a background thread, it is not
    // made here at all.
    const bool early = !initialization->background_render_thread && initialization->share_hglrc == nullptr;
    if (early) CreateContext();

    if (!initialization->font_path.empty()) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::path(wide_to_utf8(initialization->font_path)), ec))
            initialization->font_path.clear();  // the on-screen display then uses its embedded font
    }

    // The default camera sits 750 units along negative z, looking at the origin with y up.
    SetViewMatrix(mat4_look_at({0, 0, -750}, {0, 0, 0}, {0, 1, 0}));
    // Height over width, so 1920 by 1080 gives 0.5625; a zero width gives 1.
    const float aspect = initialization->width != 0
                             ? static_cast<float>(initialization->height) / static_cast<float>(initialization->width)
                             : 1.0f;
    // 0.7853982 is pi / 4.
    SetProjectionMatrix(mat4_perspective(0.7853982f, aspect, 0.01f, 100000.0f));

    // Copied before the loop can see the renderer, so its first frame has it.
    if (initialization->calibration_valid) {
        std::lock_guard frame(frame_mutex_);
        CalibrationBlock& c = calibration_;
        c.lenticular = 1;
        c.shader_pitch = initialization->shader_pitch;
        c.shader_slope = initialization->shader_slope;
        c.slope = initialization->slope;
        c.center = initialization->center;
        c.screen_width = initialization->screen_w;
        c.screen_height = initialization->screen_h;
        c.cells = initialization->subpixel_cells;
        c.cell_pattern_mode = initialization->cell_pattern_mode;
        c.pitch = initialization->pitch;
        c.dpi = initialization->dpi;
        c.flip_image_x = initialization->flip_image_x;
        // Only a 1536 by 2048 screen whose serial starts with the five characters "TVX-P" turns
        // filter_edge off; a serial shorter than five characters fails before the compare.
        const bool portrait_prototype = c.screen_width == 1536 && c.screen_height == 2048 &&
                                        initialization->serial.size() >= 5 &&
                                        initialization->serial.compare(0, 5, L"TVX-P") == 0;
        c.filter_edge = !portrait_prototype;
    }

    try {
        dependencies_->AddStarted(shared_from_this(), initialization->background_render_thread);
    } catch (...) {
        // Rolled back so that a later Start can try again, before the exception goes on.
        started_.store(false);
        initialization_.reset();
        throw;
    }
    // This is the non-early foreground case, in which the context comes only after the renderer is
    // registered.
    if (!initialization->background_render_thread && !early) CreateContext();
    return Results::Completion;
}

Results Renderer::Shutdown() {
    // Before Start there is nothing to tear down, so the call returns Failure.
    if (!initialization_) return Results::Failure;
    DropSources();
    // Nothing is left for a loop that may not draw this renderer again.
    if (!FrameScope::Inside()) RunAfterFrameWork();
    encoder_.Clear();
    {
        std::lock_guard lock(encoding_clock_mutex_);
        encoding_clock_.reset();
    }
    {
        std::lock_guard list(dependencies_->list_mutex);
        // Taken under the list mutex because the encoder shares that lock.
        shown_before_encoding_ = {};
    }
    nets_.DropAll();
    // Empties both cached quads, so FullScreenQuad builds them again on the next request.
    quad_meshes_ = {};
    pools_.Clear();
    // Only the last renderer's shutdown ends the shared render thread.
    dependencies_->RemoveShutDown(this);
    os::yield_thread();
    return Results::Completion;
}

void Renderer::DropSources() {
    // Cut off first, so a source stopping now reports to nobody.
    for (const auto& source : sources_.DropAll()) Detach(source);
}

void Renderer::DropFrameSources() {
    DropSources();
    textures_.DropFrameTextures();
    nets_.DropSourceNets();
}

Results Renderer::ShutdownAndReleaseSources() {
    // The sources are taken before Shutdown, whose DropSources empties the holder, and each one is
    // released only after the renderer has shut down.
    const auto sources = sources_.Held();
    const Results result = Shutdown();
    for (const auto& source : sources) source->ReleaseResources();
    return result;
}

// The first call only arms a promise and returns at once. The next call waits on that future for
// up to idle_wait_limit and then disarms it, so calls alternate between arming and waiting. In the
// render loop this runs after a cycle in which every renderer skipped its frame.
void Renderer::IdleWait() {
    std::shared_future<void> future;
    {
        std::lock_guard lock(idle_mutex_);
        if (!idle_promise_) {
            idle_promise_ = std::make_shared<std::promise<void>>();
            idle_future_ = idle_promise_->get_future().share();
            idle_promise_fulfilled_ = false;
            return;
        }
        future = idle_future_;
    }
    // The wait runs outside idle_mutex_, so another thread can reach the promise while this one
    // sleeps.
    dependencies_->timing.idle_wait(future, dependencies_->idle_wait_limit);
    {
        std::lock_guard lock(idle_mutex_);
        idle_promise_.reset();
        idle_future_ = {};
    }
    log_wide(Info, L"cleared promise");
}

// The render loop holds this shared side of the gate for the whole of a frame.
Results Renderer::LockRendering() {
    gate_.LockShared();
    return Results::Completion;
}

Results Renderer::UnlockRendering() {
    return gate_.UnlockShared() ? Results::Completion : Results::Failure;
}

std::int32_t Renderer::GateCount() { return gate_.Count(); }

void Renderer::AllowSystemSleep() { keep_awake_.reset(); }

Results Renderer::GetMaxTextureSize(int& size) {
    size = 0;
    const RenderTiming& timing = dependencies_->timing;
    std::int64_t waited = 0;
    // Polls every 33 ms until a context records the size. With a limit of 100 ms, the checks come
    // at 0, 33, 66 and 99 ms, and the fifth, at 132 ms, returns Aborted.
    while (max_texture_size_.load() == 0) {
        // Bounded: a context that never comes must not hang the caller.
        if (waited >= kMaxTextureSizeWait.count()) return Results::Aborted;
        timing.yield();
        timing.sleep_ms(33);
        waited += 33;
    }
    size = max_texture_size_.load();
    return Results::Completion;
}

void Renderer::RunOrQueueRendererTask(std::function<void()> task) {
    // The task runs inline only on this renderer's own render thread, once InitializeInRenderLoop
    // has finished; any other caller queues it.
    if (ready_.load() && render_thread_id_.load() == os::current_thread_id()) {
        task();
        return;
    }
    QueueRendererTask(std::move(task));
}

void Renderer::QueueRendererTask(std::function<void()> task) {
    std::lock_guard lock(task_mutex_);
    tasks_.push_back(std::move(task));
}

void Renderer::RunRendererTasks() {
    std::list<std::function<void()>> taken;
    {
        std::lock_guard lock(task_mutex_);
        // The tasks are swapped out so that they run without the lock, and a task queued while
        // these run waits for the next call.
        taken.swap(tasks_);
    }
    for (auto& task : taken) task();
}

Results Renderer::RunOnRenderThread(std::function<void(Renderer&)> work, std::chrono::milliseconds limit) {
    std::shared_ptr<RenderThreadRun> run = dependencies_->CurrentRun();
    const std::uint32_t me = os::current_thread_id();
    // Either the shared run's thread or the thread this renderer recorded in
    // InitializeInRenderLoop counts as the render thread.
    const bool on_render_thread =
        (run && run->thread_id.load() == me) || (ready_.load() && render_thread_id_.load() == me);
    std::shared_ptr<IService> service = dependencies_->Service();
    // No thread to hand it to (or a renderer already being destroyed, which no
    // command can reach): do it here rather than wait for ever.
    if (on_render_thread || !run || run->stop.load() || run->Ended() || !service || weak_from_this().expired()) {
        work(*this);
        return Results::Completion;
    }

    // Whoever claims the call first runs it: the render thread, or this caller
    // once the thread has gone or the wait timed out, so it never runs twice
    // nor late.
    struct Call {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool claimed = false;
        bool done = false;
    };
    auto call = std::make_shared<Call>();
    // The command is tagged with weak_from_this so that the command queue can route it to this
    // renderer.
    service->AddTaggedCommand(
        [call, work](std::shared_ptr<Renderer> renderer) {
            {
                std::lock_guard lock(call->mutex);
                // An empty renderer leaves the call unclaimed, so the caller can take it over or
                // time out.
                if (call->claimed || !renderer) return;
                call->claimed = true;
            }
            // The work runs outside the call's mutex, so the waiting caller keeps checking the
            // flags meanwhile.
            work(*renderer);
            {
                std::lock_guard lock(call->mutex);
                call->done = true;
            }
            call->done_cv.notify_all();
        },
        weak_from_this());
    // Pending commands make the render loop call RunTaggedCommands after RunCommands.
    service->SetPendingCommands();

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(call->mutex);
    while (!call->done) {
        const bool late = std::chrono::steady_clock::now() >= deadline;
        // The caller may claim the work only while the thread has not; once the thread has it, the
        // caller can only wait for done or give up.
        if (!call->claimed) {
            if (run->Ended()) {
                call->claimed = true;
                lock.unlock();
                work(*this);
                return Results::Completion;
            }
            if (late) {
                // Claimed before returning, so a render thread that picks up the command later
                // skips the work.
                call->claimed = true;
                log_wide(Warning, L"Renderer: the render thread did not take the work in time");
                return Results::Aborted;
            }
        } else if (late) {
            // The thread claimed the work but did not finish it in time; Aborted is returned even
            // though the work may still run.
            return Results::Aborted;
        }
        // Wakes at least every 10 ms, so Ended and the deadline are checked again even without a
        // notification.
        call->done_cv.wait_for(lock, std::chrono::milliseconds(10));
    }
    return Results::Completion;
}

std::shared_ptr<Program> Renderer::CachedProgram(StandardProgram slot, const char* vertex, const char* geometry,
                                                 const char* fragment) {
    return standard_programs_.Get(slot, [&]() -> std::shared_ptr<Program> {
        auto v = CreateShader(vertex, ShaderStage::Vertex);
        std::shared_ptr<Shader> g;
        // A null geometry name skips that stage, and the program then gets an empty geometry
        // shader.
        if (geometry) g = CreateShader(geometry, ShaderStage::Geometry);
        auto f = CreateShader(fragment, ShaderStage::Fragment);
        // A shader missing from the table leaves the slot empty for good.
        if (v && f && (!geometry || g)) return CreateProgram(v, g, f);
        return nullptr;
    });
}

std::shared_ptr<Mesh> Renderer::MakeQuadMesh(bool flip) {
    auto mesh = CreateMesh();
    // Returns null when no mesh can be made or when the quad fails to build.
    if (!mesh || make_quad_mesh(0.0f, flip)->Build(mesh) != Results::Completion) return nullptr;
    return mesh;
}

std::shared_ptr<Mesh> Renderer::FullScreenQuad(bool flip) {
    auto& quad = quad_meshes_[flip ? 1 : 0];
    // A null result is stored as well, so a failed build is tried again on the next call.
    if (!quad) quad = MakeQuadMesh(flip);
    return quad;
}

using enum StandardProgram;

// The lenticular variant has no geometry stage, while the plain one uses all three stages.
std::shared_ptr<Program> Renderer::GetQuiltProgram(bool lenticular) {
    return lenticular ? CachedProgram(QuiltLenticular, "Default_No_GS", nullptr, "Lenticular_RGBA_With_Aspect")
                      : CachedProgram(QuiltPlain, "Default", "Default", "Default");
}
std::shared_ptr<Program> Renderer::GetRectQuiltProgram(bool lenticular) {
    return lenticular ? CachedProgram(RectLenticular, "Default_No_GS", nullptr, "Lenticular_RGBA_With_Aspect_Rect")
                      : CachedProgram(RectPlain, "Default", "Default", "Default_Rect");
}
// Unlike the quilt programs, the lenticular external program keeps a geometry stage.
std::shared_ptr<Program> Renderer::GetExternalProgram(bool lenticular) {
    return lenticular ? CachedProgram(ExternalLenticular, "Default", "Default", "ExternalLenticular")
                      : CachedProgram(ExternalPlain, "Default", "Default", "Default");
}
std::shared_ptr<Program> Renderer::GetYUVPlanarProgram() {
    return CachedProgram(YUVPlanar, "Default_No_GS", nullptr, kYuvPlanarShaderName);
}
std::shared_ptr<Program> Renderer::GetYUVPlanarFullRangeProgram() {
    return CachedProgram(YUVPlanarFullRange, "Default_No_GS", nullptr, kYuvPlanarFullRangeShaderName);
}
std::shared_ptr<Program> Renderer::GetUYVYProgram() { return CachedProgram(UYVY, "Default", "Default", kUyvyShaderName); }

}  // namespace vantle
