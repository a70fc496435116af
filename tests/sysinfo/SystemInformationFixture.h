/*
 * Helpers for the system-information tests. write_displays builds the display JSON read from the
 * file named by VANTLE_SIMULATED_DISPLAYS, with maker() and ordinary() filling in EDID hex for
 * displays of ours and for ordinary monitors. calibration_json makes calibration text, and
 * RecordingOrchestration stores each monitor broadcast as an Event. SystemInformationTest points
 * the backend at that file, empties the drive roots and installs a transport with no devices. Its
 * TearDown removes every recorder it made, clears the head-window and vanished-display maps under
 * their lock, and resets the roots and transport. Tests rewrite the file before constructing
 * SystemInformation or before calling Refresh.
 */
#pragma once
// Simulated displays written to the file the display backend reads, a
// recording orchestration, fake windows, and a fixture that keeps the real
// drives and HID devices out of every test.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/hid/HidTransport.h"
#include "service_engine/core/IWindow.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/QorvanMode.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/DriveRoots.h"
#include "service_engine/displays/HumanInterfaceDevice.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/TempFolder.h"
#include "tools/edid_maker/EdidMaker.h"

namespace vantle::sysinfo_test {

namespace fs = std::filesystem;

// One folder per test process; the display backend is made once per process,
// so its file name never changes while the tests rewrite the file.
inline const fs::path& temp_dir() {
    // Made on first use and removed when the process exits.
    static const test::TempFolder folder("vantle-sysinfo");
    return folder.path();
}

inline fs::path displays_file() { return temp_dir() / "displays.json"; }

inline void write_file(const fs::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete on return.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct SimDisplay {
    std::string output;
    // Position and size in desktop pixels, written as the display's "rect". dpi_scale is a
    // percentage.
    int x = 0, y = 0, width = 0, height = 0;
    int dpi_scale = 100, rotation = 0, bit_depth = 32;
    std::string edid_hex;
};

// One of ours; outputs are named after the unit, so the handle stays the same
// when the display moves.
inline SimDisplay maker(const std::string& unit, int x, int y, int width = 3840, int height = 2160,
                        int device_type = 5) {
    MakerDisplayDescription description;
    description.device_type = device_type;
    description.unit = unit;
    // The output name comes from the unit alone, so "000001" gives "OUT-000001" wherever it sits.
    // It defaults to 3840 by 2160 and device type 5.
    return {"OUT-" + unit, x, y, width, height, 100, 0, 32, edid_to_hex(make_maker_edid(description))};
}

inline SimDisplay ordinary(const std::string& name, int x, int y) {
    OrdinaryMonitorDescription description;
    description.name = name;
    return {"OUT-" + name, x, y, 1920, 1080, 100, 0, 32, edid_to_hex(make_ordinary_edid(description))};
}

inline void write_displays(const std::vector<SimDisplay>& displays) {
    std::ostringstream out;
    out << "{\"monitors\": [";
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const SimDisplay& d = displays[i];
        // Fields are written without escaping, so names must not contain quotes or backslashes.
        // ordinary("Desk Monitor", 0, 0) gives {"name": "OUT-Desk Monitor", "rect": {"x": 0, "y":
        // 0, "width": 1920, "height": 1080}, ...}.
        out << (i ? "," : "") << "{\"name\": \"" << d.output << "\", \"rect\": {\"x\": " << d.x << ", \"y\": " << d.y
            << ", \"width\": " << d.width << ", \"height\": " << d.height << "}, \"rotation\": " << d.rotation
            << ", \"bit_depth\": " << d.bit_depth << ", \"dpi_scale\": " << d.dpi_scale << ", \"edid\": \""
            << d.edid_hex << "\"}";
    }
    out << "]}";
    write_file(displays_file(), out.str());
}

inline std::string calibration_json(const std::string& serial, int width, int height) {
    // Each value is wrapped as {"value": ...}, and the sizes get ".0" appended: width 2560 gives
    // "screenW":{"value":2560.0}.
    return "{\"serial\":\"" + serial +
           "\",\"pitch\":{\"value\":47.5},\"slope\":{\"value\":-5.0},\"center\":{\"value\":0.1},"
           "\"screenW\":{\"value\":" + std::to_string(width) + ".0},\"screenH\":{\"value\":" + std::to_string(height) +
           ".0},\"invView\":{\"value\":1.0},\"DPI\":{\"value\":338.0},\"viewCone\":{\"value\":40.0},"
           "\"flipSubp\":{\"value\":0.0},\"flipImageX\":{\"value\":0.0},\"flipImageY\":{\"value\":0.0}}";
}

// One broadcast's arguments, with kind "connect" or "disconnect". The defaulted == compares every
// field, so a test checks a whole broadcast at once.
struct Event {
    std::string kind;
    int device_type = 0, index = 0;
    std::wstring name;
    int left = 0, top = 0, width = 0, height = 0;
    bool accepted = false;
    std::wstring message;
    bool operator==(const Event&) const = default;
};

// Lets gtest print a readable Event when a comparison fails.
inline std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << e.kind << " type " << e.device_type << " #" << e.index << " " << wide_to_utf8(e.name) << " ("
               << e.left << "," << e.top << " " << e.width << "x" << e.height << ") " << e.accepted << " "
               << wide_to_utf8(e.message);
}

