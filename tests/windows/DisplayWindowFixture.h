/*
 * Supplies the parameterised fixture for the display-window tests and the doubles it plugs in.
 * SetUp registers three factories: one for renderers that builds a KeyRenderer, one for
 * orchestrations that builds a TransportOrchestration, and a native-window maker that wraps a
 * headless or X11 window in a CountingNative logging into the fixture's PlatformCalls. TearDown
 * undoes each registration. Each double records the calls it receives as strings under a mutex,
 * and tests take or clear those lists between steps so they can compare exact sequences.
 * CallbackLog is static and so shared by every test, which is why SetUp clears it.
 */
#pragma once
// Display windows for the tests: a stub renderer that records what the window
// asks of it, platform windows that count the calls made on them (headless, or
// on the private Xvfb when scripts/test.sh started one), a recording
// orchestration and the host's callbacks as free functions.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/core/EventDispatcher.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/windows/Window.h"
#include "service_engine/windows/WindowInput.h"
#include "tests/snorvel/StubRenderer.h"

namespace vantle::test {

// Everything the window asks of its renderer, one line per call.
class KeyRenderer : public StubRenderer {
public:
    using StubRenderer::StubRenderer;
    // Keeps the record the window passes so tests can compare it with the window's own start
    // record, and returns start_result, which the fixture's factory copies from start_result_ when
    // it builds the renderer.
    Results Start(std::shared_ptr<Initialization> record) override {
        start_record = record;
        Record("Start");
        return start_result;
    }
    // As the real renderer: only a change of the request counts.
    Results SetVisible(bool visible) override {
        // exchange returns the previous request, so two calls with true record a single line,
        // while presenting still follows every call.
        if (requested_.exchange(visible) != visible) Record(visible ? "SetVisible 1" : "SetVisible 0");
        presenting = visible;
        return Results::Completion;
    }
    Results IsVisible(bool& visible) override {
        visible = presenting;
        return Results::Completion;
    }
    Results ClearPlaylist() override { return Record("ClearPlaylist"); }
    // Flips the internal state and hands it back, so successive calls report paused as true,
    // false, true and so on, starting from not paused.
    Results TogglePlayPause(bool& paused) override {
        paused = paused_ = !paused_;
        return Record("TogglePlayPause");
    }
    Results Next() override { return Record("Next"); }
    Results Previous() override { return Record("Previous"); }

