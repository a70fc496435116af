// How a renderer takes its frame source over, draws each frame from it, and
// reports what it plays; the transport and visibility operations.
#include <cmath>
#include <utility>

#include "service_engine/core/Logger.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IFrameSink.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/pictures/IPlaylist.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/net/FilterNet.h"
#include "service_engine/snorvel/net/FilterNets.h"
#include "service_engine/snorvel/FrameFlags.h"
#include "service_engine/snorvel/MetadataValues.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

namespace {

// Progress channel name shared by the playlist's start in ApplyFrameSource, its end in
// ClearPlaylistNow and the per-frame updates in PresentFrame, so all three report on one channel.
constexpr const wchar_t* kPlaylistProgress = L"Playlist Progress";
// Reason text attached to every per-frame progress update in PresentFrame, for both the encoding
// channel and the playlist channel.
constexpr const wchar_t* kFrameUpdate = L"frame update";
// The playlist a window shows while it has nothing else; clearing it is a no-op.
constexpr const wchar_t* kPlaceholderQuilt = L"default-quilt_qs5x9a1.78.jpg";
// Metadata key that asks a source to rebuild its picture: PreparedForWindow sets it to 1,
// metadata_set tests it, and clear_update_request puts it back to 0.
constexpr const wchar_t* kUpdateRequested = L"updateRequested";

// True only when the map exists and the key holds a number exactly equal to 1.0. A missing map or
// key, a value of 0 or 2, or a key metadata_number does not read as a number all give false.
bool metadata_set(const std::shared_ptr<VariantMap>& metadata, const wchar_t* key) {
    if (!metadata) return false;
    const auto value = metadata_number(*metadata, key);
    return value && *value == 1.0;
}

// Returns the key's text whether it is stored as a wide string or as a narrow UTF-8 string, which
// is converted. A missing map, a missing key or any other variant type gives an empty string;
// PresentFrame uses this for the item's "tag".
std::wstring metadata_text(const std::shared_ptr<VariantMap>& metadata, const wchar_t* key) {
    if (!metadata) return {};
    auto it = metadata->find(key);
    if (it == metadata->end()) return {};
    if (it->second.Is(VariantType::WSTRING)) return it->second.GetWString();
    if (it->second.Is(VariantType::STRING)) return utf8_to_wide(it->second.GetString());
    return {};
}

// The map is the source's live one, which other threads read: the flag is
// cleared in a copy that replaces it.
void clear_update_request(IFrameSource& source, const VariantMap& metadata) {
    auto copy = copy_named(metadata);
    (*copy)[kUpdateRequested].SetInt(0);
    source.SetMetadata(copy);
}

// True only when both queries succeed, the playlist has exactly one entry, and that entry's path
// contains the placeholder name. A two-entry playlist that includes the placeholder is not a
// placeholder, and a failed query counts as "not a placeholder".
bool is_placeholder(IPlaylist& playlist) {
    std::int32_t count = 0;
    std::wstring path;
    return playlist.GetEntryCount(count) == Results::Completion && count == 1 &&
           playlist.GetEntryPath(0, path) == Results::Completion && path.find(kPlaceholderQuilt) != std::wstring::npos;
}

}  // namespace

// Event sink that ApplyFrameSource gives each source it plays. Finish and frame-available events
// carry the source's pointer, so FinishSourceSlot and FrameAvailableFrom can ignore events from a
// source that is no longer in its slot. Dropped-frame events are forwarded without a tag.
class Renderer::SourceRelay final : public IFrameSourceEventSink {
public:
    SourceRelay(std::weak_ptr<Renderer> renderer, const IFrameSource* source)
        : renderer_(std::move(renderer)), source_(source) {}
    void OnFrameDropped() override {
        if (auto renderer = renderer_.lock()) renderer->OnFrameDropped();
    }
    void OnSourceFinished() override {
        // The finished source's pointer lets FinishSourceSlot tell which slot it held. If that
        // source has already been replaced, nothing is finished.
        if (auto renderer = renderer_.lock()) renderer->FinishSourceSlot(source_);
    }
    void OnFrameAvailable() override {
        // Forwarded only as far as FrameAvailableFrom, which drops the event unless this source is
        // the current one.
        if (auto renderer = renderer_.lock()) renderer->FrameAvailableFrom(source_);
    }

private:
    // Held weakly so a source keeping its sink does not keep the renderer alive. Once the renderer
    // is gone, lock() fails and each event is dropped.
    std::weak_ptr<Renderer> renderer_;
    // Only compared: a source reports while it lives.
    const IFrameSource* source_;
};

