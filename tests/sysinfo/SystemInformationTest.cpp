/*
 * Exercises SystemInformation against simulated displays. It covers getters on the current and
 * previous snapshot, device types, validation against the desktop mode, the calibration folder and
 * hashing of synced files, the assets folder, and the status poll with its broadcasts and window
 * moves. A test writes the display file, constructs SystemInformation, which reads the first
 * snapshot, then rewrites the file and calls Refresh to take another. PollStatus compares
 * snapshots and reports through a RecordingOrchestration. Broadcasts for displays of ours carry
 * their maker monitor name and their index in the snapshot they belong to.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/display/SimulatedDisplayBackend.h"
#include "service_engine/core/IWindow.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/QorvanMode.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/DriveRoots.h"
#include "service_engine/displays/HumanInterfaceDevice.h"
#include "service_engine/displays/SystemInformation.h"
#include "tests/sysinfo/SystemInformationFixture.h"
#include "tools/edid_maker/EdidMaker.h"

using namespace vantle;
using namespace vantle::sysinfo_test;
// The fixture's record of a monitor broadcast; vantle::Event is an input event.
using MonitorEvent = vantle::sysinfo_test::Event;
namespace fs = std::filesystem;

// ---- Snapshots and getters ----------------------------------------------------

TEST_F(SystemInformationTest, AfterConstructionOnlyTheCurrentSnapshotExists) {
    write_displays({maker("000001", 0, 0), ordinary("Desk Monitor", 3840, 0)});
    SystemInformation info;
    // Polling is already on right after construction.
    EXPECT_TRUE(info.IsPolling());
    int count = 0;
    EXPECT_EQ(info.GetDisplayCount(count), Results::Completion);
    EXPECT_EQ(count, 2);

    int x = -5, y = -5, w = -5, h = -5;
    EXPECT_EQ(info.GetDisplayRect(1, x, y, w, h, false), Results::Completion);
    // Index 1 is the ordinary monitor to the right of the 3840-wide display of ours.
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({3840, 0, 1920, 1080}));

    // No previous snapshot yet, and an index out of range: failure, nothing written.
    for (auto [index, previous] : {std::pair{0, true}, {2, false}, {-1, false}}) {
        x = y = w = h = -5;
        EXPECT_EQ(info.GetDisplayRect(index, x, y, w, h, previous), Results::Failure) << index;
        EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({-5, -5, -5, -5}));
    }
    std::string serial = "untouched";
    EXPECT_EQ(info.GetDisplaySerial(0, serial, true), Results::Failure);
    EXPECT_EQ(serial, "untouched");
    EXPECT_EQ(info.GetDisplaySerial(1, serial, false), Results::Completion);
    // An ordinary monitor's serial is its EDID name.
    EXPECT_EQ(serial, "Desk Monitor");
    bool holographic = false;
    // For this getter an index out of range is a parameter error, not a failure.
    EXPECT_EQ(info.IsHolographicDisplay(2, holographic, false), Results::ErrorInParams);
    EXPECT_EQ(info.IsHolographicDisplay(0, holographic, false), Results::Completion);
    EXPECT_TRUE(holographic);
    int reserved = 9;
    // The reserved value is never available here, and it is left untouched.
    EXPECT_EQ(info.GetReservedDisplayValue(0, reserved), Results::Failure);
    EXPECT_EQ(reserved, 9);
}

TEST_F(SystemInformationTest, DeviceTypeOfTheFirstMakerDisplay) {
    write_displays({ordinary("Desk Monitor", 0, 0), ordinary("Side Monitor", 1920, 0)});
    SystemInformation info;
    int type = 42;
    // -1 asks for the first display of ours, and there is none.
    EXPECT_EQ(info.GetDeviceType(-1, type), Results::Failure);
    EXPECT_EQ(type, 42);  // none of ours: untouched
    // Index 5 is out of range for two displays.
    EXPECT_EQ(info.GetDeviceType(5, type), Results::Failure);
    EXPECT_EQ(type, 42);

    write_displays({ordinary("Desk Monitor", 0, 0), maker("000001", 1920, 0, 3840, 2160, 14)});
    info.Refresh();
    // After Refresh, -1 finds the display of ours at index 1 and gives its type, 14.
    info.GetDeviceType(-1, type);
    EXPECT_EQ(type, 14);
    // Index 0 is the ordinary monitor, and the expected type for it is 7.
    info.GetDeviceType(0, type);
    EXPECT_EQ(type, 7);

    std::shared_ptr<ICalibration> calibration;
    // The display of ours gets a calibration from its template. The ordinary monitor at index 0
    // gets none, and the pointer is cleared.
    EXPECT_EQ(info.GetCalibration(-1, calibration, false), Results::Completion);
    ASSERT_TRUE(calibration);
    EXPECT_EQ(calibration->ScreenW(), 3840);
    EXPECT_EQ(info.GetCalibration(0, calibration, false), Results::Failure);
    EXPECT_FALSE(calibration);
}

TEST_F(SystemInformationTest, ValidationComparesTheDesktopModeWithTheCalibration) {
    struct Case {
        const char* what;
        int width, height, scale, rotation, bits;
        bool valid, resolution_valid, scale_valid;
    } cases[] = {
        {"native", 3840, 2160, 100, 0, 32, true, true, true},
        {"150 % scaling", 3840, 2160, 150, 0, 32, false, true, false},
        {"other resolution", 1920, 1080, 100, 0, 32, false, false, true},
        {"rotated", 3840, 2160, 100, 90, 32, false, true, true},
        {"16 bits per pixel", 3840, 2160, 100, 0, 16, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh file and a fresh SystemInformation for each case, so the first snapshot shows
        // this mode.
        SimDisplay d = maker("000001", 0, 0, c.width, c.height);
        d.dpi_scale = c.scale;
        d.rotation = c.rotation;
        d.bit_depth = c.bits;
        write_displays({d, ordinary("Desk Monitor", c.width, 0)});
        SystemInformation info;
        std::shared_ptr<MonitorValidation> v;
        ASSERT_EQ(info.ValidateDisplay(0, v, false), Results::Completion);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->observed_width, c.width);
        // The expected values come from the calibration, so they stay 3840 by 2160 whatever the
        // desktop mode is.
        EXPECT_EQ(v->expected_width, 3840);
        EXPECT_EQ(v->expected_height, 2160);
        // A dpi_scale of 150 is observed as 1.5.
        EXPECT_FLOAT_EQ(v->observed_scale_x, c.scale / 100.0f);
        EXPECT_EQ(v->expected_orientation, 1);
        EXPECT_EQ(v->expected_bit_depth, 32);
        // IsValid needs everything to match: rotation by 90 degrees and 16 bits fail it, while
        // resolution and scale still pass.
        EXPECT_EQ(v->IsValid(), c.valid);
        EXPECT_EQ(v->IsResolutionValid(), c.resolution_valid);
        EXPECT_EQ(v->IsScaleValid(), c.scale_valid);

        // Not one of ours, out of range, or no previous snapshot yet: no record.
        for (auto [index, previous] : {std::pair{1, false}, {2, false}, {0, true}}) {
            v = std::make_shared<MonitorValidation>();
            EXPECT_EQ(info.ValidateDisplay(index, v, previous), Results::Failure);
            EXPECT_FALSE(v);
        }
    }
}

// ---- Folders and synced files ----------------------------------------------------

TEST_F(SystemInformationTest, SyncedFilesAreHashedBesideTheCalibrationFile) {
    const fs::path root = temp_dir() / "drive";
    fs::create_directories(root / "TVX_calibration");
    // The calibration file is named for display 000001 of type 5, so only the first display finds
    // it.
    const std::string name = maker_monitor_name(5, "000001");
    write_file(root / "TVX_calibration" / "visual.json", calibration_json(name, 3840, 2160));
    write_file(root / "empty.bin", "");
    write_file(root / "abc.txt", "abc");
    // The only drive searched is this folder.
    set_drive_roots_override(std::vector<fs::path>{root});
    // The second display's calibration comes from its template alone.
    write_displays({maker("000001", 0, 0), maker("000002", 3840, 0)});
    SystemInformation info;

    std::wstring folder;
    ASSERT_EQ(info.GetCalibrationFolder(0, folder), Results::Completion);
    // The folder is reported as the calibration folder followed by "/../", which is the drive
    // root.
    EXPECT_EQ(folder, utf8_to_wide((root / "TVX_calibration").string()) + L"/../");
    folder = L"stale";
    // With no file for the second display, the call fails and the output is cleared to empty.
    EXPECT_EQ(info.GetCalibrationFolder(1, folder), Results::Failure);
    EXPECT_EQ(folder, L"");

    struct Case {
        int index;
        std::wstring file;
        Results result;
        std::string hash;
    } cases[] = {
        {0, L"empty.bin", Results::Completion, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {0, L"abc.txt", Results::Completion, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {0, L"missing.bin", Results::FileNotFound, ""},
        {0, L"TVX_calibration", Results::FileNotFound, ""},  // a folder
        {1, L"empty.bin", Results::FileNotFound, ""},        // no calibration file
        {0, L"../drive/empty.bin", Results::ErrorInParams, ""},
        {0, L"..", Results::ErrorInParams, ""},
        {0, L"TVX_calibration/visual.json", Results::ErrorInParams, ""},
        {0, L"TVX_calibration\\visual.json", Results::ErrorInParams, ""},
        {0, utf8_to_wide((root / "abc.txt").string()), Results::ErrorInParams, ""},
        {0, L"", Results::ErrorInParams, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wide_to_utf8(c.file));
        std::string hash = "stale";
        EXPECT_EQ(info.HashSyncedFile(c.index, c.file, hash), c.result);
        // Every failure clears the "stale" value to an empty string.
        EXPECT_EQ(hash, c.hash);
    }
}

TEST_F(SystemInformationTest, AssetsFolderIsBesideTheExecutable) {
    // No displays are needed to find the assets folder.
    write_displays({});
    SystemInformation info;
    std::wstring folder;
    ASSERT_EQ(info.GetAssetsFolder(folder), Results::Completion);
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    // "assets" beside the running executable, with a trailing slash.
    EXPECT_EQ(folder, utf8_to_wide((exe.parent_path() / "assets").string()) + L"/");
}

// ---- Status poll ------------------------------------------------------------------

TEST_F(SystemInformationTest, FirstPollAnnouncesEveryMakerDisplayAndASecondNothing) {
    // Displays of ours at indices 0 and 2, with an ordinary monitor between them at 1.
    write_displays({maker("000001", 0, 0), ordinary("Desk Monitor", 3840, 0), maker("000002", 0, 2160, 3840, 2160, 14)});
    SystemInformation info;
    auto sink = recorder(L"first-poll");

    // The first poll announces only displays of ours, in index order; the ordinary monitor is
    // never broadcast.
    ASSERT_EQ(info.PollStatus(false), Results::Completion);
    const std::wstring poll = L"monitor connect detected during status poll";
    ASSERT_EQ(sink->events.size(), 2u);
    EXPECT_EQ(sink->events[0], (MonitorEvent{"connect", 5, 0, utf8_to_wide(maker_monitor_name(5, "000001")), 0, 0, 3840,
                                      2160, true, poll}));
    EXPECT_EQ(sink->events[1], (MonitorEvent{"connect", 14, 2, utf8_to_wide(maker_monitor_name(14, "000002")), 0, 2160,
                                      3840, 2160, true, poll}));

    sink->events.clear();
    // An unchanged snapshot yields no events.
    info.Refresh();
    info.PollStatus(false);
    EXPECT_TRUE(sink->events.empty());

    // A newly subscribed client hears of every display again.
    info.PollStatus(true);
    ASSERT_EQ(sink->events.size(), 2u);
    EXPECT_EQ(sink->events[0].message, L"monitor connect detected during initial client state transfer");
    EXPECT_EQ(sink->events[1].index, 2);
}

TEST_F(SystemInformationTest, PollAnnouncesConnectsAndDisconnectsInOrder) {
    const SimDisplay a = maker("000001", 0, 0), b = maker("000002", 3840, 0), c = maker("000003", 7680, 0);
    const SimDisplay desk = ordinary("Desk Monitor", 0, 2160);
    write_displays({a, b, desk, c});
    SystemInformation info;
    // Polled before the recorder exists, so the initial connects are not recorded.
    info.PollStatus(false);
    auto sink = recorder(L"connects");

    // Two of ours and an ordinary monitor unplugged: two disconnects, in the previous order.
    write_displays({b});
    info.Refresh();
    info.PollStatus(false);
    ASSERT_EQ(sink->events.size(), 2u);
    const std::wstring gone = L"monitor disconnect detected during status poll";
    EXPECT_EQ(sink->events[0],
              (MonitorEvent{"disconnect", 5, 0, utf8_to_wide(maker_monitor_name(5, "000001")), 0, 0, 3840, 2160, true,
                            gone}));
    EXPECT_EQ(sink->events[1], (MonitorEvent{"disconnect", 5, 3, utf8_to_wide(maker_monitor_name(5, "000003")), 7680, 0,
                                      3840, 2160, true, gone}));

    sink->events.clear();
    // a comes back at index 2. b moved from index 0 to 1 with the same rect and is not announced.
    write_displays({desk, b, a});
    info.Refresh();
    info.PollStatus(false);
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0], (MonitorEvent{"connect", 5, 2, utf8_to_wide(maker_monitor_name(5, "000001")), 0, 0, 3840,
                                      2160, true, L"monitor connect detected during status poll"}));
}

TEST_F(SystemInformationTest, MovedDisplayRepositionsOnlyAShownWindow) {
    write_displays({maker("000001", 0, 0), maker("000002", 3840, 0)});
    SystemInformation info;
    info.PollStatus(false);
    auto sink = recorder(L"moves");
    auto shown = std::make_shared<FakeWindow>(true);
    auto hidden = std::make_shared<FakeWindow>(false);
    set_head_window(0, shown);
    set_head_window(1, hidden);

    // Both displays move but keep their size: no broadcast, only the shown window's rect follows
    // its display.
    write_displays({maker("000001", 100, 50), maker("000002", 4000, 0)});
    info.Refresh();
    info.PollStatus(false);
    EXPECT_TRUE(sink->events.empty());
    ASSERT_EQ(shown->positions.size(), 1u);
    EXPECT_EQ(shown->positions[0], (std::array<int, 4>{100, 50, 3840, 2160}));
    EXPECT_TRUE(hidden->positions.empty());
}

TEST_F(SystemInformationTest, ResolutionChangeIsOneConnectAndMovesTheWindow) {
    write_displays({maker("000001", 0, 0), maker("000002", 3840, 0)});
    SystemInformation info;
    info.PollStatus(false);
    auto sink = recorder(L"resolution");
    auto window = std::make_shared<FakeWindow>(true);
    set_head_window(1, window);

    // A new size for 000002 yields one connect with the new rect and no disconnect, and its shown
    // window is moved there.
    write_displays({maker("000001", 0, 0), maker("000002", 3840, 0, 1920, 1080)});
    info.Refresh();
    info.PollStatus(false);
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0], (MonitorEvent{"connect", 5, 1, utf8_to_wide(maker_monitor_name(5, "000002")), 3840, 0,
                                             1920, 1080, true, L"monitor connect detected during status poll"}));
    ASSERT_EQ(window->positions.size(), 1u);
    EXPECT_EQ(window->positions[0], (std::array<int, 4>{3840, 0, 1920, 1080}));
}

// Broadcasts and window calls come after the lock is released: a sink that
// asks the service back from another thread does not dead-lock.
TEST_F(SystemInformationTest, BroadcastsAreMadeOutsideTheLock) {
    write_displays({maker("000001", 0, 0)});
    SystemInformation info;
    auto sink = recorder(L"outside");
    int count_seen = -1;
    // The hook waits for a getter on another thread; if the poll still held its lock, join would
    // never return.
    sink->on_event = [&] {
        std::thread other([&] { info.GetDisplayCount(count_seen); });
        other.join();
    };
    info.PollStatus(false);
    EXPECT_EQ(count_seen, 1);
}

TEST_F(SystemInformationTest, RegisteredFactoryServesTheGetter) {
    write_displays({maker("000001", 0, 0)});
    // Registering installs the factory used by get_system_information. The factory is cleared at
    // the end so other tests start without it.
    register_system_information();
    auto info = get_system_information();
    ASSERT_TRUE(info);
    int count = 0;
    info->GetDisplayCount(count);
    EXPECT_EQ(count, 1);
    info.reset();
    // The local pointer is dropped first, so teardown sees no holder left.
    EXPECT_EQ(teardown_globals(), Results::Completion);
    set_system_information_factory({});
}

namespace {

// The maker's firmware query device, answering with one version.
class FirmwareDevice final : public hid::Device {
public:
    // Every feature report is accepted in full.
    bool SetNonblocking(bool) override { return true; }
    int SendFeatureReport(const std::uint8_t*, std::size_t length) override { return static_cast<int>(length); }
    int ReadTimeout(std::uint8_t* data, std::size_t length, int) override {
        // The reply is two bytes followed by the version record, cut to the caller's buffer
        // length.
        const std::string reply = std::string("\x01\x02", 2) + "{\"rid\":1,\"val\":\"1.4.2\"}";
        const std::size_t n = std::min(length, reply.size());
        std::copy(reply.begin(), reply.begin() + static_cast<long>(n), data);
        return static_cast<int>(n);
    }
};

class FirmwareTransport final : public hid::Transport {
public:
    std::vector<hid::DeviceInfo> Enumerate(std::uint16_t vendor, std::uint16_t product) override {
        // A device is listed only for the firmware query ids.
        if (vendor != kFirmwareQueryVendorId || product != kFirmwareQueryProductId) return {};
        return {hid::DeviceInfo{"fw-0", vendor, product, 0, L""}};
    }
    std::unique_ptr<hid::Device> OpenPath(const std::string&) override { return std::make_unique<FirmwareDevice>(); }
};

}  // namespace

TEST_F(SystemInformationTest, ConnectReadsTheFirmwareVersionBeforeItIsAnnounced) {
    set_hid_transport(std::make_shared<FirmwareTransport>());
    write_displays({maker("000001", 0, 0)});
    SystemInformation info;
    // A null output is rejected.
    EXPECT_EQ(info.ReadFirmwareVersion(nullptr), Results::ErrorInParams);

    auto sink = recorder(L"firmware");
    std::string seen_at_broadcast;
    // The hook reads the calibration while the connect is being broadcast, so a version seen here
    // proves it was read before the announcement.
    sink->on_event = [&] {
        std::shared_ptr<ICalibration> calibration;
        info.GetCalibration(sink->events.back().index, calibration, false);
        if (calibration) seen_at_broadcast = calibration->FirmwareVersion();
    };
    info.PollStatus(false);
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(seen_at_broadcast, "1.4.2");
}
