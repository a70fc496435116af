// The platform windows: key translation, map state, the blit and the input
// the X server delivers to the window-event thread.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window/KeyCodes.h"
#include "platform/window/NativeWindow.h"

using namespace vantle::window;

TEST(TranslateKey, GivesTheSystemsCodes) {
    // Each case is a keysym, the Shift and Caps Lock states, and the code translate_key must
    // return. Modifier keysyms give -1.
    struct Case {
        unsigned keysym;
        bool shift, caps;
        int code;
    } cases[] = {
        {XK_a, false, false, 'a'},  {XK_a, true, false, 'A'},    {XK_a, false, true, 'A'},
        {XK_a, true, true, 'a'},    {XK_2, true, false, '@'},    {XK_2, false, false, '2'},
        {XK_KP_2, true, false, '2'}, {XK_KP_2, false, false, '2'}, {XK_F12, false, false, 267},
        {XK_F1, false, false, 256}, {XK_Print, false, false, 285}, {XK_KP_Separator, false, false, 108},
        {XK_Shift_L, true, false, -1}, {XK_Control_R, false, false, -1}, {XK_Alt_L, false, false, -1},
        {XK_Escape, false, false, 268}, {XK_Down, false, false, 272}, {XK_q, true, false, 'Q'},
        {XK_apostrophe, true, false, '"'}, {XK_backslash, false, false, '\\'}, {XK_Return, false, false, 13},
        {XK_space, false, false, 32}, {XK_BackSpace, false, false, 8}, {XK_Tab, false, false, 279},
        // The keypad with Num Lock off: its navigation keys, as the arrows and the rest.
        {XK_KP_Down, false, false, 272}, {XK_KP_Left, false, false, 269}, {XK_KP_Up, true, false, 270},
        {XK_KP_Right, false, false, 271}, {XK_KP_Home, false, false, 275}, {XK_KP_End, false, false, 276},
        {XK_KP_Prior, false, false, 277}, {XK_KP_Next, false, false, 278}, {XK_KP_Insert, false, false, 273},
        {XK_KP_Delete, false, false, 274}, {XK_KP_Begin, false, false, 12},
        // Keys without a code of their own give their virtual-key values.
        {XK_Super_L, false, false, 91}, {XK_Super_R, false, false, 92}, {XK_Menu, false, false, 93},
    };
    // Letters follow Shift xor Caps Lock, so a with both gives 'a'. Shift changes main-row digits
    // ('2' to '@') but not keypad '2'. Keypad navigation keys give the same codes as the
    // main-block keys they stand for, e.g. KP_Down and Down are both 272, and Shift does not alter
    // them.
    for (const Case& c : cases)
        EXPECT_EQ(translate_key(c.keysym, c.shift, c.caps), c.code)
            << "keysym " << std::hex << c.keysym << " shift " << c.shift << " caps " << c.caps;
}

TEST(HeadlessWindow, PaintsStretchedAndHandsInjectedInputToItsHandler) {
    std::vector<InputEvent> seen;
    HeadlessWindow window(4, 2, [&](NativeWindow&, const InputEvent& e) { seen.push_back(e); });
    // A headless window has no GL platform but still has a nonzero handle, and it starts unmapped.
    EXPECT_EQ(window.GLPlatform(), nullptr);
    EXPECT_NE(window.Handle(), 0u);
    EXPECT_FALSE(window.IsMapped());
    // 2 × 1 picture, red then blue; stretched over 4 × 2.
    const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 255, 255};
    // A 2 × 1 source over a 4 × 2 window: each source pixel covers a 2 × 2 block, so each row
    // reads red, red, blue, blue.
    ASSERT_TRUE(window.PutImage(rgba, 2, 1));
    std::vector<std::uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(window.ReadBack(px, w, h));
    // ReadBack gives 0xRRGGBB values without alpha, row by row from the top.
    EXPECT_EQ(px, (std::vector<std::uint32_t>{0xff0000, 0xff0000, 0xff, 0xff, 0xff0000, 0xff0000, 0xff, 0xff}));
    // Inject calls the handler directly, so the event is already in seen when it returns.
    window.Inject({InputEvent::ButtonDown, 0, 0, 1, 3, 1});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].button, 1);
}

