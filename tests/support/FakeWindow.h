/*
 * Gives BaseWindow a test subclass that keeps its window state in memory. Show sets a flag and
 * appends to a history, and SetPosition appends each rectangle; both take a mutex of the fake's
 * own, so Shows and Shown can read another thread's calls. Create builds a real type-1 renderer
 * over the process's inter-renderer dependencies and hands it to the base class. Events and
 * renderer release go to hooks that a test sets before use.
 */
#pragma once
// A window without a platform window: BaseWindow's behaviour with a shown
// flag, the positions it was given and the events it was handed. Create
// makes a renderer of type 1 (tests register a stub for it).
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "service_engine/core/ProcessObjects.h"
#include "service_engine/snorvel/InterRendererDependencies.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/windows/BaseWindow.h"

namespace vantle::test {

class FakeWindow : public BaseWindow {
public:
    explicit FakeWindow(bool shown = false, int head_index = kOffScreenHead)
        : BaseWindow(head_index), shown_(shown) {}

    Results Create() override {
        auto dependencies = get_inter_renderer_dependencies();
        // Reuses the process-wide dependencies when they exist and makes fresh ones otherwise, so
        // a window created on its own still gets a renderer.
        if (!dependencies) dependencies = make_inter_renderer_dependencies();
        // When make_renderer gives nothing, Create reports Failure and SetRenderer is never
        // called.
        auto renderer = make_renderer(1, std::move(dependencies), std::make_shared<Sink>(), false);
        if (!renderer) return Results::Failure;
        SetRenderer(std::move(renderer));
        return Results::Completion;
    }
    Results SetPosition(int x, int y, int width, int height) override {
        std::lock_guard lock(fake_mutex_);
        positions.push_back({x, y, width, height});
        return Results::Completion;
    }
    Results Show(bool show) override {
        std::lock_guard lock(fake_mutex_);
        shown_ = show;
        shows_.push_back(show);
        return Results::Completion;
    }
    Results IsShown(bool* shown) override {
        if (!shown) return Results::ErrorInParams;
        std::lock_guard lock(fake_mutex_);
        *shown = shown_;
        return Results::Completion;
    }
    Results GetHeadIndex(int* head) override {
        if (!head) return Results::ErrorInParams;
        *head = HeadIndex();
        return Results::Completion;
    }
    Results Describe(std::wstring* text) override {
        if (!text) return Results::ErrorInParams;
        *text = L"fake window";
        return Results::Completion;
    }
    void HandleEvent(std::shared_ptr<Event> event) override {
        if (on_event) on_event(std::move(event));
    }
    Results ReleaseRenderer() override {
        // The hook runs before the base class's release, so a test observes the moment just before
        // the renderer is let go.
        if (on_release) on_release();
        return BaseWindow::ReleaseRenderer();
    }

    std::vector<bool> Shows() {
        std::lock_guard lock(fake_mutex_);
        return shows_;
    }
    bool Shown() {
        std::lock_guard lock(fake_mutex_);
        return shown_;
    }

    std::vector<std::array<int, 4>> positions;
    std::function<void(std::shared_ptr<Event>)> on_event;
    std::function<void()> on_release;

private:
    // Accepts every notification and does nothing with it, since no platform window needs waking.
    class Sink : public IRendererEventSink {
    public:
        Results Notify() override { return Results::Completion; }
    };

    std::mutex fake_mutex_;
    bool shown_;
    std::vector<bool> shows_;
};

}  // namespace vantle::test
