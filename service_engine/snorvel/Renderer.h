#pragma once
// The abstract renderer of one output window: the state and the behaviour
// that do not depend on the graphics API. The OpenGL renderer does the GPU
// work; every other subsystem sees this type.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service_engine/core/Results.h"
#include "service_engine/core/Variant.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/snorvel/CalibrationBlock.h"
#include "service_engine/pictures/Clock.h"
#include "service_engine/pictures/IFrameSourceEventSink.h"
#include "service_engine/snorvel/IRendererEventSink.h"
#include "service_engine/snorvel/Initialization.h"
#include "service_engine/snorvel/InterRendererDependencies.h"
#include "service_engine/snorvel/Matrix4.h"
#include "service_engine/snorvel/renderer/EncoderJob.h"
#include "service_engine/snorvel/renderer/FrameNetState.h"
#include "service_engine/snorvel/renderer/FrameRateMeter.h"
#include "service_engine/snorvel/renderer/ReadbackState.h"
#include "service_engine/snorvel/renderer/RenderGate.h"
#include "service_engine/snorvel/renderer/RendererPools.h"
#include "service_engine/snorvel/renderer/SourceSlots.h"
#include "service_engine/snorvel/renderer/StandardPrograms.h"
#include "service_engine/snorvel/renderer/StandardTextures.h"

namespace vantle {

class Buffer;
class DipartiteColorAndDepth;
class DisableSystemSleep;
class FilterNet;
class Frame;
class IFrameSink;
class IFrameSource;
class Image;
class Mesh;
class OnScreenDisplay;
class Orchestration;
class PixelBuffer;
class Program;
class RenderTarget;
class Shader;
class Texture;

using Float3 = std::array<float, 3>;
using Float4 = std::array<float, 4>;

enum class ShaderStage : int { Vertex = 0, Geometry = 1, Fragment = 2 };

// The owner of an encoding that belongs to no orchestration.
inline const std::wstring kNoOrchestrationOwner = L"{CAFED00D-CAFE-D00D-CAFE-CAFED00DCAFE}";

class Renderer : public IFrameSourceEventSink, public std::enable_shared_from_this<Renderer> {
public:
    // How long a caller waits for work it handed to the render thread.
    static constexpr std::chrono::milliseconds kRenderThreadWait{5000};
    static constexpr std::chrono::milliseconds kMaxTextureSizeWait{10000};

    Renderer(std::shared_ptr<InterRendererDependencies> dependencies, std::shared_ptr<IRendererEventSink> window,
             bool visible);

    // IFrameSourceEventSink
    void OnFrameDropped() override;
    void OnSourceFinished() override;
    void OnFrameAvailable() override;

    ~Renderer() override;