namespace {

// Fixture for real X11 windows on the test display. The handler runs on the window-event thread,
// so it appends under mutex_ and wakes any WaitFor.
class X11Window : public ::testing::Test {
protected:
    void SetUp() override {
        const char* name = std::getenv("VANTLE_TEST_X_DISPLAY");
        if (!name || !*name) GTEST_SKIP() << "VANTLE_TEST_X_DISPLAY is not set (scripts/test.sh starts an Xvfb)";
        display_ = name;
    }
    std::unique_ptr<NativeWindow> Make(int x, int y, int w, int h) {
        std::string error;
        auto window = make_x11_window(display_, x, y, w, h,
                                      [this](NativeWindow&, const InputEvent& e) {
                                          std::lock_guard lock(mutex_);
                                          events_.push_back(e);
                                          changed_.notify_all();
                                      },
                                      &error);
        EXPECT_NE(window, nullptr) << error;
        return window;
    }
    // Bounded wait for `count` events matching `match`.
    std::vector<InputEvent> WaitFor(std::function<bool(const InputEvent&)> match, std::size_t count) {
        std::unique_lock lock(mutex_);
        std::vector<InputEvent> found;
        // Each wake rescans every event collected so far, so events that arrived before the wait
        // still count. After five seconds it returns whatever matched, possibly fewer than count,
        // and callers check the size.
        changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            found.clear();
            for (auto& e : events_)
                if (match(e)) found.push_back(e);
            return found.size() >= count;
        });
        return found;
    }
    std::string display_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<InputEvent> events_;
};

}  // namespace

TEST_F(X11Window, StartsUnmappedShowsAtTheRectangleAndHides) {
    // A 0 × 0 size request is raised to 1 × 1.
    auto window = Make(10, 20, 0, 0);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->IsHeadless());
    EXPECT_NE(window->GLPlatform(), nullptr);
    EXPECT_FALSE(window->IsMapped());
    int w = -1, h = -1;
    window->ClientSize(w, h);
    EXPECT_EQ(w, 1);  // at least 1 × 1
    EXPECT_EQ(h, 1);
    // Show both maps the window and places it at the given rectangle, which ClientSize then
    // reports.
    ASSERT_TRUE(window->Show(30, 40, 64, 32));
    EXPECT_TRUE(window->IsMapped());
    window->ClientSize(w, h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    EXPECT_GE(window->RefreshRate(), 0.0f);
    ASSERT_TRUE(window->Hide());
    EXPECT_FALSE(window->IsMapped());
}

TEST_F(X11Window, PutImageStretchesOverTheClientArea) {
    auto window = Make(0, 0, 8, 4);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Show(0, 0, 8, 4));
    // Two rows from the bottom: green below, white above.
    const std::uint8_t rgba[] = {0, 255, 0, 255, 255, 255, 255, 255};
    ASSERT_TRUE(window->PutImage(rgba, 1, 2));
    std::vector<std::uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(window->ReadBack(px, w, h));
    ASSERT_EQ(px.size(), 32u);
    EXPECT_EQ(px[0], 0xffffffu);
    EXPECT_EQ(px[31], 0x00ff00u);
}

TEST_F(X11Window, ButtonsMotionAndKeysReachTheHandlerOnTheEventThread) {
    auto window = Make(100, 100, 50, 50);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Show(100, 100, 50, 50));
    Display* x = XOpenDisplay(display_.c_str());
    ASSERT_NE(x, nullptr);
    // Screen -1 means the pointer's current screen. Root position (110, 120) is (10, 20) inside a
    // window at (100, 100), as checked below.
    XTestFakeMotionEvent(x, -1, 110, 120, 0);
    // Buttons 1, 3 and 4 are each pressed and released, and each press arrives as a ButtonDown,
    // wheel button 4 included.
    for (unsigned button : {1u, 3u, 4u}) {
        XTestFakeButtonEvent(x, button, True, 0);
        XTestFakeButtonEvent(x, button, False, 0);
    }
    XSync(x, False);
    // Key events go to the focused window, so focus must move to it before the fake key presses.
    window->Focus();
    const KeyCode shift = XKeysymToKeycode(x, XK_Shift_L), q = XKeysymToKeycode(x, XK_q);
    XTestFakeKeyEvent(x, shift, True, 0);
    XTestFakeKeyEvent(x, q, True, 0);
    XTestFakeKeyEvent(x, q, False, 0);
    XTestFakeKeyEvent(x, shift, False, 0);
    XSync(x, False);
    // A separate connection injects the events and is closed once XSync has sent them; the
    // window's own event thread receives them.
    XCloseDisplay(x);

    auto downs = WaitFor([](const InputEvent& e) { return e.kind == InputEvent::ButtonDown; }, 3);
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_EQ(downs[0].button, 1);
    EXPECT_EQ(downs[0].x, 10);
    EXPECT_EQ(downs[0].y, 20);
    EXPECT_EQ(downs[1].button, 3);
    EXPECT_EQ(downs[2].button, 4);
    EXPECT_FALSE(WaitFor([](const InputEvent& e) { return e.kind == InputEvent::Motion; }, 1).empty());
    // Shift is held around q: the event keeps the unshifted keysym q and carries Shift in its
    // state.
    auto keys = WaitFor([](const InputEvent& e) { return e.kind == InputEvent::KeyDown && e.keysym == XK_q; }, 1);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(keys[0].state & kShiftMask);
}