class RecordingOrchestration final : public Orchestration {
public:
    Results BroadcastMonitorConnect(int device_type, int index, const std::wstring& name, int left, int top, int width,
                                 int height, bool accepted, const std::wstring& message) override {
        return record({"connect", device_type, index, name, left, top, width, height, accepted, message});
    }
    Results BroadcastMonitorDisconnect(int device_type, int index, const std::wstring& name, int left, int top,
                                    int width, int height, bool accepted, const std::wstring& message) override {
        return record({"disconnect", device_type, index, name, left, top, width, height, accepted, message});
    }
    std::vector<Event> events;
    std::function<void()> on_event;

private:
    // The event is stored before the hook runs, so a hook can read events.back() for the broadcast
    // in progress. It always reports Completion.
    Results record(Event e) {
        events.push_back(std::move(e));
        if (on_event) on_event();
        return Results::Completion;
    }
};

using test::FakeWindow;

// Answers no enumeration unless given devices; opens nothing.
class NoHidTransport final : public hid::Transport {
public:
    std::vector<hid::DeviceInfo> Enumerate(std::uint16_t, std::uint16_t) override { return {}; }
    // No device can ever be opened.
    std::unique_ptr<hid::Device> OpenPath(const std::string&) override { return nullptr; }
};

class SystemInformationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VANTLE_SIMULATED_DISPLAYS", displays_file().c_str(), 1);
        set_drive_roots_override(std::vector<fs::path>{});
        set_hid_transport(std::make_shared<NoHidTransport>());
    }
    void TearDown() override {
        // Each recorder is removed by name so a later test's lookup makes a fresh one.
        for (const std::wstring& name : recorders_) remove_orchestration(name, 0);
        set_orchestration_factory({});
        {
            // The maps are shared with the service, so they are cleared under its lock.
            std::lock_guard lock(head_window_lock());
            head_window_map().clear();
            vanished_display_map().clear();
        }
        set_drive_roots_override(std::vector<fs::path>{});
        set_hid_transport(nullptr);
    }

    std::shared_ptr<RecordingOrchestration> recorder(const std::wstring& name) {
        // The factory is installed only for this one lookup, so other lookups never make
        // recorders. The cast gives null if an orchestration of another type already had this
        // name.
        set_orchestration_factory([] { return std::make_shared<RecordingOrchestration>(); });
        auto made = std::dynamic_pointer_cast<RecordingOrchestration>(get_orchestration(name, 0));
        set_orchestration_factory({});
        recorders_.push_back(name);
        return made;
    }

    static void set_head_window(int index, std::shared_ptr<IWindow> window) {
        // Same lock as the service's own access to the map.
        std::lock_guard lock(head_window_lock());
        head_window_map()[index] = std::move(window);
    }

private:
    std::vector<std::wstring> recorders_;
};

}  // namespace vantle::sysinfo_test
