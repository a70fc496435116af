#pragma once
// Carries the output windows' input to bus listeners and to the in-process
// host's callbacks. One per process (get_event_dispatcher), never freed.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service_engine/core/InputCallbacks.h"
#include "service_engine/core/Results.h"
#include "service_engine/core/Variant.h"

namespace vantle {

class IWindow;

// 64-bit FNV-1a of the name's bytes; event type ids are these hashes, the
// same on every build (std::hash promises nothing of the kind).
constexpr std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

inline constexpr std::uint64_t kEventKeyDown = fnv1a_64("EventKeyDown");
inline constexpr std::uint64_t kEventKeyUp = fnv1a_64("EventKeyUp");
inline constexpr std::uint64_t kEventLButtonDown = fnv1a_64("EventLButtonDown");
inline constexpr std::uint64_t kEventLButtonUp = fnv1a_64("EventLButtonUp");
inline constexpr std::uint64_t kEventMButtonDown = fnv1a_64("EventMButtonDown");
inline constexpr std::uint64_t kEventMButtonUp = fnv1a_64("EventMButtonUp");
inline constexpr std::uint64_t kEventRButtonDown = fnv1a_64("EventRButtonDown");
inline constexpr std::uint64_t kEventRButtonUp = fnv1a_64("EventRButtonUp");
inline constexpr std::uint64_t kMouseMove = fnv1a_64("MouseMove");
inline constexpr std::uint64_t kMouseWheel = fnv1a_64("MouseWheel");
inline constexpr std::uint64_t kEventUpdated = fnv1a_64("EventUpdated");
inline constexpr std::uint64_t kEventClosed = fnv1a_64("EventClosed");
inline constexpr std::uint64_t kEventChanged = fnv1a_64("EventChanged");

// One input event: its type id, the payload (INT key code or wheel delta,
// INT2 x/y for buttons and moves, CHAR or code 18 from the keyboard hook) and
// the native handle of the window it is meant for.
class Event {
public:
    Event(std::uint64_t type, std::shared_ptr<Variant> payload, void* target)
        : type_(type), payload_(std::move(payload)), target_(target) {}
    virtual ~Event() = default;
    virtual std::uint64_t Type() const { return type_; }

    const std::shared_ptr<Variant>& Payload() const { return payload_; }
    void* Target() const { return target_; }

private:
    std::uint64_t type_;
    std::shared_ptr<Variant> payload_;
    void* target_;
};

std::shared_ptr<Event> make_event(std::uint64_t type, std::shared_ptr<Variant> payload, void* target = nullptr);

using EventListener = std::function<void(std::shared_ptr<Event>)>;

namespace detail {
struct ListenerNode;
struct ListenerList;
}  // namespace detail

// Names one appended listener; an empty handle names none.
class ListenerHandle {
public:
    ListenerHandle() = default;

private:
    friend class EventDispatcher;
    explicit ListenerHandle(std::weak_ptr<detail::ListenerNode> node) : node_(std::move(node)) {}
    std::weak_ptr<detail::ListenerNode> node_;
};

class EventDispatcher {
public:
    EventDispatcher();
    virtual ~EventDispatcher();
    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    // Bus. Listeners run without any dispatcher lock held, in the order they
    // were appended; one appended during a dispatch is not called by it. An
    // empty listener is not stored and gets an empty handle.
    virtual ListenerHandle AppendListener(EventListener listener, std::uint64_t type);
    // Once this returns the listener is never called again, and a call of it
    // running on another thread has finished (so a window may drop what its
    // handler uses). From inside a listener it does not wait, which would
    // deadlock: a call already running on another thread may then finish after.
    virtual bool RemoveListener(const ListenerHandle& handle, std::uint64_t type);
    virtual bool HasListener(std::uint64_t type);
    // False for an empty event; else whether the type still has listeners
    // once they have all been called.
    virtual bool Dispatch(std::shared_ptr<Event> event);

    // Calls the callbacks of the event's input kind registered for the
    // window, with the window's id; true when at least one ran. Callbacks run
    // under the callback lock, so never at the same time as each other or a
    // registration.
    virtual bool DispatchToCallbacks(std::shared_ptr<Event> event, int modifiers, std::shared_ptr<IWindow> window);

