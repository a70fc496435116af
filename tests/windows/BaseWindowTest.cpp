// The window's own behaviour: playlists, the renderer it owns and forwards
// to, event subscriptions, the host's input callbacks and what it reports of
// its display. The renderer is a stub registered for type 1.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/core/EventDispatcher.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/Variant.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/framesources/Playlist.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/FakeSystemInformation.h"
#include "tests/support/FakeWindow.h"

using namespace vantle;
using test::FakeWindow;

namespace {

// Every call that reaches it, with its arguments, in one line each.
class RecordingRenderer : public test::StubRenderer {
public:
    using StubRenderer::StubRenderer;

    // Returns a copy taken under the lock, so a test thread can inspect the log while other
    // threads are still recording into it.
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Unlike the other overrides, this keeps the source pointer in `sources` for the playlist
    // tests and answers Completion rather than Record's code.
    Results SetFrameSource(std::shared_ptr<IFrameSource> source, std::shared_ptr<Orchestration>) override {
        std::lock_guard lock(mutex_);
        sources.push_back(source);
        calls_.push_back("SetFrameSource");
        return Results::Completion;
    }
    Results ShutdownAndReleaseSources() override { return Record("ShutdownAndReleaseSources"); }
    Results SetEncodeJob(std::shared_ptr<IFrameSource>, std::vector<std::shared_ptr<IFrameSink>> sinks,
                         const std::wstring& name, const std::wstring& guid) override {
        // Logs only the sink count and the converted strings; the frame source pointer is not
        // recorded.
        return Record("SetEncodeJob", sinks.size(), wide_to_utf8(name), wide_to_utf8(guid));
    }
    Results StartEncoding(std::shared_ptr<IFrameSource>, std::shared_ptr<IFrameSink>, const std::wstring& name,
                          const std::wstring& guid) override {
        return Record("StartEncoding", wide_to_utf8(name), wide_to_utf8(guid));
    }
    Results AddEncodeCallback(const std::wstring& guid, std::function<void()> callback) override {
        // Logs the callback's presence as 1 or 0 rather than the callback itself, so expected
        // lines end in "1" when one was passed.
        return Record("AddEncodeCallback", wide_to_utf8(guid), callback != nullptr);
    }
    Results LockRendering() override { return Record("LockRendering"); }
    Results UnlockRendering() override { return Record("UnlockRendering"); }
    // Hands out whatever start_record holds and answers Failure while it is null; this lets a test
    // decide when the window can report its dimensions.
    Results GetInitialization(std::shared_ptr<Initialization>& record) override {
        record = start_record;
        Record("GetInitialization");
        return record ? Results::Completion : Results::Failure;
    }
    // Writes 16384 into the caller's slot, but the return value is Record's code, not Completion.
    Results GetMaxTextureSize(int& size) override {
        size = 16384;
        return Record("GetMaxTextureSize");
    }
    bool IsReady() override { return true; }
    Results SetInteropQuiltTexture(unsigned name, int format, int width, int height, int columns, int rows,
                                   float aspect, float extra) override {
        return Record("SetInteropQuiltTexture", name, format, width, height, columns, rows, aspect, extra);
    }
    Results DrawInteropQuiltTexture(unsigned name, int format, int width, int height, int columns, int rows,
                                    float aspect, float extra) override {
        return Record("DrawInteropQuiltTexture", name, format, width, height, columns, rows, aspect, extra);
    }
    Results QuiltifyRGBD(int columns, int rows, int views, float aspect, float zoom, float cam_dist, float fov,
                         float crop_x, float crop_y, int inversion, int chroma, int loc, float depthiness,
                         float cutoff, float focus, const std::wstring& in, const std::wstring& out) override {
        return Record("QuiltifyRGBD", columns, rows, views, aspect, zoom, cam_dist, fov, crop_x, crop_y, inversion,
                      chroma, loc, depthiness, cutoff, focus, wide_to_utf8(in), wide_to_utf8(out));
    }
    Results SaveTextureToFile(unsigned name, const std::wstring& path, int format, int width, int height) override {
        return Record("SaveTextureToFile", name, wide_to_utf8(path), format, width, height);
    }
    Results SaveImageToFile(const std::wstring& path, const void* pixels, int format, int width,
                            int height) override {
        return Record("SaveImageToFile", wide_to_utf8(path), pixels, format, width, height);
    }
    Results RegisterTextureDX(void* texture) override { return Record("RegisterTextureDX", texture); }
    Results UnregisterTextureDX(void* texture) override { return Record("UnregisterTextureDX", texture); }
    Results SaveTextureToFileDX(const std::wstring& path, void* texture) override {
        return Record("SaveTextureToFileDX", wide_to_utf8(path), texture);
    }
    Results DrawInteropQuiltTextureDX(void* texture, int columns, int rows, float aspect, float extra) override {
        return Record("DrawInteropQuiltTextureDX", texture, columns, rows, aspect, extra);
    }
    Results CreateTextureDX(int width, int height, int format, void** texture) override {
        // Logs the address of the caller's output slot, not its contents, so tests substitute the
        // printed address of their own variable.
        return Record("CreateTextureDX", width, height, format, static_cast<void*>(texture));
    }
    Results ReleaseTextureDX(void* texture) override { return Record("ReleaseTextureDX", texture); }
    Results CopyTextureDX(void* source, void* destination) override {
        return Record("CopyTextureDX(source, destination)", source, destination);
    }
    // Writes only center and cell_count and logs just the cells pointer; with a null pointer the
    // test expects the line "GetCalibration 0".
    Results GetCalibration(float& center, float&, float&, int&, int&, float&, float&, int&, int& cell_count,
                           float* cells) override {
        center = 0.25f;
        cell_count = 0;
        return Record("GetCalibration", cells);
    }
    Results SetCalibration(float center, float pitch, float slope, int screen_w, int screen_h, float dpi,
                           float flip, int mode, int count, const float* cells) override {
        return Record("SetCalibration", center, pitch, slope, screen_w, screen_h, dpi, flip, mode, count, cells);
    }