namespace {

// Untagged sink that forwards straight to the renderer's own handlers. Its finish event reaches
// FinishSourceSlot with nullptr, not with a particular source.
class RendererRelay final : public IFrameSourceEventSink {
public:
    explicit RendererRelay(std::weak_ptr<Renderer> renderer) : renderer_(std::move(renderer)) {}
    void OnFrameDropped() override {
        if (auto r = renderer_.lock()) r->OnFrameDropped();
    }
    void OnSourceFinished() override {
        if (auto r = renderer_.lock()) r->OnSourceFinished();
    }
    void OnFrameAvailable() override {
        if (auto r = renderer_.lock()) r->OnFrameAvailable();
    }

private:
    std::weak_ptr<Renderer> renderer_;
};

}  // namespace

// Builds the untagged relay for callers that need to attach a sink to the renderer itself rather
// than to one source.
std::shared_ptr<IFrameSourceEventSink> renderer_event_relay(std::weak_ptr<Renderer> renderer) {
    return std::make_shared<RendererRelay>(std::move(renderer));
}

// The sink is cleared before Stop, so whatever the source reports while stopping does not come
// back into this renderer. Detach leaves the source's jobs registered; Retire is the call that
// also cancels them.
void Renderer::Detach(const std::shared_ptr<IFrameSource>& source) {
    source->SetEventSink(nullptr);
    source->Stop(weak_from_this().lock());
}

// A replaced source plays no more, so its jobs end: left registered they
// would hold it, and what it holds, for good. Their cancel callbacks (a sync
// ending its encoding, removing its files) may take this renderer's locks:
// they run once the frame has let go of them.
void Renderer::Retire(const std::shared_ptr<IFrameSource>& source) {
    Detach(source);
    // The lambda holds its own shared_ptr copy, so the source stays alive until CancelWork has
    // run, even when that happens only after the frame.
    RunAfterFrame([source] { source->CancelWork(); });
}

// ---------------------------------------------------------------- hand-over

Results Renderer::SetFrameSource(std::shared_ptr<IFrameSource> source, std::shared_ptr<Orchestration> orchestration) {
    // The hand-over runs on the renderer's task path, so it may not have happened yet when this
    // returns. The result is always Completion.
    RunOrQueueRendererTask([this, source = std::move(source), orchestration = std::move(orchestration)] {
        ApplyFrameSource(source, orchestration);
    });
    return Results::Completion;
}

void Renderer::ApplyFrameSource(std::shared_ptr<IFrameSource> source, std::shared_ptr<Orchestration> orchestration) {
    bool replaced_shown = false;
    // HandOver returns the source it displaced and reports through replaced_shown whether that one
    // had been shown. Only a displaced source that was never shown is retired here. The replaced
    // != source test keeps a source handed over twice from being stopped just as it is set again.
    const auto replaced = sources_.HandOver(source, orchestration, replaced_shown);
    // An incoming source replaced before it was shown would play on unseen,
    // and its end would reach this renderer.
    if (replaced && replaced != source && !replaced_shown) Retire(replaced);
    if (source) {
        // The sink is attached before Play, so events the source raises as soon as it starts
        // playing already reach this renderer.
        source->SetEventSink(std::make_shared<SourceRelay>(weak_from_this(), source.get()));
        source->Play(weak_from_this().lock());
    }
    if (orchestration) orchestration->BroadcastProgressStart(kPlaylistProgress, L"Playlist on SetFrameSource");
}