    virtual Results CreateContext() = 0;
    virtual Results SetDepthLimits(float near_limit, float far_limit);
    virtual Results GetDepthLimits(float& near_limit, float& far_limit);
    virtual Results SetClearColor(const Float4& colour);
    virtual Results GetClearColor(Float4& colour);
    virtual Results SetTextureTransform(const Matrix4& m);
    virtual Results GetTextureTransform(Matrix4& m);
    virtual Results SetWorldMatrix(const Matrix4& m);
    virtual Results GetWorldMatrix(Matrix4& m);
    virtual Results SetViewMatrix(const Matrix4& m);
    virtual Results GetViewMatrix(Matrix4& m);
    virtual Results SetProjectionMatrix(const Matrix4& m);
    virtual Results GetProjectionMatrix(Matrix4& m);
    virtual Results SetDiffuseMaterial(const Float4& colour);
    virtual Results GetDiffuseMaterial(Float4& colour);
    virtual Results GetWidth(int& width);
    virtual Results GetHeight(int& height);
    virtual Results SetProgram(std::shared_ptr<Program> program);
    virtual Results GetProgram(std::shared_ptr<Program>& program);
    virtual Results SetDiffuseTexture(std::shared_ptr<Texture> texture);
    virtual Results GetDiffuseTexture(std::shared_ptr<Texture>& texture);
    virtual Results SetYTexture(std::shared_ptr<Texture> texture);
    virtual Results SetUTexture(std::shared_ptr<Texture> texture);
    virtual Results SetVTexture(std::shared_ptr<Texture> texture);
    virtual Results GetYTexture(std::shared_ptr<Texture>& texture);
    virtual Results GetUTexture(std::shared_ptr<Texture>& texture);
    virtual Results GetVTexture(std::shared_ptr<Texture>& texture);
    virtual Results SetUYVYTexture(std::shared_ptr<Texture> texture);
    virtual Results GetUYVYTexture(std::shared_ptr<Texture>& texture);
    virtual Results SetCoefficients(const Float4& coefficients);
    virtual Results GetCoefficients(Float4& coefficients);
    virtual Results SetGeneralTexture(int index, std::shared_ptr<Texture> texture);
    virtual Results GetGeneralTexture(int index, std::shared_ptr<Texture>& texture);
    virtual Results SetExternalTexture(std::shared_ptr<Texture> texture);
    virtual Results GetExternalTexture(std::shared_ptr<Texture>& texture);
    virtual Results SetStorageBuffer(std::shared_ptr<Buffer> buffer);
    virtual Results GetStorageBuffer(std::shared_ptr<Buffer>& buffer);
    virtual Results SetMainLightPosition(const Float3& position);
    virtual Results GetMainLightPosition(Float3& position);
    virtual Results SetMainLightDiffuseColor(const Float3& colour);
    virtual Results GetMainLightDiffuseColor(Float3& colour);
    virtual Results SetMainLightAmbientColor(const Float3& colour);
    virtual Results GetMainLightAmbientColor(Float3& colour);
    virtual Results SetAmbientMaterial(const Float3& colour);
    virtual Results GetAmbientMaterial(Float3& colour);
    virtual Results SetMaskTexture(std::shared_ptr<Texture> texture);
    virtual Results GetMaskTexture(std::shared_ptr<Texture>& texture);
    virtual Results GetFixedSizeEdgeMask(std::shared_ptr<Texture>& texture);
    virtual Results GetWindowEdgeMask(std::shared_ptr<Texture>& texture);
    virtual Results BuildQuiltFilterNet(std::shared_ptr<IFrameSource> source, std::shared_ptr<Frame> frame,
                                        std::shared_ptr<RenderTarget>& target);
    virtual Results BuildConversionFilterNet(std::shared_ptr<Frame> frame, std::shared_ptr<RenderTarget>& target);
    virtual Results SetViewport(int x, int y, int width, int height) = 0;
    virtual std::shared_ptr<Shader> CreateShader(const std::string& name, ShaderStage stage) = 0;
    virtual std::shared_ptr<Program> CreateProgram(std::shared_ptr<Shader> vertex, std::shared_ptr<Shader> geometry,
                                                   std::shared_ptr<Shader> fragment) = 0;
    virtual std::shared_ptr<Texture> CreateTexture(int width, int height, int format, int columns, int rows,
                                                   float aspect, int organization) = 0;
    virtual std::shared_ptr<Buffer> CreateBuffer(std::size_t size, const void* data) = 0;
    virtual std::shared_ptr<RenderTarget> CreateRenderTarget(int width, int height, int format) = 0;
    // The layered colour-plus-depth renderer; empty for a layout it cannot draw.
    virtual std::shared_ptr<DipartiteColorAndDepth> CreateDipartiteColorAndDepth(int color_layout, int first_value,
                                                                                 int second_value, int columns,
                                                                                 int rows) = 0;
    virtual std::shared_ptr<PixelBuffer> CreatePixelBuffer(std::uint32_t width, std::uint32_t height,
                                                           std::uint32_t pitch, const void* data) = 0;
    virtual std::shared_ptr<PixelBuffer> AcquirePixelBuffer(std::uint32_t width, std::uint32_t height,
                                                            std::uint32_t pitch);
    virtual std::shared_ptr<Texture> AcquireTexture(int width, int height, int format, int columns, int rows,
                                                    float aspect, int organization);
    virtual Results BindRenderTarget(std::shared_ptr<RenderTarget> target) = 0;
    virtual Results PushTargetFrameRate();
    virtual Results Start(std::shared_ptr<Initialization> initialization);
    virtual Results GetInitialization(std::shared_ptr<Initialization>& initialization);
    virtual Results Shutdown();
    virtual Results ShutdownAndReleaseSources();
    virtual Results ClearPlaylist();
    virtual Results SetFrameSource(std::shared_ptr<IFrameSource> source, std::shared_ptr<Orchestration> orchestration);
    virtual Results LoadCalibrationFile(const std::string& path);
    virtual Results SetDisplayIndex(int index);
    virtual int GetAuxValue();
    virtual Results PrepareFrame();
    virtual Results RenderFrame();
    virtual Results PresentFrame(bool is_last);
    virtual Results ReadPixels(int x, int y, int width, int height, int format, void* pixels) = 0;
    // As ReadPixels, the top row first; NotImplemented where only the CPU
    // could turn the rows over.
    virtual Results ReadPixelsTopRowFirst(int, int, int, int, int, void*) { return Results::NotImplemented; }
    virtual std::shared_ptr<Mesh> CreateMesh() = 0;
    // `extra` is kept with the host's quilt; nothing draws with it.
    virtual Results SetInteropQuiltTexture(unsigned name, int format, int width, int height, int columns, int rows,
                                           float aspect, float extra) = 0;
    virtual Results DrawInteropQuiltTexture(unsigned name, int format, int width, int height, int columns, int rows,
                                            float aspect, float extra) = 0;
    virtual Results DrawMesh(std::shared_ptr<Mesh> mesh, bool depth_test, int front_face) = 0;
    virtual Results DrawArrays(int mode, int first, int count, int stride, const void* data) = 0;
    virtual Results SaveTextureToFile(unsigned name, const std::wstring& path, int format, int width,
                                      int height) = 0;
    virtual Results SaveImageToFile(const std::wstring& path, const void* pixels, int format, int width, int height);
    virtual Results GetAuxFloat0(float& value);
    virtual Results SetAuxFloat0(float value);
    virtual Results GetAuxInt1(int& value);
    virtual Results SetAuxFloat1(float value);
    virtual Results GetAuxFloat2(float& value);
    virtual Results SetAuxFloat2(float value);
    virtual Results GetAuxFloat3(float& value);
    virtual Results SetAuxFloat3(float value);
    virtual Results SetEncodeJob(std::shared_ptr<IFrameSource> source, std::vector<std::shared_ptr<IFrameSink>> sinks,
                                 const std::wstring& source_name, const std::wstring& orchestration_guid);
    // kNoOrchestrationOwner as the owner encodes without progress events.
    virtual Results StartEncoding(std::shared_ptr<IFrameSource> source, std::shared_ptr<IFrameSink> sink,
                                  const std::wstring& source_name, const std::wstring& orchestration_guid);
    // An orchestration's call ends its running encoding at the next presented
    // frame and is then made. kNoOrchestrationOwner's call ends nothing: it is
    // made once the encoding started last has ended (its source finished, its
    // net could not be made, or another encoding took its place); Aborted
    // when none runs.
    virtual Results AddEncodeCallback(const std::wstring& orchestration_guid, std::function<void()> callback);
    // As an orchestration's AddEncodeCallback, only while the encoding begun
    // last is of `source` (another may have taken its place); Aborted
    // otherwise.
    Results EndEncodingOf(const std::shared_ptr<IFrameSource>& source, const std::wstring& orchestration_guid,
                          std::function<void()> callback);
    virtual Results SetVisible(bool visible);
    virtual Results IsVisible(bool& visible);
    virtual Results GetSourceMetadata(std::shared_ptr<VariantMap>& metadata);
    virtual Results FinishSource(std::shared_ptr<IFrameSource> source);
    virtual Results GetClock(std::shared_ptr<Clock>& clock);
    // The clock the sources keep time by: while an encoding runs, one that
    // moves a frame on for each frame written, so that the video holds its
    // entries' lengths however fast this renderer draws; else GetClock's.
    Results GetSourceClock(std::shared_ptr<Clock>& clock);
    // `paused`: whether the source is paused afterwards.
    virtual Results TogglePlayPause(bool& paused);
    virtual Results Pause();
    virtual Results Play();
    virtual Results Next();
    virtual Results Previous();
    virtual Results SeekToIndex(int index);
    virtual Results SetLoopSingle(bool loop_single);
    virtual Results RequestReadback(ReadbackCallback callback, const std::wstring& place_name);
    virtual Results RequestRendererViewReadback(ReadbackCallback callback);
    virtual Results LockRendering();
    virtual Results UnlockRendering();
    virtual Results GetMaxTextureSize(int& size);
    virtual bool IsReady();
    virtual Results RegisterTextureDX(void* texture) = 0;
    virtual Results UnregisterTextureDX(void* texture) = 0;
    virtual Results SaveTextureToFileDX(const std::wstring& path, void* texture) = 0;
    virtual Results DrawInteropQuiltTextureDX(void* texture, int columns, int rows, float aspect, float extra) = 0;
    virtual Results CreateTextureDX(int width, int height, int format, void** texture) = 0;
    virtual Results ReleaseTextureDX(void* texture) = 0;
    virtual Results CopyTextureDX(void* source, void* destination) = 0;
    virtual Results QuiltifyRGBD(int columns, int rows, int view_count, float aspect, float zoom, float cam_dist,
                                 float fov, float crop_x, float crop_y, int depth_inversion, int chroma_depth,
                                 int depth_loc, float depthiness, float depth_cutoff, float focus,
                                 const std::wstring& input_path, const std::wstring& output_path) = 0;
    virtual Results GetCalibration(float& center, float& pitch, float& slope, int& screen_w, int& screen_h, float& dpi,
                                   float& flip_image_x, int& cell_pattern_mode, int& cell_count, float* cells);
    virtual Results SetCalibration(float center, float pitch, float slope, int screen_w, int screen_h, float dpi,
                                   float flip_image_x, int cell_pattern_mode, int cell_count, const float* cells);

