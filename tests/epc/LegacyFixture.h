/*
 * Test support for the legacy protocol, shared through process-wide factories. LegacyTest's SetUp
 * installs a system-information factory that makes a FakeDisplays from a given list, and a window
 * factory that always returns the one RecordingWindow. TearDown removes both again, along with the
 * globals and the head-window and vanished-display maps. Requests are built as CBOR, either by
 * hand with text, byte_string_head and join, or with cbor. handle_request runs them through
 * Message, execute_command and Response, and decoded turns the reply back into JSON text for
 * comparison.
 */
#pragma once
// What the legacy-protocol tests share: a recording window handed out by the
// window factory, a system information with a settable display list, and
// requests written with the JSON library's CBOR writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/IWindow.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/epc/Message.h"
#include "service_engine/epc/Response.h"
#include "service_engine/pictures/IPlaylist.h"
#include "service_engine/pictures/Image.h"
#include "tests/support/FakeWindow.h"

namespace vantle {

// Records the calls made on the test's own thread. The display poll thread
// also calls windows (it hides those of vanished displays); those calls are
// no part of a request and are ignored.
class RecordingWindow : public test::FakeWindow {
public:
    // A playlist's entries hold it until it is stopped; a window stops the
    // playlists it lets go of.
    ~RecordingWindow() override {
        // Stopping with nullptr releases each playlist still held, so the entries do not keep it
        // alive.
        for (auto& [name, playlist] : recorded_playlists_)
            if (playlist) playlist->Stop(nullptr);
    }
    Results Show(bool shown) override {
        // A call from another thread is neither recorded nor allowed to change the shown state,
        // yet it still reports Completion.
        if (!Record(shown ? "Show(true)" : "Show(false)")) return Results::Completion;
        recorded_shown_ = shown;
        return Results::Completion;
    }
    // Any thread may read the last state set from the owner thread, which is why recorded_shown_
    // is atomic; only the owner's reads are recorded.
    Results IsShown(bool* shown) override {
        *shown = recorded_shown_;
        Record("IsShown");
        return Results::Completion;
    }
    // A null playlist is recorded as 0 entries, not looping, e.g. "AddPlaylist(intro: 0)". The
    // playlist is stored whether or not the call was recorded. A second add under the same name
    // stops the one it replaces.
    Results AddPlaylist(const std::wstring& name, std::shared_ptr<IPlaylist> playlist) override {
        std::int32_t entries = 0;
        bool loop = false;
        if (playlist) {
            playlist->GetEntryCount(entries);
            playlist->GetLoop(loop);
        }
        Record("AddPlaylist(" + wide_to_utf8(name) + ": " + std::to_string(entries) + (loop ? " looping)" : ")"));
        auto& held = recorded_playlists_[name];
        if (held) held->Stop(nullptr);
        held = std::move(playlist);
        return Results::Completion;
    }
    // Succeeds only for a name added before; otherwise ErrorInParams.
    Results ActivatePlaylist(const std::wstring& name, std::shared_ptr<Orchestration>) override {
        Record("ActivatePlaylist(" + wide_to_utf8(name) + ")");
        return recorded_playlists_.count(name) ? Results::Completion : Results::ErrorInParams;
    }
    // Null unless SetRenderer was called.
    Results GetRenderer(std::shared_ptr<Renderer>* renderer) override {
        *renderer = renderer_;
        Record("GetRenderer");
        return Results::Completion;
    }
    // The renderer it hands out; none unless set.
    void SetRenderer(std::shared_ptr<Renderer> renderer) { renderer_ = std::move(renderer); }
    // Null when no playlist has that name.
    std::shared_ptr<IPlaylist> PlaylistNamed(const std::wstring& name) const {
        auto it = recorded_playlists_.find(name);
        return it == recorded_playlists_.end() ? nullptr : it->second;
    }