// Called from PrepareFrame each frame; SwitchIn returns false when nothing is waiting. Frame
// textures are dropped even when the same source was handed over again. Only a source that
// actually changed is detached or retired.
void Renderer::SwitchInIncomingSource() {
    std::shared_ptr<IFrameSource> previous, current;
    if (!sources_.SwitchIn(previous, current)) return;
    textures_.DropFrameTextures();
    if (previous == current) return;
    bool comes_back = false;
    {
        std::lock_guard list(dependencies_->list_mutex);
        // Read under list_mutex, the lock that guards shown_before_encoding_'s held flag and
        // source together, so they are read as a pair.
        comes_back = shown_before_encoding_.held && shown_before_encoding_.source == previous;
    }
    // Put aside for an encoding, it keeps its jobs: it is shown again after.
    if (previous && comes_back) Detach(previous);
    else if (previous) Retire(previous);
    // The nets read the source they were built over.
    nets_.DropSourceNets();
}

// Keeps one counting clock for as long as an encoder net exists. When the net is gone, both the
// clock and the net it belongs to are dropped. A new clock is made only when the net changes, so
// the rate is chosen once per encoding.
void Renderer::KeepEncodingTime() {
    const auto net = EncoderNet();
    std::shared_ptr<Clock> previous;
    {
        std::lock_guard lock(encoding_clock_mutex_);
        if (!net) {
            encoding_clock_.reset();
            encoding_clock_net_.reset();
            return;
        }
        // The net is held weakly, so it is compared through lock(). A clock left over from an
        // ended net no longer matches, and a new clock is built.
        if (encoding_clock_ && encoding_clock_net_.lock() == net) return;
        // Kept so the new clock continues from the old clock's time instead of restarting.
        previous = encoding_clock_;
    }
    // Asked without the clock's lock: a source takes its own locks, under
    // which it reads the clock. A clip is written at its own rate; a source
    // that has none yet at the rate its sink was given, else the window's.
    float rate = 0;
    // The rate falls back in steps: the source's own rate, then the sink's, then the window
    // clock's, then 60. For example, a source reporting 0 with a sink at 30 gives 30. NaN and
    // infinity are rejected at each step, just like zero or negative values.
    if (const auto source = sources_.Latest()) source->GetFrameRate(rate);
    const auto sink = encoder_.Sink();
    if (!std::isfinite(rate) || rate <= 0) rate = sink ? sink->GetFrameRate() : 0;
    if ((!std::isfinite(rate) || rate <= 0) && initialization_ && initialization_->clock)
        rate = initialization_->clock->rate;
    if (!std::isfinite(rate) || rate <= 0) rate = 60.0f;
    // The sink is given the rate the clock counts at, so the written file and the clock agree.
    if (sink) sink->SetFrameRate(rate);
    // Going on from the time the sources had, so none of them jumps.
    const std::int64_t now = previous                                  ? previous->TimeNs()
                             : initialization_ && initialization_->clock ? initialization_->clock->TimeNs(NowNs())
                                                                         : NowNs();
    std::lock_guard lock(encoding_clock_mutex_);
    // A fresh clock is started at `now`, counting at `rate`, and is tied to the current net.
    encoding_clock_ = std::make_shared<Clock>(Clock::Counting(rate, now));
    encoding_clock_net_ = net;
}

// Aborted only when there is no current source at call time. Otherwise the clear is queued, and
// ClearPlaylistNow looks the source up again, since it may have changed by the time the task runs.
Results Renderer::ClearPlaylist() {
    if (!CurrentSource()) return Results::Aborted;
    RunOrQueueRendererTask([this] { ClearPlaylistNow(); });
    return Results::Completion;
}

