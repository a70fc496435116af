// A host application's view of the library under the private Xvfb: it loads
// libvantle_inproc.so, makes its own OpenGL context, opens the window of a
// simulated maker display placed on screen, gets its key presses and
// restarts the service.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/gl/GLPlatform.h"
#include "tests/inproc_host/HostSupport.h"
#include "tests/support/TempFolder.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using vantle::test::has_thread;
using vantle::test::wait_until;

namespace {

std::mutex g_mutex;
std::vector<std::pair<int, int>> g_keys;  // key code, window id
std::vector<std::thread::id> g_key_threads;
bool (*g_dimensions)(unsigned, int*, int*) = nullptr;
int g_width_in_callback = 0;
void on_key(int key, int, int id) {
    // A callback may call the API.
    int width = 0, height = 0;
    const bool known = g_dimensions && g_dimensions(static_cast<unsigned>(id), &width, &height);
    std::lock_guard lock(g_mutex);
    g_keys.emplace_back(key, id);
    g_key_threads.push_back(std::this_thread::get_id());
    if (known) g_width_in_callback = width;
}

// Top-level windows on the display, as another client sees them.
unsigned top_level_windows(const char* display) {
    Display* x = XOpenDisplay(display);
    if (!x) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
    if (children) XFree(children);
    XCloseDisplay(x);
    return count;
}

}  // namespace

TEST(InProcessHost, OpensTheMakerDisplaysWindowTakesItsKeysAndRestarts) {
    const char* display = std::getenv("VANTLE_TEST_X_DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs the private Xvfb";
    vantle::test::TempFolder folder;
    setenv("DISPLAY", display, 1);
    setenv("VANTLE_SIMULATED_DISPLAYS",
           vantle::test::simulated_displays(folder.path(), {{true, 100, 100, 640, 480}}).c_str(), 1);

    auto platform = vantle::gl::make_x11_gl_platform(display);
    ASSERT_NE(platform, nullptr);
    auto host = platform->CreateContext({});
    ASSERT_NE(host, nullptr) << platform->LastError();
    ASSERT_TRUE(host->MakeCurrent());

    void* library = dlopen(VANTLE_INPROC_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << dlerror();
    auto fn = [&](const char* name) {
        void* f = dlsym(library, name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    };
    auto initialize = reinterpret_cast<bool (*)()>(fn("initialize_vantle"));
    auto uninitialize = reinterpret_cast<bool (*)()>(fn("uninitialize_vantle"));
    auto instance_gl = reinterpret_cast<bool (*)(int*, bool, int)>(fn("instance_window_gl"));
    auto register_keydown = reinterpret_cast<bool (*)(unsigned, void (*)(int, int, int))>(
        fn("register_keydown_callback"));
    auto dimensions = reinterpret_cast<bool (*)(unsigned, int*, int*)>(fn("window_dimensions"));
    ASSERT_TRUE(initialize && uninitialize && instance_gl && register_keydown && dimensions);
    g_dimensions = dimensions;

    const unsigned windows_before = top_level_windows(display);
    ASSERT_TRUE(initialize());
    int first = 0, second = 0;
    ASSERT_TRUE(instance_gl(&first, false, -1));
    ASSERT_TRUE(instance_gl(&second, false, -1));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(vantle::gl::GLContext::Current() != nullptr, true);  // the host's context is back
    int width = 0, height = 0;
    EXPECT_TRUE(dimensions(static_cast<unsigned>(first), &width, &height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_TRUE(has_thread("vantle-display"));

    // Registered last through the second id: the callback reports that id.
    ASSERT_TRUE(register_keydown(static_cast<unsigned>(first), &on_key));
    ASSERT_TRUE(register_keydown(static_cast<unsigned>(second), &on_key));
    Display* input = XOpenDisplay(display);
    ASSERT_NE(input, nullptr);
    const auto key_seen = [] {
        std::lock_guard lock(g_mutex);
        for (const auto& [key, id] : g_keys)
            if (key == 'Q' || key == 'q') return true;
        return false;
    };
    // The window takes keys once it was clicked; clicking again until one lands
    // covers the moment the window is mapped.
    EXPECT_TRUE(wait_until([&] {
        XTestFakeMotionEvent(input, -1, 400, 300, 0);
        XTestFakeButtonEvent(input, 1, True, 0);
        XTestFakeButtonEvent(input, 1, False, 0);
        XTestFakeKeyEvent(input, XKeysymToKeycode(input, XK_q), True, 0);
        XTestFakeKeyEvent(input, XKeysymToKeycode(input, XK_q), False, 0);
        XSync(input, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return key_seen();
    }));
    XCloseDisplay(input);
    {
        std::lock_guard lock(g_mutex);
        ASSERT_FALSE(g_keys.empty());
        for (const auto& [key, id] : g_keys) EXPECT_EQ(id, second);
        // On the library's event thread, not the host's, and free to call the API.
        for (const auto& thread : g_key_threads) EXPECT_NE(thread, std::this_thread::get_id());
        EXPECT_EQ(g_width_in_callback, 640);
    }

    // Stopped, started again, stopped: ids start at 1 again, and after each
    // stop the display poll thread and the window are gone. (The render
    // thread is not found by name: the driver's threads inherit it.)
    EXPECT_GT(top_level_windows(display), windows_before);
    EXPECT_TRUE(uninitialize());
    EXPECT_TRUE(wait_until([] { return !has_thread("vantle-display"); }));
    // The server takes the window down once it has read the library's request.
    EXPECT_TRUE(wait_until([&] { return top_level_windows(display) == windows_before; }));
    ASSERT_TRUE(host->MakeCurrent());
    ASSERT_TRUE(initialize());
    int again = 0;
    ASSERT_TRUE(instance_gl(&again, false, -1));
    EXPECT_EQ(again, 1);
    EXPECT_TRUE(uninitialize());
    EXPECT_TRUE(wait_until([] { return !has_thread("vantle-display"); }));
    // The server takes the window down once it has read the library's request.
    EXPECT_TRUE(wait_until([&] { return top_level_windows(display) == windows_before; }));
    host->ReleaseCurrent();
    dlclose(library);
    // The window's context shared the host's: nothing fell back to a context of its own.
    EXPECT_EQ(vantle::test::library_log().find("wglShareLists failed"), std::string::npos);
}
