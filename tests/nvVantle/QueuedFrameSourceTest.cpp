// The queued frame source over a scripted producer: which frame GetFrame hands
// out against the source's own clock, and how Pause, Play, Stop and Unload
// treat the threads and the stream.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service_engine/nvVantle/QueuedFrameSource.h"
#include "tests/support/FakeTime.h"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

// Opens once; what waits on it goes on from then on.
class Gate {
public:
    void Open() {
        std::call_once(once_, [&] { promise_.set_value(); });
    }
    void Wait() { opened_.wait(); }

private:
    std::promise<void> promise_;
    std::shared_future<void> opened_ = promise_.get_future().share();
    std::once_flag once_;
};

struct FinishCounter : IFrameSourceEventSink {
    std::atomic<int> finished{0};
    void OnFrameDropped() override {}
    void OnSourceFinished() override { ++finished; }
    void OnFrameAvailable() override {}
};

// Hands out one frame per decode call at the scripted times, then reports
// FramesExhausted. A decode can be made to throw or to wait for a gate.
class FakeProducer : public QueuedFrameSource {
public:
    explicit FakeProducer(std::vector<std::int64_t> times, float fps = 30) : times_(std::move(times)), fps_(fps) {
        time.Install(timing_);
        // With hold_clock the worker's thread waits for clock_gate before it reads the time.
        timing_.now_ns = [this, read = timing_.now_ns, owner = std::this_thread::get_id()] {
            if (hold_clock.load() && std::this_thread::get_id() != owner) clock_gate.Wait();
            // Widens a race on the owner's side; nothing waits for it.
            if (stall_owner.load() && std::this_thread::get_id() == owner) std::this_thread::sleep_for(20ms);
            return read();
        };
        sink = std::make_shared<FinishCounter>();
        event_sink_ = sink;
    }
    ~FakeProducer() override {
        gate.Open();
        clock_gate.Open();
        StopThreads();
    }

    Results Seek(int stream, std::int64_t position_us) override {
        std::lock_guard lock(mutex_);
        seeks_.emplace_back(stream, position_us);
        if (stream == 0) next_ = 0;
        return Results::Completion;
    }
    Results DecodeNextFrames(std::list<std::shared_ptr<Frame>>& frames) override {
        std::size_t index;
        {
            std::lock_guard lock(mutex_);
            index = next_;
        }
        if (hold_at && *hold_at == index) gate.Wait();
        if (throw_at && *throw_at == index) throw std::runtime_error("decoder broke");
        std::lock_guard lock(mutex_);
        if (next_ >= times_.size()) return Results::FramesExhausted;
        frames.push_back(std::make_shared<Frame>(next_, times_[next_]));
        ++next_;
        return Results::Completion;
    }
    // A reload opens the media afresh.
    Results Load(std::shared_ptr<IFileCache> cache) override {
        std::lock_guard lock(mutex_);
        next_ = 0;
        return IFrameSource::Load(std::move(cache));
    }
    Results Tick(float rate) override {
        const Results r = QueuedFrameSource::Tick(rate);
        std::lock_guard lock(mutex_);
        ticks_.push_back(r);
        return r;
    }
    std::vector<Results> Ticks() {
        std::lock_guard lock(mutex_);
        return ticks_;
    }
    Results GetFrameRate(float& rate) override {
        rate = fps_;
        return Results::Completion;
    }
    Results SetEventSink(std::shared_ptr<IFrameSourceEventSink> s) override {
        event_sink_ = std::move(s);
        return Results::Completion;
    }
    Results GetPath(std::wstring& path) override {
        path = L"scripted";
        return Results::Completion;
    }
    Results GetDuration(std::uint64_t& ms) override {
        ms = 0;
        return Results::Completion;
    }
    Results ReleaseResources() override { return Unload(); }

