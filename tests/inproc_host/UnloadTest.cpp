// A host that unloads the library, in each state a host can leave it in:
// every thread the library started has gone with it, and its code is unmapped.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/gl/GLPlatform.h"
#include "tests/inproc_host/HostSupport.h"
#include "tests/support/TempFolder.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>

namespace {

bool library_mapped() {
    std::ifstream maps("/proc/self/maps");
    const std::string name = std::filesystem::path(VANTLE_INPROC_LIBRARY).filename().string();
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos) return true;
    return false;
}

// Names the library gives its threads (log writer, display poll, transport
// pump, window events, render thread).
const char* const kLibraryThreads[] = {"log writer", "vantle-display", "vantle-ipc-pump", "vantle-x11"};

std::vector<std::string> library_threads() {
    std::vector<std::string> found;
    for (const auto& name : vantle::test::thread_names())
        for (const char* ours : kLibraryThreads)
            if (name == ours) found.push_back(name);
    return found;
}

// Whether a window of the display shows at the rectangle's corner.
bool viewable_at(Display* x, int at_x, int at_y) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
    bool viewable = false;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.x == at_x && a.y == at_y)
            viewable = true;
    }
    if (children) XFree(children);
    return viewable;
}

template <class F>
F* get(void* library, const char* name) {
    return reinterpret_cast<F*>(dlsym(library, name));
}

}  // namespace

TEST(Unload, NoThreadOfTheLibraryOutlivesItsCode) {
    const char* display = std::getenv("VANTLE_TEST_X_DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs the private Xvfb";
    vantle::test::TempFolder folder;
    setenv("DISPLAY", display, 1);
    // The maker's display, and a desktop monitor whose window the display poll parks.
    setenv("VANTLE_SIMULATED_DISPLAYS",
           vantle::test::simulated_displays(folder.path(), {{true, 100, 100, 64, 48}, {false, 300, 100, 64, 48}})
               .c_str(),
           1);
    auto platform = vantle::gl::make_x11_gl_platform(display);
    ASSERT_NE(platform, nullptr);
    auto host = platform->CreateContext({});
    ASSERT_NE(host, nullptr) << platform->LastError();
    Display* screen = XOpenDisplay(display);
    ASSERT_NE(screen, nullptr);

    struct State {
        const char* name;
        std::function<void(void* library)> leave;
    };
    const State states[] = {
        {"loaded, nothing called", [](void*) {}},
        {"windows asked for before initialize_vantle",
         [&](void* library) {
             ASSERT_TRUE(host->MakeCurrent());
             int display_window = 0, offscreen = 0;
             EXPECT_FALSE(get<bool(int*, bool, int)>(library, "instance_window_gl")(&display_window, false, -1));
             EXPECT_FALSE(get<bool(int*, int, int, int, bool)>(library, "instance_offscreen_window")(&offscreen, 32,
                                                                                                   32, 0, false));
             host->ReleaseCurrent();
             EXPECT_TRUE(get<bool()>(library, "uninitialize_vantle")());
         }},
        {"initialized, never uninitialized",
         [](void* library) {
             ASSERT_TRUE(get<bool()>(library, "initialize_vantle")());
             // The poll thread names itself once it runs.
             EXPECT_TRUE(vantle::test::wait_until([] { return vantle::test::has_thread("vantle-display"); }));
         }},
        {"uninitialized after making a parked and an off-screen window",
         [&](void* library) {
             ASSERT_TRUE(get<bool()>(library, "initialize_vantle")());
             ASSERT_TRUE(host->MakeCurrent());
             int parked = 0, offscreen = 0;
             ASSERT_TRUE(get<bool(int*, bool, int)>(library, "instance_window_gl")(&parked, false, 1));
             ASSERT_TRUE(get<bool(int*, int, int, int, bool)>(library, "instance_offscreen_window")(&offscreen, 32,
                                                                                                  32, 0, false));
             // The desktop monitor is no maker display: its window is parked, hidden.
             EXPECT_TRUE(vantle::test::wait_until([&] { return !viewable_at(screen, 300, 100); }));
             host->ReleaseCurrent();
             EXPECT_TRUE(get<bool()>(library, "uninitialize_vantle")());
         }},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        ASSERT_FALSE(library_mapped());
        void* library = dlopen(VANTLE_INPROC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        state.leave(library);
        ASSERT_EQ(dlclose(library), 0) << dlerror();
        EXPECT_FALSE(library_mapped());
        EXPECT_EQ(library_threads(), std::vector<std::string>{});
    }
    XCloseDisplay(screen);
}