    // The recorded calls in order, e.g. "Show(true)", "GetRenderer".
    std::vector<std::string> calls;

private:
    // Returns whether the call was recorded: false on any thread but the one that built the
    // window.
    bool Record(std::string call) {
        if (std::this_thread::get_id() != owner_) return false;
        calls.push_back(std::move(call));
        return true;
    }
    // Set at construction; the fixture builds the window on the test's thread.
    const std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<bool> recorded_shown_{false};
    std::map<std::wstring, std::shared_ptr<IPlaylist>> recorded_playlists_;
    std::shared_ptr<Renderer> renderer_;
};

// ours answers IsHolographicDisplay; x and y become the display's position.
struct FakeDisplay {
    bool ours = true;
    int type = 0;
    std::string serial;
    int x = 0, y = 0;
    std::string calibration = {};  // JSON text; empty: none
};

class FakeDisplays : public ISystemInformation {
public:
    // Builds one Calibration per display from its JSON text, or null where the text is empty, so
    // calibrations_ stays index-parallel to displays_.
    explicit FakeDisplays(std::vector<FakeDisplay> displays) : displays_(std::move(displays)) {
        for (auto& d : displays_)
            calibrations_.push_back(d.calibration.empty() ? nullptr
                                                          : std::make_shared<Calibration>(d.calibration, "visual.json"));
    }
    Results Refresh() override { return Results::Completion; }
    Results IsHolographicDisplay(int index, bool& holographic, bool) override {
        if (!valid(index)) return Results::ErrorInParams;
        holographic = displays_[index].ours;
        return Results::Completion;
    }
    // An index out of range leaves the argument as it was and still reports Completion.
    Results GetCalibration(int index, std::shared_ptr<ICalibration>& calibration, bool) override {
        if (valid(index)) calibration = calibrations_[index];
        return Results::Completion;
    }
    Results ReadFirmwareVersion(std::shared_ptr<ICalibration>) override { return Results::ErrorInParams; }
    Results GetDisplayCount(int& count) override {
        count = static_cast<int>(displays_.size());
        return Results::Completion;
    }
    // Every display has the same size, 1536 by 2048, at its own position.
    Results GetDisplayRect(int index, int& x, int& y, int& width, int& height, bool) override {
        if (!valid(index)) return Results::ErrorInParams;
        x = displays_[index].x;
        y = displays_[index].y;
        width = 1536;
        height = 2048;
        return Results::Completion;
    }
    Results GetMonitorHandle(int, MonitorHandle&) override { return Results::ErrorInParams; }
    Results GetReservedDisplayValue(int, int&) override { return Results::Failure; }
    Results GetDeviceType(int index, int& type) override {
        if (valid(index)) type = displays_[index].type;
        return Results::Failure;
    }
    Results GetDisplaySerial(int index, std::string& serial, bool) override {
        if (!valid(index)) return Results::Failure;
        serial = displays_[index].serial;
        return Results::Completion;
    }
    Results GetAssetsFolder(std::wstring&) override { return Results::NotImplemented; }
    Results GetCalibrationFolder(int, std::wstring&) override { return Results::NotImplemented; }
    Results HashSyncedFile(int, const std::wstring&, std::string&) override { return Results::FileNotFound; }
    Results PollStatus(bool) override { return Results::Completion; }
    bool IsPolling() override { return false; }
    Results ValidateDisplay(int, std::shared_ptr<MonitorValidation>&, bool) override { return Results::Failure; }
    Results GetDisplayScale(int, std::pair<float, float>&, bool) override { return Results::Failure; }
    Results GetDisplayOrientation(int, int&, bool) override { return Results::Failure; }
    Results GetDisplayBitDepth(int, int&, bool) override { return Results::Failure; }

private:
    // Guards every indexed lookup: 0 up to, not including, the display count.
    bool valid(int index) const { return index >= 0 && index < static_cast<int>(displays_.size()); }
    std::vector<FakeDisplay> displays_;
    std::vector<std::shared_ptr<ICalibration>> calibrations_;
};

using Bytes = std::vector<std::uint8_t>;

// Hand-written CBOR pieces.
inline Bytes text(const std::string& s) {
    // A CBOR text string head with the length in the low five bits, so it is valid only for texts
    // shorter than 24 bytes; "cmd" gives 0x63 followed by its three bytes.
    Bytes out(1 + s.size());
    out[0] = static_cast<std::uint8_t>(0x60 | s.size());  // short texts only
    std::copy(s.begin(), s.end(), out.begin() + 1);
    return out;
}
// A CBOR byte string head: a length under 24 fits in the head byte, under 256 takes 0x58 plus one
// byte, otherwise 0x59 plus two big-endian bytes (300 gives 0x59 0x01 0x2C).
inline Bytes byte_string_head(std::size_t n) {
    if (n < 24) return {static_cast<std::uint8_t>(0x40 | n)};
    if (n < 256) return {0x58, static_cast<std::uint8_t>(n)};
    return {0x59, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}
// Concatenates the pieces in the given order.
inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Decodes and answers a request the way the server does.
struct Exchange {
    // Keeps the decoded request, the code it produced and the encoded reply.
    std::shared_ptr<Message> message;
    int code = 0;
    std::vector<std::uint8_t> reply;
};

// The message keeps the client, and the command runs against that same client.
inline Exchange handle_request(const std::vector<std::uint8_t>& bytes, std::shared_ptr<NNGClient> client) {
    Exchange e;
    e.message = std::make_shared<Message>(bytes.data(), bytes.size(), std::move(client));
    e.code = execute_command(*e.message, *e.message->client);
    e.reply = Response(e.code, e.message).bytes;
    return e;
}

// The reply with its members in the order of the bytes.
inline std::string decoded(const std::vector<std::uint8_t>& reply) {
    // ordered_json keeps members in the order they appear in the bytes, so the dumped text can be
    // compared as a string.
    return nlohmann::ordered_json::from_cbor(reply).dump();
}

// Plain json keeps members sorted by key, so the encoded request has its keys in alphabetical
// order.
inline std::vector<std::uint8_t> cbor(const nlohmann::json& request) { return nlohmann::json::to_cbor(request); }

// Encodes a width-by-height RGBA image to PNG in memory; if encoding fails, the test fails and the
// bytes returned are whatever size says.
inline std::vector<std::uint8_t> png_bytes(std::uint32_t width = 2, std::uint32_t height = 2) {
    Image image(width, height, kGlRgba);
    std::shared_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    EXPECT_EQ(image.image_encode_to_memory("png", bytes, size), Results::Completion);
    return std::vector<std::uint8_t>(bytes.get(), bytes.get() + size);
}

// A window from the factory (or none), displays as given; everything
// process-wide is gone again after each test.
class LegacyTest : public testing::Test {
protected:
    // Each test starts with no displays and with the window available.
    void SetUp() override {
        UseDisplays({});
        WithWindow();
    }
    // Globals are torn down before the factories they were built from are cleared.
    void TearDown() override {
        teardown_globals();
        set_system_information_factory({});
        set_window_factory({});
        // The maps are cleared under their lock, since the display poll thread may also reach
        // them.
        std::lock_guard lock(head_window_lock());
        head_window_map().clear();
        vanished_display_map().clear();
    }
    // Tearing down first means the next use builds its globals from the new display list; each
    // call of the factory makes a fresh FakeDisplays from the copied list.
    void UseDisplays(std::vector<FakeDisplay> displays) {
        teardown_globals();
        set_system_information_factory(
            [displays] { return std::make_shared<FakeDisplays>(displays); });
    }
    // No window can be had at all.
    void WithoutWindow() { set_window_factory({}); }
    void WithWindow() {
        // Always index 0 and the same window_. The factory captures this, so TearDown must clear
        // it before the fixture is gone.
        set_window_factory([this](int& index, std::shared_ptr<WindowShareParams>) -> std::shared_ptr<IWindow> {
            index = 0;
            return window_;
        });
    }

    // Built with the fixture on the test's thread, which makes that thread the one whose calls are
    // recorded.
    std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
};

}  // namespace vantle