    // A new full-screen quad mesh; `flip` as make_quad_mesh's v-up flag.
    // Empty when the renderer makes no meshes.
    std::shared_ptr<Mesh> MakeQuadMesh(bool flip);
    // The same quad made once per renderer and reused by every pass.
    std::shared_ptr<Mesh> FullScreenQuad(bool flip);

    // Programs built on first use and cached for the renderer's life.
    std::shared_ptr<Program> GetQuiltProgram(bool lenticular);
    std::shared_ptr<Program> GetRectQuiltProgram(bool lenticular);
    std::shared_ptr<Program> GetExternalProgram(bool lenticular);
    std::shared_ptr<Program> GetYUVPlanarProgram();
    // Full-range (JPEG-style) planar frames: same stages, their own matrix.
    std::shared_ptr<Program> GetYUVPlanarFullRangeProgram();
    std::shared_ptr<Program> GetUYVYProgram();

    // Read by the lenticular pass and the filter net.
    float GetShaderPitch() const { return calibration_.shader_pitch; }
    float GetShaderSlope() const { return calibration_.shader_slope; }
    float GetCenter() const { return calibration_.center; }
    std::int32_t GetCellPatternMode() const { return calibration_.cell_pattern_mode; }
    float GetFocus() const { return calibration_.focus; }
    void SetFocus(float focus) { calibration_.focus = focus; }
    std::uint8_t GetFilterEdge() const { return calibration_.filter_edge ? 1 : 0; }
    void SetFilterEdge(std::uint8_t value) { calibration_.filter_edge = value != 0; }
    float GetQuiltAspect() const { return calibration_.quilt_aspect; }
    // Negative: the screen's own aspect.
    void SetQuiltAspect(float aspect);
    void SetTileColumns(std::int32_t columns) { calibration_.tile_columns = columns; }
    void SetTileRows(std::int32_t rows) { calibration_.tile_rows = rows; }
    std::int32_t GetLenticularFlag() const { return calibration_.lenticular; }
    void SetLenticularFlag(std::int32_t flag) { calibration_.lenticular = flag; }
    std::int32_t GetTileColumns();
    std::int32_t GetTileRows();
    std::int32_t GetScreenWidth();
    std::int32_t GetScreenHeight();
    // Size of the bound quilt: the Y texture's, else the diffuse texture's,
    // else 0.
    std::int32_t GetSourceWidth();
    std::int32_t GetSourceHeight();

