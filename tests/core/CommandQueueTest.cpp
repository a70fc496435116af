/*
 * Tests CommandQueue and the command path of BaseService. Commands are queued either untagged or
 * tagged with the adding thread's tag. RunCommands or RunTaggedCommands then runs them in batches,
 * passing each one a renderer. The tests fix which pump tag runs which tagged command, that tags
 * are per thread, that commands added during a run wait for the next one, how a weak target
 * replaces or drops the renderer argument, what a throwing or empty command leaves behind, and
 * that commands added from several threads each run exactly once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "service_engine/core/CommandQueue.h"
#include "service_engine/core/Service.h"

// The real renderer is a later subsystem; commands only pass it along.
namespace vantle {
class Renderer {
public:
    explicit Renderer(int id) : id(id) {}
    virtual ~Renderer() = default;
    int id;
};
}  // namespace vantle

using namespace vantle;

namespace {

// Restores the calling thread's tag whatever a test did.
struct TagGuard {
    CommandQueue& queue;
    // Resets the thread to tag 0 on scope exit, even when an expectation fails partway through a
    // row.
    ~TagGuard() { queue.SetThreadTag(0); }
};

}  // namespace

TEST(CommandQueue, TaggedCommandsRunOnlyForAMatchingPumpTag) {
    struct Row {
        int command_tag;
        int pump_tag;
        bool runs;
    };
    // A pump tag of -1 runs commands of every tag. Any other pump tag runs only its own. For
    // example, {5, 0, false} means a command added under tag 5 and pumped under tag 0 does not run
    // and stays queued, so TaggedCount is 1.
    const Row rows[] = {{0, 0, true}, {0, -1, true}, {0, 5, false}, {5, 5, true}, {5, 0, false}, {5, -1, true}};
    for (const auto& row : rows) {
        CommandQueue queue;
        TagGuard guard{queue};
        int runs = 0;
        queue.SetThreadTag(row.command_tag);
        queue.AddTaggedCommand([&](std::shared_ptr<Renderer>) { ++runs; });
        queue.SetThreadTag(row.pump_tag);
        queue.RunTaggedCommands(nullptr);
        EXPECT_EQ(runs, row.runs ? 1 : 0) << row.command_tag << " pumped by " << row.pump_tag;
        EXPECT_EQ(queue.TaggedCount(), row.runs ? 0u : 1u);
        // What ran is gone; what stayed runs for its own tag later.
        queue.SetThreadTag(row.command_tag);
        // A second pump under the command's own tag: a row that already ran finds nothing, and a
        // skipped row runs now. Either way every row ends with exactly one run.
        queue.RunTaggedCommands(nullptr);
        EXPECT_EQ(runs, 1);
    }
}

TEST(CommandQueue, TagIsPerThreadAndStartsAtZero) {
    CommandQueue queue;
    TagGuard guard{queue};
    queue.SetThreadTag(7);
    int seen = -100;
    // The new thread reads 0 although this thread set 7, so the tag is kept per thread and starts
    // at 0.
    std::thread([&] { seen = queue.GetThreadTag(); }).join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(queue.GetThreadTag(), 7);
}

TEST(CommandQueue, ACommandAddedDuringAWalkRunsInTheNextCycle) {
    for (bool tagged : {false, true}) {
        CommandQueue queue;
        std::vector<int> order;
        auto add = [&](RenderCommand c) { tagged ? queue.AddTaggedCommand(std::move(c)) : queue.AddCommand(std::move(c)); };
        auto run = [&] { tagged ? queue.RunTaggedCommands(nullptr) : queue.RunCommands(nullptr); };
        add([&](std::shared_ptr<Renderer>) {
            order.push_back(1);
            add([&](std::shared_ptr<Renderer>) { order.push_back(3); });
        });
        add([&](std::shared_ptr<Renderer>) { order.push_back(2); });
        // The first run executes commands 1 and 2 only. Command 3, queued by command 1 during the
        // walk, waits for the second run. The third run finds the queue empty and adds nothing.
        run();
        EXPECT_EQ(order, (std::vector<int>{1, 2})) << tagged;
        run();
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3})) << tagged;
        run();
        EXPECT_EQ(order.size(), 3u);
    }
}

TEST(CommandQueue, CommandsRunWithTheirTargetAndAreDroppedWhenItIsGone) {
    for (bool tagged : {false, true}) {
        CommandQueue queue;
        auto a = std::make_shared<Renderer>(1);
        auto b = std::make_shared<Renderer>(2);
        auto gone = std::make_shared<Renderer>(3);
        std::vector<int> seen;
        auto record = [&](std::shared_ptr<Renderer> r) { seen.push_back(r ? r->id : 0); };
        auto add = [&](std::weak_ptr<Renderer> target) {
            tagged ? queue.AddTaggedCommand(record, target) : queue.AddCommand(record, target);
        };
        add(b);
        // A command with an empty weak target gets the renderer passed to the run (a, id 1). A
        // command targeted at b gets b instead. The command whose target expired is dropped
        // without running, which gives seen == {2, 1} and a count of 0.
        add({});
        add(gone);
        gone.reset();
        tagged ? queue.RunTaggedCommands(a) : queue.RunCommands(a);
        EXPECT_EQ(seen, (std::vector<int>{2, 1})) << tagged;
        EXPECT_EQ(tagged ? queue.TaggedCount() : queue.UntaggedCount(), 0u);
    }
}

TEST(CommandQueue, AThrowingCommandKeepsTheRestAndNeverRerunsTheRunOnes) {
    for (bool tagged : {false, true}) {
        CommandQueue queue;
        std::vector<int> order;
        auto add = [&](RenderCommand c) { tagged ? queue.AddTaggedCommand(std::move(c)) : queue.AddCommand(std::move(c)); };
        auto run = [&] { tagged ? queue.RunTaggedCommands(nullptr) : queue.RunCommands(nullptr); };
        add([&](std::shared_ptr<Renderer>) { order.push_back(1); });
        add([&](std::shared_ptr<Renderer>) {
            order.push_back(2);
            throw std::runtime_error("bad command");
        });
        add([&](std::shared_ptr<Renderer>) { order.push_back(3); });
        // The exception leaves the run. Commands 1 and 2 are already off the queue, so the next
        // run executes only 3 and never retries the thrower.
        EXPECT_THROW(run(), std::runtime_error);
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
        run();
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3})) << tagged;
    }
}

TEST(CommandQueue, AnEmptyCommandRaisesBadFunctionCall) {
    CommandQueue queue;
    // The queue accepts an empty command. The failure shows up only when the run invokes it.
    queue.AddCommand(RenderCommand{});
    EXPECT_THROW(queue.RunCommands(nullptr), std::bad_function_call);
}

TEST(CommandQueue, StressEveryCommandRunsExactlyOnce) {
    CommandQueue queue;
    constexpr int kThreads = 4, kEach = 2000;
    std::atomic<int> ran{0};
    std::atomic<bool> adding{true};
    std::thread render([&] {
        // Pumps until the adders are done and both counts are 0. Checking the counts after
        // `adding` is cleared drains whatever the last adds queued.
        while (adding.load() || queue.UntaggedCount() || queue.TaggedCount()) {
            queue.RunCommands(nullptr);
            queue.RunTaggedCommands(nullptr);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> adders;
    for (int t = 0; t < kThreads; ++t)
        adders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto c = [&](std::shared_ptr<Renderer>) { ran.fetch_add(1); };
                (i + t) % 2 ? queue.AddCommand(c) : queue.AddTaggedCommand(c);
            }
        });
    for (auto& a : adders) a.join();
    adding.store(false);
    render.join();
    EXPECT_EQ(ran.load(), kThreads * kEach);
}

TEST(ServiceCommands, PendingFlagCycle) {
    BaseService service(0, nullptr);
    EXPECT_FALSE(service.HasPendingCommands());
    int runs = 0;
    service.AddTaggedCommand([&](std::shared_ptr<Renderer>) {
        ++runs;
        // Queued during the walk: raises the flag again for the next cycle.
        service.AddTaggedCommand([&](std::shared_ptr<Renderer>) { ++runs; });
        service.SetPendingCommands();
    });
    // The flag starts down, and SetPendingCommands raises it.
    service.SetPendingCommands();
    EXPECT_TRUE(service.HasPendingCommands());
    service.RunTaggedCommands(nullptr);
    EXPECT_EQ(runs, 1);
    // Still up after the run, so the run lowers the flag before or during the walk, and the inner
    // SetPendingCommands raised it again. The second run queues nothing new and leaves the flag
    // down.
    EXPECT_TRUE(service.HasPendingCommands());
    service.RunTaggedCommands(nullptr);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(service.HasPendingCommands());
}

TEST(ServiceCommands, ACommandTargetedAtRendererBRunsWithB) {
    BaseService service(0, nullptr);
    auto a = std::make_shared<Renderer>(1);
    auto b = std::make_shared<Renderer>(2);
    int tagged_seen = 0, untagged_seen = 0;
    // Both kinds of command are targeted at b, so they see id 2 even though the run passes a.
    service.AddTaggedCommand([&](std::shared_ptr<Renderer> r) { tagged_seen = r->id; }, b);
    service.AddCommand([&](std::shared_ptr<Renderer> r) { untagged_seen = r->id; }, b);
    service.SetPendingCommands();
    // The render loop's order: untagged, then tagged when the flag is up.
    service.RunCommands(a);
    if (service.HasPendingCommands()) service.RunTaggedCommands(a);
    EXPECT_EQ(tagged_seen, 2);
    EXPECT_EQ(untagged_seen, 2);
}
