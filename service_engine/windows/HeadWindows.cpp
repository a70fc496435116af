/*
 * Builds display and off-screen windows through one maker that the platform layer installs at run
 * time, and records the text of the last creation failure for later reading. The maker and the
 * failure record are function-local statics made with new and never deleted, so neither is
 * destroyed at program exit. Head windows are made on the calling thread, while off-screen windows
 * are made through make_window_on_owner_thread.
 */
#include "service_engine/windows/HeadWindows.h"

#include <mutex>
#include <string>
#include <utility>

#include "platform/os/Os.h"
#include "service_engine/core/GuardedFunction.h"
#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/IWindow.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/windows/BaseWindow.h"

namespace vantle {

namespace {

GuardedFunction<DisplayWindowMaker>& maker() {
    static auto* m = new GuardedFunction<DisplayWindowMaker>;
    return *m;
}

struct CreationFailure {
    std::mutex mutex;
    std::string text;
};

CreationFailure& creation_failure() {
    static auto* failure = new CreationFailure;
    return *failure;
}

}  // namespace

std::string window_creation_failure() {
    auto& failure = creation_failure();
    std::lock_guard lock(failure.mutex);
    return failure.text;
}

void note_window_creation(std::string failure) {
    auto& record = creation_failure();
    std::lock_guard lock(record.mutex);
    record.text = std::move(failure);
}

void set_display_window_maker(DisplayWindowMaker m) { maker().Set(std::move(m)); }

std::shared_ptr<IWindow> create_head_window(int& head, std::shared_ptr<WindowShareParams> share) {
    auto make = maker().Get();
    auto info = get_system_information();
    // Without a maker or the system information service no window is made.
    if (!make || !info) return {};
    int count = 0;
    // The count query's result is ignored; count stays 0 if it fails, which rejects every head of
    // 0 or more.
    info->GetDisplayCount(count);
    // -1 asks for the first holographic display, and the chosen head is written back to the
    // caller.
    if (head == -1) head = first_holographic_display(*info);
    // Heads below -1, such as kOffScreenHead, pass this check and are made with an empty
    // rectangle.
    if (head >= count) return {};
    int x = 0, y = 0, width = 0, height = 0;
    // Only present displays have a rectangle; a negative head gets an empty one.
    if (head >= 0 && info->GetDisplayRect(head, x, y, width, height, false) != Results::Completion) return {};
    // Head windows get no calibration; only off-screen windows are made with one.
    auto window = make(head, x, y, width, height, std::move(share), nullptr);
    if (!window) return {};
    // A window whose renderer failed to start is handed out all the same;
    // it is never ready.
    window->Create();
    // Only head windows are subscribed here; off-screen windows are not.
    window->SubscribeToEvents(get_event_dispatcher());
    os::yield_thread();
    return window;
}

void register_head_windows() {
    set_window_factory([](int& head, std::shared_ptr<WindowShareParams> share) {
        return create_head_window(head, std::move(share));
    });
}

std::shared_ptr<IWindow> make_offscreen_window(int width, int height, std::shared_ptr<ICalibration> calibration,
                                               int x, int y, std::shared_ptr<WindowShareParams> share) {
    auto make = maker().Get();
    if (!make) return {};
    return make_window_on_owner_thread([=] {
        // The lambda holds copies of every input, captured by value, so it does not depend on this
        // function's locals.
        auto window = make(kOffScreenHead, x, y, width, height, share, calibration);
        if (window) window->Create();
        return window;
    });
}

}  // namespace vantle
