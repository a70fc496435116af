/*
 * The display window's life: its platform window comes from an installed maker, a headless window
 * when DISPLAY is unset or empty, or an X11 window on that display. Create enters the window in
 * the handle map, may probe sharing with a host's OpenGL context, fills a start record from the
 * geometry, a clock and the calibration, and starts an OpenGL renderer that reaches back only
 * through a weak relay. The window mutex guards geometry, the shown flag and the start record; the
 * native mutex guards every call into the platform window, and is always taken after the window
 * mutex. Keys queue transport commands for the render thread, and Paint shows a still picture
 * until the renderer presents.
 */
#include "service_engine/windows/Window.h"

#include <cstdlib>
#include <sstream>
#include <utility>

#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/TavrixException.h"
#include "service_engine/core/Variant.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/pictures/Clock.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/InterRendererDependencies.h"
#include "service_engine/snorvel/RealtimeFont.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/windows/HeadWindows.h"
#include "service_engine/windows/SplashImages.h"
#include "service_engine/windows/WindowInput.h"

namespace vantle {

namespace {

// The renderer kind Create asks make_renderer for.
constexpr int kOpenGLRenderer = 1;
// The keyboard hook's payloads.
constexpr char kEscape = 27, kSpace = 32, kDelete = 127;
// These must equal the payloads keyboard_hook_key sends: Escape, Space and Delete come as chars,
// Up and Down as shorts, and HandleEvent checks the variant's type before its value.
constexpr short kUpArrow = 0x2191, kDownArrow = 0x2193;

// Function-local statics are made on first use, so the slot and its mutex exist whatever the order
// of static initialisation.
std::mutex& maker_mutex() {
    static std::mutex mutex;
    return mutex;
}
NativeWindowMaker& maker_slot() {
    static NativeWindowMaker maker;
    return maker;
}

// The maker is copied under the lock and called outside it, so a slow maker, or one that installs
// another maker, holds up no other caller. An installed maker always wins; only without one does
// DISPLAY decide between headless and X11.
std::unique_ptr<window::NativeWindow> make_native_window(int x, int y, int width, int height,
                                                         window::EventHandler handler, std::string* error) {
    NativeWindowMaker maker;
    {
        std::lock_guard lock(maker_mutex());
        maker = maker_slot();
    }
    if (maker) return maker(x, y, width, height, std::move(handler), error);
    const char* display = std::getenv("DISPLAY");
    // A headless window takes only the size; x and y are dropped, and `error` is left untouched.
    if (!display || !*display) return std::make_unique<window::HeadlessWindow>(width, height, std::move(handler));
    return window::make_x11_window(display, x, y, width, height, std::move(handler), error);
}

// The renderer holds its window only through this, so the two never keep
// each other alive.
class SinkRelay : public IRendererEventSink {
public:
    explicit SinkRelay(std::weak_ptr<Window> window) : window_(std::move(window)) {}
    Results Notify() override {
        auto window = window_.lock();
        // Once the window is gone, the renderer's notice is answered with Failure and goes
        // nowhere.
        return window ? window->Notify() : Results::Failure;
    }

private:
    std::weak_ptr<Window> window_;
};

// Key commands run on the render thread with the window's own renderer and
// capture nothing of the window.
void queue_key_command(const std::shared_ptr<Renderer>& renderer, RenderCommand command) {
    auto service = get_service();
    // Without a service or a renderer, the key is dropped and nothing is queued.
    if (!service || !renderer) return;
    service->AddTaggedCommand(std::move(command), renderer);
    // The pending flag is raised only after the command is in the queue.
    service->SetPendingCommands();
}

void toggle_play_pause(std::shared_ptr<Renderer> renderer) {
    if (!renderer) return;
    bool paused = false;
    // TogglePlayPause reports the new state through `paused`, and each orchestration then hears
    // the matching pause or play.
    renderer->TogglePlayPause(paused);
    for (auto& orchestration : list_orchestrations()) {
        if (paused)
            orchestration->BroadcastTransportControlPause();
        else
            orchestration->BroadcastTransportControlPlay();
    }
}

void step_next(std::shared_ptr<Renderer> renderer) {
    if (!renderer) return;
    // The renderer steps first, then every orchestration is told of the step.
    renderer->Next();
    for (auto& orchestration : list_orchestrations()) orchestration->BroadcastTransportControlNext();
}

void step_previous(std::shared_ptr<Renderer> renderer) {
    if (!renderer) return;
    renderer->Previous();
    for (auto& orchestration : list_orchestrations()) orchestration->BroadcastTransportControlPrevious();
}

}  // namespace

void set_native_window_maker(NativeWindowMaker maker) {
    std::lock_guard lock(maker_mutex());
    // Only windows whose platform window is made afterwards use the new maker; an existing
    // platform window is kept.
    maker_slot() = std::move(maker);
}

Window::Window(int head_index, int x, int y, int width, int height, std::shared_ptr<WindowShareParams> share,
               std::shared_ptr<ICalibration> calibration)
    : BaseWindow(head_index, x, y, width, height), share_(std::move(share)), calibration_(std::move(calibration)) {}

Window::~Window() { DestroyNative(); }

void Window::DestroyNative() {
    std::unique_ptr<window::NativeWindow> native;
    {
        std::lock_guard lock(native_mutex_);
        // After the move, Native() returns null, while handle_ keeps its old value.
        native = std::move(native_);
    }
    // Let go outside the lock: the platform window waits for a handler of its
    // own that may be running, and a paint takes the lock.
    native.reset();
}

std::uintptr_t Window::Handle() {
    std::lock_guard lock(native_mutex_);
    return handle_;
}

window::NativeWindow* Window::Native() {
    std::lock_guard lock(native_mutex_);
    return native_.get();
}

std::shared_ptr<Initialization> Window::StartRecord() {
    std::lock_guard lock(window_mutex_);
    return start_record_;
}

std::shared_ptr<ICalibration> Window::CurrentCalibration() {
    // A calibration given at construction always wins. Otherwise this head's calibration is asked
    // for anew on each call, and any result but Completion gives null.
    if (calibration_) return calibration_;
    std::shared_ptr<ICalibration> calibration;
    if (auto info = get_system_information()) {
        if (info->GetCalibration(HeadIndex(), calibration, false) != Results::Completion) calibration.reset();
    }
    return calibration;
}

Results Window::Create() {
    // Throws the standard bad_weak_ptr for a window not held by a shared pointer.
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    int x, y, width, height, head;
    {
        std::lock_guard lock(window_mutex_);
        // The geometry is copied so that the window mutex is not held across platform and renderer
        // calls.
        x = x_, y = y_, width = width_, height = height_, head = head_index_;
    }

    float rate = 0;
    void* gl_platform = nullptr;
    void* gl_window = nullptr;
    {
        std::lock_guard lock(native_mutex_);
        // The platform window is made only once. A repeated Create reuses it, re-reads its rate
        // and GL handles, and starts a new renderer.
        if (!native_) {
            std::string error;
            native_ = make_native_window(x, y, width, height, window_proc, &error);
            if (!native_) {
                log_utf8(Error, "Vantle Window: could not make the window: " + error);
                note_window_creation(error.empty() ? std::string("no window") : error);
                return Results::Failure;
            }
            handle_ = native_->Handle();
            std::lock_guard map_lock(hwnd_windows_mutex());
            hwnd_windows()[handle_] = self;
        }
        rate = native_->RefreshRate();
        gl_platform = native_->GLPlatform();
        gl_window = reinterpret_cast<void*>(native_->GLWindow());
    }
    // For example, a display that reports rate 0 gets a 60 Hz clock.
    if (rate == 0) rate = kDefaultRefreshRate;

    // A host's context shares objects only with contexts of its own EGL
    // display: the window then draws through the host's platform, and a
    // share the driver refuses fails the window instead of showing black.
    if (share_ && share_->hdc && share_->hglrc) {
        auto* host_platform = static_cast<gl::GLPlatform*>(share_->hdc);
        gl::ContextRequest probe;
        probe.share = static_cast<const gl::GLContext*>(share_->hglrc);
        // A zero or negative size is raised to 1, so the probe never asks for an empty surface.
        probe.width = width > 0 ? width : 1;
        probe.height = height > 0 ? height : 1;
        // Made as the renderer will make its own, and let go at once.
        const auto native_gl_window = reinterpret_cast<gl::NativeWindow>(gl_window);
        // With a GL window the probe is a window context, as the renderer will make; without one
        // it is a context of its own.
        if (!(native_gl_window ? host_platform->CreateWindowContext(native_gl_window, probe)
                               : host_platform->CreateContext(probe))) {
            log_utf8(Error, "Vantle Window: the host's OpenGL context cannot be shared: " +
                                host_platform->LastError());
            note_window_creation("the host's OpenGL context cannot be shared: " + host_platform->LastError());
            return Results::Failure;
        }
        // The record's hdc then carries the host's platform instead of the window's own.
        gl_platform = host_platform;
        // A host may end its toolkit, and the connection our contexts live
        // on, before it lets the library go: the renderer goes first.
        host_platform->WhenClosing([weak = std::weak_ptr<Window>(self)] {
            if (auto window = weak.lock()) window->ReleaseRenderer();
        });
    }

    auto record = std::make_shared<Initialization>();
    record->width = width;
    record->height = height;
    record->hwnd = gl_window;
    record->hdc = gl_platform;
    // The clock runs at the refresh rate found above, from the performance counter's current
    // value.
    record->clock = std::make_shared<Clock>(Clock::Make(rate, performance_counter_ns()));
    record->head_index = head;
    if (share_) {
        record->share_hdc = share_->hdc;
        record->share_hglrc = share_->hglrc;
        record->share_d3d_device = share_->d3d_device;
        // Without share parameters, the record keeps its defaults for these four fields.
        record->background_render_thread = !share_->caller_renders;
    }
    record->font_path = bundled_font_path().wstring();
    if (auto calibration = CurrentCalibration()) {
        record->shader_pitch = calibration->ShaderPitch();
        record->shader_slope = calibration->ShaderSlope();
        record->center = calibration->Center();
        record->screen_w = calibration->ScreenW();
        record->screen_h = calibration->ScreenH();
        record->pitch = calibration->Pitch();
        record->serial = utf8_to_wide(calibration->Serial());
        record->cell_pattern_mode = calibration->CellPatternMode();
        record->dpi = calibration->DPI();
        record->flip_image_x = calibration->FlipImageX();
        record->slope = calibration->Slope();
        // The cells are copied in index order, from 0 to the count less one.
        for (int i = 0; i < calibration->SubpixelCellCount(); ++i)
            record->subpixel_cells.push_back(calibration->SubpixelCell(i));
        record->calibration_valid = true;
    }
    {
        std::lock_guard lock(window_mutex_);
        // The record is published before the renderer starts, so StartRecord returns it even when
        // the start fails.
        start_record_ = record;
    }

    std::wstring text;
    if (Describe(&text) == Results::Completion) log_wide(Info, text);

    auto dependencies = get_inter_renderer_dependencies();
    // Existing shared dependencies are reused; new ones are made only when there are none.
    if (!dependencies) dependencies = make_inter_renderer_dependencies();
    auto renderer = make_renderer(kOpenGLRenderer, std::move(dependencies), std::make_shared<SinkRelay>(self), false);
    // The renderer is set on the window before its start is checked, so one that failed to start
    // stays set.
    SetRenderer(renderer);
    if (!renderer || renderer->Start(record) != Results::Completion) {
        note_window_creation("its renderer did not start");
        return Results::Failure;
    }
    note_window_creation({});
    return Results::Completion;
}

Results Window::Show(bool show) {
    std::unique_lock lock(window_mutex_);
    // A request for the state already in place returns at once, without a platform call or a
    // paint.
    if (show == shown_) return Results::Completion;
    shown_ = show;
    const int x = x_, y = y_, width = width_, height = height_, head = head_index_;
    // Taken before the window mutex is let go, so platform calls keep the
    // order of the state changes, yet run outside the window mutex.
    std::unique_lock native(native_mutex_);
    lock.unlock();
    if (show) {
        bool headless = false;
        if (native_) {
            native_->Show(x, y, width, height);
            headless = native_->IsHeadless();
            // The check runs only when showing. WarnIfOffScreen must be called with the native
            // mutex held, as it is here.
            WarnIfOffScreen(head, x, y, width, height);
        }
        native.unlock();
        // No server exposes a headless window (a machine without X): it is
        // painted as shown at once, so its renderer presents as on a screen.
        if (headless) Paint();
        return Results::Completion;
    }
    if (native_) native_->Hide();
    native.unlock();
    // A hide turns the renderer off directly. A show leaves that to Paint, which runs on expose or
    // map, or at once here for a headless window.
    if (auto renderer = CurrentRenderer()) renderer->SetVisible(false);
    return Results::Completion;
}

void Window::WarnIfOffScreen(int head, int x, int y, int width, int height) {
    int screen_width = 0, screen_height = 0;
    // The check runs once per window at most. If the screen size cannot be read, no warning is
    // given and the flag stays clear, so a later call tries again.
    if (warned_off_screen_ || !native_->ScreenSize(screen_width, screen_height)) return;
    const bool inside = x >= 0 && y >= 0 && x + width <= screen_width && y + height <= screen_height;
    if (inside) return;
    warned_off_screen_ = true;
    // On a 1920x1080 screen, a 1920-wide window at x=100 ends at 2020: it is not inside, but not
    // apart either, so it is "partly outside". At x=2000 it is wholly apart.
    const bool apart = x >= screen_width || y >= screen_height || x + width <= 0 || y + height <= 0;
    std::ostringstream text;
    text << "Vantle Window: the window of display " << head << " (" << width << "x" << height << " at " << x
         << "," << y << ") lies " << (apart ? "" : "partly ") << "outside the X screen (" << screen_width << "x"
         << screen_height << "): what lies outside cannot be seen, though it is drawn and reads back";
    log_utf8(Warning, text.str());
}

Results Window::SetPosition(int x, int y, int width, int height) {
    std::unique_lock lock(window_mutex_);
    // A hidden window drops the new rectangle instead of storing it, so the next Show uses the old
    // one.
    if (!shown_) return Results::Completion;
    x_ = x, y_ = y, width_ = width, height_ = height;
    const int head = head_index_;
    std::unique_lock native(native_mutex_);
    lock.unlock();
    if (native_) {
        native_->Show(x, y, width, height);
        WarnIfOffScreen(head, x, y, width, height);
    }
    return Results::Completion;
}

Results Window::IsShown(bool* shown) {
    if (!shown) return Results::ErrorInParams;
    std::lock_guard lock(window_mutex_);
    *shown = shown_;
    return Results::Completion;
}

Results Window::GetHeadIndex(int* head) {
    if (!head) return Results::ErrorInParams;
    *head = HeadIndex();
    return Results::Completion;
}

Results Window::Describe(std::wstring* text) {
    if (!text) return Results::ErrorInParams;
    int x, y, width, height, head;
    {
        std::lock_guard lock(window_mutex_);
        x = x_, y = y_, width = width_, height = height_, head = head_index_;
    }
    // The calibration is read outside the window mutex.
    const auto calibration = CurrentCalibration();
    std::wostringstream out;
    out << L"Vantle Window Instanced:\n\thead_index = " << head << L"\n\tx = " << x << L"\n\ty = " << y
        << L"\n\tw = " << width << L"\n\th = " << height << L"\n\tlenticular = " << (calibration ? L"yes" : L"no");
    if (calibration)
        out << L"\n\t\tcenter = " << calibration->Center() << L"\n\t\tpitch = " << calibration->ShaderPitch()
            << L"\n\t\tslope = " << calibration->ShaderSlope() << L"\n\t\tw = " << width << L"\n\t\th = "
            << height;
    *text = out.str();
    return Results::Completion;
}

void Window::HandleEvent(std::shared_ptr<Event> event) {
    if (!event || event->Type() != kEventKeyDown || !event->Payload()) return;
    // The hook aims its events at the last clicked window's handle, so only that window acts on
    // them.
    if (event->Target() != Target()) return;
    const Variant& value = *event->Payload();
    if (value.Is(VariantType::CHAR)) {
        switch (value.GetChar()) {
            case kEscape: {
                bool shown = false;
                IsShown(&shown);
                Show(!shown);
                break;
            }
            case kSpace:
                log_wide(Info, L"Vantle Transport Control Toggle Pause from Keypress");
                queue_key_command(CurrentRenderer(), toggle_play_pause);
                break;
            case kDelete:
                // Unlike the transport keys, Delete clears the playlist on the calling thread
                // instead of queuing a command.
                if (auto renderer = CurrentRenderer()) renderer->ClearPlaylist();
                break;
            default:
                break;
        }
    } else if (value.Is(VariantType::KEY_CODE)) {
        switch (value.GetSignedShort()) {
            case kUpArrow:
                log_wide(Info, L"Vantle Transport Control Previous from Keypress");
                queue_key_command(CurrentRenderer(), step_previous);
                break;
            case kDownArrow:
                log_wide(Info, L"Vantle Transport Control Next from Keypress");
                queue_key_command(CurrentRenderer(), step_next);
                break;
            default:
                break;
        }
    }
}

Results Window::Notify() {
    auto service = get_service();
    if (!service) return Results::Failure;
    // The request travels as a task that throws a failure when the service runs it. Completion
    // only means a service was there to take the task.
    service->PostTask([] { throw TavrixFailure(); });
    return Results::Completion;
}

std::shared_ptr<Image> Window::MakePaintImage(int width, int height) {
    // A square client area gets a generated picture converted to RGBA. Otherwise a 1080x1920 area
    // gets the tall splash, and a 1920x1080 area the wide one.
    if (width == height) {
        auto bars = make_generated_image(0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        return bars ? bars->image_to_rgba() : nullptr;
    }
    const auto png = height > width ? tall_splash_png() : wide_splash_png();
    // Decoded PNG rows come out in the opposite order of the flag: these
    // then run from the bottom, as the blit wants.
    return image_from_memory(-1, png.data(), png.size(), true);
}

void Window::Paint() {
    auto renderer = CurrentRenderer();
    bool presenting = false;
    // Without a renderer, the window is treated as not presenting.
    if (renderer) renderer->IsVisible(presenting);
    if (!presenting) {
        std::lock_guard native(native_mutex_);
        if (!native_) return;
        int width = 0, height = 0;
        native_->ClientSize(width, height);
        // The picture is made once, from the first nonzero client size, and kept, so after a
        // resize it still has its first size.
        if (!paint_image_ && width > 0 && height > 0) paint_image_ = MakePaintImage(width, height);
        // Only an RGBA picture is put. A picture in any other format leaves the window unpainted.
        if (paint_image_ && paint_image_->GetFormat() == kGlRgba) {
            // Taken under the picture's mutex, used after: it is never
            // written once made.
            const std::uint8_t* pixels = paint_image_->GetPixels();
            native_->PutImage(pixels, static_cast<int>(paint_image_->GetWidth()),
                              static_cast<int>(paint_image_->GetHeight()));
        }
    }
    bool shown = false;
    IsShown(&shown);
    // While presenting this only matters when a hide is still on its way to
    // the render thread: the request of the shown window must win.
    if (renderer && (!presenting || shown)) renderer->SetVisible(shown);
}

}  // namespace vantle
