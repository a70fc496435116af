// A display-mode plug-in for the start-up tests. Built twice: with its
// creation export and without it.
#include <atomic>
#include <memory>

#include "service_engine/core/QorvanMode.h"

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Each TestPlugin's Shutdown adds one here. The host test reads the count through
// test_qmode_shutdowns to see that the teardown ran Shutdown exactly once.
std::atomic<int> g_shutdowns{0};
std::atomic<bool> g_had_settings{false};

class TestPlugin : public vantle::IQorvanMode {
public:
    int Operation0(vantle::tray_menu_item*, const std::string&, vantle::ITray*) override { return 0; }
    int GetOverrideCalibration(const std::string&, std::shared_ptr<vantle::ICalibration>* calibration) override {
        // Resetting empties the caller's pointer, so an override lookup on this plug-in always
        // reports no calibration.
        if (calibration) calibration->reset();
        return 0;
    }
    void Shutdown() override { g_shutdowns.fetch_add(1); }
};
}  // namespace

TEST_EXPORT int test_qmode_shutdowns() { return g_shutdowns.load(); }
TEST_EXPORT bool test_qmode_had_settings() { return g_had_settings.load(); }

#ifdef TEST_QMODE_WITH_EXPORT
TEST_EXPORT vantle::IQorvanMode* new_qmode(std::shared_ptr<vantle::Settings> settings) {
    // Records only whether the loader handed over a settings object; test_qmode_had_settings reads
    // it back.
    g_had_settings.store(settings != nullptr);
    return new TestPlugin;
}
#endif
