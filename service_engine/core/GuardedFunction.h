#pragma once
#include <mutex>
#include <utility>

namespace vantle {

// A callable that one thread may replace while others read it: hooks and
// factories that later subsystems register.
template <class F>
class GuardedFunction {
public:
    void Set(F f) {
        std::lock_guard lock(mutex_);
        f_ = std::move(f);
    }
    F Get() {
        std::lock_guard lock(mutex_);
        return f_;
    }

private:
    std::mutex mutex_;
    F f_;
};

}  // namespace vantle
