#pragma once
// A worker thread of an object's own, the "Proxy Thread", that runs posted
// callables one after another in posting order and never on the poster's
// thread. Orchestrations build and send their broadcasts on it.
#include <functional>
#include <memory>

#include "service_engine/core/Results.h"

namespace vantle {

class ProxyThreadedObject {
public:
    // Starts the worker; throws std::system_error when no thread can be made.
    ProxyThreadedObject();
    virtual ~ProxyThreadedObject();
    ProxyThreadedObject(const ProxyThreadedObject&) = delete;
    ProxyThreadedObject& operator=(const ProxyThreadedObject&) = delete;

    // Pending once queued; Aborted, with nothing queued, once stopping. A
    // callable posted while the worker is busy may wait for the worker's
    // next 500 ms wait to end.
    Results Post(std::function<void()> callable);

protected:
    // Wakes the worker and waits until it has left its loop: it finishes the
    // callable it is running and starts no other; what is still queued is
    // dropped unrun. On the worker itself (the object released by one of its
    // own callables) it does not wait. A derived class calls it first in its
    // destructor, before it destroys anything queued callables use.
    void StopWorker();

private:
    struct State;
    static void proxy_loop(std::shared_ptr<State> state);

    // Shared with the detached worker, so it outlives the object until the
    // worker has let go of it.
    std::shared_ptr<State> state_;
};

}  // namespace vantle