    // Null by default, so GetInitialization fails until a test assigns a record.
    std::shared_ptr<Initialization> start_record;
    // Every source passed to SetFrameSource, in call order; the playlist test compares it against
    // the playlists it expects were handed over.
    std::vector<std::shared_ptr<IFrameSource>> sources;

private:
    // Distinct from every code the window makes itself.
    template <class... Args>
    Results Record(const char* name, const Args&... args) {
        // Each argument is streamed after a single space, so the log line is the name followed by
        // its arguments in declaration order.
        std::ostringstream line;
        line << name;
        ((line << ' ' << args), ...);
        // The line is built before taking the lock, so only the push itself is serialized.
        std::lock_guard lock(mutex_);
        calls_.push_back(line.str());
        return Results::Incomplete;
    }

    // Taken by Calls, Record and SetFrameSource, which may run on several threads in the race
    // test.
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Device types and serials per display index; every type query answers
// Failure, as the real one does.
class DisplayInformation : public test::FakeSystemInformation {
public:
    DisplayInformation(std::map<int, int> types, std::map<int, std::string> serials)
        : types_(std::move(types)), serials_(std::move(serials)) {}
    // The type is written only for indices in the map and left untouched otherwise; the quilt test
    // relies on the window using the written type even though the call reports Failure.
    Results GetDeviceType(int index, int& type) override {
        if (auto it = types_.find(index); it != types_.end()) type = it->second;
        return Results::Failure;
    }
    // Only display indices present in the map have a serial; the fixture gives one only to index
    // 0.
    Results GetDisplaySerial(int index, std::string& serial, bool) override {
        auto it = serials_.find(index);
        if (it == serials_.end()) return Results::Failure;
        serial = it->second;
        return Results::Completion;
    }

private:
    const std::map<int, int> types_;
    const std::map<int, std::string> serials_;
};

class BaseWindowTest : public ::testing::Test {
protected:
    // Every window created during a test builds a RecordingRenderer for type 1 and sees display 0
    // as type 5 with a serial, display 1 as type 10 without one, and no other displays.
    void SetUp() override {
        // The second factory argument is ignored; the dependencies and the visibility flag go
        // straight to the stub.
        register_renderer_type(1, [](auto dependencies, auto, bool visible) {
            return std::make_shared<RecordingRenderer>(std::move(dependencies), visible);
        });
        set_system_information_factory([] {
            return std::make_shared<DisplayInformation>(std::map<int, int>{{0, 5}, {1, 10}},
                                                        std::map<int, std::string>{{0, "TVX-A\xc3\xbc-42"}});
        });
    }
    // Global state is reset and both registrations are cleared, so no renderer factory or fake
    // display list leaks into the next test.
    void TearDown() override {
        teardown_globals();
        set_system_information_factory({});
        register_renderer_type(1, nullptr);
    }

