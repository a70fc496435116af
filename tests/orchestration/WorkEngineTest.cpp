/*
 * Exercises WorkEngine, which holds records of callbacks, each tied to a host job, and ends them
 * in one of three ways. Cancel(job) runs the cancel of each of the job's records, Detach(job) runs
 * completion, and CancelById ends work by the host's GUID; after any ending the entry is gone and
 * the engine no longer holds the job. The tests check which callbacks run and which fields of the
 * shared record get cleared, the order in which one host's entries end, calls made back into the
 * engine from a callback, a callback that throws, and three threads ending the same job at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/core/ObjectWithGUID.h"
#include "service_engine/core/WorkEngine.h"

using namespace vantle;

namespace {

struct Job : WorkEngineHost {};

// A record whose callbacks note which of them ran, into a shared log.
std::shared_ptr<WorkEngineVerbs> noting(std::vector<std::string>& log, const std::string& tag, bool completion = true,
                                        bool cancel = true) {
    // Shared, so the test keeps the record and can look at its fields after the engine has let it
    // go.
    auto verbs = std::make_shared<WorkEngineVerbs>();
    // The log is captured by reference and must outlive every record; the tag is copied so that
    // each message names its own record.
    if (completion) verbs->completion = [&log, tag] { log.push_back(tag + " complete"); };
    if (cancel) verbs->cancel = [&log, tag] { log.push_back(tag + " cancel"); };
    return verbs;
}

TEST(WorkEngine, AddRefusesEmptyPointers) {
    auto engine = std::make_shared<WorkEngine>();
    auto job = std::make_shared<Job>();
    std::vector<std::string> log;
    // Either null pointer is refused with ErrorInParams before anything is stored: the job gets no
    // engine, no entry can be found by its id, and a use_count of 1 shows the engine kept no
    // reference.
    EXPECT_EQ(engine->Add(nullptr, noting(log, "a")), Results::ErrorInParams);
    EXPECT_EQ(engine->Add(job, nullptr), Results::ErrorInParams);
    EXPECT_FALSE(job->HasWorkEngine());
    EXPECT_EQ(engine->CancelById(job->GUID()), Results::UnknownWork);
    EXPECT_EQ(job.use_count(), 1);
}

// One job, one record the job also keeps, ended one way.
TEST(WorkEngine, EachEndingRunsItsCallbackAndLeavesTheRecordAsItShould) {
    enum class Ending { Cancel, Detach, CancelById };
    struct Case {
        const char* what;
        Ending ending;
        bool completion, cancel;  // which callbacks the record has
        std::vector<std::string> ran;
        bool completion_after, cancel_after;
    };
    // The fields after each ending show the rule. Cancel runs cancel and leaves the record as it
    // was. Detach and CancelById clear both callbacks, but only when the callback they would run
    // exists: a Detach of a record without completion runs nothing and clears nothing.
    const std::vector<Case> cases = {
        {"Cancel runs cancel and keeps both", Ending::Cancel, true, true, {"a cancel"}, true, true},
        {"Detach runs completion and clears both", Ending::Detach, true, true, {"a complete"}, false, false},
        {"CancelById runs cancel and clears both", Ending::CancelById, true, true, {"a cancel"}, false, false},
        {"Detach without completion clears nothing", Ending::Detach, false, true, {}, false, true},
        {"CancelById without cancel clears nothing", Ending::CancelById, true, false, {}, true, false},
        {"Cancel without cancel", Ending::Cancel, true, false, {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto engine = std::make_shared<WorkEngine>();
        auto job = std::make_shared<Job>();
        std::vector<std::string> log;
        auto verbs = noting(log, "a", c.completion, c.cancel);
        ASSERT_EQ(engine->Add(job, verbs), Results::Completion);
        // Add also marks the job as having an engine.
        EXPECT_TRUE(job->HasWorkEngine());

        Results result = c.ending == Ending::Cancel   ? engine->Cancel(job)
                         : c.ending == Ending::Detach ? engine->Detach(job)
                                                      : engine->CancelById(job->GUID());
        // Every ending answers Completion here, even when the record had no callback to run.
        EXPECT_EQ(result, Results::Completion);
        EXPECT_EQ(log, c.ran);
        EXPECT_EQ(static_cast<bool>(verbs->completion), c.completion_after);
        EXPECT_EQ(static_cast<bool>(verbs->cancel), c.cancel_after);

        // The entry is gone: nothing more runs and the job is let go.
        EXPECT_EQ(engine->CancelById(job->GUID()), Results::UnknownWork);
        // Cancel and Detach of a job with no entries still answer Completion, while CancelById
        // reports UnknownWork.
        EXPECT_EQ(engine->Cancel(job), Results::Completion);
        EXPECT_EQ(engine->Detach(job), Results::Completion);
        EXPECT_EQ(log, c.ran);
        // A use_count of 1 shows the engine no longer holds the job after the ending.
        EXPECT_EQ(job.use_count(), 1);
    }
}

TEST(WorkEngine, AHostsEntriesEndInInsertionOrderAndOthersStay) {
    auto engine = std::make_shared<WorkEngine>();
    auto job = std::make_shared<Job>(), other = std::make_shared<Job>();
    std::vector<std::string> log;
    // Two records for job on either side of one for other, so the test can show that ending one
    // host skips the other's entry.
    engine->Add(job, noting(log, "first"));
    engine->Add(other, noting(log, "other"));
    engine->Add(job, noting(log, "second"));

    EXPECT_EQ(engine->Cancel(job), Results::Completion);
    // The job's two entries end in the order they were added, first before second.
    EXPECT_EQ(log, (std::vector<std::string>{"first cancel", "second cancel"}));
    // A second Cancel runs nothing, because the first removed the entries.
    engine->Cancel(job);
    EXPECT_EQ(log.size(), 2u);

    EXPECT_EQ(engine->CancelById(L"{00000000-0000-0000-0000-000000000000}"), Results::UnknownWork);
    // Exact match only: a prefix or a different case names no job.
    EXPECT_EQ(engine->CancelById(other->GUID().substr(0, 37)), Results::UnknownWork);
    // An empty id matches no job either.
    EXPECT_EQ(engine->CancelById(L""), Results::UnknownWork);
    EXPECT_EQ(engine->CancelById(other->GUID()), Results::Completion);
    EXPECT_EQ(log.back(), "other cancel");
    // Ending by id happens once: the second call finds nothing and the log stays at three.
    EXPECT_EQ(engine->CancelById(other->GUID()), Results::UnknownWork);
    EXPECT_EQ(log.size(), 3u);
}

TEST(WorkEngine, CallbacksMayCallTheEngineAgain) {
    auto engine = std::make_shared<WorkEngine>();
    auto job = std::make_shared<Job>(), next = std::make_shared<Job>();
    std::vector<std::string> log;
    // The completion captures engine, job, next and log by reference, so all of them must outlive
    // the DetachWork call below.
    auto verbs = std::make_shared<WorkEngineVerbs>();
    verbs->completion = [&] {
        log.push_back("complete");
        engine->Add(next, noting(log, "next"));
        engine->Detach(job);  // the running entry is claimed: nothing more runs
        // Cancels the entry just added from inside the callback, so its cancel runs while the
        // outer ending is still under way.
        engine->CancelById(next->GUID());
    };
    engine->Add(job, verbs);
    // The host's own DetachWork ends its entry through the engine and runs completion, without the
    // test calling the engine directly.
    EXPECT_EQ(job->DetachWork(), Results::Completion);
    // First complete, then next cancel, and nothing for the inner Detach(job), because that entry
    // was already being ended.
    EXPECT_EQ(log, (std::vector<std::string>{"complete", "next cancel"}));
    EXPECT_FALSE(job->HasWorkEngine());
    EXPECT_EQ(job.use_count(), 1);
}

TEST(WorkEngine, AThrowingCallbackLeavesTheEntriesItDidNotEnd) {
    auto engine = std::make_shared<WorkEngine>();
    auto job = std::make_shared<Job>();
    std::vector<std::string> log;
    // Lets the failing cancel throw once and succeed on the next Cancel.
    int throws = 1;
    engine->Add(job, noting(log, "first"));
    auto failing = std::make_shared<WorkEngineVerbs>();
    failing->cancel = [&] {
        // Post-decrement: the first call sees 1 and throws, leaving throws at 0; later calls see 0
        // or less and log instead.
        if (throws-- > 0) throw std::runtime_error("cancel failed");
        log.push_back("failing cancel");
    };
    engine->Add(job, failing);
    engine->Add(job, noting(log, "third"));

    // Cancel ends the entries in order and stops at the throw, which reaches the caller.
    EXPECT_THROW(engine->Cancel(job), std::runtime_error);
    EXPECT_EQ(log, (std::vector<std::string>{"first cancel"}));
    // The first ended once; the throwing one and the one after it are still there.
    EXPECT_EQ(engine->Cancel(job), Results::Completion);
    // The retry runs the failing record, which no longer throws, and then third; first does not
    // run again.
    EXPECT_EQ(log, (std::vector<std::string>{"first cancel", "failing cancel", "third cancel"}));
}

// The renderer finishing a source (DetachWork, render thread), a client
// cancelling it (CancelById, verb thread) and a new job for the same host
// (Add, verb thread) all at once: every record ends exactly once.
TEST(WorkEngine, RacingEndingsEndEachJobExactlyOnce) {
    // A thousand rounds give the three threads many chances to interleave differently; each round
    // builds its own engine and job.
    for (int round = 0; round < 1000; ++round) {
        auto engine = std::make_shared<WorkEngine>();
        auto job = std::make_shared<Job>();
        struct Counts {
            std::atomic<int> completions{0}, cancels{0};
        } first, second;
        // Each record counts both endings, so a record ended twice, or by both callbacks, shows up
        // as a sum above one.
        auto counted = [](Counts& counts) {
            auto verbs = std::make_shared<WorkEngineVerbs>();
            verbs->completion = [&counts] { ++counts.completions; };
            verbs->cancel = [&counts] { ++counts.cancels; };
            return verbs;
        };
        // Only the first record exists when the threads start; the adder may add the second
        // before, between or after the other two endings.
        engine->Add(job, counted(first));
        const std::wstring id = job->GUID();

        std::atomic<int> ready{0};
        // Each thread counts itself in and spins until all three have, so that their calls begin
        // as close together as possible.
        auto start = [&ready] {
            ++ready;
            while (ready.load() < 3) std::this_thread::yield();
        };
        // Written only by the verb thread and read after the join, so it needs no atomic.
        Results by_id = Results::Failure;
        std::thread render([&] {
            start();
            job->DetachWork();
        });
        std::thread verb([&] {
            start();
            by_id = engine->CancelById(id);
        });
        std::thread adder([&] {
            start();
            engine->Add(job, counted(second));
        });
        render.join();
        verb.join();
        adder.join();
        // The second record can still be there if the adder ran after both endings; this Cancel
        // ends it so that every round reaches a count of one.
        engine->Cancel(job);  // ends the second job if nothing else did

        // Exactly one callback per record, whichever thread got there first.
        ASSERT_EQ(first.completions + first.cancels, 1) << "round " << round;
        ASSERT_EQ(second.completions + second.cancels, 1) << "round " << round;
        // Both answers are allowed: depending on the interleaving, the id finds a live entry or
        // none.
        ASSERT_TRUE(by_id == Results::Completion || by_id == Results::UnknownWork) << "round " << round;
        ASSERT_EQ(job.use_count(), 1) << "round " << round;
    }
}

}  // namespace
