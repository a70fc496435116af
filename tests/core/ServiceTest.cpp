/*
 * Tests the task queue of BaseService and the process-wide hooks around it. A task given to
 * RunTask or RunTaskFor runs inline when the caller is the owner thread, the one that built the
 * service. From another thread the task is queued, and the caller waits until a RunPendingTasks
 * pass on the owner runs it; RunTaskFor also stops waiting when its bound passes. PostTask queues
 * without waiting. A TavrixFailure or TavrixStop ends the pass, calls the failure and quit hooks
 * once and sends every waiter back, while other exceptions are only logged. StopPumping and
 * in-process mode change who runs a task and whether callers wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/TavrixException.h"

using namespace vantle;

namespace {

// The hooks are process-wide: every test starts and ends with the defaults.
class ServiceTasks : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Passing an empty function gives each hook its default. All six hooks that any test here sets
    // are cleared, so a hook capturing a finished test's locals is never called later.
    static void reset() {
        set_service_failure_handler({});
        set_owner_loop_quit_handler({});
        set_host_mode_runner({});
        set_single_instance_check({});
        set_restart_handler({});
        set_autostart_handler({});
    }
    // Counts calls of the failure and quit hooks, so a test can check that each fires once per
    // failure. The lambdas capture this, so TearDown must clear them before the fixture is
    // destroyed.
    void count_failures() {
        set_service_failure_handler([this] { teardowns.fetch_add(1); });
        set_owner_loop_quit_handler([this] { quits.fetch_add(1); });
    }
    // Pumps on this (the owner) thread until done() holds. The bound only
    // catches a lost task: its caller would wait in RunTask for ever and could
    // not be joined, so the run stops there with the failure on record.
    template <class F>
    static void pump_until(BaseService& service, F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "a task's caller never returned";
                std::abort();
            }
            // Each pass runs what was queued when it began. The short sleep keeps the loop from
            // spinning while callers are still queueing their tasks.
            service.RunPendingTasks();
            os::sleep_ms(1);
        }
    }

    // Atomic because the hooks may be called from a caller's thread, as in the in-process test,
    // not only from the owner.
    std::atomic<int> teardowns{0};
    std::atomic<int> quits{0};
};

// What the process logger has written so far.
std::string service_log_text() {
    // Returns an empty string when there is no process logger, or when it is not the file Logger
    // whose file this reads.
    auto logger = get_logger();
    if (!logger) return {};
    // The queue is processed before the file is read, so lines logged just before this call are in
    // the text.
    logger->ProcessQueue();
    auto* file_logger = dynamic_cast<Logger*>(logger.get());
    if (!file_logger) return {};
    // The whole file is read each time. A test that wants only its own lines takes a substring
    // from a size noted earlier, as the orderly-stop test does.
    std::ifstream in(file_logger->FilePath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Built on the test thread, the service has this thread as owner. RunTask therefore runs the task
// before it returns and never uses the queue, so the count is zero both inside the task and after
// it.
TEST_F(ServiceTasks, RunTaskOnTheOwnerThreadRunsInline) {
    BaseService service(0, nullptr);
    EXPECT_TRUE(service.IsServiceThread());
    bool ran = false;
    service.RunTask([&] {
        ran = true;
        EXPECT_EQ(service.PendingTaskCount(), 0u);
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(service.PendingTaskCount(), 0u);
}

// Eight threads each give one task to RunTask while the test thread pumps. This is repeated over
// fifty rounds with a fresh service each time. A caller that came back before its own task ran
// counts in early, and a task run off the owner counts in off_owner.
TEST_F(ServiceTasks, ConcurrentCallersEachReturnAfterTheirOwnTask) {
    constexpr int kThreads = 8, kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        BaseService service(0, nullptr);
        // The vector is sized once and never grows, because atomics cannot be moved.
        std::vector<std::atomic<bool>> ran(kThreads);
        std::atomic<int> returned{0}, early{0}, off_owner{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < kThreads; ++i)
            callers.emplace_back([&, i] {
                EXPECT_FALSE(service.IsServiceThread());
                service.RunTask([&, i] {
                    if (!service.IsServiceThread()) off_owner.fetch_add(1);
                    ran[i].store(true);
                });
                // Read after RunTask returns. True means this caller was held until its own task
                // had run, not just until some pass ended.
                if (!ran[i].load()) early.fetch_add(1);
                returned.fetch_add(1);
            });
        // Pump until all eight callers are back, so none of the joins below can block.
        pump_until(service, [&] { return returned.load() == kThreads; });
        for (auto& c : callers) c.join();
        ASSERT_EQ(early.load(), 0) << "round " << round;
        ASSERT_EQ(off_owner.load(), 0);
    }
}

TEST_F(ServiceTasks, ABoundedWaitGivesUpAndTheLateTaskStillRunsSafely) {
    BaseService service(0, nullptr);
    EXPECT_TRUE(service.RunTaskFor([] {}, std::chrono::milliseconds(1)));  // the owner runs it at once
    // Nobody pumps: the caller is back after the bound, its task still queued.
    auto written = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> answered{true};
    // The call comes from a second thread, or it would run inline. Joining at once means nobody
    // pumps during its 50 ms wait.
    std::thread([&] {
        answered = service.RunTaskFor([written] { written->store(1); }, std::chrono::milliseconds(50));
    }).join();
    // False means the bound ran out. The task is still queued as one entry, and the next pass runs
    // it.
    EXPECT_FALSE(answered.load());
    EXPECT_EQ(service.PendingTaskCount(), 1u);
    service.RunPendingTasks();
    EXPECT_EQ(written->load(), 1);
    // Pumped in time: true, after the task ran.
    std::atomic<bool> done{false};
    // With a ten-second bound and the owner pumping, the call returns true only after the task has
    // stored 2.
    std::thread caller([&] {
        answered = service.RunTaskFor([written] { written->store(2); }, std::chrono::seconds(10));
        done = true;
    });
    pump_until(service, [&] { return done.load(); });
    caller.join();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(written->load(), 2);
}

// A task run by the first pass starts a thread that calls RunTask, then spins until that call is
// queued. The pass took its list before the call was queued, so the new task waits for the second
// pass.
TEST_F(ServiceTasks, AWaiterPostedAfterThePassTookTheListWaitsForTheNextPass) {
    BaseService service(0, nullptr);
    std::atomic<bool> returned{false};
    std::thread late;
    service.PostTask([&] {
        late = std::thread([&] {
            service.RunTask([] {});
            returned.store(true);
        });
        while (service.PendingTaskCount() == 0) os::yield_thread();
    });
    service.RunPendingTasks();
    EXPECT_FALSE(returned.load());  // its task has not run, so it cannot be back
    EXPECT_EQ(service.PendingTaskCount(), 1u);
    service.RunPendingTasks();
    late.join();
    EXPECT_TRUE(returned.load());
    service.RunPendingTasks();  // an empty pass is harmless
}

// PostTask from inside a task lands in the next pass, while RunTask on the owner runs at once.
// That gives 1 and 2 in the first pass and 3 in the second.
TEST_F(ServiceTasks, ATaskMayQueueTasksWhichRunInTheNextPass) {
    BaseService service(0, nullptr);
    std::vector<int> order;
    service.PostTask([&] {
        order.push_back(1);
        service.PostTask([&] { order.push_back(3); });
        service.RunTask([&] { order.push_back(2); });  // inline on the owner thread
    });
    service.RunPendingTasks();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    service.RunPendingTasks();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// The queue holds a posted task, a waiter's task that throws TavrixFailure, then a posted task, an
// unbounded waiter and a bounded waiter behind it. The pass stops at the failure and drops the
// three tasks after it.
TEST_F(ServiceTasks, ATavrixFailureTearsDownOnceAndStrandsNoWaiter) {
    BaseService service(0, nullptr);
    int first = 0, last = 0;
    std::atomic<bool> behind_returned{false}, teardown_saw_empty_queue{false};
    // The teardown may join threads that wait on queued tasks: they are woken first.
    set_service_failure_handler([&] {
        teardowns.fetch_add(1);
        teardown_saw_empty_queue.store(service.PendingTaskCount() == 0);
    });
    set_owner_loop_quit_handler([this] { quits.fetch_add(1); });
    service.PostTask([&] { ++first; });
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        service.RunTask([] { throw TavrixFailure(); });
        returned.store(true);
    });
    while (service.PendingTaskCount() < 2) os::yield_thread();
    service.PostTask([&] { ++last; });
    std::thread behind([&] {
        service.RunTask([&] { ++last; });
        behind_returned.store(true);
    });
    while (service.PendingTaskCount() < 4) os::yield_thread();
    std::atomic<bool> bounded_answer{true};
    std::thread bounded_behind([&] { bounded_answer = service.RunTaskFor([&] { ++last; }, std::chrono::hours(1)); });
    while (service.PendingTaskCount() < 5) os::yield_thread();

    // The failure is handled inside the pass, so nothing escapes to the pumping thread.
    EXPECT_NO_THROW(service.RunPendingTasks());
    waiter.join();  // returns although its task threw
    behind.join();  // no later pass comes once the host quits: woken now, its task dropped
    bounded_behind.join();
    EXPECT_FALSE(bounded_answer.load()) << "a dropped task never ran";
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(behind_returned.load());
    EXPECT_TRUE(teardown_saw_empty_queue.load());
    EXPECT_EQ(teardowns.load(), 1);
    EXPECT_EQ(quits.load(), 1);
    EXPECT_TRUE(service.QuitRequested());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 0);  // the pass ended at the failure
    EXPECT_EQ(service.PendingTaskCount(), 0u);
    // Three dropped tasks: the later posted one and the tasks of the unbounded and bounded
    // waiters.
    EXPECT_NE(service_log_text().find("3 queued tasks were not run"), std::string::npos);

    // A second pass finds the queue empty. No dropped task comes back and the hook is not called
    // again.
    service.RunPendingTasks();
    EXPECT_EQ(first, 1);  // never run twice
    EXPECT_EQ(last, 0);
    EXPECT_EQ(teardowns.load(), 1);

    // On the owner thread the failure is handled and RunTask returns normally.
    service.ClearQuitRequest();
    EXPECT_NO_THROW(service.RunTask([] { throw TavrixFailure(); }));
    EXPECT_EQ(teardowns.load(), 2);
    EXPECT_TRUE(service.QuitRequested());
}

// A teardown may wait for threads that wait for the owner loop, which runs
// the teardown: those threads are sent back at once, their tasks never run.
TEST_F(ServiceTasks, TheTeardownNeverWaitsForAThreadThatWaitsForTheLoop) {
    BaseService service(0, nullptr);
    std::atomic<int> ran{0};
    std::atomic<bool> answered{true};
    set_service_failure_handler([&] {
        // Both callers start on fresh threads inside the hook, so neither runs inline. Both are
        // sent back at once instead of waiting for the loop that is running this hook.
        std::thread unbounded([&] { service.RunTask([&] { ran.fetch_add(1); }); });
        std::thread bounded([&] { answered = service.RunTaskFor([&] { ran.fetch_add(1); }, std::chrono::hours(1)); });
        unbounded.join();  // as the teardown joins a server's worker
        bounded.join();
    });
    service.PostTask([] { throw TavrixFailure(); });
    service.RunPendingTasks();
    // False, though the bound was an hour: the bounded caller was sent back without a run.
    EXPECT_FALSE(answered.load());
    EXPECT_EQ(service.PendingTaskCount(), 0u);
    // A later pass finds nothing, so neither task ever ran.
    service.RunPendingTasks();
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(ServiceTasks, AStoppedLoopSendsWaitersBackAndLaterCallersNeverWait) {
    BaseService service(0, nullptr);
    std::atomic<int> ran{0};
    std::atomic<int> returned{0};
    std::atomic<bool> answered{true};
    std::thread waiting([&] {
        service.RunTask([&] { ran.fetch_add(1); });
        returned.fetch_add(1);
    });
    std::thread bounded([&] {
        answered = service.RunTaskFor([&] { ran.fetch_add(1); }, std::chrono::hours(1));
        returned.fetch_add(1);
    });
    while (service.PendingTaskCount() < 2) os::yield_thread();
    // StopPumping sends both waiters back with their tasks taken from the queue, so the joins
    // return although nobody pumps.
    service.StopPumping();
    waiting.join();
    bounded.join();
    EXPECT_EQ(returned.load(), 2);
    EXPECT_FALSE(answered.load());
    // After the stop, calls from another thread return at once and queue nothing.
    std::thread([&] {
        answered = service.RunTaskFor([&] { ran.fetch_add(1); }, std::chrono::hours(1));
        service.RunTask([&] { ran.fetch_add(1); });
    }).join();
    EXPECT_FALSE(answered.load());
    EXPECT_EQ(service.PendingTaskCount(), 0u);
    service.RunPendingTasks();
    EXPECT_EQ(ran.load(), 0);

    service.RunTask([&] { ran.fetch_add(1); });  // the owner thread's own run inline
    EXPECT_EQ(ran.load(), 1);
    // The loop goes on: waiters wait for it again.
    service.ClearQuitRequest();
    std::atomic<bool> done{false};
    std::thread again([&] {
        answered = service.RunTaskFor([&] { ran.fetch_add(1); }, std::chrono::seconds(10));
        done = true;
    });
    // Once the quit request is cleared, a waiter is held again until a pass runs its task and gets
    // true.
    pump_until(service, [&] { return done.load(); });
    again.join();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(ran.load(), 2);
}

// The service's own stop (exit, restart) is no failure: it is logged as what
// it is, while another failure still says so.
TEST_F(ServiceTasks, AnOrderlyStopIsLoggedAtInfoAndAFailureAtError) {
    count_failures();
    struct Case {
        std::function<void()> stop;
        const char* logged;
        const char* not_logged;
    };
    const Case cases[] = {
        {[] { throw TavrixStop(); }, "[Info] The service stops", "Service task failed"},
        {[] { throw TavrixFailure(); }, "[Error] Service task failed: the service stops", "The service stops"},
    };
    for (const Case& c : cases) {
        // The log file grows over the run, so its size before each case marks where that case's
        // own lines begin.
        const std::size_t before = service_log_text().size();
        // A fresh service per case, so the quit request from the first case does not carry over.
        BaseService service(0, nullptr);
        service.PostTask(c.stop);
        service.RunPendingTasks();
        EXPECT_TRUE(service.QuitRequested());
        const std::string log = service_log_text().substr(before);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find(c.not_logged), std::string::npos) << log;
    }
    // Both kinds reach the failure hook, once per case: the orderly stop is logged differently but
    // still tears down.
    EXPECT_EQ(teardowns.load(), 2);
}

// A std::runtime_error, a call of an empty ServiceTask and a thrown int are logged or passed over.
// The pass runs every other task and asks for no quit.
TEST_F(ServiceTasks, OtherExceptionsAreLoggedAndThePassGoesOn) {
    BaseService service(0, nullptr);
    int first = 0, last = 0;
    service.PostTask([&] { ++first; });
    std::thread waiter([&] { service.RunTask([] { throw std::runtime_error("task failed"); }); });
    while (service.PendingTaskCount() < 2) os::yield_thread();
    // An empty ServiceTask, whose call throws std::bad_function_call, as the log check below
    // shows.
    service.PostTask(ServiceTask{});
    // A thrown int carries no message; the test only checks that the pass goes on past it.
    service.PostTask([] { throw 42; });
    service.PostTask([&] { ++last; });
    EXPECT_NO_THROW(service.RunPendingTasks());
    // The waiter comes back even though its own task threw.
    waiter.join();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(service.PendingTaskCount(), 0u);
    EXPECT_FALSE(service.QuitRequested());
    const std::string log = service_log_text();
    EXPECT_NE(log.find("Service task failed: task failed"), std::string::npos);
    EXPECT_NE(log.find("Service task failed: bad_function_call"), std::string::npos);
}

TEST_F(ServiceTasks, InProcessRunTaskOffTheOwnerThreadNeverWaitsAndNeverOverlaps) {
    count_failures();
    // The third argument makes the service in-process. Off the owner, RunTask then runs the task
    // on the calling thread, and nobody needs to pump.
    BaseService service(0, nullptr, true);
    constexpr int kThreads = 6, kEach = 200;
    std::atomic<int> inside{0}, overlaps{0}, ran{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                service.RunTask([&] {
                    // inside counts tasks running at the same moment. A nonzero value on entry is
                    // an overlap, so zero overlaps shows the six threads ran one task at a time.
                    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                    ran.fetch_add(1);
                    inside.fetch_sub(1);
                });
        });
    for (auto& c : callers) c.join();  // nobody pumps: each call ran on its caller
    EXPECT_EQ(ran.load(), kThreads * kEach);
    EXPECT_EQ(overlaps.load(), 0);

    // A failure thrown on a caller thread still reaches the failure hook exactly once.
    std::thread([&] { service.RunTask([] { throw TavrixFailure(); }); }).join();
    EXPECT_EQ(teardowns.load(), 1);
}

// In-process Init returns true, never calls the host-mode runner, and writes the loaded line to
// the log.
TEST_F(ServiceTasks, InitInProcessLogsAndStartsNothing) {
    int runs = 0;
    set_host_mode_runner([&](IService&) { ++runs; });
    BaseService service(0, nullptr);
    EXPECT_TRUE(service.Init(true));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(service.InProcess());

    ASSERT_NE(get_logger(), nullptr);
    EXPECT_NE(service_log_text().find("[Info] Tavrix Vantle Service Loaded\n"), std::string::npos);
}

// In host mode, Init passes the service object itself to the runner.
TEST_F(ServiceTasks, InitInHostModeRunsTheHostModeRunnerWithTheService) {
    IService* seen = nullptr;
    set_host_mode_runner([&](IService& s) { seen = &s; });
    Service service(0, nullptr, false);
    EXPECT_TRUE(service.Init(false));
    EXPECT_EQ(seen, &service);
    EXPECT_FALSE(service.InProcess());
}

// The check runs only when a host-mode Service is built, and it receives the exact argc and argv.
// A false answer does not fail the constructor; the failure shows at the first pass.
TEST_F(ServiceTasks, AFailedSingleInstanceCheckStopsAtTheFirstPass) {
    count_failures();
    wchar_t arg0[] = L"TavrixVantle";
    wchar_t* argv[] = {arg0, nullptr};
    int checks = 0;
    set_single_instance_check([&](int argc, wchar_t** args) {
        ++checks;
        EXPECT_EQ(argc, 1);
        EXPECT_EQ(args, argv);
        return false;
    });
    // In-process construction skips the check entirely.
    Service in_process(1, argv, true);
    EXPECT_EQ(checks, 0);
    Service host(1, argv, false);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(teardowns.load(), 0);
    host.RunPendingTasks();
    EXPECT_EQ(teardowns.load(), 1);
    EXPECT_TRUE(host.QuitRequested());
}

// With no handler set, Autostart answers Completion. Once handlers are set, Restart and Autostart
// call them with the service and pass on their result.
TEST_F(ServiceTasks, RestartAndAutostartReachTheirHandlers) {
    Service service(0, nullptr, true);
    EXPECT_EQ(service.Autostart(), Results::Completion);
    int restarts = 0;
    set_restart_handler([&](IService&) { ++restarts; });
    set_autostart_handler([](IService&) { return Results::Failure; });
    service.Restart();
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(service.Autostart(), Results::Failure);
}
