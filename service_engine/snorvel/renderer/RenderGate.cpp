#include "service_engine/snorvel/renderer/RenderGate.h"

namespace vantle {

void RenderGate::LockShared() {
    std::unique_lock lock(mutex_);
    reader_cv_.wait(lock, [&] { return !writer_waiting_ && count_ != -1; });
    ++count_;
}

void RenderGate::UnlockShared() {
    bool writer_waiting;
    std::int32_t count;
    {
        std::lock_guard lock(mutex_);
        count = --count_;
        writer_waiting = writer_waiting_;
    }
    if (writer_waiting && count == 0)
        writer_cv_.notify_one();
    else if (!writer_waiting && count == -2)
        reader_cv_.notify_all();
}

std::int32_t RenderGate::Count() {
    std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace vantle