    // A window that made its renderer, and that renderer.
    std::shared_ptr<FakeWindow> made_window(int head = kOffScreenHead) {
        // The default head is off screen, so tests that don't care about displays get no device
        // type from the fake.
        auto window = std::make_shared<FakeWindow>(false, head);
        EXPECT_EQ(window->Create(), Results::Completion);
        std::shared_ptr<Renderer> renderer;
        window->GetRenderer(&renderer);
        // The downcast checks that the window really used the type-1 factory; a null result means
        // some other renderer was made.
        renderer_ = std::dynamic_pointer_cast<RecordingRenderer>(renderer);
        EXPECT_NE(renderer_, nullptr);
        return window;
    }

    // Shared ownership keeps the renderer alive after the window releases it, so a test can still
    // read its log afterwards.
    std::shared_ptr<RecordingRenderer> renderer_;
};

// ---- Playlists ------------------------------------------------------------------

TEST_F(BaseWindowTest, PlaylistsActivateOnlyByTheirNames) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::wstring, int>> adds;  // name, playlist number
        // Lets a case activate a name after only the first add, before any later add replaces it.
        const wchar_t* activate_before;                  // activated between the first add and the rest
        const wchar_t* activate;
        Results result;
        int active;  // playlist number, -1 none
        // Indices into the two playlists, in the order the renderer should have received them
        // through SetFrameSource.
        std::vector<int> handed;
    };
    // Last case traced: add a→0, activate a (renderer gets 0), add a→1, activate a again (renderer
    // gets 1), so the active playlist is 1 and sources is {0, 1}; in the fourth case the re-add
    // alone hands nothing new.
    const std::vector<Case> cases = {
        {"a known name becomes active and goes to the renderer", {{L"a", 0}, {L"b", 1}}, nullptr, L"b",
         Results::Completion, 1, {1}},
        {"an unknown name with none active", {{L"a", 0}}, nullptr, L"x", Results::ErrorInParams, -1, {}},
        {"an unknown name keeps the active playlist", {{L"a", 0}}, L"a", L"x", Results::ErrorInParams, 0, {0}},
        {"re-adding the active name keeps it active", {{L"a", 0}, {L"a", 1}}, L"a", nullptr, Results::Completion, 0,
         {0}},
        {"the replacement plays once activated", {{L"a", 0}, {L"a", 1}}, L"a", L"a", Results::Completion, 1, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window per case also rebinds renderer_, so each case's sources start empty.
        auto window = made_window();
        const std::vector<std::shared_ptr<IPlaylist>> playlists = {std::make_shared<Playlist>(),
                                                                   std::make_shared<Playlist>()};
        for (std::size_t i = 0; i < c.adds.size(); ++i) {
            EXPECT_EQ(window->AddPlaylist(c.adds[i].first, playlists[c.adds[i].second]), Results::Completion);
            if (i == 0 && c.activate_before) {
                EXPECT_EQ(window->ActivatePlaylist(c.activate_before, nullptr), Results::Completion);
            }
        }
        if (c.activate) {
            EXPECT_EQ(window->ActivatePlaylist(c.activate, nullptr), c.result);
        }

        std::shared_ptr<IPlaylist> active;
        // With nothing active the getter must report Failure and leave the output null.
        EXPECT_EQ(window->GetActivePlaylist(&active), c.active < 0 ? Results::Failure : Results::Completion);
        EXPECT_EQ(active, c.active < 0 ? nullptr : playlists[c.active]);
        std::vector<std::shared_ptr<IFrameSource>> handed;
        for (int i : c.handed) handed.push_back(playlists[i]);
        EXPECT_EQ(renderer_->sources, handed);
        window->ReleaseRenderer();
    }
}

// ---- Event subscription -----------------------------------------------------------

TEST_F(BaseWindowTest, SubscribesOncePerDispatcher) {
    auto window = std::make_shared<FakeWindow>();
    auto dispatcher = std::make_shared<EventDispatcher>();
    // A null dispatcher is rejected, the same dispatcher a second time is Aborted, and a different
    // dispatcher is accepted.
    EXPECT_EQ(window->SubscribeToEvents(nullptr), Results::ErrorInParams);
    EXPECT_EQ(window->SubscribeToEvents(dispatcher), Results::Completion);
    EXPECT_EQ(window->SubscribeToEvents(dispatcher), Results::Aborted);
    EXPECT_EQ(window->SubscribeToEvents(std::make_shared<EventDispatcher>()), Results::Completion);

    int handled = 0;
    // Counts only key-down events; checking the count right after Dispatch shows the handler has
    // already run by the time Dispatch returns.
    window->on_event = [&](std::shared_ptr<Event> event) { handled += event->Type() == kEventKeyDown; };
    dispatcher->Dispatch(make_event(kEventKeyDown, nullptr));
    dispatcher->Dispatch(make_event(kEventKeyUp, nullptr));
    EXPECT_EQ(handled, 1);
}

TEST_F(BaseWindowTest, ListenerNeitherKeepsNorOutlivesItsWindow) {
    auto dispatcher = std::make_shared<EventDispatcher>();
    auto window = std::make_shared<FakeWindow>();
    // A weak reference lets the test see whether anything else, such as the dispatcher, keeps the
    // window alive.
    std::weak_ptr<FakeWindow> watch = window;
    ASSERT_EQ(window->SubscribeToEvents(dispatcher), Results::Completion);
    ASSERT_TRUE(dispatcher->HasListener(kEventKeyDown));
    // Dropping the test's only strong reference must destroy the window and take its listener off
    // the dispatcher.
    window.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(dispatcher->HasListener(kEventKeyDown));
    // Dispatching after the window is gone must not reach it.
    dispatcher->Dispatch(make_event(kEventKeyDown, nullptr));
}

// ---- Renderer -----------------------------------------------------------------------

TEST_F(BaseWindowTest, ForwardersReachTheRendererUntilItIsReleased) {
    auto window = made_window();
    // Fake handles that are only printed, never dereferenced; they show up in the log as 0x10 and
    // 0x20.
    auto* const tex = reinterpret_cast<void*>(0x10);
    auto* const other = reinterpret_cast<void*>(0x20);
    void* out = nullptr;
    const float pixels[1] = {};
    float f[5] = {};
    int i[4] = {};
    struct Row {
        const char* call;  // what the renderer saw
        std::function<Results()> run;
    };
    // Each expected line is what the renderer logs; for the two GL texture calls the 64-bit name
    // 0x500000007 (or 0x100000007) reaches the renderer as 7, its low 32 bits, and CreateTextureDX
    // logs format 6408 although the caller never passed one.
    const std::vector<Row> rows = {
        {"SetEncodeJob 2 clip {guid}",
         [&] { return window->SetEncodeJob(nullptr, {nullptr, nullptr}, L"clip", L"{guid}"); }},
        {"StartEncoding clip {guid}", [&] { return window->StartEncoding(nullptr, nullptr, L"clip", L"{guid}"); }},
        {"AddEncodeCallback {guid} 1", [&] { return window->AddEncodeCallback(L"{guid}", [] {}); }},
        {"LockRendering", [&] { return window->LockRendering(); }},
        {"UnlockRendering", [&] { return window->UnlockRendering(); }},
        {"GetMaxTextureSize", [&] { return window->GetMaxTextureSize(&i[0]); }},
        {"SetInteropQuiltTexture 7 6408 640 480 5 9 0.75 2.5",
         [&] { return window->SetInteropQuiltTextureGL(0x500000007ull, 6408, 640, 480, 5, 9, 0.75f, 2.5f); }},
        {"DrawInteropQuiltTexture 7 6408 640 480 5 9 0.75 2.5",
         [&] { return window->DrawInteropQuiltTextureGL(0x500000007ull, 6408, 640, 480, 5, 9, 0.75f, 2.5f); }},
        {"QuiltifyRGBD 5 9 45 0.75 1 2 3 4 5 1 0 2 6 7 8 in.png out.png",
         [&] {
             return window->QuiltifyRGBD(5, 9, 45, 0.75f, 1, 2, 3, 4, 5, 1, 0, 2, 6, 7, 8, L"in.png", L"out.png");
         }},
        {"SaveTextureToFile 7 t.png 6408 4 2",
         [&] { return window->SaveTextureToFileGL(0x100000007ull, L"t.png", 6408, 4, 2); }},
        {"SaveImageToFile i.png PIXELS 6408 4 2",
         [&] { return window->SaveImageToFile(L"i.png", pixels, 6408, 4, 2); }},
        {"RegisterTextureDX 0x10", [&] { return window->RegisterTextureDX(tex); }},
        {"UnregisterTextureDX 0x10", [&] { return window->UnregisterTextureDX(tex); }},
        {"SaveTextureToFileDX d.png 0x10", [&] { return window->SaveTextureToFileDX(L"d.png", tex); }},
        {"DrawInteropQuiltTextureDX 0x10 5 9 0.75 2.5",
         [&] { return window->DrawInteropQuiltTextureDX(tex, 5, 9, 0.75f, 2.5f); }},
        {"CreateTextureDX 64 32 6408 OUT", [&] { return window->CreateTextureDX(64, 32, &out); }},
        {"ReleaseTextureDX 0x10", [&] { return window->ReleaseTextureDX(tex); }},
        {"CopyTextureDX(source, destination) 0x10 0x20", [&] { return window->CopyTextureDX(tex, other); }},
        {"GetCalibration 0",
         [&] {
             return window->GetCalibration(&f[0], &f[1], &f[2], &i[0], &i[1], &f[3], &f[4], &i[2], &i[3], nullptr);
         }},
        {"SetCalibration 0.5 47 -5 1536 2048 324 0 1 0 0",
         [&] { return window->SetCalibration(0.5f, 47, -5, 1536, 2048, 324, 0, 1, 0, nullptr); }},
    };
    // The pixel buffer and the output slot have run-dependent addresses, so the PIXELS and OUT
    // tokens are replaced by their printed form before comparing.
    auto expected = [&](std::string call) {
        auto replace = [&](const std::string& token, const void* p) {
            std::ostringstream text;
            text << p;
            if (auto at = call.find(token); at != std::string::npos) call.replace(at, token.size(), text.str());
        };
        replace("PIXELS", pixels);
        replace("OUT", &out);
        return call;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        const std::size_t before = renderer_->Calls().size();
        // Each forwarder must return the renderer's code unchanged and record exactly one call.
        EXPECT_EQ(row.run(), Results::Incomplete);
        const auto calls = renderer_->Calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back(), expected(row.call));
    }