void Renderer::ClearPlaylistNow() {
    const auto source = CurrentSource();
    const auto playlist = std::dynamic_pointer_cast<IPlaylist>(source);
    // Only a playlist is cleared, and never the placeholder. Any other source returns silently.
    if (!playlist || is_placeholder(*playlist)) return;
    std::wstring guid;
    // The owner guid is read before the source is detached. It is used to find the orchestration
    // that receives the progress end.
    source->GetOwnerGuid(guid);
    Detach(source);
    if (auto orchestration = get_orchestration(guid, 1)) {
        std::wstring name;
        orchestration->GetPlaylistName(playlist, name);
        orchestration->BroadcastProgressEnd(kPlaylistProgress, L"User cleared playlist: " + name);
    }
    sources_.ClearCurrent(source);
    // The nets are rebuilt at the next PrepareFrame, through nets_.ApplyReset.
    nets_.RequestReset();
}

Results Renderer::GetSourceMetadata(std::shared_ptr<VariantMap>& metadata) {
    // Reads from sources_.Latest(), the same source KeepEncodingTime asks for a rate, rather than
    // from CurrentSource().
    const auto source = sources_.Latest();
    if (!source) return Results::Failure;
    return source->GetMetadata(metadata);
}

// A null source gives ErrorInParams. A source that is not the current one is left untouched. The
// current one is stopped, its jobs are cancelled after the frame, and its slot is finished by
// pointer.
Results Renderer::FinishSource(std::shared_ptr<IFrameSource> source) {
    if (!source) return Results::ErrorInParams;
    if (source == CurrentSource()) {
        source->Stop(weak_from_this().lock());
        RunAfterFrame([source] { source->CancelWork(); });
        FinishSourceSlot(source.get());
    }
    return Results::Failure;
}

void Renderer::OnSourceFinished() { FinishSourceSlot(nullptr); }

// finished is nullptr when the event comes from the untagged relay. Finish decides under
// list_mutex which slot ends and hands back any source dropped from a slot.
void Renderer::FinishSourceSlot(const IFrameSource* finished) {
    std::function<void()> encoding_ended;
    std::shared_ptr<IFrameSource> dropped;
    {
        std::lock_guard list(dependencies_->list_mutex);
        const auto finish = sources_.Finish(finished, dropped);
        if (finish == SourceSlots::Finished::None) return;  // a source replaced meanwhile
        if (finish == SourceSlots::Finished::Current) {
            // The encoder's end callback is only taken while the lock is held. It runs after the
            // lock is released, so its code does not execute under list_mutex.
            encoding_ended = encoder_.EndWithSource();
            nets_.RequestReset();
        }
        // The sink is cleared while still under the lock, so the dropped source cannot report
        // again once its slot is gone.
        if (dropped) dropped->SetEventSink(nullptr);
    }
    if (encoding_ended) encoding_ended();
    ShowAgainAfterEncoding();
    // The job's callbacks (a sync copying its files) may take long: no
    // window's frame waits for them.
    if (dropped) RunAfterFrame([dropped] { dropped->DetachWork(); });
}

// Outside any FrameScope on this thread, the work runs immediately on the caller's thread. Inside
// a frame, it is queued until RunAfterFrameWork runs. Callers cannot rely on the work being
// deferred.
void Renderer::RunAfterFrame(std::function<void()> work) {
    if (!FrameScope::Inside()) {
        work();
        return;
    }
    std::lock_guard lock(after_frame_mutex_);
    after_frame_.push_back(std::move(work));
}

// The queue is swapped out under the lock, and the work runs without it. Work that calls
// RunAfterFrame again therefore either runs directly or lands in the fresh queue for the next
// call, and does not block on after_frame_mutex_.
void Renderer::RunAfterFrameWork() {
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard lock(after_frame_mutex_);
        taken.swap(after_frame_);
    }
    for (auto& work : taken) work();
}

namespace {
// Per-thread nesting depth. With two nested scopes the count is 2, and Inside stays true until
// both are destroyed. A frame on another thread does not count here.
thread_local int frames_entered = 0;
}  // namespace

Renderer::FrameScope::FrameScope() { ++frames_entered; }
Renderer::FrameScope::~FrameScope() { --frames_entered; }
bool Renderer::FrameScope::Inside() { return frames_entered > 0; }

