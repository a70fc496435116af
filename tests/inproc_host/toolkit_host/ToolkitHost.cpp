// A host application as toolkits on X make one: its own window and GLX
// context (through SDL 2, or through plain Xlib and GLX in the order GLFW
// uses), the library loaded with dlopen, a quilt texture shown on the maker
// display's window, and then an end in one of the orders applications end in.
//
//   inproc_toolkit_host <library> <sdl|xlib> <library-first|toolkit-first|no-uninitialize>
//                       <x> <y> <width> <height> [caller-renders]
//
// The rectangle is the maker display's, as the simulated-display file of
// VANTLE_SIMULATED_DISPLAYS places it. Exit status 0 when the host got
// through; a step that failed says which on stderr and exits with 2.
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "toolkit host: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

// The window system side of a host: one of two toolkits.
class Toolkit {
public:
    virtual ~Toolkit() = default;
    // Its window and context, current on this thread.
    virtual void Open() = 0;
    // How the toolkit ends: context, window, connection.
    virtual void End() = 0;
};

class SdlToolkit final : public Toolkit {
public:
    void Open() override {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) fail(std::string("SDL_Init: ") + SDL_GetError());
        window_ = SDL_CreateWindow("toolkit host", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window_) fail(std::string("SDL_CreateWindow: ") + SDL_GetError());
        context_ = SDL_GL_CreateContext(window_);
        if (!context_) fail(std::string("SDL_GL_CreateContext: ") + SDL_GetError());
        if (SDL_GL_MakeCurrent(window_, context_) != 0) fail(std::string("SDL_GL_MakeCurrent: ") + SDL_GetError());
        if (!glXGetCurrentContext()) fail("SDL's context is not a GLX context");
    }
    void End() override {
        SDL_GL_DeleteContext(context_);
        SDL_DestroyWindow(window_);
        SDL_Quit();
    }

private:
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
};

// What GLFW does on X: its own connection, a window in a GLX visual, a GLX
// context; at the end the context and window go, then the connection.
class XlibToolkit final : public Toolkit {
public:
    void Open() override {
        display_ = XOpenDisplay(nullptr);
        if (!display_) fail("XOpenDisplay");
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                            GLX_DEPTH_SIZE, 24, None};
        XVisualInfo* visual = glXChooseVisual(display_, DefaultScreen(display_), attributes);
        if (!visual) fail("glXChooseVisual");
        XSetWindowAttributes window_attributes{};
        colormap_ = XCreateColormap(display_, DefaultRootWindow(display_), visual->visual, AllocNone);
        window_attributes.colormap = colormap_;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 16, 16, 0, visual->depth,
                                InputOutput, visual->visual, CWColormap, &window_attributes);
        context_ = glXCreateContext(display_, visual, nullptr, True);
        XFree(visual);
        if (!context_) fail("glXCreateContext");
        if (!glXMakeCurrent(display_, window_, context_)) fail("glXMakeCurrent");
    }
    void End() override {
        glXMakeCurrent(display_, None, nullptr);
        glXDestroyContext(display_, context_);
        XDestroyWindow(display_, window_);
        XFreeColormap(display_, colormap_);
        XCloseDisplay(display_);
    }

private:
    Display* display_ = nullptr;
    Colormap colormap_ = 0;
    ::Window window_ = 0;
    GLXContext context_ = nullptr;
};

template <class F>
F* function(void* library, const char* name) {
    void* f = dlsym(library, name);
    if (!f) fail(std::string("no ") + name + " in the library");
    return reinterpret_cast<F*>(f);
}

// Whether the screen shows anything but black inside the rectangle.
bool screen_shows_something(Display* x, int left, int top, int width, int height) {
    XImage* image = XGetImage(x, DefaultRootWindow(x), left, top, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return false;
    bool lit = false;
    for (int row = 0; row < height && !lit; ++row)
        for (int column = 0; column < width && !lit; ++column) lit = (XGetPixel(image, column, row) & 0xffffff) != 0;
    XDestroyImage(image);
    return lit;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr,
                     "usage: %s <library> <sdl|xlib> <library-first|toolkit-first|no-uninitialize> "
                     "<x> <y> <width> <height> [caller-renders]\n",
                     argv[0]);
        return 64;
    }
    const std::string library_path = argv[1], kind = argv[2], order = argv[3];
    const int x = std::atoi(argv[4]), y = std::atoi(argv[5]), width = std::atoi(argv[6]),
              height = std::atoi(argv[7]);
    const bool caller_renders = argc > 8 && std::strcmp(argv[8], "caller-renders") == 0;
    if (order != "library-first" && order != "toolkit-first" && order != "no-uninitialize") fail("unknown order " + order);

    SdlToolkit sdl;
    XlibToolkit xlib;
    Toolkit* toolkit = nullptr;
    if (kind == "sdl") toolkit = &sdl;
    else if (kind == "xlib") toolkit = &xlib;
    else fail("unknown toolkit " + kind);
    toolkit->Open();

    void* library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) fail(std::string("dlopen: ") + dlerror());
    auto initialize = function<bool()>(library, "initialize_vantle");
    auto uninitialize = function<bool()>(library, "uninitialize_vantle");
    auto instance_gl = function<bool(int*, bool, int)>(library, "instance_window_gl");
    using QuiltCall = bool(unsigned, std::uint64_t, int, int, int, int, int, float, float);
    auto hand_over = function<QuiltCall>(library, caller_renders ? "draw_interop_quilt_texture_gl"
                                                                 : "set_interop_quilt_texture_gl");
    if (!initialize()) fail("initialize_vantle");

    // A quilt of one light colour: whatever the lens picks, the screen is lit.
    constexpr int kQuiltWidth = 40, kQuiltHeight = 36;
    const std::vector<std::uint8_t> quilt(static_cast<std::size_t>(kQuiltWidth) * kQuiltHeight * 4, 200);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kQuiltWidth, kQuiltHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, quilt.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();

    int id = 0;
    if (!instance_gl(&id, caller_renders, -1)) fail("instance_window_gl");
    Display* screen = XOpenDisplay(nullptr);
    if (!screen) fail("XOpenDisplay for reading the screen");
    // The library draws on the toolkit's connection from now on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool shown = false;
    while (!shown) {
        if (std::chrono::steady_clock::now() > until) fail("the window never showed the quilt");
        hand_over(static_cast<unsigned>(id), texture, GL_RGBA, kQuiltWidth, kQuiltHeight, 4, 9, 0.75f, 0.0f);
        shown = screen_shows_something(screen, x, y, width, height);
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(screen);
    glDeleteTextures(1, &texture);

    if (order == "library-first") {
        if (!uninitialize()) fail("uninitialize_vantle");
        toolkit->End();
    } else {
        toolkit->End();
        if (order == "toolkit-first" && !uninitialize()) fail("uninitialize_vantle");
    }
    return 0;
}