    // A second release is harmless and reports the same code; the first one ends with
    // ShutdownAndReleaseSources as the last logged call.
    EXPECT_EQ(window->ReleaseRenderer(), Results::InTeardown);
    EXPECT_EQ(window->ReleaseRenderer(), Results::InTeardown);
    EXPECT_EQ(renderer_->Calls().back(), "ShutdownAndReleaseSources");
    const std::size_t released = renderer_->Calls().size();
    // After release every forwarder answers Failure without reaching the old renderer, which the
    // final size check confirms.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(row.run(), Results::Failure);
    }
    int width = -1, height = -1;
    EXPECT_EQ(window->GetDimensions(&width, &height), Results::Failure);
    EXPECT_FALSE(window->IsReady());
    std::shared_ptr<Renderer> renderer = renderer_;
    // GetRenderer still succeeds but overwrites a non-null argument with null.
    EXPECT_EQ(window->GetRenderer(&renderer), Results::Completion);
    EXPECT_EQ(renderer, nullptr);
    EXPECT_EQ(renderer_->Calls().size(), released);
}

// A window that never ran Create behaves like one whose renderer was released.
TEST_F(BaseWindowTest, ReleaseWithoutRendererIsInTeardown) {
    auto window = std::make_shared<FakeWindow>();
    EXPECT_EQ(window->ReleaseRenderer(), Results::InTeardown);
    EXPECT_FALSE(window->IsReady());
    EXPECT_EQ(window->LockRendering(), Results::Failure);
}