// Compares pointers only, so an event from a source that has since left the current slot is
// ignored.
void Renderer::FrameAvailableFrom(const IFrameSource* source) {
    if (CurrentSource().get() == source) OnFrameAvailable();
}

// ---------------------------------------------------------------- transport

Results Renderer::Pause() {
    const auto source = CurrentSource();
    // Each transport call returns Failure when there is no current source. Otherwise it returns
    // the source's own result.
    return source ? source->Pause(weak_from_this().lock()) : Results::Failure;
}

Results Renderer::Play() {
    const auto source = CurrentSource();
    return source ? source->Play(weak_from_this().lock()) : Results::Failure;
}

Results Renderer::Next() {
    const auto source = CurrentSource();
    return source ? source->Next() : Results::Failure;
}

Results Renderer::Previous() {
    const auto source = CurrentSource();
    return source ? source->Previous() : Results::Failure;
}

Results Renderer::SeekToIndex(int index) {
    const auto source = CurrentSource();
    // A negative index wraps on the cast; for example, -1 becomes 4294967295.
    return source ? source->SeekToIndex(static_cast<std::uint32_t>(index)) : Results::Failure;
}

Results Renderer::SetLoopSingle(bool loop_single) {
    const auto source = CurrentSource();
    return source ? source->SetLoopSingle(loop_single) : Results::Failure;
}

// The result of IsPaused is not checked, and was_paused starts false, so a failed query leads to
// Pause. paused reports the state that was asked for, not one read back from the source.
Results Renderer::TogglePlayPause(bool& paused) {
    const auto source = CurrentSource();
    if (!source) return Results::Failure;
    bool was_paused = false;
    source->IsPaused(was_paused);
    if (was_paused)
        Play();
    else
        Pause();
    paused = !was_paused;
    return Results::Completion;
}

Results Renderer::PushTargetFrameRate() {
    const auto source = CurrentSource();
    if (!source) return Results::Failure;
    bool paused = false;
    source->IsPaused(paused);
    // A paused source is not ticked, and the call returns Aborted. Otherwise the source is ticked
    // at the window clock's rate.
    if (paused) return Results::Aborted;
    if (!initialization_ || !initialization_->clock) return Results::Failure;
    return source->Tick(initialization_->clock->rate);
}

// ---------------------------------------------------------------- visibility

Results Renderer::SetVisible(bool visible) {
    // Compared with the last request, not the applied flag: a hide that comes
    // before an earlier show has been applied must still win.
    if (requested_visible_.exchange(visible) == visible) return Results::Completion;
    if (visible) {
        std::lock_guard lock(idle_mutex_);
        // The idle promise is fulfilled on the first show only. The flag keeps set_value from
        // being called on it a second time, which std::promise would reject.
        if (idle_promise_ && !idle_promise_fulfilled_) {
            log_wide(Info, L"setting promise state");
            idle_promise_->set_value();
            idle_promise_fulfilled_ = true;
        }
    }
    // With a service, the command carries the renderer as a weak tag, so r is null if the renderer
    // is gone when the command runs. Without a service, it runs on the renderer's task path.
    if (auto service = dependencies_->Service()) {
        service->AddTaggedCommand(
            [visible](std::shared_ptr<Renderer> r) {
                if (r) r->ApplyVisible(visible);
            },
            weak_from_this());
        service->SetPendingCommands();
    } else {
        RunOrQueueRendererTask([this, visible] { ApplyVisible(visible); });
    }
    return Results::Completion;
}

void Renderer::ApplyVisible(bool visible) {
    // visible_ is stored before the source check, so IsVisible reports the applied state even when
    // there is no source.
    visible_.store(visible);
    const auto source = CurrentSource();
    if (!source) return;
    // paused_by_hide_ is set only when the hide itself paused the source. For example, if the user
    // paused, then hid and showed the window, nothing changes on show.
    if (!visible) {
        bool paused = false;
        source->IsPaused(paused);
        // A source the user paused stays paused when the window comes back.
        if (!paused) {
            Pause();
            paused_by_hide_ = true;
        }
    } else if (paused_by_hide_) {
        Play();
        paused_by_hide_ = false;
    }
}

