/*
 * Exercises the verb registry, which stores handlers under wide-string names and runs them by name
 * against a parameter map and a result map. The tests show that registering a name again replaces
 * its handler. They show that lookup matches the name exactly and leaves the result map alone on a
 * miss. They check that no two handlers ever run at the same time, even for different verbs on
 * different threads. They also check that a handler that throws, re-enters Invoke or is empty
 * still lets the next caller in.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "service_engine/core/VerbAtlas.h"

using namespace vantle;

TEST(VerbAtlas, LookupIsExactAndTheLaterRegistrationWins) {
    VerbAtlas atlas;
    // Register returns 0 for this first registration; the return of the second call is not
    // checked.
    EXPECT_EQ(atlas.Register(L"get_version", [](const VariantMap&, VariantMap& r) {
        r[L"v"] = Variant(1, L"v");
        return Results::Completion;
    }), 0);
    // Replacing the handler is shown below by the absence of "v" in the results and by the Pending
    // result.
    atlas.Register(L"get_version", [](const VariantMap& p, VariantMap& r) {
        r[L"echo"] = Variant(p.at(L"x").GetInt(), L"echo");
        return Results::Pending;
    });

    VariantMap params;
    params[L"x"] = Variant(42, L"x");
    VariantMap results;
    EXPECT_EQ(atlas.Invoke(L"get_version", params, results), Results::Pending);
    EXPECT_EQ(results.at(L"echo").GetInt(), 42);
    EXPECT_EQ(results.count(L"v"), 0u);

    // Each name differs from the registered one only by case, a trailing space, being a prefix, or
    // being empty, and each must miss.
    for (const wchar_t* name : {L"Get_Version", L"GET_VERSION", L"get_version ", L"get", L""}) {
        VariantMap untouched;
        untouched[L"keep"] = Variant(true, L"keep");
        EXPECT_EQ(atlas.Invoke(name, params, untouched), Results::VerbNotFound) << name;
        // A miss must neither clear nor add to the caller's map, so its single "keep" entry
        // survives.
        EXPECT_EQ(untouched.size(), 1u);
    }
}

TEST(VerbAtlas, VerbsNeverOverlapAcrossThreads) {
    VerbAtlas atlas;
    std::atomic<int> inside{0}, overlaps{0}, calls{0};
    auto handler = [&](const VariantMap&, VariantMap&) {
        // fetch_add returns the count before the increment, so any nonzero value means another
        // handler was already running.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        // Yielding keeps each handler inside for longer, so a second thread has a wide window in
        // which to enter if calls were not serialized.
        for (int i = 0; i < 50; ++i) std::this_thread::yield();
        calls.fetch_add(1);
        inside.fetch_sub(1);
        return Results::Completion;
    };
    atlas.Register(L"a", handler);
    atlas.Register(L"b", handler);
    constexpr int kThreads = 6, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            VariantMap p, r;
            // (i + t) % 2 alternates between "a" and "b", so the overlap check also covers calls
            // to two different verbs, not only repeated calls to one.
            for (int i = 0; i < kEach; ++i) atlas.Invoke((i + t) % 2 ? L"a" : L"b", p, r);
        });
    for (auto& t : threads) t.join();
    // 6 threads × 200 calls each gives 1200 calls, so none were lost or skipped.
    EXPECT_EQ(calls.load(), kThreads * kEach);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(VerbAtlas, FailuresInsideAVerbReleaseTheRegistry) {
    VerbAtlas atlas;
    atlas.Register(L"throws", [](const VariantMap&, VariantMap&) -> Results { throw std::runtime_error("verb failed"); });
    // This handler calls Invoke again on the same thread while its own call is still running, and
    // the test expects that nested call to surface as std::system_error.
    atlas.Register(L"reenters", [&](const VariantMap& p, VariantMap& r) { return atlas.Invoke(L"ok", p, r); });
    atlas.Register(L"ok", [](const VariantMap&, VariantMap&) { return Results::Completion; });
    // A default-constructed VerbHandler holds no callable; invoking it is expected to raise
    // std::bad_function_call.
    atlas.Register(L"empty", VerbHandler{});
    VariantMap p, r;
    EXPECT_THROW(atlas.Invoke(L"throws", p, r), std::runtime_error);
    EXPECT_THROW(atlas.Invoke(L"reenters", p, r), std::system_error);
    EXPECT_THROW(atlas.Invoke(L"empty", p, r), std::bad_function_call);
    // Another thread still gets in afterwards.
    Results from_other = Results::Failure;
    // A fresh thread is used because if any of the three throws had left the registry held, this
    // Invoke would block and the join would never return.
    std::thread([&] {
        VariantMap p2, r2;
        from_other = atlas.Invoke(L"ok", p2, r2);
    }).join();
    EXPECT_EQ(from_other, Results::Completion);
}