TEST_F(BaseWindowTest, DimensionsComeFromTheStartRecord) {
    auto window = made_window();
    int width = -1, height = -1;
    // Without a start record the query fails and leaves the outputs at their sentinel -1.
    EXPECT_EQ(window->GetDimensions(&width, &height), Results::Failure);
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
    // test::record(true) supplies the 1536 by 2048 size checked below.
    renderer_->start_record = test::record(true);
    EXPECT_EQ(window->GetDimensions(&width, &height), Results::Completion);
    EXPECT_EQ(width, 1536);
    EXPECT_EQ(height, 2048);
    EXPECT_TRUE(window->IsReady());
    window->ReleaseRenderer();
}

// A teardown on one thread while others call in: calls made before the swap
// finish on a live renderer, later ones answer Failure.
TEST_F(BaseWindowTest, ReleaseRacingForwardersNeverUsesAFreedRenderer) {
    auto window = made_window();
    // With a start record in place, GetDimensions succeeds before the release and fails after it,
    // which is how each thread detects the release.
    renderer_->start_record = test::record(true);
    std::weak_ptr<RecordingRenderer> watch = renderer_;
    // Dropping the test's own reference leaves the window as the only owner, so watch.expired() at
    // the end shows the renderer was freed once all callers finished.
    renderer_.reset();
    // The main thread releases only after all four threads have started, so the release overlaps
    // their calls.
    std::atomic<int> running{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            running.fetch_add(1);
            int width = 0, height = 0, size = 0;
            // Until each caller has seen the release at least once.
            for (int seen = 0; seen < 50;) {
                const Results r = window->GetDimensions(&width, &height);
                window->GetMaxTextureSize(&size);
                window->IsReady();
                window->LockRendering();
                window->UnlockRendering();
                // A thread only stops after 50 Failure answers, so each one keeps calling through
                // and past the release.
                if (r == Results::Failure) ++seen;
            }
        });
    }
    while (running.load() < 4) std::this_thread::yield();
    EXPECT_EQ(window->ReleaseRenderer(), Results::InTeardown);
    for (auto& caller : callers) caller.join();
    EXPECT_TRUE(watch.expired());
}