    // Render-loop access.
    std::mutex& FrameMutex() { return frame_mutex_; }
    // Marks the calling thread as inside a frame (holding a frame mutex and
    // a render gate) while it lives.
    class FrameScope {
    public:
        FrameScope();
        ~FrameScope();
        FrameScope(const FrameScope&) = delete;
        FrameScope& operator=(const FrameScope&) = delete;
        static bool Inside();
    };
    // Runs what the frames left for after their locks; the loop calls it
    // after each frame.
    void RunAfterFrameWork();
    const std::shared_ptr<InterRendererDependencies>& Dependencies() const { return dependencies_; }
    std::int32_t GateCount();
    std::int32_t DroppedFrames() const { return dropped_frames_.load(); }
    // Arms or waits on the idle promise (the loop's owner only).
    void IdleWait();
    // The context reports GL_MAX_TEXTURE_SIZE through this.
    void SetMaxTextureSize(std::int32_t size) { max_texture_size_.store(size); }
    const std::vector<SubpixelOffsets>& SubpixelCells() const { return calibration_.cells; }
    // The whole block, as the lenticular pass reads it each frame.
    const CalibrationBlock& GetCalibrationBlock() const { return calibration_; }
    std::int64_t FrameTime() const { return frame_time_; }
    std::int64_t PresentTime() const { return present_time_; }

