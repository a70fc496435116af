// Legacy requests share one budget of bytes being decoded: one that does not
// fit beside the others waits for them, one above the budget goes alone, and
// a stopping server's wait ends.
#include "service_engine/epc/LegacyIntake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Whether Admit(bytes) waits while `held` bytes are admitted; the waiter is
// then let in by releasing them.
bool waits_beside(LegacyIntake& intake, std::size_t held, std::size_t bytes) {
    const std::atomic<bool> never{false};
    EXPECT_TRUE(intake.Admit(held, never));
    auto later = std::async(std::launch::async, [&] { return intake.Admit(bytes, never); });
    bool waited = false;
    for (int i = 0; i < 2000 && !waited; ++i) {
        if (later.wait_for(1ms) == std::future_status::ready) break;
        waited = intake.Waiting() == 1;
    }
    intake.Release(held);
    EXPECT_TRUE(later.get());
    EXPECT_EQ(intake.InUse(), bytes);
    intake.Release(bytes);
    return waited;
}

TEST(LegacyIntake, RequestsThatDoNotFitBesideOthersWait) {
    const struct {
        const char* name;
        std::size_t held, bytes;
        bool waits;
    } cases[] = {
        {"fits beside", 20 * kMiB, 44 * kMiB, false},
        {"one byte too many", 20 * kMiB, 44 * kMiB + 1, true},
        {"two large ones take turns", 40 * kMiB, 40 * kMiB, true},
        {"beside one above the budget", 300 * kMiB, 1, true},
        {"above the budget waits for the others", 1, 300 * kMiB, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LegacyIntake intake(kLegacyIntakeBudget);
        EXPECT_EQ(waits_beside(intake, c.held, c.bytes), c.waits);
        EXPECT_EQ(intake.InUse(), 0u);
        EXPECT_EQ(intake.Peak(), c.waits ? std::max(c.held, c.bytes) : c.held + c.bytes);
    }
    // Alone, any size goes at once.
    LegacyIntake intake(kLegacyIntakeBudget);
    const std::atomic<bool> never{false};
    EXPECT_TRUE(intake.Admit(512 * kMiB, never));
    intake.Release(512 * kMiB);
}

TEST(LegacyIntake, AStopEndsTheWaitWithoutCounting) {
    LegacyIntake intake(kLegacyIntakeBudget);
    const std::atomic<bool> never{false};
    std::atomic<bool> stop{false};
    ASSERT_TRUE(intake.Admit(kLegacyIntakeBudget, never));
    auto waiting = std::async(std::launch::async, [&] { return intake.Admit(kMiB, stop); });
    for (int i = 0; i < 2000 && intake.Waiting() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(intake.Waiting(), 1u);
    stop.store(true);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(intake.InUse(), kLegacyIntakeBudget);
    intake.Release(kLegacyIntakeBudget);
    EXPECT_EQ(intake.InUse(), 0u);
}

}  // namespace
}  // namespace vantle
