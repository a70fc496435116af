#include "service_engine/snorvel/renderer/RenderGate.h"

namespace vantle {

void RenderGate::LockShared() {
    std::unique_lock lock(mutex_);
    reader_cv_.wait(lock, [&] { return !writer_waiting_ && count_ != -1; });
    ++count_;
}

bool RenderGate::UnlockShared() {
    bool writer_waiting;
    std::int32_t count;
    {
        std::lock_guard lock(mutex_);
        // One unlock too many would read as a writer's mark and shut readers out for good.
        if (count_ <= 0) return false;
        count = --count_;
        writer_waiting = writer_waiting_;
    }
    if (writer_waiting && count == 0) writer_cv_.notify_one();
    return true;
}

std::int32_t RenderGate::Count() {
    std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace vantle
