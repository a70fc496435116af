#include "service_engine/core/EventDispatcher.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <optional>

#include "service_engine/core/IWindow.h"

namespace vantle {

namespace detail {

struct ListenerNode {
    explicit ListenerNode(EventListener l) : listener(std::move(l)) {}
    EventListener listener;
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;  // calls in progress, on any thread
    bool removed = false;
};

struct ListenerList {
    std::mutex mutex;
    std::vector<std::shared_ptr<ListenerNode>> nodes;
};

}  // namespace detail

namespace {

using detail::ListenerNode;

// Listener calls in progress on this thread, of any dispatcher.
thread_local int t_listener_depth = 0;

// Runs one listener unless it has been removed; the count lets a removal on
// another thread wait for this call to end.
void call_listener(ListenerNode& node, const std::shared_ptr<Event>& event) {
    {
        std::lock_guard lock(node.mutex);
        if (node.removed) return;
        ++node.running;
    }
    struct Finish {
        ListenerNode& node;
        ~Finish() {
            --t_listener_depth;
            std::lock_guard lock(node.mutex);
            if (--node.running == 0) node.idle.notify_all();
        }
    } finish{node};
    ++t_listener_depth;
    node.listener(event);
}

}  // namespace

std::shared_ptr<Event> make_event(std::uint64_t type, std::shared_ptr<Variant> payload, void* target) {
    return std::make_shared<Event>(type, std::move(payload), target);
}

EventDispatcher::EventDispatcher() = default;
EventDispatcher::~EventDispatcher() = default;

std::shared_ptr<detail::ListenerList> EventDispatcher::find_list(std::uint64_t type) {
    std::lock_guard lock(bus_mutex_);
    auto it = bus_.find(type);
    return it == bus_.end() ? nullptr : it->second;
}

ListenerHandle EventDispatcher::AppendListener(EventListener listener, std::uint64_t type) {
    if (!listener) return {};
    auto node = std::make_shared<ListenerNode>(std::move(listener));
    std::lock_guard lock(bus_mutex_);
    auto& list = bus_[type];
    if (!list) list = std::make_shared<detail::ListenerList>();
    std::lock_guard list_lock(list->mutex);
    list->nodes.push_back(node);
    return ListenerHandle(node);
}

bool EventDispatcher::RemoveListener(const ListenerHandle& handle, std::uint64_t type) {
    std::shared_ptr<ListenerNode> node = handle.node_.lock();
    std::shared_ptr<detail::ListenerList> list = node ? find_list(type) : nullptr;
    if (!list) return false;
    {
        std::lock_guard lock(list->mutex);
        auto it = std::find(list->nodes.begin(), list->nodes.end(), node);
        if (it == list->nodes.end()) return false;
        list->nodes.erase(it);
    }
    std::unique_lock lock(node->mutex);
    node->removed = true;
    if (t_listener_depth == 0) node->idle.wait(lock, [&] { return node->running == 0; });
    return true;
}

bool EventDispatcher::HasListener(std::uint64_t type) {
    std::shared_ptr<detail::ListenerList> list = find_list(type);
    if (!list) return false;
    std::lock_guard lock(list->mutex);
    return !list->nodes.empty();
}

bool EventDispatcher::Dispatch(std::shared_ptr<Event> event) {
    if (!event) return false;
    const std::uint64_t type = event->Type();
    std::shared_ptr<detail::ListenerList> list = find_list(type);
    if (!list) return false;
    // The listeners as they stand now: later appends wait for the next
    // dispatch, removals are seen per listener.
    std::vector<std::shared_ptr<ListenerNode>> nodes;
    {
        std::lock_guard lock(list->mutex);
        nodes = list->nodes;
    }
    for (const auto& node : nodes) call_listener(*node, event);
    return HasListener(type);
}

bool EventDispatcher::DispatchToCallbacks(std::shared_ptr<Event> event, int modifiers,
                                          std::shared_ptr<IWindow> window) {
    if (!event || !event->Payload() || !window) return false;
    static constexpr std::pair<std::uint64_t, Kind> kinds[] = {
        {kEventKeyDown, KeyDown},         {kEventKeyUp, KeyUp},          {kEventLButtonDown, LButtonDown},
        {kEventRButtonDown, RButtonDown}, {kEventLButtonUp, LButtonUp},  {kEventRButtonUp, RButtonUp},
        {kMouseMove, MouseMove},          {kEventMButtonDown, MButtonDown}, {kEventMButtonUp, MButtonUp},
        {kMouseWheel, MouseWheel},
    };
    const std::uint64_t type = event->Type();
    auto found = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) { return k.first == type; });
    if (found == std::end(kinds)) return false;
    const Kind kind = found->second;

    // Arguments come from the payload's storage, as the window procedure
    // fills it: the key code or wheel delta first, or x then y.
    const Variant& payload = *event->Payload();
    int first = payload.GetInt();
    int second = modifiers;
    if (kind != KeyDown && kind != KeyUp && kind != MouseWheel) {
        const int2 xy = payload.GetInt2();
        first = xy.x;
        second = xy.y;
    }

    std::lock_guard lock(callback_mutex_);
    struct Walk {
        EventDispatcher& self;
        ~Walk() {
            if (--self.walk_depth_ != 0) return;
            // Also when a callback throws: what it changed before still holds.
            std::vector<Change> changes;
            changes.swap(self.deferred_);
            for (const Change& change : changes) self.apply(change);
        }
    };
    ++walk_depth_;
    Walk walk{*this};
    // Nothing changes the maps while callbacks run (their changes wait), so
    // the range and the id hold for the whole walk.
    auto id = window_ids_.find(window);
    const int window_id = id == window_ids_.end() ? 0 : id->second;
    bool ran = false;
    auto [begin, end] = callbacks_[kind].equal_range(window);
    for (auto it = begin; it != end; ++it) {
        if (kind == MouseWheel) {
            it->second.wheel(first, window_id);
        } else {
            it->second.input(first, second, window_id);
        }
        ran = true;
    }
    return ran;
}