Results Renderer::IsVisible(bool& visible) {
    visible = visible_.load();
    return Results::Completion;
}

// ---------------------------------------------------------------- frames

Results Renderer::PrepareFrame() {
    // The order matters. Queued tasks, including ApplyFrameSource, run before the encoder and
    // source switch-ins, so a source handed over is switched in within the same frame.
    // KeepEncodingTime comes after the encoder switch-in, so a new encoder net gets its clock in
    // that same frame.
    DeliverReadback();
    nets_.ApplyReset();
    RunRendererTasks();
    encoder_.SwitchInPending();
    SwitchInIncomingSource();
    KeepEncodingTime();
    if (!initialization_) return Results::Aborted;
    // A frame is skipped only when the window is hidden, nothing shares its GL context or D3D
    // device, no encoding runs, and rendering happens on a background thread. Skipping also
    // releases keep-awake and ends any readback left unserved.
    if (!visible_.load() && !initialization_->share_hglrc && !initialization_->share_d3d_device && !EncoderNet() &&
        initialization_->background_render_thread) {
        keep_awake_.reset();
        EndUnservedReadback();
        return Results::Aborted;
    }
    // The system is kept awake only while there is a current source.
    if (!CurrentSource())
        keep_awake_.reset();
    else if (!keep_awake_)
        keep_awake_ = make_disable_system_sleep();
    if (initialization_->clock) frame_time_ = initialization_->clock->Stamp(NowNs());
    return Results::Completion;
}

// The renderer's own strong pointer is taken up front and passed to the nets. A renderer not held
// by any shared_ptr, or not initialised, fails here.
Results Renderer::RenderFrame() {
    const auto self = weak_from_this().lock();
    if (!self || !initialization_) return Results::Failure;

    if (const auto shown = CurrentSource()) {
        std::wstring path;
        shown->GetPath(path);
        bool test = false;
        if (readback_.SeeSource(path) && shown->GetPerformTest(test) == Results::Completion && test)
            readback_.ArmTest(kRendererView);
    }

    auto encoder = EncoderNet();
    // The encoder's output size must match the window. When it no longer fits, the encoding is
    // cut, its end callback runs, and the frame is drawn from the source instead.
    if (encoder && !encoder_.Fits(WindowWidth(), WindowHeight())) {
        // The display changed size: its pictures are no longer of the file's.
        log_wide(Warning, L"The display's size changed: its encoding ends");
        if (auto ended = encoder_.Cut()) ended();
        ShowAgainAfterEncoding();
        encoder.reset();
    }
    // While encoding, only the encoder net is fired and drawn, and the source nets are not used
    // for this frame.
    if (encoder) {
        // Time moves on by the frame written, not by the frame drawn.
        if (encoder->Fire(self) == Results::Completion) {
            std::lock_guard lock(encoding_clock_mutex_);
            // The clock advances only when the encoder reports that a frame was written.
            if (encoding_clock_) encoding_clock_->RaiseTicks();
        }
        BindRenderTarget(nullptr);
        encoder->DrawPlace(self, kRendererView);
        return Results::Completion;
    }

    // Held for the whole frame: the source may drop itself from the slot
    // while it hands out its frame.
    const auto source = CurrentSource();
    std::shared_ptr<VariantMap> metadata;
    std::shared_ptr<Frame> frame;
    bool interop = false;
    if (source) {
        source->GetMetadata(metadata);
        source->GetFrame(self, frame);
    } else if (const auto quilt = sources_.HostQuilt()) {
        if (quilt->GetFormat() != kGlRgba) {
            log_wide(Error, L"Tried to interop a non RGBA quilt -- not currently supported!");
            return Results::Failure;
        }
        frame = std::make_shared<Frame>(quilt);
        interop = true;
    }
    if (!frame) return Results::Failure;

    // Only the source's metadata can request an update, so an interop frame never does.
    const bool update_requested = metadata_set(metadata, kUpdateRequested);
    bool single_view = false;
    if (source) source->GetSingleView(single_view);
    // The OpenGL renderer draws the on-screen display over a frame drawn here.
    if (single_view) return DrawSingleView(self, source, frame);
    // A frame carrying a ready-made texture is drawn as it is, without the lenticular net.
    if (frame->prepared_texture) return DrawPreparedFrame(source, frame, metadata, update_requested);
    return DrawLenticular(self, source, frame, metadata, interop, update_requested);
}

