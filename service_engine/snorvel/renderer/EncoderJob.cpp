/*
 * Follows one encoding at a time under the renderers' shared recursive mutex. Begin marks it
 * running with its source and sink, Arm hands over a net as pending, and SwitchInPending moves
 * that net into net_ at the start of a frame. EndWithSource, Cut and TakeCompletion stop the nets
 * and drop the job's state. The completion and end calls are never made here: each ending path
 * combines them through Ending and returns them for the caller to run. Queue and NextSink feed
 * queued sinks one at a time while a net exists.
 */
#include "service_engine/snorvel/renderer/EncoderJob.h"

#include <utility>

#include "service_engine/core/Orchestration.h"
#include "service_engine/pictures/IFrameSink.h"
#include "service_engine/snorvel/net/FilterNet.h"

namespace vantle {

bool EncoderJob::Active() const {
    std::lock_guard lock(mutex_);
    // running_ is left out: a job begun but still making its net is not active.
    return net_ || pending_net_;
}

std::shared_ptr<FilterNet> EncoderJob::Net() const {
    std::lock_guard lock(mutex_);
    return net_;
}

bool EncoderJob::Running() const {
    std::lock_guard lock(mutex_);
    // Also covers the stretch between Begin and Arm, when no net exists yet.
    return running_ || net_ || pending_net_;
}

std::shared_ptr<Orchestration> EncoderJob::ProgressOrchestration() const {
    std::lock_guard lock(mutex_);
    return orchestration_;
}

std::shared_ptr<IFrameSink> EncoderJob::Sink() const {
    std::lock_guard lock(mutex_);
    return sink_;
}

std::shared_ptr<IFrameSink> EncoderJob::Queue(std::list<std::shared_ptr<IFrameSink>> sinks) {
    std::lock_guard lock(mutex_);
    // Those of an encoding still running will never be written whole.
    for (const auto& sink : sinks_) sink->CutShort();
    // The old queue is replaced outright, so the sinks just cut short are released here.
    sinks_ = std::move(sinks);
    if (sinks_.empty()) return nullptr;
    // The first sink is returned instead of queued: with three sinks, one comes back and two wait
    // for NextSink.
    auto first = sinks_.front();
    sinks_.pop_front();
    return first;
}

std::shared_ptr<IFrameSink> EncoderJob::NextSink() {
    std::lock_guard lock(mutex_);
    // A net handed over and not yet switched in counts: its source may move
    // on again before the next frame.
    if ((!net_ && !pending_net_) || sinks_.empty()) return nullptr;
    auto next = sinks_.front();
    sinks_.pop_front();
    // The sink taken becomes sink_, the one Fits and Sink report.
    sink_ = next;
    return next;
}

void EncoderJob::SetOrchestration(std::shared_ptr<Orchestration> orchestration) {
    std::lock_guard lock(mutex_);
    orchestration_ = std::move(orchestration);
}

// Clears running_ and hands out ended_ at most once. Only Arm and Ending call it, both with mutex_
// held.
std::function<void()> EncoderJob::TakeEnded() {
    running_ = false;
    return std::exchange(ended_, nullptr);
}

std::function<void()> EncoderJob::Begin(const void* source, std::shared_ptr<IFrameSink> sink) {
    std::lock_guard lock(mutex_);
    // Those still queued were told by Queue: they are the new ones by now.
    if (sink_ && (running_ || net_ || pending_net_)) sink_->CutShort();
    sink_ = std::move(sink);
    // An encoding still running from an earlier Begin ends here. TakeEnded inside Ending clears
    // running_, so running_ has to be set only after this line.
    auto previous = Ending(std::exchange(completion_, nullptr));
    running_ = true;
    // Kept only for SetCompletionFor to compare.
    source_ = source;
    return previous;
}

std::function<void()> EncoderJob::Arm(std::shared_ptr<FilterNet> net, const std::wstring& source_name) {
    std::lock_guard lock(mutex_);
    // Ended while its net was being made (a cancel): the net closes its sink
    // and goes.
    if (!running_) {
        if (net) net->Stop();
        return nullptr;
    }
    source_name_ = source_name;
    pending_net_ = std::move(net);
    // A null net ends the encoding at once and returns its end call; otherwise the end call waits
    // for a later ending.
    return pending_net_ ? nullptr : TakeEnded();
}

// Unlike Arm, it does not check running_, and it leaves sinks, calls and running_ as they are. An
// earlier armed net is stopped too.
void EncoderJob::Replace(std::shared_ptr<FilterNet> next) {
    std::lock_guard lock(mutex_);
    if (net_) net_->Stop();
    net_.reset();
    if (pending_net_) pending_net_->Stop();
    pending_net_ = std::move(next);
}

bool EncoderJob::SetCompletion(std::function<void()> completion) {
    std::lock_guard lock(mutex_);
    // An encoding begun but not yet active ends too, before its net starts.
    if (!running_ && !net_ && !pending_net_) return false;
    // A later call replaces a completion not yet taken.
    completion_ = std::move(completion);
    return true;
}

bool EncoderJob::SetCompletionFor(const void* source, std::function<void()> completion) {
    std::lock_guard lock(mutex_);
    // mutex_ is recursive, so SetCompletion may take it again here. A null source never matches.
    return source && source == source_ && SetCompletion(std::move(completion));
}

bool EncoderJob::SetEnded(std::function<void()> ended) {
    std::lock_guard lock(mutex_);
    // Unlike SetCompletion, this needs running_: a net still active after running_ cleared does
    // not count.
    if (!running_) return false;
    ended_ = std::move(ended);
    return true;
}

void EncoderJob::SwitchInPending() {
    std::lock_guard lock(mutex_);
    // Without a handed-over net nothing changes, so this can run at every frame start.
    if (!pending_net_) return;
    // One an encoding begun since was still firing: its sink closes now.
    if (net_) net_->Stop();
    net_ = std::move(pending_net_);
}

// Caller holds mutex_. The queued sinks are told but left in sinks_ for the caller to clear.
void EncoderJob::CutSinks() {
    if (sink_) sink_->CutShort();
    for (const auto& sink : sinks_) sink->CutShort();
    sink_.reset();
}

// Caller holds mutex_. Leaves completion_, ended_ and running_ for the caller to pass on through
// Ending.
void EncoderJob::DropNet(bool cut) {
    if (cut) CutSinks();
    sink_.reset();
    if (net_) net_->Stop();
    net_.reset();
    if (pending_net_) pending_net_->Stop();
    pending_net_.reset();
    sinks_.clear();
    orchestration_.reset();
    source_name_.clear();
    source_ = nullptr;
}

std::function<void()> EncoderJob::EndWithSource() {
    std::lock_guard lock(mutex_);
    // Only a net already switched in ends this way; a job with just a pending net gets an empty
    // function.
    if (!net_) return {};
    if (orchestration_)
        orchestration_->BroadcastProgressEnd(kSyncProgress,
                                             L"completed lenticular encoding of: \"" + source_name_ + L"\"");
    // Runs after the broadcast, which still needs source_name_.
    DropNet(false);
    // A completion call set meanwhile still hears of the end.
    return Ending(std::exchange(completion_, nullptr));
}

bool EncoderJob::Fits(int width, int height) const {
    std::lock_guard lock(mutex_);
    // Only the sink being written is checked, not the queued ones.
    return !sink_ || (sink_->GetWidth() == width && sink_->GetHeight() == height);
}

std::function<void()> EncoderJob::Cut() {
    std::lock_guard lock(mutex_);
    if (!net_) return {};
    if (orchestration_)
        orchestration_->BroadcastProgressEnd(kSyncProgress, L"lenticular encoding of: \"" + source_name_ +
                                                                L"\" ended: the display's size changed");
    // Unlike EndWithSource, the sinks hear they were cut short.
    DropNet(true);
    return Ending(std::exchange(completion_, nullptr));
}

// Always runs TakeEnded, so running_ clears even when both calls are empty. With both present,
// completion runs first, then the end call.
std::function<void()> EncoderJob::Ending(std::function<void()> completion) {
    auto ended = TakeEnded();
    if (!completion) return ended;
    if (!ended) return completion;
    return [completion = std::move(completion), ended = std::move(ended)] {
        completion();
        ended();
    };
}

std::function<void()> EncoderJob::TakeCompletion() {
    std::lock_guard lock(mutex_);
    // Without a completion set nothing happens, even while a net is active.
    if (!completion_) return {};
    auto completion = std::exchange(completion_, nullptr);
    // completion_ is taken before DropNet. No progress end is broadcast, unlike Cut.
    DropNet(true);
    return Ending(std::move(completion));
}

void EncoderJob::Clear() {
    std::lock_guard lock(mutex_);
    // Sinks are cut only while an encoding is begun or has a net; ended_ below is discarded
    // without being called.
    if (running_ || net_ || pending_net_) CutSinks();
    sinks_.clear();
    net_.reset();
    completion_ = nullptr;
    source_name_.clear();
    pending_net_.reset();
    orchestration_.reset();
    running_ = false;
    source_ = nullptr;
    ended_ = nullptr;
}

}  // namespace vantle
