// The display window: placement and showing, the start record, the
// description, key handling, the window procedure's events, and the paint
// fallback. Every test runs headless and, when scripts/test.sh started an
// Xvfb, on X as well.
#include <sstream>

#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/Variant.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/pictures/Clock.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/framesources/StillFrameSource.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/support/ProcessLog.h"
#include "tests/windows/DisplayWindowFixture.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <filesystem>

namespace vantle::test {

// Out-of-line definitions of CallbackLog's static members, which the fixture header only declares.
std::mutex CallbackLog::mutex;
std::condition_variable CallbackLog::changed;
std::vector<std::string> CallbackLog::lines;

namespace {

// Each host callback appends "<kind> <a> <b> <id>" to CallbackLog; for keys, a and b are the code
// and the mods value as received.
void key_down(int code, int mods, int id) { CallbackLog::Add("keydown " + std::to_string(code) + " " + std::to_string(mods) + " " + std::to_string(id)); }
void key_up(int code, int mods, int id) { CallbackLog::Add("keyup " + std::to_string(code) + " " + std::to_string(mods) + " " + std::to_string(id)); }
// Defines the seven pointer callbacks with one body; each logs its label, x, y and the id it was
// registered with.
#define VANTLE_BUTTON_CALLBACK(fn, text) \
    void fn(int x, int y, int id) { CallbackLog::Add(std::string(text) + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(id)); }
VANTLE_BUTTON_CALLBACK(l_down, "ldown")
VANTLE_BUTTON_CALLBACK(l_up, "lup")
VANTLE_BUTTON_CALLBACK(r_down, "rdown")
VANTLE_BUTTON_CALLBACK(r_up, "rup")
VANTLE_BUTTON_CALLBACK(m_down, "mdown")
VANTLE_BUTTON_CALLBACK(m_up, "mup")
VANTLE_BUTTON_CALLBACK(mouse_move, "move")
#undef VANTLE_BUTTON_CALLBACK
void wheel(int delta, int id) { CallbackLog::Add("wheel " + std::to_string(delta) + " " + std::to_string(id)); }

// Registers every callback with the same id, so each logged line shows whose registration fired.
void register_all(Window& window, unsigned id) {
    window.RegisterKeyDownCallback(key_down, id);
    window.RegisterKeyUpCallback(key_up, id);
    window.RegisterLButtonDownCallback(l_down, id);
    window.RegisterLButtonUpCallback(l_up, id);
    window.RegisterRButtonDownCallback(r_down, id);
    window.RegisterRButtonUpCallback(r_up, id);
    window.RegisterMButtonDownCallback(m_down, id);
    window.RegisterMButtonUpCallback(m_up, id);
    window.RegisterMouseMoveCallback(mouse_move, id);
    window.RegisterMouseWheelCallback(wheel, id);
}

std::shared_ptr<ICalibration> calibration(float center, float pitch, float slope) {
    return std::make_shared<FixedCalibration>(center, pitch, slope);
}

// A context double: every operation succeeds without doing anything, it has no window, and it
// resolves no procedures.
class NullContext final : public gl::GLContext {
public:
    bool MakeCurrent() override { return true; }
    bool ReleaseCurrent() override { return true; }
    bool SwapBuffers() override { return true; }
    bool SetSwapInterval(int) override { return true; }
    gl::ProcAddress GetProcAddress(const char*) const override { return nullptr; }
    bool HasWindow() const override { return false; }
};

// The host's platform: counts the contexts asked for and whom they share with.
class HostPlatform final : public gl::GLPlatform {
public:
    const char* Name() const override { return "host"; }
    std::unique_ptr<gl::GLContext> CreateContext(const gl::ContextRequest& request) override {
        return Made(request, false);
    }
    std::unique_ptr<gl::GLContext> CreateWindowContext(gl::NativeWindow, const gl::ContextRequest& request) override {
        return Made(request, true);
    }
    std::string LastError() const override { return "the driver refuses"; }