Results Renderer::DrawSingleView(const std::shared_ptr<Renderer>& self, const std::shared_ptr<IFrameSource>& source,
                                 const std::shared_ptr<Frame>& frame) {
    std::uint32_t flags = 0;
    classify_frame(frame, flags);
    // The net is rebuilt only when the fit changes: flags, frame size, visible fraction or window
    // size. Single-view fits always pass false for rgbd.
    const NetFit fit{flags,         false, frame_width(frame), frame_height(frame), frame_visible_fraction(frame),
                     WindowWidth(), WindowHeight()};
    if (!nets_.SingleViewFits(fit)) nets_.SetSingleView(build_single_view_net(*this, source, flags), fit);
    const auto net = nets_.SingleView();
    if (!net) return Results::Failure;
    net->Fire(self);
    BindRenderTarget(nullptr);
    net->DrawPlace(self, kRendererView);
    // Recorded so PresentFrame reads this net's progress.
    nets_.SetProgress(net);
    return Results::Completion;
}

Results Renderer::DrawPreparedFrame(const std::shared_ptr<IFrameSource>& source, const std::shared_ptr<Frame>& frame,
                                    const std::shared_ptr<VariantMap>& metadata, bool update_requested) {
    // update_requested is true only when the metadata map exists (see metadata_set), and metadata
    // exists only when there is a source.
    if (update_requested) clear_update_request(*source, *metadata);
    // Drawn for the window's size before it changed, it would show stretched.
    Texture& prepared = *frame->prepared_texture;
    const bool fits = prepared.GetWidth() == WindowWidth() && prepared.GetHeight() == WindowHeight();
    // Only a prepared texture whose size differs from the window's, coming from a real source,
    // leads to asking for a redraw.
    const auto shown = fits || !source ? frame : PreparedForWindow(source, frame, metadata);
    BindRenderTarget(nullptr);
    FilterNet::DrawTexture(shared_from_this(), shown->prepared_texture);
    float progress = nets_.PlaylistProgress();
    frame_progress(*shown, progress);
    nets_.SetPlaylistProgress(progress);
    // With no progress net set, PresentFrame reports the playlist progress just stored.
    nets_.SetProgress(nullptr);
    return Results::Completion;
}

std::shared_ptr<Frame> Renderer::PreparedForWindow(const std::shared_ptr<IFrameSource>& source,
                                                   const std::shared_ptr<Frame>& frame,
                                                   const std::shared_ptr<VariantMap>& metadata) {
    // A redraw is asked for once per prepared texture. If it comes back with the same texture,
    // later frames return the frame as it is rather than asking again on every frame.
    if (prepared_redraw_asked_.lock() == frame->prepared_texture) return frame;
    prepared_redraw_asked_ = frame->prepared_texture;
    // The still's own way to take new settings: it builds its picture again
    // at the next frame it hands out, which is taken here.
    auto request = metadata ? copy_named(*metadata) : std::make_shared<VariantMap>();
    (*request)[kUpdateRequested].SetInt(1);
    source->SetMetadata(request);
    clear_update_request(*source, *request);
    std::shared_ptr<Frame> redrawn;
    // Any failure, or a frame without a prepared texture, falls back to the frame already in hand.
    if (source->GetFrame(shared_from_this(), redrawn) != Results::Completion || !redrawn ||
        !redrawn->prepared_texture)
        return frame;
    return redrawn;
}