Results EventDispatcher::add(Kind kind, const std::shared_ptr<IWindow>& window, Callback callback, int window_id) {
    if (!window || (!callback.input && !callback.wheel)) return Results::Failure;
    std::lock_guard lock(callback_mutex_);
    Change change{true, kind, window, callback, window_id};
    if (walk_depth_ > 0) {
        deferred_.push_back(std::move(change));
    } else {
        forget_closed_windows();
        apply(change);
    }
    return Results::Completion;
}

Results EventDispatcher::remove(Kind kind, const std::shared_ptr<IWindow>& window, Callback callback) {
    if (!window) return Results::Failure;
    std::lock_guard lock(callback_mutex_);
    auto [begin, end] = callbacks_[kind].equal_range(window);
    if (walk_depth_ == 0) {
        auto it = std::find_if(begin, end, [&](const auto& entry) { return entry.second == callback; });
        if (it == end) return Results::Failure;
        callbacks_[kind].erase(it);
        return Results::Completion;
    }
    // Count this function's entries as they will be once the earlier
    // deferred changes are in, so the answer matches what finally happens.
    auto held = std::count_if(begin, end, [&](const auto& entry) { return entry.second == callback; });
    for (const Change& change : deferred_) {
        const bool same_window = !change.window.owner_before(window) && !window.owner_before(change.window);
        if (change.kind == kind && same_window && change.callback == callback) held += change.add ? 1 : -1;
    }
    if (held <= 0) return Results::Failure;
    deferred_.push_back(Change{false, kind, window, callback, 0});
    return Results::Completion;
}

void EventDispatcher::apply(const Change& change) {
    CallbackMap& map = callbacks_[change.kind];
    if (change.add) {
        map.emplace(change.window, change.callback);  // after the equal keys already there
        window_ids_.insert_or_assign(change.window, change.window_id);
        return;
    }
    auto [begin, end] = map.equal_range(change.window);
    auto it = std::find_if(begin, end, [&](const auto& entry) { return entry.second == change.callback; });
    if (it != end) map.erase(it);
}

// No callback can reach a window that has gone, and its host cannot name it
// to remove one; dropping its entries lets its memory go.
void EventDispatcher::forget_closed_windows() {
    auto sweep = [](auto& map) {
        for (auto it = map.begin(); it != map.end();) it = it->first.expired() ? map.erase(it) : std::next(it);
    };
    for (CallbackMap& map : callbacks_) sweep(map);
    sweep(window_ids_);
}

// The nine kinds with (a, b, window id) callbacks differ only in their kind.
#define VANTLE_INPUT_CALLBACK_PAIR(Name)                                                                        \
    Results EventDispatcher::Add##Name##Callback(std::shared_ptr<IWindow> window, InputCallback callback,      \
                                                 int window_id) {                                              \
        return add(Name, window, {callback, nullptr}, window_id);                                              \
    }                                                                                                          \
    Results EventDispatcher::Remove##Name##Callback(std::shared_ptr<IWindow> window, InputCallback callback) { \
        return remove(Name, window, {callback, nullptr});                                                      \
    }

VANTLE_INPUT_CALLBACK_PAIR(KeyDown)
VANTLE_INPUT_CALLBACK_PAIR(KeyUp)
VANTLE_INPUT_CALLBACK_PAIR(LButtonDown)
VANTLE_INPUT_CALLBACK_PAIR(RButtonDown)
VANTLE_INPUT_CALLBACK_PAIR(LButtonUp)
VANTLE_INPUT_CALLBACK_PAIR(RButtonUp)
VANTLE_INPUT_CALLBACK_PAIR(MButtonUp)
VANTLE_INPUT_CALLBACK_PAIR(MButtonDown)
VANTLE_INPUT_CALLBACK_PAIR(MouseMove)
#undef VANTLE_INPUT_CALLBACK_PAIR

Results EventDispatcher::AddMouseWheelCallback(std::shared_ptr<IWindow> window, WheelCallback callback,
                                               int window_id) {
    return add(MouseWheel, window, {nullptr, callback}, window_id);
}
Results EventDispatcher::RemoveMouseWheelCallback(std::shared_ptr<IWindow> window, WheelCallback callback) {
    return remove(MouseWheel, window, {nullptr, callback});
}

}  // namespace vantle