    // Runs `work` on this renderer's render thread and waits at most `limit`.
    // On the render thread it runs at once; with no render thread running (or
    // once the run ends) it runs on the calling thread. Aborted on a timeout:
    // the work then never runs late.
    Results RunOnRenderThread(std::function<void(Renderer&)> work,
                              std::chrono::milliseconds limit = kRenderThreadWait);

protected:
    // The hand-over's work on the render thread: the source becomes the
    // incoming one, is played and reports to this renderer.
    void ApplyFrameSource(std::shared_ptr<IFrameSource> source, std::shared_ptr<Orchestration> orchestration);
    void ClearPlaylistNow();
    // Copies of the slots, so a source that drops itself mid-call stays alive.
    std::shared_ptr<IFrameSource> CurrentSource() { return sources_.Current(); }
    std::shared_ptr<Orchestration> CurrentOrchestration() { return sources_.CurrentOrchestration(); }
    // A copy of the encoder net, taken under the list mutex.
    std::shared_ptr<FilterNet> EncoderNet() { return encoder_.Net(); }
    // An encoding is under way, also before its net has taken over: a
    // hidden window must still run the frames that switch it in.
    bool Encoding() const { return encoder_.Running(); }
    // On-screen display, ready flag and render thread id; run on the thread
    // that renders, with its context current.
    void InitializeInRenderLoop();
    // The statistics line over the window when the start record asks for it.
    void DrawOnScreenDisplay();
    // The two edge-fade masks, at 1536 x 2048 and at the window's size.
    void MakeEdgeMasks();
    // At once on the ready render thread, else at the next PrepareFrame.
    void RunOrQueueRendererTask(std::function<void()> task);
    // At the next PrepareFrame, also on the render thread.
    void QueueRendererTask(std::function<void()> task);
    void RunRendererTasks();
    std::int64_t NowNs() const;