// ---- Input callbacks -----------------------------------------------------------------

std::vector<std::string> g_callback_calls;

// Both callbacks append to one global log, which dispatch_all clears before each event.
void input_callback(int a, int b, int id) {
    g_callback_calls.push_back(std::to_string(a) + "," + std::to_string(b) + " #" + std::to_string(id));
}
void wheel_callback(int delta, int id) {
    g_callback_calls.push_back(std::to_string(delta) + " #" + std::to_string(id));
}

TEST_F(BaseWindowTest, InputCallbacksReachTheirOwnKind) {
    using Op = std::function<Results(BaseWindow&, unsigned)>;
    // Wraps a member-function pointer into a common Op so input and wheel kinds, which take
    // different callback types, fit one table.
    auto input = [](Results (BaseWindow::*op)(InputCallback, unsigned)) {
        return Op([op](BaseWindow& w, unsigned id) { return (w.*op)(input_callback, id); });
    };
    auto wheel = [](Results (BaseWindow::*op)(WheelCallback, unsigned)) {
        return Op([op](BaseWindow& w, unsigned id) { return (w.*op)(wheel_callback, id); });
    };
    struct Kind {
        const char* name;
        std::uint64_t event;
        // The register and unregister methods for this kind.
        Op add, remove;
    };
    // In the window's own order; the middle button's pair differs from the
    // dispatcher's.
    const std::vector<Kind> kinds = {
        {"key down", kEventKeyDown, input(&BaseWindow::RegisterKeyDownCallback),
         input(&BaseWindow::UnregisterKeyDownCallback)},
        {"key up", kEventKeyUp, input(&BaseWindow::RegisterKeyUpCallback), input(&BaseWindow::UnregisterKeyUpCallback)},
        {"left down", kEventLButtonDown, input(&BaseWindow::RegisterLButtonDownCallback),
         input(&BaseWindow::UnregisterLButtonDownCallback)},
        {"right down", kEventRButtonDown, input(&BaseWindow::RegisterRButtonDownCallback),
         input(&BaseWindow::UnregisterRButtonDownCallback)},
        {"left up", kEventLButtonUp, input(&BaseWindow::RegisterLButtonUpCallback),
         input(&BaseWindow::UnregisterLButtonUpCallback)},
        {"right up", kEventRButtonUp, input(&BaseWindow::RegisterRButtonUpCallback),
         input(&BaseWindow::UnregisterRButtonUpCallback)},
        {"middle down", kEventMButtonDown, input(&BaseWindow::RegisterMButtonDownCallback),
         input(&BaseWindow::UnregisterMButtonDownCallback)},
        {"middle up", kEventMButtonUp, input(&BaseWindow::RegisterMButtonUpCallback),
         input(&BaseWindow::UnregisterMButtonUpCallback)},
        {"move", kMouseMove, input(&BaseWindow::RegisterMouseMoveCallback),
         input(&BaseWindow::UnregisterMouseMoveCallback)},
        {"wheel", kMouseWheel, wheel(&BaseWindow::RegisterMouseWheelCallback),
         wheel(&BaseWindow::UnregisterMouseWheelCallback)},
    };
    // The process-wide dispatcher; the callbacks are reached through it rather than through a
    // dispatcher the test creates.
    auto dispatcher = get_event_dispatcher();
    auto event_of = [](std::uint64_t type) {
        const bool scalar = type == kEventKeyDown || type == kEventKeyUp || type == kMouseWheel;
        // Key and wheel events carry a scalar 3; button and move events carry the pair {3, 4}.
        return make_event(type, std::make_shared<Variant>(scalar ? Variant(3) : Variant(int2{3, 4})));
    };
    // Which kinds' callbacks one event of each kind runs.
    auto dispatch_all = [&](const std::shared_ptr<IWindow>& window) {
        // Sends one event of every kind and prefixes each resulting callback line with the kind
        // that was dispatched, so a callback firing on the wrong kind shows up under another name.
        std::vector<std::string> ran;
        for (const Kind& k : kinds) {
            g_callback_calls.clear();
            dispatcher->DispatchToCallbacks(event_of(k.event), 1, window);
            for (const auto& call : g_callback_calls) ran.push_back(std::string(k.name) + ": " + call);
        }
        return ran;
    };
    for (std::size_t n = 0; n < kinds.size(); ++n) {
        const Kind& k = kinds[n];
        SCOPED_TRACE(k.name);
        auto window = std::make_shared<FakeWindow>();
        // Distinct ids, 40 to 49, so the log shows which registration fired.
        const unsigned id = 40 + static_cast<unsigned>(n);
        EXPECT_EQ(k.add(*window, id), Results::Completion);
        // Key callbacks are expected to print "3,1" although their payload is only 3; wheel prints
        // 3 alone and the pointer kinds print the pair.
        const std::string args = k.event == kEventKeyDown || k.event == kEventKeyUp ? "3,1"
                                 : k.event == kMouseWheel                           ? "3"
                                                                                    : "3,4";
        // Exactly one line must appear, from this kind's own event, across all ten dispatches.
        EXPECT_EQ(dispatch_all(window), std::vector<std::string>{std::string(k.name) + ": " + args + " #" +
                                                                  std::to_string(id)});
        // After removal nothing fires, and removing the same id again reports Failure.
        EXPECT_EQ(k.remove(*window, id), Results::Completion);
        EXPECT_EQ(dispatch_all(window), std::vector<std::string>{});
        EXPECT_EQ(k.remove(*window, id), Results::Failure);
    }

    // Not owned by a shared_ptr, so registration, which needs a shared reference to the window,
    // throws bad_weak_ptr.
    FakeWindow unowned;
    EXPECT_THROW(unowned.RegisterKeyDownCallback(input_callback, 1), std::bad_weak_ptr);
}

