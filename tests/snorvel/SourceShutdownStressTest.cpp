// A playlist's entries ending on their own thread, again and again, while
// another thread shuts the renderer that plays the playlist down: the
// entry's report and the shutdown take the playlist's and the renderers'
// locks from opposite sides.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "service_engine/framesources/Playlist.h"
#include "service_engine/pictures/Frame.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"

namespace vantle {
namespace {

// Reports its end on the thread that calls End, as a decoder thread does.
class EndingEntry : public IFrameSource {
public:
    Results Play(std::shared_ptr<Renderer>) override { return Results::Completion; }
    Results Stop(std::shared_ptr<Renderer>) override { return Results::Completion; }
    Results Pause(std::shared_ptr<Renderer>) override { return Results::Completion; }
    Results GetFrame(std::shared_ptr<Renderer>, std::shared_ptr<Frame>& frame) override {
        frame = std::make_shared<Frame>(0, 0, 1000);
        return Results::Completion;
    }
    Results GetFrameRate(float& rate) override {
        rate = 60;
        return Results::Completion;
    }
    Results SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) override {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
        return Results::Completion;
    }
    Results GetPath(std::wstring& path) override {
        path = L"entry";
        return Results::Completion;
    }
    Results GetDuration(std::uint64_t& duration_ms) override {
        duration_ms = 1000;
        return Results::Completion;
    }
    Results ReleaseResources() override { return Results::Completion; }

    void End() {
        std::shared_ptr<IFrameSourceEventSink> sink;
        {
            std::lock_guard lock(mutex_);
            sink = sink_;
        }
        if (sink) sink->OnSourceFinished();
    }

private:
    std::mutex mutex_;
    std::shared_ptr<IFrameSourceEventSink> sink_;
};

// Runs `work` on its own thread; false when it has not ended within the
// bound, and the thread is then left behind instead of hanging the test.
class BoundedThread {
public:
    explicit BoundedThread(std::function<void()> work)
        : thread_([this, work = std::move(work)] {
              work();
              done_.set_value();
          }) {}
    bool Join() {
        if (done_future_.wait_for(test::kHang) != std::future_status::ready) {
            thread_.detach();
            return false;
        }
        thread_.join();
        return true;
    }

private:
    std::promise<void> done_;
    std::future<void> done_future_ = done_.get_future();
    std::thread thread_;
};

TEST(SourceShutdownStress, AnEntryEndingWhileTheRendererShutsDownNeverDeadlocks) {
    for (int round = 0; round < 20; ++round) {
        auto service = std::make_shared<BaseService>(0, nullptr, true);
        auto deps = make_inter_renderer_dependencies();
        std::weak_ptr<BaseService> weak = service;
        deps->service_provider = [weak]() -> std::shared_ptr<IService> { return weak.lock(); };
        auto renderer = std::make_shared<test::StubRenderer>(deps);
        ASSERT_EQ(renderer->Start(test::record(true)), Results::Completion);

        std::shared_ptr<IPlaylist> playlist;
        ASSERT_EQ(make_playlist(0, nullptr, playlist), Results::Completion);
        std::vector<std::shared_ptr<EndingEntry>> entries;
        for (int i = 0; i < 3; ++i) {
            entries.push_back(std::make_shared<EndingEntry>());
            playlist->AppendEntry(entries.back());
        }
        playlist->SetLoop(true);
        renderer->SetFrameSource(playlist, nullptr);
        ASSERT_TRUE(test::eventually([&] { return renderer->prepares.load() > 2; }));

        std::atomic<bool> stop{false};
        BoundedThread ender([&] {
            for (std::size_t i = 0; !stop.load(); ++i) {
                entries[i % entries.size()]->End();
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        // Let a few entries end before the shutdown starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        Results shut = Results::Failure;
        BoundedThread closer([&] { shut = renderer->Shutdown(); });
        const bool closed = closer.Join();
        stop = true;
        const bool ended = ender.Join();
        ASSERT_TRUE(closed) << "the shutdown never ended in round " << round;
        ASSERT_TRUE(ended) << "an entry's report never returned in round " << round;
        EXPECT_EQ(shut, Results::Completion);

        const auto last = deps->LastRun();
        deps->StopRenderThread(test::kHang);
        test::forget_renderers(*deps);
        if (last) {
            EXPECT_TRUE(test::eventually([&] { return test::render_thread_gone(*last); }));
        }
    }
}

}  // namespace
}  // namespace vantle