    // The renderer's parts, for subclasses and their tests.
    // Empty before Start and after the subclass's shutdown dropped it.
    const std::shared_ptr<Initialization>& StartRecord() const { return initialization_; }
    // The output's size now (it follows the display); 0 before Start.
    int WindowWidth() const { return initialization_ ? initialization_->width : 0; }
    int WindowHeight() const { return initialization_ ? initialization_->height : 0; }
    void DropStartRecord() { initialization_.reset(); }
    // The applied flag (SetVisible's request takes effect on the render thread).
    bool Visible() const { return visible_.load(); }
    // A source paused because its window was hidden, to be played on showing.
    bool PausedByHide() const { return paused_by_hide_; }
    // Stops keeping the system awake (a hidden window draws nothing).
    void AllowSystemSleep();
    const std::shared_ptr<Program>& CurrentProgram() const { return program_; }
    const std::shared_ptr<OnScreenDisplay>& StatisticsDisplay() const { return on_screen_display_; }
    FrameRateMeter& FrameRate() { return frame_rate_; }
    const SourceSlots& Sources() const { return sources_; }
    // The host's quilt texture the frame path draws while no source is current.
    void SetHostQuilt(std::shared_ptr<Texture> quilt, float extra = 1.0f) {
        sources_.SetHostQuilt(std::move(quilt), extra);
    }
    // Lets go of both sources (detached) and of the nets built over them; on
    // the thread that draws this renderer.
    void DropFrameSources();
    const FrameNetState& FrameNets() const { return nets_; }
    // Takes the armed read-back's picture (PresentFrame) and hands a ready
    // one out with its pixel test (PrepareFrame).
    void ServeReadback();
    void DeliverReadback();
    // A frame that is skipped (a hidden window) serves no read-back: an
    // armed one is answered empty at once, so no caller waits for it.
    void EndUnservedReadback();
    // The known-good picture of the current source on this display.
    void RunPixelTest(const std::shared_ptr<Image>& image);
    // An encoding with sinks still queued stops its net and encodes into the next.
    void MoveToNextSink();
    std::wstring PixelTestPath();
    StandardTextures& BoundTextures() { return textures_; }

private:
    // Each source reports through its own relay, so a report from a source
    // that has been replaced in the meantime is recognised and dropped.
    class SourceRelay;
    // Ends `finished` when it is still handed over; null: the current source.
    void FinishSourceSlot(const IFrameSource* finished);
    void FrameAvailableFrom(const IFrameSource* source);
    // At once outside a frame, else once the frame's locks are released.
    void RunAfterFrame(std::function<void()> work);
    // Stops a source nothing shows any more, after its reports are cut off.
    void Detach(const std::shared_ptr<IFrameSource>& source);
    // An orchestration's end of the running encoding (of `source` when
    // given).
    Results EndEncoding(const IFrameSource* source, const std::wstring& orchestration_guid,
                        std::function<void()> callback);
    // Detaches a source another has replaced and cancels its jobs.
    void Retire(const std::shared_ptr<IFrameSource>& source);
    // Empties both source slots and detaches what they held.
    void DropSources();
    void SwitchInIncomingSource();
    // A new encoding net gets a clock of its own, at the rate of what it
    // encodes (which its sink's stream then states); none without a net.
    void KeepEncodingTime();
    // What the window shows when an encoding takes it over, so that it is
    // shown again once that encoding has ended however it ended.
    void RememberShownBeforeEncoding(const std::shared_ptr<IFrameSource>& encoded);
    // When no encoding runs any more: the remembered source goes back on at
    // the next frame, unless another was handed over meanwhile; with none
    // remembered the encoded source goes.
    void ShowAgainAfterEncoding();
    void ApplyVisible(bool visible);
    std::shared_ptr<Program> CachedProgram(StandardProgram slot, const char* vertex, const char* geometry,
                                           const char* fragment);
    Results DrawSingleView(const std::shared_ptr<Renderer>& self, const std::shared_ptr<IFrameSource>& source,
                           const std::shared_ptr<Frame>& frame);
    Results DrawPreparedFrame(const std::shared_ptr<IFrameSource>& source, const std::shared_ptr<Frame>& frame,
                              const std::shared_ptr<VariantMap>& metadata, bool update_requested);
    // The frame again, its prepared picture drawn anew by the source for the
    // window's size; `frame` itself when the source was asked for that
    // picture before or made none.
    std::shared_ptr<Frame> PreparedForWindow(const std::shared_ptr<IFrameSource>& source,
                                             const std::shared_ptr<Frame>& frame,
                                             const std::shared_ptr<VariantMap>& metadata);
    Results DrawLenticular(const std::shared_ptr<Renderer>& self, const std::shared_ptr<IFrameSource>& source,
                           const std::shared_ptr<Frame>& frame, const std::shared_ptr<VariantMap>& metadata,
                           bool interop, bool update_requested);