    bool refuse = false;
    int window_contexts = 0, offscreen_contexts = 0;
    const gl::GLContext* shared_with = nullptr;

private:
    // Counts the attempt and records the share request before deciding, so even a refused request
    // leaves evidence of what was asked.
    std::unique_ptr<gl::GLContext> Made(const gl::ContextRequest& request, bool window) {
        ++(window ? window_contexts : offscreen_contexts);
        shared_with = request.share;
        if (refuse) return nullptr;
        return std::make_unique<NullContext>();
    }
};

}  // namespace

// Every TEST_P runs twice, named Headless and X11; the X11 run skips in SetUp when no display is
// set.
INSTANTIATE_TEST_SUITE_P(Backends, DisplayWindowTest, ::testing::Values(Backend::Headless, Backend::X11),
                         [](const auto& info) { return info.param == Backend::X11 ? "X11" : "Headless"; });

// ---- Showing and placement ------------------------------------------------------------

TEST_P(DisplayWindowTest, ShowsAtItsRectangleAndRepeatsNothing) {
    // Each step runs one call, then states the expected shown flag and map state, and the exact
    // platform and renderer calls since the previous step.
    struct Step {
        const char* what;
        std::function<Results(Window&)> run;
        bool shown;                              // the flag, and the map state
        std::vector<std::string> platform;       // calls reaching the platform window
        std::vector<std::string> renderer;       // calls reaching the renderer
    };
    const std::vector<Step> steps = {
        {"a hidden window ignores a move", [](Window& w) { return w.SetPosition(50, 60, 40, 30); }, false, {}, {}},
        {"shows at the first rectangle", [](Window& w) { return w.Show(true); }, true, {"show 10 20 64 32"}, {}},
        {"showing again does nothing", [](Window& w) { return w.Show(true); }, true, {}, {}},
        {"a shown window moves", [](Window& w) { return w.SetPosition(30, 40, 48, 24); }, true, {"show 30 40 48 24"},
         {}},
        {"hides and stops presenting", [](Window& w) { return w.Show(false); }, false, {"hide"}, {"SetVisible 0"}},
        {"hiding again does nothing", [](Window& w) { return w.Show(false); }, false, {}, {}},
        {"moves while hidden are dropped", [](Window& w) { return w.SetPosition(0, 0, 8, 8); }, false, {}, {}},
        {"shows again at the last shown rectangle", [](Window& w) { return w.Show(true); }, true,
         {"show 30 40 48 24"}, {}},
    };
    // Made hidden at 10,20 with size 64x32; the first Show uses this rectangle because the move in
    // step one is dropped while hidden.
    auto window = Made(10, 20, 64, 32);
    auto renderer = RendererOf(window);
    ASSERT_NE(renderer, nullptr);
    // Drops the "Start" call from creation so only the steps' calls are compared.
    renderer->Clear();
    EXPECT_FALSE(window->Native()->IsMapped());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.run(*window), Results::Completion);
        // Showing only maps the window, and presenting waits for a paint. A headless window paints
        // when an empty event is injected, while on X the server's exposure causes it. The loop
        // polls up to 500 times at 10 ms.
        if (step.shown && !renderer->presenting) {
            // The first paint after showing lets the renderer present.
            if (!OnX()) static_cast<window::HeadlessWindow&>(NativeOf(window).Inner()).Inject({});
            for (int i = 0; i < 500 && !renderer->presenting; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(renderer->presenting);
        }
        // Seeds shown with the opposite of the expected value, so the check fails if IsShown
        // leaves it untouched.
        bool shown = !step.shown;
        EXPECT_EQ(window->IsShown(&shown), Results::Completion);
        EXPECT_EQ(shown, step.shown);
        EXPECT_EQ(window->Native()->IsMapped(), step.shown);
        std::vector<std::string> platform;
        // Paints can follow a show at any time, so their put calls are left out of the exact
        // comparison.
        for (auto& call : platform_.Take())
            if (!call.starts_with("put")) platform.push_back(call);
        EXPECT_EQ(platform, step.platform);
        // A paint of the newly shown window may follow; only the rest counts here.
        std::vector<std::string> calls;
        for (auto& call : renderer->Calls())
            if (call != "SetVisible 1") calls.push_back(call);
        EXPECT_EQ(calls, step.renderer);
        renderer->Clear();
    }
    // On X the server's own view must match the last shown rectangle, 30,40 with size 48x24, and
    // the window must have override_redirect set.
    if (OnX()) {
        Display* x = XOpenDisplay(display_.c_str());
        ASSERT_NE(x, nullptr);
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(x, static_cast<::Window>(window->Handle()), &attributes));
        EXPECT_EQ(attributes.x, 30);
        EXPECT_EQ(attributes.y, 40);
        EXPECT_EQ(attributes.width, 48);
        EXPECT_EQ(attributes.height, 24);
        EXPECT_TRUE(attributes.override_redirect);
        XCloseDisplay(x);
    }
    bool shown = false;
    // A null out-pointer is refused with ErrorInParams rather than written through.
    EXPECT_EQ(window->IsShown(nullptr), Results::ErrorInParams);
    EXPECT_EQ(window->IsShown(&shown), Results::Completion);
    int head = 0;
    // Made defaults the head to kOffScreenHead, and the window reports it back unchanged.
    EXPECT_EQ(window->GetHeadIndex(&head), Results::Completion);
    EXPECT_EQ(head, kOffScreenHead);
}

// ---- Creation and the start record ------------------------------------------------------

TEST_P(DisplayWindowTest, CreateFillsTheStartRecord) {
    // Host doubles: share points hdc at the platform and hglrc at the context, and caller_renders
    // is set.
    HostPlatform host_platform;
    NullContext host_context;
    auto share = std::make_shared<WindowShareParams>();
    share->hdc = &host_platform;
    share->hglrc = &host_context;
    share->caller_renders = true;
    struct Case {
        const char* what;
        std::shared_ptr<ICalibration> calibration;
        std::shared_ptr<WindowShareParams> share;
    };
    const Case cases[] = {
        {"defaults", nullptr, nullptr},
        {"own calibration and a host that draws", calibration(0.25f, 47.5f, -5.5f), share},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Head 3 and a 320x240 size, so the record's head_index, width and height can be traced
        // back to the constructor.
        auto window = Made(0, 0, 320, 240, 3, c.calibration, c.share);
        auto renderer = RendererOf(window);
        ASSERT_NE(renderer, nullptr);
        // Creation calls the renderer's Start exactly once and nothing else.
        EXPECT_EQ(renderer->Calls(), std::vector<std::string>{"Start"});
        auto record = renderer->start_record;
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record, window->StartRecord());
        EXPECT_EQ(record->width, 320);
        EXPECT_EQ(record->height, 240);
        EXPECT_EQ(record->head_index, 3);
        if (c.share) {
            // The window draws through the host's platform, whose contexts can share the host's.
            EXPECT_EQ(record->hdc, share->hdc);
        } else if (OnX()) {
            EXPECT_NE(record->hdc, nullptr);
        } else {
            EXPECT_EQ(record->hdc, nullptr);  // the renderer then draws off-screen
        }
        // Only an X window supplies hwnd, as its target; a headless window supplies none.
        EXPECT_EQ(record->hwnd, OnX() ? window->Target() : nullptr);
        ASSERT_NE(record->clock, nullptr);
        // The clock's rate is the native refresh rate, or 60 when that reports 0, and its period
        // is whatever Clock::PeriodFor gives for that rate.
        const float rate = window->Native()->RefreshRate();
        EXPECT_EQ(record->clock->rate, rate == 0 ? 60.0f : rate);
        EXPECT_EQ(record->clock->period, Clock::PeriodFor(record->clock->rate));
        EXPECT_EQ(record->clock->mode, 0);
        EXPECT_EQ(record->clock->tick_count, 0);
        EXPECT_GT(record->clock->start, 0);
        EXPECT_TRUE(wide_to_utf8(record->font_path).ends_with("/assets/SecularOne-Regular.ttf"));
        // The background render thread is requested only when no share parameters were given.
        EXPECT_EQ(record->background_render_thread, !c.share);
        EXPECT_EQ(record->share_hdc, c.share ? share->hdc : nullptr);
        EXPECT_EQ(record->share_hglrc, c.share ? share->hglrc : nullptr);
        // Without a calibration the record holds the defaults 0, 10 and 0.5 for center, shader
        // pitch and shader slope, with zeros and empties elsewhere; with one, it copies each
        // FixedCalibration value.
        EXPECT_EQ(record->calibration_valid, c.calibration != nullptr);
        EXPECT_EQ(record->center, c.calibration ? 0.25f : 0.0f);
        EXPECT_EQ(record->shader_pitch, c.calibration ? 47.5f : 10.0f);
        EXPECT_EQ(record->shader_slope, c.calibration ? -5.5f : 0.5f);
        EXPECT_EQ(record->screen_w, c.calibration ? 1536 : 0);
        EXPECT_EQ(record->screen_h, c.calibration ? 2048 : 0);
        EXPECT_EQ(record->pitch, c.calibration ? 47.0f : 0.0f);
        EXPECT_EQ(record->slope, c.calibration ? -7.0f : 0.0f);
        EXPECT_EQ(record->dpi, c.calibration ? 324.0f : 0.0f);
        EXPECT_EQ(record->flip_image_x, c.calibration ? 1.0f : 0.0f);
        EXPECT_EQ(record->cell_pattern_mode, c.calibration ? 3 : 0);
        EXPECT_EQ(record->serial, c.calibration ? L"TVX-\u00e9" : L"");
        ASSERT_EQ(record->subpixel_cells.size(), c.calibration ? 2u : 0u);
        if (c.calibration) {
            EXPECT_EQ(record->subpixel_cells[1].ROffsetX, 2.0f);
        }
        // Create enters the window in the handle map under its own handle.
        EXPECT_EQ(find_hwnd_window(window->Handle()), window);
    }
}

