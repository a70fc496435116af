/*
 * Tests calibration read-out from a legacy panel that shows up as an SDL joystick. An SDL virtual
 * joystick is given a name, and the service asks over HID only when that name marks a panel.
 * PanelTransport lists a device only for the legacy panel's vendor and product ids, and each open
 * returns a scripted device that replies with the calibration text for LEGACY-1. The fixture
 * starts SDL's joystick subsystem, installs that transport and writes one ordinary monitor.
 * TearDown detaches the virtual joystick before stopping the subsystem.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>

#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/SystemInformation.h"
#include "tests/support/HidDoubles.h"
#include "tests/sysinfo/SystemInformationFixture.h"

using namespace vantle;
using namespace vantle::sysinfo_test;

namespace {

class PanelTransport final : public hid::Transport {
public:
    std::vector<hid::DeviceInfo> Enumerate(std::uint16_t vendor, std::uint16_t product) override {
        // Any other vendor or product id gets an empty list, so only a panel lookup finds a
        // device.
        if (vendor != kLegacyPanelVendorId || product != kLegacyPanelProductId) return {};
        return {hid::DeviceInfo{"panel-0", vendor, product, 0, L""}};
    }
    std::unique_ptr<hid::Device> OpenPath(const std::string&) override {
        // A legacy panel that replies with its calibration text.
        const std::string text = calibration_json("LEGACY-1", 2560, 1600);
        return std::make_unique<test::ScriptedDevice>(
            test::as_reads(test::panel_packets(text, static_cast<std::uint16_t>(text.size())), false));
    }
};

// Runs a hook whenever a panel is opened for a read-out.
class WatchedPanelTransport final : public hid::Transport {
public:
    std::vector<hid::DeviceInfo> Enumerate(std::uint16_t vendor, std::uint16_t product) override {
        return panel_.Enumerate(vendor, product);
    }
    std::unique_ptr<hid::Device> OpenPath(const std::string& path) override {
        // The hook runs before the device is opened, on whichever thread does the read-out.
        if (on_open) on_open();
        return panel_.OpenPath(path);
    }
    std::function<void()> on_open;

private:
    PanelTransport panel_;
};

class LegacyPanelJoystickTest : public SystemInformationTest {
protected:
    void SetUp() override {
        SystemInformationTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        set_hid_transport(std::make_shared<PanelTransport>());
        write_displays({ordinary("Desk Monitor", 0, 0)});
    }
    void TearDown() override {
        // Detached while the subsystem is still running. joystick_ stays -1 in tests that never
        // attach one.
        if (joystick_ >= 0) SDL_JoystickDetachVirtual(joystick_);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        SystemInformationTest::TearDown();
    }
    void attach(const char* name) {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        desc.nbuttons = 1;
        desc.name = name;
        // Returns the new joystick's device index, which is negative on failure.
        joystick_ = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(joystick_, 0) << SDL_GetError();
    }
    int joystick_ = -1;
};

}  // namespace

TEST_F(LegacyPanelJoystickTest, PanelAttachedAsAJoystickGivesItsCalibration) {
    SystemInformation info;
    std::shared_ptr<ICalibration> calibration;
    // With no joystick attached there is no panel to read, so there is nothing to return.
    EXPECT_EQ(info.GetCalibration(0, calibration, false), Results::Failure);  // no joystick yet

    // This name marks the joystick as a legacy panel, so the next call reads its calibration over
    // HID.
    attach("Ostrel Legacy Panel");
    ASSERT_EQ(info.GetCalibration(0, calibration, false), Results::Completion);
    ASSERT_TRUE(calibration);
    EXPECT_EQ(calibration->Serial(), "LEGACY-1");
    EXPECT_EQ(calibration->ScreenW(), 2560);
}

TEST_F(LegacyPanelJoystickTest, OtherJoysticksAreNotAsked) {
    attach("Flight Stick");
    SystemInformation info;
    std::shared_ptr<ICalibration> calibration;
    // Completion with an empty result: a joystick with another name is never opened.
    EXPECT_EQ(info.GetCalibration(0, calibration, false), Results::Completion);
    EXPECT_FALSE(calibration);
}

TEST_F(LegacyPanelJoystickTest, ValidationReadsOutNoDeviceAndGettersNeverWaitForAReadOut) {
    // One of ours without a stored calibration (type 3 has no template).
    write_displays({maker("000001", 0, 0, 7680, 4320, 3)});
    attach("Ostrel Legacy Panel");
    auto transport = std::make_shared<WatchedPanelTransport>();
    // Replaces the fixture's PanelTransport with one that counts opens.
    set_hid_transport(transport);
    SystemInformation info;

    int opens = 0;
    bool getter_waited = false;
    // Kept beyond the hook: a getter stuck behind our lock ends once it is released.
    std::vector<std::future<Results>> asked;
    transport->on_open = [&] {
        ++opens;
        // Another thread asks while the panel is being read out.
        asked.push_back(std::async(std::launch::async, [&] {
            int count = 0;
            return info.GetDisplayCount(count);
        }));
        // If the getter is still not finished after five seconds, it is stuck behind a lock held
        // during the read-out.
        getter_waited = asked.back().wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    };

    std::shared_ptr<MonitorValidation> validation;
    // Validation only compares against stored data, so it must not open the panel at all.
    EXPECT_EQ(info.ValidateDisplay(0, validation, false), Results::Failure);  // nothing stored to validate against
    EXPECT_FALSE(validation);
    EXPECT_EQ(opens, 0);

    std::shared_ptr<ICalibration> calibration;
    EXPECT_EQ(info.GetCalibration(0, calibration, false), Results::Completion);  // the read-out, outside the lock
    ASSERT_TRUE(calibration);
    // Exactly one open for the one read-out, and no getter blocked by it.
    EXPECT_EQ(opens, 1);
    EXPECT_FALSE(getter_waited);
}