    std::vector<std::pair<int, std::int64_t>> Seeks() {
        std::lock_guard lock(mutex_);
        return seeks_;
    }
    std::size_t Queued() {
        std::lock_guard lock(video_.queue_mutex);
        return video_queue.size();
    }
    std::size_t Current() {
        std::lock_guard lock(presentation_mutex_);
        return current_frames.size();
    }
    // Until the poll thread has queued `n` frames (the script's rest when fewer).
    bool WaitQueued(std::size_t n) {
        for (int i = 0; i < 10'000; ++i) {
            if (Queued() >= n) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    using QueuedFrameSource::HasWorker;
    using QueuedFrameSource::Worker;

    // One GetFrame; the time handed out, or nullopt with Failure.
    std::optional<std::int64_t> Present() {
        std::shared_ptr<Frame> frame;
        const Results r = GetFrame(nullptr, frame);
        EXPECT_EQ(r == Results::Completion, frame != nullptr);
        if (!frame) return std::nullopt;
        return frame->time;
    }
    // Until the poll thread rests: the queue is full or the stream has ended.
    bool WaitSettled() {
        for (int i = 0; i < 10'000; ++i) {
            if (Queued() >= kVideoQueueLimit || video_.end.load()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // The first frame of a start (asked for until it comes), with the
    // worker's clock made and the queue filled behind it; `settle` also
    // waits for the poll thread to rest, so no later call waits for it.
    std::optional<std::int64_t> Begin(std::size_t queued_after, bool settle = true) {
        std::optional<std::int64_t> first;
        for (int i = 0; i < 1'000 && !first; ++i) first = Present();
        EXPECT_TRUE(time.WaitParked());
        EXPECT_TRUE(WaitQueued(queued_after));
        EXPECT_TRUE(!settle || WaitSettled());
        return first;
    }

    HeldTime time;
    std::shared_ptr<FinishCounter> sink;
    std::optional<std::size_t> hold_at;
    std::optional<std::size_t> throw_at;
    Gate gate;
    std::atomic<bool> hold_clock{false};
    Gate clock_gate;
    std::atomic<bool> stall_owner{false};

private:
    std::mutex mutex_;
    std::vector<std::int64_t> times_;
    std::size_t next_ = 0;
    float fps_;
    std::vector<std::pair<int, std::int64_t>> seeks_;
    std::vector<Results> ticks_;
};

std::vector<std::int64_t> every_period(int count) {
    std::vector<std::int64_t> times;
    for (int i = 0; i < count; ++i) times.push_back(i * 100 / 3);  // 0, 33, 66, 100, ...
    return times;
}

TEST(QueuedPresentation, HandsOutTheFrameTheClockIsAt) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> times;
        float fps;
        bool pause;
        std::int64_t advance_ms;  // after the first frame
        std::vector<std::optional<std::int64_t>> handed;  // on the calls after that
        std::size_t queued_after;
        int finished;
    };
    const std::vector<Case> cases = {
        {"a frame due within a period comes early", every_period(3), 30, false, 10, {33}, 1, 0},
        {"a frame ahead yields to a recent current one", {0, 100, 133}, 30, false, 10, {0, 0}, 2, 0},
        {"a rate of 0 paces at 30 fps", {0, 100, 133}, 0, false, 10, {0}, 2, 0},
        {"after a stall past frames are passed over", every_period(5), 30, false, 110, {133}, 0, 0},
        {"paused: the same frame every time", every_period(3), 30, true, 1000, {0, 0}, 2, 0},
        {"the end: the last frame, finished on every call", every_period(2), 30, false, 40, {33, 33, 33}, 0, 3},
        {"the end ahead of the clock", every_period(2), 30, false, 20, {33, 33}, 0, 1},
    };
    for (const Case& c : cases) {
        FakeProducer source(c.times, c.fps);
        ASSERT_EQ(source.Begin(c.times.size() - 1), std::optional<std::int64_t>(0)) << c.name;
        EXPECT_TRUE(source.HasWorker()) << c.name;
        if (c.pause) source.Pause(nullptr);
        source.time.Advance(c.advance_ms);
        for (std::size_t i = 0; i < c.handed.size(); ++i) EXPECT_EQ(source.Present(), c.handed[i]) << c.name << " " << i;
        EXPECT_EQ(source.Queued(), c.queued_after) << c.name;
        EXPECT_LE(source.Current(), QueuedFrameSource::kCurrentFrameLimit) << c.name;
        EXPECT_EQ(source.sink->finished.load(), c.finished) << c.name;
    }
}

// A renderer that asks more often than the clip's rate: each frame comes up
// in its turn, and no frame is ever followed by an older one, whether the
// next is early (an ahead candidate stays up) or passed over.
TEST(QueuedPresentation, ARunOfCallsNeverStepsBack) {
    struct Case {
        const char* name;
        std::int64_t step_ms;
        std::vector<std::int64_t> handed;  // over the calls after the first frame
    };
    const std::vector<Case> cases = {
        {"polled every 16 ms", 16, {33, 33, 66, 66, 100, 100, 133, 133, 166, 166, 200, 200}},
        {"polled every 10 ms", 10, {33, 33, 33, 66, 66, 66, 100, 100, 100, 133, 133, 133}},
        {"polled every 40 ms", 40, {66, 100, 133, 166, 200, 266, 300, 333, 366, 400, 466, 500}},
    };
    for (const Case& c : cases) {
        FakeProducer source(every_period(24));
        ASSERT_EQ(source.Begin(QueuedFrameSource::kVideoQueueLimit), std::optional<std::int64_t>(0)) << c.name;
        std::vector<std::int64_t> handed;
        for (std::size_t i = 0; i < c.handed.size(); ++i) {
            source.time.Advance(c.step_ms);
            const std::optional<std::int64_t> time = source.Present();
            ASSERT_TRUE(time) << c.name << " " << i;
            handed.push_back(*time);
            // The poll thread tops the queue up before the next call.
            ASSERT_TRUE(source.WaitSettled()) << c.name;
        }
        EXPECT_EQ(handed, c.handed) << c.name;
    }
}

// The worker starts ticking as it is made; its first tick must already find
// the source holding it. Started paused, the source pauses the new worker,
// reading the time on its own thread (stalled here) before it holds it.
TEST(QueuedPresentation, TheWorkersFirstTickFindsItHeld) {
    FakeProducer source(every_period(3));
    source.Pause(nullptr);
    source.stall_owner = true;
    std::optional<std::int64_t> first;
    for (int i = 0; i < 1'000 && !first; ++i) first = source.Present();
    ASSERT_EQ(first, std::optional<std::int64_t>(0));
    source.stall_owner = false;
    EXPECT_EQ(source.Play(nullptr), Results::Completion);
    std::vector<Results> ticks;
    for (int i = 0; i < 10'000 && ticks.empty(); ++i) {
        ticks = source.Ticks();
        if (ticks.empty()) std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front(), Results::Completion);
}

TEST(QueuedPresentation, NothingToHandOutIsFailure) {
    struct Case {
        const char* name;
        std::optional<std::size_t> throw_at;
    };
    for (const Case& c : {Case{"no frames at all", std::nullopt}, Case{"the first decode throws", 0}}) {
        FakeProducer source({}, 30);
        source.throw_at = c.throw_at;
        for (int i = 0; i < 1'000 && source.sink->finished.load() == 0; ++i)
            EXPECT_EQ(source.Present(), std::nullopt) << c.name;
        EXPECT_GE(source.sink->finished.load(), 1) << c.name;
        EXPECT_EQ(source.Present(), std::nullopt) << c.name;
        EXPECT_FALSE(source.HasWorker()) << c.name;
    }
}

// The renderer's sink lets go of the source in its finished callback; the
// sink then outlives the call it is in.
TEST(QueuedPresentation, ASinkMayClearItselfWhenTheStreamEnds) {
    struct SelfClearingSink : IFrameSourceEventSink {
        IFrameSource* source = nullptr;
        std::shared_ptr<std::atomic<int>> finished = std::make_shared<std::atomic<int>>(0);
        void OnFrameDropped() override {}
        void OnSourceFinished() override {
            source->SetEventSink(nullptr);
            ++*finished;  // this object is still here
        }
        void OnFrameAvailable() override {}
    };
    FakeProducer source(every_period(1));
    auto sink = std::make_shared<SelfClearingSink>();
    sink->source = &source;
    const auto finished = sink->finished;
    source.SetEventSink(std::move(sink));
    for (int i = 0; i < 1'000 && finished->load() == 0; ++i) source.Present();
    EXPECT_EQ(finished->load(), 1);
}

TEST(QueuedPresentation, AThrowingProducerEndsTheStreamOnTheLastFrame) {
    FakeProducer source(every_period(4));
    source.throw_at = 2;
    ASSERT_EQ(source.Begin(1), std::optional<std::int64_t>(0));
    source.time.Advance(40);
    EXPECT_EQ(source.Present(), 33);  // passed over, and the stream has ended behind it
    EXPECT_EQ(source.Present(), 33);
    EXPECT_GE(source.sink->finished.load(), 1);
}

// Waits on the render thread last at most a period: the newest current frame
// is handed out, or Failure before the first.
TEST(QueuedPresentation, ALateDecoderOrClockKeepsTheCurrentFrame) {
    {
        FakeProducer source(every_period(3));
        source.hold_at = 0;
        EXPECT_EQ(source.Present(), std::nullopt);
        EXPECT_EQ(source.Present(), std::nullopt);
        EXPECT_FALSE(source.HasWorker());
        // A slow first decode costs no frame: the clock starts with the first one handed out.
        source.time.Advance(500);
        source.gate.Open();
        EXPECT_EQ(source.Begin(2), std::optional<std::int64_t>(0));
        EXPECT_EQ(source.Worker()->Now(), 0);
        source.time.Advance(10);
        EXPECT_EQ(source.Present(), 33);
    }
    {
        FakeProducer source(every_period(3));
        source.hold_at = 1;
        ASSERT_EQ(source.Begin(0, false), std::optional<std::int64_t>(0));
        source.time.Advance(40);
        EXPECT_EQ(source.Present(), 0);
        source.gate.Open();
        ASSERT_TRUE(source.WaitQueued(2));
        EXPECT_EQ(source.Present(), 66);
    }
    {
        FakeProducer source(every_period(3));
        source.hold_clock = true;  // the worker cannot make its clock yet
        std::optional<std::int64_t> first;
        for (int i = 0; i < 1'000 && !first; ++i) first = source.Present();
        ASSERT_EQ(first, std::optional<std::int64_t>(0));
        ASSERT_TRUE(source.WaitQueued(2));
        source.time.Advance(40);
        EXPECT_EQ(source.Present(), 0);
        source.clock_gate.Open();
        ASSERT_TRUE(source.time.WaitParked());
        EXPECT_EQ(source.Present(), 33);  // the clock started late, at 0
    }
}

TEST(QueuedTransport, PlayAndPause) {
    FakeProducer source(every_period(10));
    ASSERT_EQ(source.Begin(5), std::optional<std::int64_t>(0));
    EXPECT_EQ(source.Play(nullptr), Results::Failure);  // not paused
    source.time.Advance(100);
    EXPECT_EQ(source.Pause(nullptr), Results::Completion);
    bool paused = false;
    EXPECT_EQ(source.IsPaused(paused), Results::Completion);
    EXPECT_TRUE(paused);
    source.time.Advance(100);
    EXPECT_EQ(source.Pause(nullptr), Results::Completion);  // changes nothing
    source.time.Advance(100);
    EXPECT_EQ(source.Worker()->Now(), 100);
    EXPECT_EQ(source.Play(nullptr), Results::Completion);
    EXPECT_EQ(source.Worker()->Now(), 100);
    EXPECT_EQ(source.Play(nullptr), Results::Failure);
    source.time.Advance(40);
    EXPECT_EQ(source.Present(), 166);
}

TEST(QueuedTransport, StopAndUnloadStartOverFromFrameZero) {
    enum class How { StopPlaying, StopPaused, UnloadAndReload };
    for (How how : {How::StopPlaying, How::StopPaused, How::UnloadAndReload}) {
        const int n = static_cast<int>(how);
        FakeProducer source(every_period(3));
        ASSERT_EQ(source.Begin(2), std::optional<std::int64_t>(0)) << n;
        source.time.Advance(100);
        EXPECT_EQ(source.Present(), 66) << n;
        EXPECT_EQ(source.Present(), 66) << n;  // and the stream has ended
        ASSERT_GE(source.sink->finished.load(), 1) << n;
        if (how == How::StopPaused) source.Pause(nullptr);
        auto done = std::async(std::launch::async, [&] {
            if (how == How::UnloadAndReload) {
                source.Unload();
                source.Load(nullptr);
            } else {
                source.Stop(nullptr);
            }
        });
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << n;
        EXPECT_FALSE(source.HasWorker()) << n;
        EXPECT_EQ(source.Current(), 0u) << n;
        const auto seeks = source.Seeks();
        if (how == How::UnloadAndReload)
            EXPECT_TRUE(seeks.empty()) << n;
        else
            EXPECT_EQ(seeks, (std::vector<std::pair<int, std::int64_t>>{{0, 0}, {1, 0}})) << n;
        if (how == How::StopPaused) {
            EXPECT_EQ(source.Play(nullptr), Results::Completion) << n;
        }

        const int finished = source.sink->finished.load();
        EXPECT_EQ(source.Begin(2), std::optional<std::int64_t>(0)) << n;
        source.time.Advance(10);
        EXPECT_EQ(source.Present(), 33) << n;
        EXPECT_EQ(source.sink->finished.load(), finished) << n;  // not finished again
    }
}

}  // namespace
}  // namespace vantle::test
