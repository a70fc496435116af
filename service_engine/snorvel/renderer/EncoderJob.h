#pragma once
// The encoding a renderer does instead of showing its own source: the net
// that encodes, one handed over for the next frame, where its progress goes,
// its sinks, the call that ends it early and the call made when it has ended,
// however it ended. Source threads change it
// and the render thread reads it, all under the renderers' shared list mutex,
// which every operation here takes.
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace vantle {

class FilterNet;
class IFrameSink;
class Orchestration;

// The progress type of an encoding.
inline constexpr const wchar_t* kSyncProgress = L"Sync Progress";

class EncoderJob {
public:
    explicit EncoderJob(std::recursive_mutex& list_mutex) : mutex_(list_mutex) {}

    std::shared_ptr<FilterNet> Net() const;
    // A net active or handed over for the next frame.
    bool Active() const;
    // Begun and not ended, or a net still active.
    bool Running() const;
    // The sinks still to come, in place of those of an encoding still
    // running (told they were cut short); the first is taken out and
    // returned.
    std::shared_ptr<IFrameSink> Queue(std::list<std::shared_ptr<IFrameSink>> sinks);
    // The next queued sink; empty when none is left or no net is active or
    // handed over.
    std::shared_ptr<IFrameSink> NextSink();
    void SetOrchestration(std::shared_ptr<Orchestration> orchestration);
    // An encoding of `source` (only compared) into `sink` starts; the end
    // call of one still running is handed back, as that one ends here, and
    // the sink it was writing is told it was cut short.
    std::function<void()> Begin(const void* source = nullptr, std::shared_ptr<IFrameSink> sink = nullptr);
    // A net to take over at the start of the next frame, and what it encodes.
    // A net that could not be made ends the encoding: its end call is handed
    // back.
    std::function<void()> Arm(std::shared_ptr<FilterNet> net, const std::wstring& source_name);
    // Stops and drops the active net and arms `next`, keeping the job.
    void Replace(std::shared_ptr<FilterNet> next);
    // False when no encoding is begun or active.
    bool SetCompletion(std::function<void()> completion);
    // The same, only while the encoding begun last is of `source`.
    bool SetCompletionFor(const void* source, std::function<void()> completion);
    // The call made once when the encoding begun last ends: its source
    // finished, its net could not be made, or a completion call ended it.
    // False when no encoding runs.
    bool SetEnded(std::function<void()> ended);
    std::shared_ptr<Orchestration> ProgressOrchestration() const;
    // The sink being written; empty when none is.
    std::shared_ptr<IFrameSink> Sink() const;
    // A net handed over becomes the encoding one at the start of a frame.
    void SwitchInPending();
    // The source being encoded ended: the end is broadcast, the net stopped
    // and dropped, and the end call handed back. Nothing happens without a
    // net.
    std::function<void()> EndWithSource();
    // The encoding ends before its source: its sinks are told they were cut
    // short, the net stopped and dropped, and the calls made when it ends
    // handed back. Nothing happens without a net.
    std::function<void()> Cut();
    // The sink being written takes pictures of this size (true without one).
    bool Fits(int width, int height) const;
    // The completion call when one is set, followed by the end call; the net
    // is then stopped and dropped, so the window goes back to its own source.
    std::function<void()> TakeCompletion();
    // Drops everything without stopping the net or making a call (a
    // shutdown); the sinks are told they were cut short.
    void Clear();

private:
    // Stops the active and the armed net; the sinks still to come go, told
    // first when the encoding was `cut` short.
    void DropNet(bool cut);
    void CutSinks();
    std::function<void()> TakeEnded();
    // The end call, after `completion` when one is given.
    std::function<void()> Ending(std::function<void()> completion);

    std::recursive_mutex& mutex_;
    std::shared_ptr<Orchestration> orchestration_;
    std::list<std::shared_ptr<IFrameSink>> sinks_;
    std::shared_ptr<IFrameSink> sink_;  // the one being written
    std::wstring source_name_;
    std::shared_ptr<FilterNet> net_;
    std::shared_ptr<FilterNet> pending_net_;
    std::function<void()> completion_;
    bool running_ = false;  // begun and not ended
    const void* source_ = nullptr;
    std::function<void()> ended_;
};

}  // namespace vantle
