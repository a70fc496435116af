#pragma once
// The renderer's render gate: a frame holds its shared side while it draws.
// A writer side (waiting for the count to reach 0, marked by -1) is part of
// the protocol, but only the shared side has users so far.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vantle {

class RenderGate {
public:
    // Waits while a writer waits or holds the gate.
    void LockShared();
    // False, changing nothing, when the shared side is not held.
    bool UnlockShared();
    std::int32_t Count();

private:
    std::mutex mutex_;
    std::condition_variable writer_cv_;
    std::condition_variable reader_cv_;
    std::int32_t count_ = 0;
    bool writer_waiting_ = false;
};

}  // namespace vantle
