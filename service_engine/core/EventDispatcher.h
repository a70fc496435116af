#pragma once
// Carries the output windows' input to bus listeners and to the in-process
// host's callbacks. One per process (get_event_dispatcher), never freed.
namespace vantle {

class EventDispatcher {
public:
    EventDispatcher() = default;
    virtual ~EventDispatcher() = default;
    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;
};

}  // namespace vantle