    // Returns a copy taken under the lock, so a test can inspect it while the window's threads
    // keep calling in.
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Tests clear between steps so "Start" and earlier calls do not reach the next comparison.
    void Clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    std::shared_ptr<Initialization> start_record;
    Results start_result = Results::Completion;
    // Atomic because the window's event thread can set it while the test thread polls it.
    std::atomic<bool> presenting{false};

private:
    // Shared tail of the recording overrides; it always reports Completion, which those overrides
    // return as their own result.
    Results Record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        return Results::Completion;
    }
    bool paused_ = false;
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A calibration with exactly the values given (the record's own constructor
// derives its shader values).
class FixedCalibration final : public ICalibration {
public:
    FixedCalibration(float center, float shader_pitch, float shader_slope) : center_(center), pitch_(shader_pitch), slope_(shader_slope) {}
    ~FixedCalibration() = default;
    float Center() const override { return center_; }
    float ShaderPitch() const override { return pitch_; }
    float ShaderSlope() const override { return slope_; }
    // The remaining getters return constants that the start-record test expects to find copied
    // verbatim into the record.
    float DPI() const override { return 324; }
    std::string Serial() const override { return "TVX-\xc3\xa9"; }
    std::string FirmwareVersion() const override { return ""; }
    void SetFirmwareVersion(std::string) override {}
    const nlohmann::ordered_json& Document() const override { return document_; }
    std::shared_ptr<Calibration> FindOnDrives(const std::string&) const override { return nullptr; }
    float Slope() const override { return -7; }
    int ScreenW() const override { return 1536; }
    int ScreenH() const override { return 2048; }
    // Only ROffsetX is set, to index + 1, so cell 0 reads 1.0 and cell 1 reads 2.0, the value the
    // start-record test checks.
    SubpixelOffsets SubpixelCell(int index) const override {
        SubpixelOffsets cell{};
        cell.ROffsetX = static_cast<float>(index + 1);
        return cell;
    }
    // Matches the two cells SubpixelCells fills, so the record ends up with exactly two.
    int SubpixelCellCount() const override { return 2; }
    int CellPatternMode() const override { return 3; }
    float Pitch() const override { return 47; }
    std::wstring SourcePath() const override { return L""; }
    float FlipImageX() const override { return 1; }
    void SubpixelCells(std::vector<SubpixelOffsets>& out) const override {
        out = {SubpixelCell(0), SubpixelCell(1)};
    }

private:
    float center_, pitch_, slope_;
    nlohmann::ordered_json document_;
};

// The transport broadcasts, by name.
class TransportOrchestration : public Orchestration {
public:
    Results BroadcastTransportControlPause() override { return Add("pause"); }
    Results BroadcastTransportControlPlay() override { return Add("play"); }
    Results BroadcastTransportControlNext() override { return Add("next"); }
    Results BroadcastTransportControlPrevious() override { return Add("previous"); }
    // Hands over the broadcasts so far and leaves the list empty, so each check sees only what the
    // latest step caused.
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(broadcasts_, {});
    }

private:
    Results Add(std::string name) {
        std::lock_guard lock(mutex_);
        broadcasts_.push_back(std::move(name));
        return Results::Completion;
    }
    std::mutex mutex_;
    std::vector<std::string> broadcasts_;
};

// Calls made on the platform windows the fixture hands out.
struct PlatformCalls {
    std::mutex mutex;
    std::vector<std::string> calls;
    void Add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Same take-and-empty pattern, so each test step compares only the platform calls it caused.
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

// Decorator over a real native window: every call is forwarded, and only Show, Hide and PutImage
// are first logged, with their arguments, into the shared PlatformCalls.
class CountingNative : public window::NativeWindow {
public:
    CountingNative(std::unique_ptr<window::NativeWindow> inner, PlatformCalls& calls)
        : inner_(std::move(inner)), calls_(calls) {}
    std::uintptr_t Handle() const override { return inner_->Handle(); }
    bool IsHeadless() const override { return inner_->IsHeadless(); }
    gl::GLPlatform* GLPlatform() override { return inner_->GLPlatform(); }
    gl::NativeWindow GLWindow() const override { return inner_->GLWindow(); }
    bool Show(int x, int y, int width, int height) override {
        // Logged as "show x y width height", the form the tests' expected lists use.
        calls_.Add("show " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
                   std::to_string(height));
        return inner_->Show(x, y, width, height);
    }
    bool Hide() override {
        calls_.Add("hide");
        return inner_->Hide();
    }
    bool IsMapped() override { return inner_->IsMapped(); }
    void Focus() override { inner_->Focus(); }
    void ClientSize(int& width, int& height) override { inner_->ClientSize(width, height); }
    bool ScreenSize(int& width, int& height) override { return inner_->ScreenSize(width, height); }
    float RefreshRate() override { return inner_->RefreshRate(); }
    bool PutImage(const std::uint8_t* rgba, int width, int height) override {
        calls_.Add("put " + std::to_string(width) + " " + std::to_string(height));
        return inner_->PutImage(rgba, width, height);
    }
    bool ReadBack(std::vector<std::uint32_t>& rgb, int& width, int& height) override {
        return inner_->ReadBack(rgb, width, height);
    }
    // Gives tests the wrapped window, for example to cast it to HeadlessWindow and inject events
    // into it.
    window::NativeWindow& Inner() { return *inner_; }

private:
    std::unique_ptr<window::NativeWindow> inner_;
    // Held by reference, so the PlatformCalls must outlive the wrapper; here it is the fixture's
    // own member.
    PlatformCalls& calls_;
};

// What the host's callbacks received: "<kind> <a> <b> <id>".
struct CallbackLog {
    // Static because the host callbacks are free functions with no object to log into; the source
    // file defines these members once.
    static std::mutex mutex;
    static std::condition_variable changed;
    static std::vector<std::string> lines;
    static void Add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        // Wakes WaitFor and any other waiter on changed, such as the test file's wait for
        // particular lines.
        changed.notify_all();
    }
    static std::vector<std::string> Lines() {
        std::lock_guard lock(mutex);
        return lines;
    }
    static void Clear() {
        std::lock_guard lock(mutex);
        lines.clear();
    }
    // Bounded wait until `count` lines are in.
    static std::vector<std::string> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        // Gives up after five seconds even if fewer lines came, so callers must still check what
        // they got.
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return lines.size() >= count; });
        return lines;
    }
};

enum class Backend { Headless, X11 };

class DisplayWindowTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // The X11 parameter needs a display name from the environment; an empty value skips the
        // test just like an unset one.
        if (GetParam() == Backend::X11) {
            const char* name = std::getenv("VANTLE_TEST_X_DISPLAY");
            if (!name || !*name) GTEST_SKIP() << "VANTLE_TEST_X_DISPLAY is not set (scripts/test.sh starts an Xvfb)";
            display_ = name;
        }
        service_ = get_service(0, nullptr, true);
        set_in_process_module_override(true);
        // Replaces renderer type 1 with a factory that reads the fixture's flags when it runs, so
        // a test must set no_renderer_ and start_result_ before calling Create.
        register_renderer_type(1, [this](auto dependencies, auto, bool visible) -> std::shared_ptr<Renderer> {
            if (no_renderer_) return nullptr;
            auto renderer = std::make_shared<KeyRenderer>(std::move(dependencies), visible);
            renderer->start_result = start_result_;
            return renderer;
        });
        set_orchestration_factory([] { return std::make_shared<TransportOrchestration>(); });
        // With refuse_windows_ set, creation fails with a message. Otherwise an empty display_
        // gives a headless window and a set one gives an X11 window. Each is wrapped so its calls
        // are counted, and a failed X11 window returns null with the maker's error.
        set_native_window_maker([this](int x, int y, int w, int h, window::EventHandler handler,
                                       std::string* error) -> std::unique_ptr<window::NativeWindow> {
            if (refuse_windows_) {
                if (error) *error = "refused by the test";
                return nullptr;
            }
            std::unique_ptr<window::NativeWindow> inner;
            if (display_.empty())
                inner = std::make_unique<window::HeadlessWindow>(w, h, std::move(handler));
            else
                inner = window::make_x11_window(display_, x, y, w, h, std::move(handler), error);
            if (!inner) return nullptr;
            return std::make_unique<CountingNative>(std::move(inner), platform_);
        });
        // Clears the static log so lines from an earlier test cannot satisfy this test's waits.
        CallbackLog::Clear();
    }
    void TearDown() override {
        // Releases each renderer and drops each handle-map entry, so windows and their threads go
        // away before the factories are reset below.
        for (auto& window : made_) {
            window->ReleaseRenderer();
            remove_hwnd_window(window->Handle());
        }
        made_.clear();
        set_native_window_maker({});
        set_orchestration_factory({});
        register_renderer_type(1, nullptr);
        set_in_process_module_override(std::nullopt);
        // Removes the orchestrations the test's factory created, so the next test's lookup gets a
        // fresh one.
        for (auto& o : list_orchestrations()) remove_orchestration(o->GUID(), 1);
    }

    bool OnX() const { return !display_.empty(); }

    // A created window (kept in the handle map until teardown).
    std::shared_ptr<Window> Made(int x, int y, int w, int h, int head = kOffScreenHead,
                                 std::shared_ptr<ICalibration> calibration = {},
                                 std::shared_ptr<WindowShareParams> share = {}) {
        auto window = std::make_shared<Window>(head, x, y, w, h, std::move(share), std::move(calibration));
        // A non-fatal expectation, so a failed Create still returns the window and keeps it for
        // teardown.
        EXPECT_EQ(window->Create(), Results::Completion);
        made_.push_back(window);
        // Discards the platform calls made during creation, so a test's first check sees only what
        // its own steps cause.
        platform_.Take();
        return window;
    }
    // Null when the window has no renderer, or when its renderer is not a KeyRenderer, such as the
    // OpenGL one.
    std::shared_ptr<KeyRenderer> RendererOf(const std::shared_ptr<Window>& window) {
        std::shared_ptr<Renderer> renderer;
        window->GetRenderer(&renderer);
        return std::dynamic_pointer_cast<KeyRenderer>(renderer);
    }
    CountingNative& NativeOf(const std::shared_ptr<Window>& window) {
        // An unchecked cast, valid only for windows built by this fixture's maker, which wraps
        // every native window it returns in CountingNative.
        return *static_cast<CountingNative*>(window->Native());
    }

    std::string display_;
    std::shared_ptr<IService> service_;
    PlatformCalls platform_;
    std::vector<std::shared_ptr<Window>> made_;
    // Read by the factories installed in SetUp at the moment Create calls them.
    bool refuse_windows_ = false;
    bool no_renderer_ = false;
    Results start_result_ = Results::Completion;
};

}  // namespace vantle::test
