#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/orchestration/ProxyThreadedObject.h"
#include "tests/core/SettingsTestHome.h"

using namespace vantle;

namespace {

constexpr auto kBound = std::chrono::seconds(10);

// A flag one thread raises and another waits for, within a bound.
class Signal {
public:
    void raise() { promise_.set_value(); }
    bool wait() { return future_.wait_for(kBound) == std::future_status::ready; }

private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
};

std::string current_thread_name() {
    std::string name;
    std::getline(std::ifstream("/proc/thread-self/comm"), name);
    return name;
}

// Waits until everything posted before it has run.
bool drain(ProxyThreadedObject& object) {
    auto done = std::make_shared<Signal>();
    if (object.Post([done] { done->raise(); }) != Results::Pending) return false;
    return done->wait();
}

TEST(ProxyThread, RunsCallablesFromOneThreadInPostingOrder) {
    ProxyThreadedObject object;
    std::vector<int> ran;  // touched only by the worker until drained
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(object.Post([&ran, i] { ran.push_back(i); }), Results::Pending);
    ASSERT_TRUE(drain(object));
    ASSERT_EQ(ran.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(ran[i], i);
}

TEST(ProxyThread, RunsCallablesFromTwoThreadsInTheOrderTheyWereQueued) {
    ProxyThreadedObject object;
    std::mutex order_mutex;
    std::vector<int> posted, ran;
    auto poster = [&](int id) {
        for (int i = 0; i < 500; ++i) {
            // Posting under the test's own lock makes the queue order known.
            std::lock_guard lock(order_mutex);
            posted.push_back(id * 1000 + i);
            object.Post([&ran, value = id * 1000 + i] { ran.push_back(value); });
        }
    };
    std::thread a(poster, 1), b(poster, 2);
    a.join();
    b.join();
    ASSERT_TRUE(drain(object));
    EXPECT_EQ(ran, posted);
}

TEST(ProxyThread, ACallablePostedByACallableRunsInALaterPass) {
    ProxyThreadedObject object;
    Signal gate_entered, open_gate;
    std::vector<std::string> ran;
    object.Post([&] {
        gate_entered.raise();
        open_gate.wait();
    });
    ASSERT_TRUE(gate_entered.wait());
    // Both queued while the worker is busy, so they run in one later pass.
    object.Post([&] {
        ran.push_back("first");
        object.Post([&] { ran.push_back("posted by first"); });
    });
    object.Post([&] { ran.push_back("second"); });
    open_gate.raise();
    ASSERT_TRUE(drain(object));
    ASSERT_TRUE(drain(object));  // the self-post may land behind the first drain
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted by first"}));
}

TEST(ProxyThread, StoppingRefusesPostsAndDropsTheQueueUnrun) {
    auto object = std::make_unique<ProxyThreadedObject>();
    ProxyThreadedObject* raw = object.get();
    Signal running;
    std::atomic<int> queued_runs{0};
    Results refused = Results::Pending;
    auto token = std::make_shared<int>(0);

    raw->Post([&, raw] {
        running.raise();
        // Keeps the pass running until the destructor has begun.
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < until) {
            refused = raw->Post([&] { ++queued_runs; });
            if (refused != Results::Pending) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(running.wait());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(raw->Post([&queued_runs, token] { ++queued_runs; }), Results::Pending);

    object.reset();  // returns once the running callable is done
    EXPECT_EQ(refused, Results::Aborted);
    EXPECT_EQ(queued_runs.load(), 0);
    EXPECT_EQ(token.use_count(), 1);  // the queue went with the object
}

TEST(ProxyThread, AnObjectReleasedByItsOwnCallableStopsWithoutHanging) {
    struct Noted : ProxyThreadedObject {
        Noted(Signal& gone, std::string& thread) : gone(gone), thread(thread) {}
        ~Noted() override {
            StopWorker();
            thread = current_thread_name();
            gone.raise();
        }
        Signal& gone;
        std::string& thread;
    };
    Signal gone;
    std::string destroyed_on;
    auto object = std::make_shared<Noted>(gone, destroyed_on);
    std::atomic<bool> later_ran{false};
    Signal hold;
    object->Post([&hold] { hold.wait(); });
    // Holds the last reference once ours goes, and lets go of it while running.
    object->Post([keep = object]() mutable { keep.reset(); });
    object->Post([&later_ran] { later_ran = true; });
    object.reset();
    hold.raise();
    ASSERT_TRUE(gone.wait());
    EXPECT_EQ(destroyed_on, "Proxy Thread");
    EXPECT_FALSE(later_ran.load());
}

// A private roaming folder, so the log holds only this test's lines.
using ProxyThreadLog = SettingsHome;

TEST_F(ProxyThreadLog, AThrowingCallableIsLoggedAndTheWorkerGoesOn) {
    ProxyThreadedObject object;
    bool after = false;
    object.Post([] { throw std::runtime_error("boom"); });
    object.Post([] { throw 42; });
    object.Post([&after] { after = true; });
    ASSERT_TRUE(drain(object));
    EXPECT_TRUE(after);
    const std::string log = log_text();
    EXPECT_NE(log.find(" [Error] Proxy Thread: a queued task threw: boom\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" [Error] Proxy Thread: a queued task threw\n"), std::string::npos) << log;
}

TEST(ProxyThread, TheWorkerIsNamedProxyThread) {
    ProxyThreadedObject object;
    std::string name;
    object.Post([&name] { name = current_thread_name(); });
    ASSERT_TRUE(drain(object));
    EXPECT_EQ(name, "Proxy Thread");
}

}  // namespace
