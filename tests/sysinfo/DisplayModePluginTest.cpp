/*
 * Tests the display-mode plug-in, which is loaded from the folder named by VANTLE_QMODE_PATH, and
 * how SystemInformation's answers change while it is loaded and after teardown_globals unloads it.
 * Every test sees two ordinary monitors. VANTLE_TEST_QMODE_LOG points at a fresh per-test log, and
 * shutdowns counts the "shutdown" lines written to it. TearDown runs teardown_globals and clears
 * the unavailable flag, so each test starts with no plug-in and may load one again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "service_engine/core/QorvanMode.h"
#include "service_engine/displays/SystemInformation.h"
#include "tests/sysinfo/SystemInformationFixture.h"

using namespace vantle;
using namespace vantle::sysinfo_test;
namespace fs = std::filesystem;

namespace {

// True while a mapping whose line names libqmode.so appears in this process's map list, meaning
// the shared object is still loaded.
bool library_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libqmode.so") != std::string::npos) return true;
    return false;
}

// True once a thread other than its holder waits for the lock: glibc marks a
// contended lock word with 2 before the waiter sleeps on it.
bool someone_waits_for(std::recursive_mutex& lock) {
    // The native handle is a glibc pthread_mutex_t, and its internal lock word is read without
    // taking the lock, so polling this never disturbs the holder.
    return __atomic_load_n(&lock.native_handle()->__data.__lock, __ATOMIC_ACQUIRE) == 2;
}

// Counts lines that are exactly "shutdown". A log that does not exist yet gives 0.
int shutdowns(const fs::path& log) {
    std::ifstream in(log);
    int n = 0;
    std::string line;
    while (std::getline(in, line)) n += line == "shutdown";
    return n;
}

class DisplayModePluginTest : public SystemInformationTest {
protected:
    void SetUp() override {
        SystemInformationTest::SetUp();
        log_ = temp_dir() / "qmode.log";
        // The log is removed so that the shutdown counts in each test start from 0.
        fs::remove(log_);
        ::setenv("VANTLE_TEST_QMODE_LOG", log_.c_str(), 1);
        // Clears the flag so a load that failed in an earlier test does not keep this test's load
        // from trying.
        set_qorvan_mode_unavailable(false);
        write_displays({ordinary("Other Monitor", 0, 0), ordinary("Desk Monitor", 1920, 0)});
    }
    void TearDown() override {
        teardown_globals();
        set_qorvan_mode_unavailable(false);
        ::unsetenv("VANTLE_QMODE_PATH");
        SystemInformationTest::TearDown();
    }
    void load_from(const fs::path& folder) {
        ::setenv("VANTLE_QMODE_PATH", folder.c_str(), 1);
        load_qorvan_mode(nullptr);
    }
    fs::path log_;
};

}  // namespace

TEST_F(DisplayModePluginTest, WithoutTheLibraryDisplaysAreJudgedByTheirEdid) {
    // The folder exists but holds no library, so the load fails.
    const fs::path empty = temp_dir() / "no-plugin";
    fs::create_directories(empty);
    load_from(empty);
    EXPECT_TRUE(qorvan_mode_unavailable());
    EXPECT_FALSE(get_qorvan_mode());

    SystemInformation info;
    bool holographic = true;
    // Without the plug-in, the second ordinary monitor's EDID does not make it holographic.
    EXPECT_EQ(info.IsHolographicDisplay(1, holographic, false), Results::Completion);
    EXPECT_FALSE(holographic);
    std::shared_ptr<ICalibration> calibration;
    EXPECT_EQ(info.GetCalibration(1, calibration, false), Results::Failure);
    EXPECT_FALSE(calibration);
    int type = 42;
    // With no display of ours, -1 finds nothing and the type is left at 42.
    info.GetDeviceType(-1, type);
    EXPECT_EQ(type, 42);
}

TEST_F(DisplayModePluginTest, PluginTurnsAKnownMonitorIntoOneOfOurs) {
    // VANTLE_TEST_QMODE_DIR names the folder holding the test build of the library.
    load_from(VANTLE_TEST_QMODE_DIR);
    ASSERT_TRUE(get_qorvan_mode());
    SystemInformation info;

    bool holographic = false;
    // The plug-in claims only the second monitor, "Desk Monitor" at index 1; "Other Monitor" at
    // index 0 stays ordinary.
    EXPECT_EQ(info.IsHolographicDisplay(1, holographic, false), Results::Completion);
    EXPECT_TRUE(holographic);
    EXPECT_EQ(info.IsHolographicDisplay(0, holographic, false), Results::Completion);
    EXPECT_FALSE(holographic);

    std::shared_ptr<ICalibration> calibration;
    ASSERT_EQ(info.GetCalibration(1, calibration, false), Results::Completion);
    ASSERT_TRUE(calibration);
    EXPECT_EQ(calibration->Serial(), "QMODE-1");
    EXPECT_EQ(calibration->ScreenW(), 1920);
    EXPECT_FLOAT_EQ(calibration->Pitch(), 49.5f);
    EXPECT_FLOAT_EQ(calibration->Center(), 0.25f);
    // The copy is complete: the values outside the interface come from the document.
    auto* ours = dynamic_cast<Calibration*>(calibration.get());
    ASSERT_NE(ours, nullptr);
    EXPECT_FLOAT_EQ(ours->ViewCone(), 30.0f);

    std::shared_ptr<ICalibration> first;
    // Index -1 asks for the first display that is one of ours, which is again the monitor the
    // plug-in claimed.
    EXPECT_EQ(info.GetCalibration(-1, first, false), Results::Completion);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Serial(), "QMODE-1");

    std::shared_ptr<MonitorValidation> validation;
    ASSERT_EQ(info.ValidateDisplay(1, validation, false), Results::Completion);
    EXPECT_TRUE(validation->IsValid());

    // Nothing the plug-in made outlives its library.
    EXPECT_TRUE(library_mapped());
    // Teardown must log exactly one shutdown and unmap the library. The calibration obtained
    // earlier must still answer afterwards, from its own document.
    EXPECT_EQ(teardown_globals(), Results::Completion);
    EXPECT_EQ(shutdowns(log_), 1);
    EXPECT_FALSE(get_qorvan_mode());
    EXPECT_FALSE(library_mapped());
    EXPECT_EQ(calibration->Serial(), "QMODE-1");
    EXPECT_EQ(calibration->Document().value("serial", ""), "QMODE-1");
    calibration.reset();
    first.reset();

    // With the plug-in gone, the same monitor is judged by its EDID again.
    EXPECT_EQ(info.IsHolographicDisplay(1, holographic, false), Results::Completion);
    EXPECT_FALSE(holographic);
}

TEST_F(DisplayModePluginTest, TeardownWaitsForAHeldWrapper) {
    load_from(VANTLE_TEST_QMODE_DIR);
    auto wrapper = get_qorvan_mode();
    ASSERT_TRUE(wrapper);

    std::atomic<bool> finished{false};
    // The teardown runs on its own thread because it blocks for as long as this thread holds the
    // wrapper.
    std::thread teardown([&] {
        teardown_globals();
        finished = true;
    });
    // The teardown has reached the plug-in lock this thread holds through the wrapper.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Spins for up to ten seconds until the lock word shows a waiter.
    while (!someone_waits_for(qorvan_mode_lock()) && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    EXPECT_TRUE(someone_waits_for(qorvan_mode_lock())) << "the teardown never waited for the wrapper";
    // Still usable: the teardown cannot get past the wrapper.
    EXPECT_FALSE(finished);
    EXPECT_EQ(shutdowns(log_), 0);
    std::shared_ptr<ICalibration> calibration;
    // The wrapper is still callable while the teardown waits on the lock.
    wrapper->GetOverrideCalibration("Desk Monitor", &calibration);
    EXPECT_TRUE(calibration);
    calibration.reset();

    // Dropping the last wrapper lets the teardown go on. After join, exactly one shutdown is
    // logged and no wrapper can be had.
    wrapper.reset();
    teardown.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(shutdowns(log_), 1);
    EXPECT_FALSE(get_qorvan_mode());
}