Results Renderer::DrawLenticular(const std::shared_ptr<Renderer>& self, const std::shared_ptr<IFrameSource>& source,
                                 const std::shared_ptr<Frame>& frame, const std::shared_ptr<VariantMap>& metadata,
                                 bool interop, bool update_requested) {
    std::uint32_t flags = 0;
    classify_frame(frame, flags);
    const bool rgbd = metadata_set(metadata, L"isRGBD");
    const NetFit fit{flags,         rgbd, frame_width(frame), frame_height(frame), frame_visible_fraction(frame),
                     WindowWidth(), WindowHeight()};
    if (update_requested) clear_update_request(*source, *metadata);
    // The host's texture is the very frame the net reads, so it is built anew.
    if (interop || update_requested || !nets_.MainFits(fit)) {
        MainNetRequest request;
        request.input = interop ? std::shared_ptr<FilterPlace>(std::make_shared<FramePlace>(frame, std::wstring()))
                                : std::make_shared<FrameSourcePlace>(source, std::wstring());
        request.flags = flags;
        request.rgbd = rgbd;
        request.frame_width = static_cast<std::int32_t>(fit.width);
        request.frame_height = static_cast<std::int32_t>(fit.height);
        // The quilt size is read from the metadata and given the largest texture size; it is read
        // only for RGBD frames.
        if (rgbd) request.quilt = metadata_quilt_size(metadata.get(), max_texture_size_.load());
        nets_.SetMain(build_main_net(*this, request), fit);
    }
    const auto net = nets_.Main();
    if (!net) {
        log_wide(Debug, L"Failed to create lenticular filter");
        return Results::Failure;
    }
    net->Fire(self);
    BindRenderTarget(nullptr);
    net->DrawPlace(self, kRendererView);
    nets_.SetProgress(net);
    return Results::Completion;
}

Results Renderer::PresentFrame(bool) {
    std::shared_ptr<FilterNet> encoder;
    std::shared_ptr<Orchestration> encode_orchestration;
    {
        // One lock for both, so the pair belongs to one job.
        std::lock_guard list(dependencies_->list_mutex);
        encoder = encoder_.Net();
        encode_orchestration = encoder_.ProgressOrchestration();
    }
    const auto orchestration = CurrentOrchestration();
    if (encoder) {
        if (encode_orchestration)
            encode_orchestration->BroadcastProgressUpdate(kSyncProgress, encoder->GetProgress(), kFrameUpdate);
    } else if (orchestration) {
        // The progress net's value is preferred. When no progress net is set, the stored playlist
        // progress is used.
        const float progress = nets_.Progress() ? nets_.Progress()->GetProgress() : nets_.PlaylistProgress();
        orchestration->BroadcastProgressUpdate(kPlaylistProgress, progress, kFrameUpdate);
    }

    if (orchestration) {
        if (auto playlist = std::dynamic_pointer_cast<IPlaylist>(CurrentSource())) {
            std::int32_t index = -1;
            playlist->GetCurrentIndex(index);
            std::wstring name;
            if (orchestration->GetPlaylistName(playlist, name) == Results::Completion) {
                // The new item is broadcast only when Announce returns true for this
                // orchestration, index and name.
                if (sources_.Announce(orchestration, index, name)) {
                    std::shared_ptr<VariantMap> metadata;
                    playlist->GetMetadata(metadata);
                    orchestration->BroadcastNewItemPlaying(name, index, metadata_text(metadata, L"tag"));
                }
            }
        }
    }

    // The completion is taken from the encoder, so it runs on one present only. After it runs, the
    // source put aside for the encoding is shown again.
    if (auto completion = encoder_.TakeCompletion()) {
        completion();
        ShowAgainAfterEncoding();
    }

    // Without a window clock, present_time_ keeps its previous value, and the frame-rate count
    // uses that value.
    if (initialization_ && initialization_->clock) present_time_ = initialization_->clock->Stamp(NowNs());
    ServeReadback();
    frame_rate_.Count(present_time_);
    return Results::Completion;
}

}  // namespace vantle