    // Add: Failure for an empty window or function, else appended after the
    // window's earlier ones of that kind and the window's id set (any kind's
    // registration replaces it). Remove: erases the first equal function of
    // that kind for the window; Failure when there is none. Both may be
    // called from inside a callback: the change then waits until the
    // callbacks of that dispatch have all run, and Remove answers as if the
    // changes made before it in that dispatch were already in place.
    virtual Results AddKeyDownCallback(std::shared_ptr<IWindow> window, InputCallback callback, int window_id);
    virtual Results RemoveKeyDownCallback(std::shared_ptr<IWindow> window, InputCallback callback);
    virtual Results AddKeyUpCallback(std::shared_ptr<IWindow> window, InputCallback callback, int window_id);
    virtual Results RemoveKeyUpCallback(std::shared_ptr<IWindow> window, InputCallback callback);
    virtual Results AddLButtonDownCallback(std::shared_ptr<IWindow> window, InputCallback callback, int window_id);
    virtual Results RemoveLButtonDownCallback(std::shared_ptr<IWindow> window, InputCallback callback);
    virtual Results AddRButtonDownCallback(std::shared_ptr<IWindow> window, InputCallback callback, int window_id);
    virtual Results RemoveRButtonDownCallback(std::shared_ptr<IWindow> window, InputCallback callback);
    virtual Results AddLButtonUpCallback(std::shared_ptr<IWindow> window, InputCallback callback, int window_id);
    virtual Results RemoveLButtonUpCallback(std::shared_ptr<IWindow> window, InputCallback callback);
    virtual Results AddRButtonUpCallback(std::shared_ptr<IWindow> window, InputCallback callback, int window_id);
    virtual Results RemoveRButtonUpCallback(std::shared_ptr<IWindow> window, InputCallback callback);
    virtual Results AddMButtonUpCallback(std::shared_ptr<IWindow> window, InputCallback callback, int window_id);
    virtual Results RemoveMButtonUpCallback(std::shared_ptr<IWindow> window, InputCallback callback);
    virtual Results AddMButtonDownCallback(std::shared_ptr<IWindow> window, InputCallback callback, int window_id);
    virtual Results RemoveMButtonDownCallback(std::shared_ptr<IWindow> window, InputCallback callback);
    virtual Results AddMouseMoveCallback(std::shared_ptr<IWindow> window, InputCallback callback, int window_id);
    virtual Results RemoveMouseMoveCallback(std::shared_ptr<IWindow> window, InputCallback callback);
    virtual Results AddMouseWheelCallback(std::shared_ptr<IWindow> window, WheelCallback callback, int window_id);
    virtual Results RemoveMouseWheelCallback(std::shared_ptr<IWindow> window, WheelCallback callback);

private:
    // Input kinds in the order of the callback maps; the wheel is last and
    // the only one with two arguments.
    enum Kind : int {
        KeyDown,
        KeyUp,
        LButtonDown,
        RButtonDown,
        LButtonUp,
        RButtonUp,
        MButtonDown,
        MButtonUp,
        MouseMove,
        MouseWheel,
        KindCount
    };
    // Both callback shapes in one slot; `wheel` is set only for MouseWheel.
    struct Callback {
        InputCallback input = nullptr;
        WheelCallback wheel = nullptr;
        bool operator==(const Callback&) const = default;
    };
    // Keyed by the window's identity without owning it: a closed window is
    // freed, and a new one never inherits its entries.
    using WindowKey = std::weak_ptr<IWindow>;
    using CallbackMap = std::multimap<WindowKey, Callback, std::owner_less<>>;
    struct Change {
        bool add;
        Kind kind;
        WindowKey window;
        Callback callback;
        int window_id;
    };

    std::shared_ptr<detail::ListenerList> find_list(std::uint64_t type);
    Results add(Kind kind, const std::shared_ptr<IWindow>& window, Callback callback, int window_id);
    Results remove(Kind kind, const std::shared_ptr<IWindow>& window, Callback callback);
    void apply(const Change& change);
    void forget_closed_windows();

    std::unordered_map<std::uint64_t, std::shared_ptr<detail::ListenerList>> bus_;
    std::mutex bus_mutex_;

    // Recursive so that a callback's own add or remove reaches the deferral
    // below instead of blocking its thread.
    std::recursive_mutex callback_mutex_;
    CallbackMap callbacks_[KindCount];
    std::map<WindowKey, int, std::owner_less<>> window_ids_;
    int walk_depth_ = 0;           // callback dispatches running on the lock's holder
    std::vector<Change> deferred_;  // changes made from inside them, in order
};

}  // namespace vantle