TEST_P(DisplayWindowTest, ZeroHertzDisplaysRunAtSixty) {
    // Window::kDefaultRefreshRate maps to a 16 ms period, the value expected below for a display
    // that reports 0 Hz.
    EXPECT_EQ(Clock::PeriodFor(Window::kDefaultRefreshRate), 16);
    // Headless windows know no rate; the X server's may or may not.
    auto window = Made(0, 0, 16, 16);
    // X servers can report a real rate; the fallback is only checked where the rate is 0.
    if (window->Native()->RefreshRate() != 0) GTEST_SKIP() << "this display reports its rate";
    EXPECT_EQ(window->StartRecord()->clock->rate, 60.0f);
    EXPECT_EQ(window->StartRecord()->clock->period, 16);
}

TEST_P(DisplayWindowTest, CreateFailures) {
    struct Case {
        const char* what;
        bool refuse_window, no_renderer;
        Results start;
        bool entered;  // left in the handle map
    };
    // Only a missing platform window keeps the window out of the map and leaves its handle at 0; a
    // missing renderer or one that fails to start still leaves an entry.
    const Case cases[] = {
        {"no platform window", true, false, Results::Completion, false},
        {"no renderer", false, true, Results::Completion, true},
        {"the renderer does not start", false, false, Results::Failure, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These flags are read by the fixture's factories during Create.
        refuse_windows_ = c.refuse_window;
        no_renderer_ = c.no_renderer;
        start_result_ = c.start;
        const std::size_t before = hwnd_windows().size();
        auto window = std::make_shared<Window>(kOffScreenHead, 0, 0, 8, 8);
        EXPECT_EQ(window->Create(), Results::Failure);
        // Kept in made_ so teardown removes any entry a failed Create left in the map.
        made_.push_back(window);
        EXPECT_EQ(hwnd_windows().size(), before + (c.entered ? 1 : 0));
        EXPECT_EQ(window->Handle() != 0, c.entered);
    }
    // Create on a Window not held by a shared_ptr must throw std::bad_weak_ptr.
    Window loose(kOffScreenHead, 0, 0, 8, 8);
    EXPECT_THROW(loose.Create(), std::bad_weak_ptr);
}

TEST_P(DisplayWindowTest, AHostContextThatCannotBeSharedFailsTheWindow) {
    HostPlatform host_platform;
    // With refuse set, every context request returns null after being counted.
    host_platform.refuse = true;
    NullContext host_context;
    auto share = std::make_shared<WindowShareParams>();
    share->hdc = &host_platform;
    share->hglrc = &host_context;
    // Marks the process log, so only lines written from here on are counted.
    const test_support::ProcessLogMark mark;
    auto window = std::make_shared<Window>(kOffScreenHead, 0, 0, 8, 8, share, nullptr);
    made_.push_back(window);
    EXPECT_EQ(window->Create(), Results::Failure);
    // Tried as the renderer would draw: on the window when there is one.
    EXPECT_EQ(host_platform.window_contexts, OnX() ? 1 : 0);
    EXPECT_EQ(host_platform.offscreen_contexts, OnX() ? 0 : 1);
    // The refused attempt still asked to share with the host's context.
    EXPECT_EQ(host_platform.shared_with, &host_context);
    std::shared_ptr<Renderer> renderer;
    window->GetRenderer(&renderer);
    EXPECT_EQ(renderer, nullptr);  // no unshared renderer that would draw black
    // Exactly one error line names the cause, including the platform's LastError text.
    EXPECT_EQ(mark.Count("[Error] Vantle Window: the host's OpenGL context cannot be shared: the driver refuses"),
              1u)
        << mark.Since();
}

TEST_P(DisplayWindowTest, RemovingTheEntryFreesTheWindowAndItsRenderer) {
    auto window = Made(0, 0, 8, 8);
    std::weak_ptr<Window> watch = window;
    std::weak_ptr<KeyRenderer> renderer = RendererOf(window);
    const auto handle = window->Handle();
    // Drops both of the test's references, so only the handle map still holds the window.
    made_.clear();
    window.reset();
    EXPECT_FALSE(watch.expired());  // the map keeps created windows
    // Removal succeeds once, and a second call with the same handle reports false.
    EXPECT_TRUE(remove_hwnd_window(handle));
    EXPECT_FALSE(remove_hwnd_window(handle));
    EXPECT_TRUE(watch.expired());
    // The renderer is freed together with its window.
    EXPECT_TRUE(renderer.expired());
}

// ---- Description -------------------------------------------------------------------------

TEST_P(DisplayWindowTest, DescribesItself) {
    struct Case {
        std::shared_ptr<ICalibration> calibration;
        const wchar_t* text;
    };
    // Describe lists the head, position and size, then lenticular yes or no; with a calibration it
    // adds center, pitch, slope and a second w and h, indented by one more tab.
    const Case cases[] = {
        {nullptr, L"Vantle Window Instanced:\n\thead_index = -2\n\tx = 10\n\ty = -20\n\tw = 1536\n\th = 2048\n"
                  L"\tlenticular = no"},
        {calibration(0.125f, 47.25f, -5), L"Vantle Window Instanced:\n\thead_index = -2\n\tx = 10\n\ty = -20\n"
                                          L"\tw = 1536\n\th = 2048\n\tlenticular = yes\n\t\tcenter = 0.125\n"
                                          L"\t\tpitch = 47.25\n\t\tslope = -5\n\t\tw = 1536\n\t\th = 2048"},
    };
    for (const Case& c : cases) {
        // Describe works on a window that was never created.
        Window window(kOffScreenHead, 10, -20, 1536, 2048, nullptr, c.calibration);
        std::wstring text;
        EXPECT_EQ(window.Describe(&text), Results::Completion);
        EXPECT_EQ(text, c.text);
    }
    Window window(kOffScreenHead, 0, 0, 1, 1);
    // A null out-pointer is refused with ErrorInParams.
    EXPECT_EQ(window.Describe(nullptr), Results::ErrorInParams);
}

// ---- Key handling ---------------------------------------------------------------------------

TEST_P(DisplayWindowTest, HandlesTheHooksKeysAimedAtIt) {
    auto window = Made(0, 0, 16, 16);
    auto other = Made(0, 0, 16, 16);
    auto renderer = RendererOf(window);
    // The orchestration the fixture's factory built, so the test can read what the key handling
    // broadcasts.
    auto orchestration = std::dynamic_pointer_cast<TransportOrchestration>(get_orchestration(L"keys", 0));
    ASSERT_NE(orchestration, nullptr);
    // Another window's renderer pumps: the commands still act on this window's own.
    auto pump = RendererOf(other);
    struct Row {
        const char* what;
        std::uint64_t type;
        std::shared_ptr<Variant> payload;
        bool at_other;
        bool shown;                          // afterwards
        std::vector<std::string> renderer;   // after the pump
        std::vector<std::string> broadcasts;
    };
    auto v = [](auto value) { return std::make_shared<Variant>(value); };
    // Rows run in order and state carries over: the window starts hidden, the first aimed Escape
    // shows it and the next hides it, and Space alternates pause and play. Only key-down events
    // aimed at this window with a CHAR or SHORT payload act; INT payloads, key-up, a missing
    // payload and other keys change nothing.
    const std::vector<Row> rows = {
        {"Escape shows", kEventKeyDown, v(char{27}), false, true, {}, {}},
        {"Escape for another window", kEventKeyDown, v(char{27}), true, true, {}, {}},
        {"the window procedure's INT Escape", kEventKeyDown, v(27), false, true, {}, {}},
        {"a key-up Escape", kEventKeyUp, v(char{27}), false, true, {}, {}},
        {"no payload", kEventKeyDown, nullptr, false, true, {}, {}},
        {"Escape hides", kEventKeyDown, v(char{27}), false, false, {}, {}},
        {"Space pauses", kEventKeyDown, v(char{32}), false, false, {"TogglePlayPause"}, {"pause"}},
        {"Space plays", kEventKeyDown, v(char{32}), false, false, {"TogglePlayPause"}, {"play"}},
        {"Delete clears", kEventKeyDown, v(char{127}), false, false, {"ClearPlaylist"}, {}},
        {"Up steps back", kEventKeyDown, v(short{0x2191}), false, false, {"Previous"}, {"previous"}},
        {"Down steps on", kEventKeyDown, v(short{0x2193}), false, false, {"Next"}, {"next"}},
        {"an INT Down", kEventKeyDown, v(0x2193), false, false, {}, {}},
        {"another key code", kEventKeyDown, v(short{0x2192}), false, false, {}, {}},
        {"another character", kEventKeyDown, v(char{'a'}), false, false, {}, {}},
        {"Space for another window", kEventKeyDown, v(char{32}), true, false, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        renderer->Clear();
        pump->Clear();
        // The event's target decides which window it is aimed at; only this window handles the
        // event in every row.
        window->HandleEvent(make_event(row.type, row.payload, row.at_other ? other->Target() : window->Target()));
        // Runs the queued commands with the other window's renderer as the pump; their effects
        // must still land on this window's renderer.
        service_->RunTaggedCommands(pump);
        bool shown = !row.shown;
        window->IsShown(&shown);
        EXPECT_EQ(shown, row.shown);
        std::vector<std::string> calls;
        for (auto& call : renderer->Calls())
            if (!call.starts_with("SetVisible")) calls.push_back(call);  // showing is checked above
        EXPECT_EQ(calls, row.renderer);
        // The pumping renderer must never receive this window's commands.
        EXPECT_EQ(pump->Calls(), std::vector<std::string>{});
        EXPECT_EQ(orchestration->Take(), row.broadcasts);
    }
}

TEST_P(DisplayWindowTest, TheHookAimsItsFiveKeysAtTheLastClickedWindow) {
    // On X the same path is exercised through real clicks and the host keyboard hook.
    if (OnX()) GTEST_SKIP() << "the X click is covered by the XTest case";
    auto window = Made(0, 0, 16, 16);
    // A left click makes the window the last clicked one, in either mode.
    set_in_process_module_override(false);
    static_cast<window::HeadlessWindow&>(NativeOf(window).Inner()).Inject({window::InputEvent::ButtonDown, 0, 0, 1, 1, 1});
    EXPECT_EQ(last_clicked_hwnd(), window->Handle());
    std::vector<std::string> seen;
    auto dispatcher = get_event_dispatcher();
    // Logs each key-down as its type code, its value and 1 when it is aimed at this window.
    auto listener = dispatcher->AppendListener(
        [&](std::shared_ptr<Event> event) {
            const Variant& value = *event->Payload();
            std::ostringstream line;
            line << value.TypeCode() << " " << (value.Is(VariantType::CHAR) ? value.GetChar() : value.GetSignedShort())
                 << " " << (event->Target() == window->Target());
            seen.push_back(line.str());
        },
        kEventKeyDown);
    // Only the first five keysyms yield events: the expected lines show three character values and
    // two short ones, and a, Shift and Return add nothing.
    for (unsigned keysym : {XK_Escape, XK_space, XK_Delete, XK_Up, XK_Down, XK_a, XK_Shift_L, XK_Return})
        keyboard_hook_key(keysym);
    // Removes the listener before the test ends, since it captures locals by reference.
    dispatcher->RemoveListener(listener, kEventKeyDown);
    EXPECT_EQ(seen, (std::vector<std::string>{"1 27 1", "1 32 1", "1 127 1", "18 8593 1", "18 8595 1"}));
}

TEST_P(DisplayWindowTest, TheRenderersShutdownRequestStopsTheService) {
    auto window = Made(0, 0, 8, 8);
    auto service = std::dynamic_pointer_cast<BaseService>(service_);
    ASSERT_NE(service, nullptr);
    const std::size_t before = service->PendingTaskCount();
    // Notify only queues a task; the quit request appears once the pending tasks run.
    EXPECT_EQ(window->Notify(), Results::Completion);
    EXPECT_EQ(service->PendingTaskCount(), before + 1);
    service->RunPendingTasks();
    EXPECT_TRUE(service->QuitRequested());
    // Clears the request so later tests do not start with the service asking to quit.
    service->ClearQuitRequest();
}

TEST_P(DisplayWindowTest, OnlyTheHostExecutableIsNotInProcess) {
    set_in_process_module_override(std::nullopt);
    EXPECT_TRUE(is_in_process_module());  // this test program is not "TavrixVantle"
    // An explicit override wins in both directions.
    for (bool value : {false, true}) {
        set_in_process_module_override(value);
        EXPECT_EQ(is_in_process_module(), value);
    }
}

// ---- The window procedure -------------------------------------------------------------------

TEST_P(DisplayWindowTest, InjectedInputReachesTheLastClickedWindowsCallbacks) {
    if (OnX()) GTEST_SKIP() << "X input comes through XTest (below)";
    // Two windows with the same rectangle, so only the injection target and the click history tell
    // them apart.
    auto a = Made(0, 0, 100, 100);
    auto b = Made(0, 0, 100, 100);
    register_all(*a, 7);
    register_all(*b, 8);
    auto inject = [&](const std::shared_ptr<Window>& w, window::InputEvent e) {
        static_cast<window::HeadlessWindow&>(NativeOf(w).Inner()).Inject(e);
    };
    using window::InputEvent;
    struct Row {
        const char* what;
        bool to_b;
        InputEvent event;
        bool in_process;
        std::vector<std::string> lines;
    };
    // All three modifiers together, which the row typed over B reports as mods 7.
    const unsigned all = window::kShiftMask | window::kControlMask | window::kAltMask;
    // Rows run in order and state carries over. Keys go to the last clicked window whichever
    // window receives them, while buttons, motion and the wheel go to the window they hit. Shift
    // turns q's 113 into 81, Lock with Shift reports mods 1, and Shift alone reports nothing.
    // Buttons 4 and 5 are wheel +120 and -120, and their release is dropped. With in_process false
    // nothing is logged, yet that click still moves the keys to B.
    const std::vector<Row> rows = {
        {"a key before any click", false, {InputEvent::KeyDown, XK_q, 0, 0, 0, 0}, true, {}},
        {"left click on A", false, {InputEvent::ButtonDown, 0, 0, 1, 3, 4}, true, {"ldown 3 4 7"}},
        {"typed over B goes to A", true, {InputEvent::KeyDown, XK_q, all, 0, 0, 0}, true, {"keydown 81 7 7"}},
        {"key up", true, {InputEvent::KeyUp, XK_q, 0, 0, 0, 0}, true, {"keyup 113 0 7"}},
        {"Caps Lock and Shift", false, {InputEvent::KeyDown, XK_a, window::kShiftMask | window::kLockMask, 0, 0, 0},
         true, {"keydown 97 1 7"}},
        {"Shift alone", false, {InputEvent::KeyDown, XK_Shift_L, window::kShiftMask, 0, 0, 0}, true, {}},
        {"right button on B", true, {InputEvent::ButtonDown, 0, 0, 3, -5, 6}, true, {"rdown -5 6 8"}},
        {"right up", true, {InputEvent::ButtonUp, 0, 0, 3, 1, 2}, true, {"rup 1 2 8"}},
        {"middle down", true, {InputEvent::ButtonDown, 0, 0, 2, 1, 2}, true, {"mdown 1 2 8"}},
        {"middle up", true, {InputEvent::ButtonUp, 0, 0, 2, 1, 2}, true, {"mup 1 2 8"}},
        {"left up on B", true, {InputEvent::ButtonUp, 0, 0, 1, 9, 9}, true, {"lup 9 9 8"}},
        {"motion", true, {InputEvent::Motion, 0, 0, 0, 11, 12}, true, {"move 11 12 8"}},
        {"wheel up", true, {InputEvent::ButtonDown, 0, 0, 4, 0, 0}, true, {"wheel 120 8"}},
        {"wheel down", true, {InputEvent::ButtonDown, 0, 0, 5, 0, 0}, true, {"wheel -120 8"}},
        {"wheel release", true, {InputEvent::ButtonUp, 0, 0, 5, 0, 0}, true, {}},
        {"host mode: a click raises nothing", true, {InputEvent::ButtonDown, 0, 0, 1, 1, 1}, false, {}},
        {"host mode: keys raise nothing", false, {InputEvent::KeyDown, XK_q, 0, 0, 0, 0}, false, {}},
        {"the host-mode click moved the keys to B", false, {InputEvent::KeyDown, XK_q, 0, 0, 0, 0}, true,
         {"keydown 113 0 8"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CallbackLog::Clear();
        // The override is set per row, so host-mode rows and in-process rows can alternate.
        set_in_process_module_override(row.in_process);
        // Lines are read right after this call with no wait, so headless injection must run the
        // callbacks before it returns.
        inject(row.to_b ? b : a, row.event);
        EXPECT_EQ(CallbackLog::Lines(), row.lines);
    }
}

// ---- Paint fallback ---------------------------------------------------------------------------

TEST_P(DisplayWindowTest, ExposurePaintsTheStillPictureThenPresents) {
    struct Case {
        const char* what;
        int width, height;
        // Expected pixels (0xRRGGBB) at fractions of the client area.
        std::vector<std::array<double, 2>> at;
        std::vector<std::uint32_t> colours;
    };
    // Colour bars of the client's own size: compare with the generator.
    auto bars = make_generated_image(0, 64, 64)->image_to_rgba();
    std::vector<std::uint32_t> bars_px;
    window::stretch_rgba(bars->GetPixels(), 64, 64, 64, 64, bars_px);
    // A 64x64 client paints colour bars, while 1080x1920 and 320x180 clients paint splash
    // pictures. An expected colour of 0 only means dark: the low byte must be below 0x48.
    const std::vector<Case> cases = {
        {"square: colour bars", 64, 64, {{0.05, 0.5}, {0.3, 0.5}, {0.6, 0.5}, {0.95, 0.5}},
         {bars_px[32 * 64 + 3], bars_px[32 * 64 + 19], bars_px[32 * 64 + 38], bars_px[32 * 64 + 60]}},
        {"tall: the tall splash", 1080, 1920, {{0.5, 0.01}, {0.5, 0.275}, {0.5, 0.5}}, {0xecb428, 0x28c8be, 0}},
        {"wide: the wide splash", 320, 180, {{0.5, 0.01}, {0.02, 0.9}}, {0xecb428, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = Made(0, 0, c.width, c.height);
        auto renderer = RendererOf(window);
        renderer->Clear();
        ASSERT_EQ(window->Show(true), Results::Completion);
        // A headless window paints only when an event is injected.
        if (!OnX()) static_cast<window::HeadlessWindow&>(NativeOf(window).Inner()).Inject({});
        // The X server's exposure arrives on the event thread.
        for (int i = 0; i < 500 && !renderer->presenting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Only SetVisible 1 reaches the renderer, because the fallback picture is put by the
        // window itself.
        EXPECT_EQ(renderer->Calls(), std::vector<std::string>{"SetVisible 1"});
        std::vector<std::uint32_t> px;
        int w = 0, h = 0;
        if (OnX()) {
            // Only what is on the 1920 x 1080 screen can be read back.
            Display* x = XOpenDisplay(display_.c_str());
            ASSERT_NE(x, nullptr);
            w = c.width;
            // Reading is clipped to the screen height. For the 1080x1920 case the checked rows 19,
            // 528 and 960 all lie below 1080, which ASSERT_LT enforces.
            h = std::min(c.height, DisplayHeight(x, DefaultScreen(x)));
            XImage* image = XGetImage(x, static_cast<::Window>(window->Handle()), 0, 0, w, h, AllPlanes, ZPixmap);
            ASSERT_NE(image, nullptr);
            px.resize(static_cast<std::size_t>(w) * h);
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < w; ++xx) px[yy * w + xx] = XGetPixel(image, xx, yy) & 0xffffff;
            XDestroyImage(image);
            XCloseDisplay(x);
        } else {
            ASSERT_TRUE(window->Native()->ReadBack(px, w, h));
        }
        for (std::size_t i = 0; i < c.at.size(); ++i) {
            // Sample points scale by the requested client size and are truncated toward zero.
            const int xx = static_cast<int>(c.at[i][0] * c.width), yy = static_cast<int>(c.at[i][1] * c.height);
            ASSERT_LT(yy, h);
            const std::uint32_t got = px[static_cast<std::size_t>(yy) * w + xx];
            if (c.colours[i] == 0) {
                EXPECT_LT(got & 0xff, 0x48u) << "dark at " << xx << "," << yy;
            } else {
                EXPECT_EQ(got, c.colours[i]) << std::hex << "at " << std::dec << xx << "," << yy;
            }
        }
        // Hidden and shown again, the next paint turns presenting back on.
        renderer->Clear();
        // Hiding stops presenting, so the next show needs a fresh paint before presenting resumes.
        window->Show(false);
        window->Show(true);
        if (!OnX()) static_cast<window::HeadlessWindow&>(NativeOf(window).Inner()).Inject({});
        for (int i = 0; i < 500 && !renderer->presenting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(renderer->Calls(), (std::vector<std::string>{"SetVisible 0", "SetVisible 1"}));
        // While presenting, an exposure paints nothing.
        platform_.Take();
        // While the renderer presents, Paint must send no put to the platform window.
        window->Paint();
        EXPECT_EQ(platform_.Take(), std::vector<std::string>{});
    }
}

// The shipped simulated lenticular display starts at x = 1920, beside the
// tests' 1920 x 1080 screen: X never exposes its window, yet it presents.
TEST_P(DisplayWindowTest, AWindowBesideTheScreenPresentsAndSaysSoOnce) {
    const test_support::ProcessLogMark log;
    // Head 1 at x 1920, beside a 1920-wide screen, so X never exposes the window.
    auto window = Made(1920, 0, 64, 32, 1);
    auto renderer = RendererOf(window);
    // Two rounds: presenting must turn on at every show without an exposure and off at every hide.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(window->Show(true), Results::Completion);
        for (int i = 0; i < 500 && !renderer->presenting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(renderer->presenting);
        ASSERT_EQ(window->Show(false), Results::Completion);
        EXPECT_FALSE(renderer->presenting);
    }
    const std::string line = "the window of display 1 (64x32 at 1920,0) lies outside the X screen (";
    // The outside-the-screen line is written once over both rounds on X, and never for headless
    // windows.
    EXPECT_EQ(log.Count(line), OnX() ? 1u : 0u) << log.Since();
}

// ---- Input through the X server ------------------------------------------------------------------

namespace {

// A second client that moves the pointer and presses keys and buttons.
class FakeInput {
public:
    // Opens its own connection to the display; Ok reports false when that fails.
    explicit FakeInput(const std::string& display) : x_(XOpenDisplay(display.c_str())) {}
    ~FakeInput() {
        if (x_) XCloseDisplay(x_);
    }
    bool Ok() const { return x_ != nullptr; }
    // Screen -1 moves on the pointer's current screen, and XSync waits until the server has
    // processed the request.
    void MoveTo(int x, int y) { XTestFakeMotionEvent(x_, -1, x, y, 0), XSync(x_, False); }
    void Click(unsigned button) {
        XTestFakeButtonEvent(x_, button, True, 0);
        XTestFakeButtonEvent(x_, button, False, 0);
        XSync(x_, False);
    }
    // Presses the keys in order and lets them go in reverse.
    void Chord(std::vector<KeySym> keys) {
        // Each keysym is turned into this display's keycode before it is pressed.
        for (KeySym k : keys) XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, k), True, 0);
        for (auto k = keys.rbegin(); k != keys.rend(); ++k) XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, *k), False, 0);
        XSync(x_, False);
    }

private:
    Display* x_;
};

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Bounded wait until the callbacks have seen every one of `wanted`.
std::vector<std::string> wait_for_lines(const std::vector<std::string>& wanted) {
    std::unique_lock lock(CallbackLog::mutex);
    // Waits on the same mutex and condition that CallbackLog::Add notifies, and returns the lines
    // after five seconds even if some are missing.
    CallbackLog::changed.wait_for(lock, std::chrono::seconds(5), [&] {
        for (auto& w : wanted)
            if (!has_line(CallbackLog::lines, w)) return false;
        return true;
    });
    return CallbackLog::lines;
}

template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    // Polls every 5 ms, returning true as soon as the condition holds and false once the bound has
    // passed.
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::size_t thread_count() {
    std::size_t n = 0;
    // Counts the entries under /proc/self/task, one per thread of this process.
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace

TEST_P(DisplayWindowTest, XTestKeysGoToTheLastClickedWindowsCallbacks) {
    if (!OnX()) GTEST_SKIP() << "needs the X server";
    FakeInput input(display_);
    ASSERT_TRUE(input.Ok());
    // A at 100,100 and B at 300,100, each 100x100, so they do not overlap.
    auto a = Made(100, 100, 100, 100);
    auto b = Made(300, 100, 100, 100);
    register_all(*a, 7);
    register_all(*b, 8);
    a->Show(true);
    b->Show(true);
    // 150,160 lies 50,60 inside A, the position the ldown line reports.
    input.MoveTo(150, 160);
    input.Click(1);
    auto lines = wait_for_lines({"ldown 50 60 7", "lup 50 60 7"});
    ASSERT_TRUE(has_line(lines, "ldown 50 60 7"));
    EXPECT_EQ(last_clicked_hwnd(), a->Handle());
    // The keys are typed with the pointer over B, yet they must reach A's callbacks with id 7.
    input.MoveTo(350, 150);
    // Shift, Control, Alt and q together report 81 with mods 7, and XK_2 reports 50 with no mods.
    input.Chord({XK_Shift_L, XK_Control_L, XK_Alt_L, XK_q});
    input.Chord({XK_Shift_L});  // alone: nothing
    input.Chord({XK_2});
    lines = wait_for_lines({"keydown 81 7 7", "keydown 50 0 7", "keyup 50 0 7"});
    EXPECT_TRUE(has_line(lines, "keydown 81 7 7"));
    EXPECT_TRUE(has_line(lines, "keyup 50 0 7"));
    for (auto& line : lines) {
        // No key line may carry another window's id, and none may report code -1.
        EXPECT_FALSE(line.starts_with("key") && !line.ends_with(" 7")) << line << ": keys go to A only";
        EXPECT_FALSE(line.starts_with("keydown -1")) << line;
    }
}

TEST_P(DisplayWindowTest, XTestButtonsMotionAndTheWheelReachTheCallbacks) {
    if (!OnX()) GTEST_SKIP() << "needs the X server";
    FakeInput input(display_);
    ASSERT_TRUE(input.Ok());
    auto a = Made(200, 300, 80, 60);
    register_all(*a, 5);
    a->Show(true);
    // 220,330 lies 20,30 inside A at 200,300.
    input.MoveTo(220, 330);
    // Buttons 1, 2 and 3 map to the l, m and r callbacks, and buttons 4 and 5 map to wheel +120
    // and -120.
    for (unsigned button : {1u, 2u, 3u, 4u, 5u}) input.Click(button);
    const std::vector<std::string> wanted = {"move 20 30 5",  "ldown 20 30 5", "lup 20 30 5",  "mdown 20 30 5",
                                             "mup 20 30 5",   "rdown 20 30 5", "rup 20 30 5",  "wheel 120 5",
                                             "wheel -120 5"};
    const auto lines = wait_for_lines(wanted);
    for (auto& w : wanted) EXPECT_TRUE(has_line(lines, w)) << w;
    // Wheel releases add nothing, so exactly two wheel lines appear.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("wheel"); }), 2);
}

TEST_P(DisplayWindowTest, HostModeEscapeTogglesTheLastClickedWindow) {
    if (!OnX()) GTEST_SKIP() << "needs the X server";
    FakeInput input(display_);
    ASSERT_TRUE(input.Ok());
    // Host mode: the hook handles the keys, and the host callbacks must stay silent.
    set_in_process_module_override(false);
    std::string error;
    auto hook = start_host_keyboard_hook(display_, &error);
    ASSERT_NE(hook, nullptr) << error;
    auto a = Made(500, 500, 50, 50);
    auto b = Made(600, 500, 50, 50);
    register_all(*a, 1);
    // Both windows subscribe to the dispatcher, yet the test expects only the last clicked one, A,
    // to toggle.
    ASSERT_EQ(a->SubscribeToEvents(get_event_dispatcher()), Results::Completion);
    ASSERT_EQ(b->SubscribeToEvents(get_event_dispatcher()), Results::Completion);
    a->Show(true);
    b->Show(true);
    input.MoveTo(520, 520);
    input.Click(1);
    // The click lands on A at 20,20 inside it; the wait lasts until the event thread has recorded
    // it.
    ASSERT_TRUE(wait_until([&] { return last_clicked_hwnd() == a->Handle(); }));
    auto shown = [](const std::shared_ptr<Window>& w) {
        bool s = false;
        w->IsShown(&s);
        return s;
    };
    input.Chord({XK_Escape});
    // Both the shown flag and the X map state must follow each Escape.
    EXPECT_TRUE(wait_until([&] { return !shown(a) && !a->Native()->IsMapped(); }));
    input.Chord({XK_Escape});
    EXPECT_TRUE(wait_until([&] { return shown(a) && a->Native()->IsMapped(); }));
    EXPECT_TRUE(shown(b));
    hook->Stop();
    // The host handles the keys itself: nothing reached the host callbacks.
    EXPECT_EQ(CallbackLog::Lines(), std::vector<std::string>{});
}

TEST_P(DisplayWindowTest, WindowsAndThreadsStopWithinASecond) {
    // The baseline is taken before the hook and the windows start their threads.
    const std::size_t before = thread_count();
    std::unique_ptr<window::KeyboardHook> hook;
    if (OnX()) {
        hook = start_host_keyboard_hook(display_);
        ASSERT_NE(hook, nullptr);
    }
    for (int i = 0; i < 3; ++i) Made(10 * i, 0, 32, 32)->Show(true);
    const auto started = std::chrono::steady_clock::now();
    // Removing the map entries and then clearing made_ drops every reference to the windows.
    for (auto& window : made_) remove_hwnd_window(window->Handle());
    std::vector<std::weak_ptr<Window>> watch(made_.begin(), made_.end());
    made_.clear();
    hook.reset();
    // Each window must already be freed once the handle map and made_ let go.
    for (auto& w : watch) EXPECT_TRUE(w.expired());
    // Every thread started since the baseline must end within one second.
    EXPECT_TRUE(wait_until([&] { return thread_count() <= before; }, std::chrono::seconds(1)))
        << thread_count() << " threads, " << before << " before";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// ---- With the real renderer ----------------------------------------------------------------------

TEST_P(DisplayWindowTest, TheRenderersPictureReplacesTheSplashAfterTheFirstPaint) {
    if (!OnX()) GTEST_SKIP() << "needs the X server";
    // Registers the OpenGL renderer and gives every window one shared dependency object, so its
    // render thread can be stopped and checked at the end.
    register_opengl_renderer();
    auto deps = make_inter_renderer_dependencies();
    deps->service_provider = [] { return current_service(); };
    set_inter_renderer_dependencies_factory([deps] { return deps; });
    auto window = Made(0, 0, 160, 90);
    std::shared_ptr<Renderer> renderer;
    window->GetRenderer(&renderer);
    ASSERT_NE(renderer, nullptr);
    // A one-view quilt of plain green, over a red background.
    renderer->SetClearColor({1, 0, 0, 1});
    auto quilt = std::make_shared<Image>(32, 32, kGlRgba, 0, 1, 1, 1.0f);
    // Sets green and alpha of each pixel to 255 and leaves red and blue as the image starts, which
    // the test expects to be 0.
    for (std::size_t i = 0; i < quilt->GetByteSize(); i += 4) quilt->GetPixels()[i + 1] = quilt->GetPixels()[i + 3] = 255;
    renderer->SetFrameSource(std::make_shared<StillFrameSource>(quilt), nullptr);
    bool presenting = true;
    renderer->IsVisible(presenting);
    EXPECT_FALSE(presenting);  // until the window has been painted once
    ASSERT_EQ(window->Show(true), Results::Completion);
    std::vector<std::uint32_t> px;
    int w = 0, h = 0;
    // Polls for up to 10 s for a full 160x90 read-back with pure green at row 45, column 80, the
    // centre.
    EXPECT_TRUE(wait_until(
        [&] { return window->Native()->ReadBack(px, w, h) && px.size() == 160u * 90 && px[45 * 160 + 80] == 0x00ff00u; },
        std::chrono::seconds(10)));
    renderer->IsVisible(presenting);
    EXPECT_TRUE(presenting);
    // The splash came first: the paint that let the renderer present.
    const auto calls = platform_.Take();
    // A put of exactly 1280 by 720 must be among the platform calls since creation.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "put 1280 720"), calls.end());

    // Taken before stopping, so the render thread can be checked for exit once everything is
    // released.
    const auto last = deps->LastRun();
    // Drops the test's and the window's references to the renderer before the render thread is
    // stopped and the renderers are forgotten.
    renderer.reset();
    window->ReleaseRenderer();
    deps->StopRenderThread(kHang);
    forget_renderers(*deps);
    if (last) {
        EXPECT_TRUE(eventually([&] { return render_thread_gone(*last); }));
    }
    // Resets the factory so later tests get their own dependencies.
    set_inter_renderer_dependencies_factory({});
}

}  // namespace vantle::test