// ---- Device information --------------------------------------------------------------

TEST_F(BaseWindowTest, DeviceTextsCountAndCopyExactly) {
    using Getter = Results (BaseWindow::*)(int*, wchar_t*);
    struct Case {
        const char* name;
        Getter get;
        int head;
        std::wstring text;
    };
    const std::vector<Case> cases = {
        {"name of a real type", &BaseWindow::GetDeviceName, 0, utf8_to_wide(device_display_name[5])},
        {"name off screen is row 7", &BaseWindow::GetDeviceName, kOffScreenHead,
         utf8_to_wide(device_display_name[kThirdPartyDeviceType])},
        {"serial counts characters, not bytes", &BaseWindow::GetDeviceSerial, 0, L"TVX-A\u00fc-42"},
        {"no serial off screen", &BaseWindow::GetDeviceSerial, kOffScreenHead, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow window(false, c.head);
        // With both pointers null the getter refuses outright.
        EXPECT_EQ((window.*c.get)(nullptr, nullptr), Results::Failure);
        int length = -1;
        // A null buffer with a length pointer just reports the length in wide characters; the
        // serial holds a two-byte UTF-8 sequence, so its length is one less than its byte count.
        EXPECT_EQ((window.*c.get)(&length, nullptr), Results::Completion);
        ASSERT_EQ(length, static_cast<int>(c.text.size()));
        // One extra slot filled with '#' shows whether the copy writes past the reported length or
        // adds a terminator.
        std::wstring buffer(length + 1, L'#');
        EXPECT_EQ((window.*c.get)(&length, buffer.data()), Results::Completion);
        // A trailing '#' proves exactly length characters were copied and no terminator was
        // written.
        EXPECT_EQ(buffer, c.text + L"#");
    }
}

TEST_F(BaseWindowTest, DefaultQuiltComesFromTheDeviceType) {
    struct Case {
        const char* name;
        int head;
        float aspect;
        int quilt_x, quilt_y, tile_x, tile_y;
    };
    // Heads 0 and 1 take types 5 and 10 from the fake display list; the off-screen head and
    // display 3, which has no entry, both give zero for every value.
    const std::vector<Case> cases = {
        {"type 5", 0, 1.77778f, 4096, 4096, 5, 9},
        {"type 10", 1, 0.5625f, 4092, 4092, 11, 6},
        {"off screen: type 7, all zero", kOffScreenHead, 0, 0, 0, 0, 0},
        {"unknown display: type 7", 3, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow window(false, c.head);
        float aspect = -1;
        int v[4] = {-1, -1, -1, -1};
        EXPECT_EQ(window.GetDefaultQuiltSettings(&aspect, &v[0], &v[1], &v[2], &v[3]), Results::Completion);
        EXPECT_FLOAT_EQ(aspect, c.aspect);
        EXPECT_EQ((std::vector<int>{v[0], v[1], v[2], v[3]}),
                  (std::vector<int>{c.quilt_x, c.quilt_y, c.tile_x, c.tile_y}));
    }

    FakeWindow window(false, 0);
    float aspect = -1;
    int v[4] = {-1, -1, -1, -1};
    // Each of the five output pointers is made null in turn, and any single null must make the
    // call fail.
    for (int missing = 0; missing < 5; ++missing) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(window.GetDefaultQuiltSettings(missing == 0 ? nullptr : &aspect, missing == 1 ? nullptr : &v[0],
                                                 missing == 2 ? nullptr : &v[1], missing == 3 ? nullptr : &v[2],
                                                 missing == 4 ? nullptr : &v[3]),
                  Results::Failure);
    }
}

}  // namespace
