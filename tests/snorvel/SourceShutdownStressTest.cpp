// A playlist's entries ending on their own thread, again and again, while
// another thread shuts the renderer that plays the playlist down: the
// entry's report and the shutdown take the playlist's and the renderers'
// locks from opposite sides.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <functional>
#include <thread>
#include <vector>

#include "service_engine/framesources/Playlist.h"
#include "service_engine/pictures/Frame.h"
#include "tests/snorvel/FrameSourceFakes.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"

namespace vantle {
namespace {

// What an entry's decoder thread does when its medium runs out.
void end(test::FakeSource& entry) {
    if (const auto sink = entry.Sink()) sink->OnSourceFinished();
}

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
        std::vector<std::shared_ptr<test::FakeSource>> entries;
        for (int i = 0; i < 3; ++i) {
            entries.push_back(std::make_shared<test::FakeSource>());
            entries.back()->frame = std::make_shared<Frame>(0, 0, 1000);
            playlist->AppendEntry(entries.back());
        }
        playlist->SetLoop(true);
        renderer->SetFrameSource(playlist, nullptr);
        ASSERT_TRUE(test::eventually([&] { return renderer->prepares.load() > 2; }));

        std::atomic<bool> stop{false};
        BoundedThread ender([&] {
            for (std::size_t i = 0; !stop.load(); ++i) {
                end(*entries[i % entries.size()]);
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
