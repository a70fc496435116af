#include <atomic>

#include "platform/window/NativeWindow.h"

namespace vantle::window {

namespace {
// Far above X11 ids (29 bits), so both kinds share one handle map.
std::atomic<std::uintptr_t> next_headless_handle{std::uintptr_t{1} << 40};
}  // namespace

void stretch_rgba(const std::uint8_t* rgba, int width, int height, int out_width, int out_height,
                  std::vector<std::uint32_t>& out) {
    out.assign(static_cast<std::size_t>(std::max(out_width, 0)) * std::max(out_height, 0), 0);
    if (!rgba || width <= 0 || height <= 0) return;
    for (int y = 0; y < out_height; ++y) {
        const int sy = height - 1 - static_cast<int>(static_cast<long long>(y) * height / out_height);
        const std::uint8_t* row = rgba + static_cast<std::size_t>(sy) * width * 4;
        for (int x = 0; x < out_width; ++x) {
            const std::uint8_t* p = row + static_cast<std::size_t>(static_cast<long long>(x) * width / out_width) * 4;
            out[static_cast<std::size_t>(y) * out_width + x] =
                (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        }
    }
}

HeadlessWindow::HeadlessWindow(int width, int height, EventHandler handler)
    : handle_(next_headless_handle++),
      handler_(std::move(handler)),
      width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      pixels_(static_cast<std::size_t>(width_) * height_, 0) {}

bool HeadlessWindow::Show(int, int, int width, int height) {
    std::lock_guard lock(mutex_);
    mapped_ = true;
    if (width > 0 && height > 0 && (width != width_ || height != height_)) {
        width_ = width;
        height_ = height;
        pixels_.assign(static_cast<std::size_t>(width_) * height_, 0);
    }
    return true;
}

bool HeadlessWindow::Hide() {
    std::lock_guard lock(mutex_);
    mapped_ = false;
    return true;
}

bool HeadlessWindow::IsMapped() {
    std::lock_guard lock(mutex_);
    return mapped_;
}

void HeadlessWindow::ClientSize(int& width, int& height) {
    std::lock_guard lock(mutex_);
    width = width_;
    height = height_;
}

bool HeadlessWindow::PutImage(const std::uint8_t* rgba, int width, int height) {
    std::lock_guard lock(mutex_);
    stretch_rgba(rgba, width, height, width_, height_, pixels_);
    return true;
}

bool HeadlessWindow::ReadBack(std::vector<std::uint32_t>& rgb, int& width, int& height) {
    std::lock_guard lock(mutex_);
    rgb = pixels_;
    width = width_;
    height = height_;
    return true;
}

void HeadlessWindow::Inject(const InputEvent& event) {
    if (handler_) handler_(*this, event);
}

}  // namespace vantle::window