    // Start record and ready state.
    std::shared_ptr<Initialization> initialization_;
    std::atomic<bool> started_{false};
    std::atomic<bool> ready_{false};
    std::shared_ptr<IRendererEventSink> window_;
    std::shared_ptr<InterRendererDependencies> dependencies_;
    std::atomic<std::uint32_t> render_thread_id_{0};
    std::mutex idle_mutex_;
    std::shared_ptr<std::promise<void>> idle_promise_;
    std::shared_future<void> idle_future_;
    bool idle_promise_fulfilled_ = false;
    std::int64_t frame_time_ = 0;
    std::int64_t present_time_ = 0;
    FrameRateMeter frame_rate_;
    std::atomic<std::int32_t> dropped_frames_{0};
    std::shared_ptr<OnScreenDisplay> on_screen_display_;

    // Guarded by the frame mutex; the lenticular pass reads it without.
    CalibrationBlock calibration_;
    std::mutex frame_mutex_;

    // What the next draw uses.
    std::shared_ptr<Program> program_;
    Float4 coefficients_{0, 0, 0, 0};
    Matrix4 world_ = mat4_identity();
    Matrix4 view_ = mat4_identity();
    Matrix4 projection_ = mat4_identity();
    Matrix4 texture_transform_ = mat4_identity();
    Float4 clear_colour_{0, 0, 0, 1};
    Float4 diffuse_material_{1, 1, 1, 1};
    std::shared_ptr<Buffer> storage_buffer_;
    Float3 main_light_position_{1000, 1000, -1000};
    Float3 main_light_diffuse_{1, 1, 1};
    Float3 main_light_ambient_{1, 1, 1};
    Float3 ambient_material_{1, 1, 1};
    float depth_near_ = 0;
    float depth_far_ = 1;
    StandardTextures textures_;
    StandardPrograms standard_programs_;
    std::array<std::shared_ptr<Mesh>, 2> quad_meshes_;

    SourceSlots sources_;
    bool paused_by_hide_ = false;
    std::atomic<std::int32_t> display_index_{-1};
    std::atomic<std::int32_t> max_texture_size_{0};
    EncoderJob encoder_;
    // Under the renderers' list mutex, as the encoder.
    struct ShownBeforeEncoding {
        bool held = false;
        std::shared_ptr<IFrameSource> source;
        std::shared_ptr<Orchestration> orchestration;
        std::shared_ptr<IFrameSource> encoded;
    } shown_before_encoding_;
    // Sources on other threads may read it.
    std::mutex encoding_clock_mutex_;
    std::shared_ptr<Clock> encoding_clock_;
    std::weak_ptr<FilterNet> encoding_clock_net_;
    FrameNetState nets_;
    // The prepared picture last asked to be drawn again: a source that
    // cannot is not asked on every frame.
    std::weak_ptr<Texture> prepared_redraw_asked_;
    RendererPools pools_;
    ReadbackState readback_;
    // The latest place read-back's picture, written again once its caller
    // let go of it (render thread only).
    std::shared_ptr<Image> readback_spare_;
    RenderGate gate_;
    std::shared_ptr<DisableSystemSleep> keep_awake_;

    std::atomic<bool> visible_;
    std::atomic<bool> requested_visible_;  // the latest SetVisible, applied on the render thread

    std::mutex task_mutex_;
    std::list<std::function<void()>> tasks_;
    std::mutex after_frame_mutex_;
    std::vector<std::function<void()>> after_frame_;
};

// Makes the renderer of `type`; empty for an unknown type or an empty pointer.
std::shared_ptr<Renderer> make_renderer(int type, std::shared_ptr<InterRendererDependencies> dependencies,
                                        std::shared_ptr<IRendererEventSink> window, bool visible);

using RendererFactory = std::function<std::shared_ptr<Renderer>(
    std::shared_ptr<InterRendererDependencies>, std::shared_ptr<IRendererEventSink>, bool visible)>;
// The OpenGL renderer registers type 1; an empty factory removes the type.
void register_renderer_type(int type, RendererFactory factory);

// An event sink for a playlist made for a renderer: it reports to the
// renderer without owning it, since the renderer holds the playlist it shows
// and an owning sink would keep both alive for ever.
std::shared_ptr<IFrameSourceEventSink> renderer_event_relay(std::weak_ptr<Renderer> renderer);

}  // namespace vantle
