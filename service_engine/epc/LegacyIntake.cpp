#include "service_engine/epc/LegacyIntake.h"

#include <algorithm>
#include <chrono>

#include "platform/os/Os.h"

namespace vantle {

namespace {

// Freed request buffers are handed back to the system once a large decoding
// is over, so a burst of large requests does not leave the host large.
constexpr std::size_t kReturnFreedMemoryAbove = std::size_t{1} << 20;

}  // namespace

bool LegacyIntake::Admit(std::size_t bytes, const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    const auto fits = [&] { return in_use_ == 0 || bytes <= budget_ - std::min(budget_, in_use_); };
    if (!fits()) {
        ++waiting_;
        // The stop flag is another object's: it is looked at now and then.
        while (!fits() && !stop.load()) released_.wait_for(lock, std::chrono::milliseconds(50));
        --waiting_;
    }
    if (stop.load()) return false;
    in_use_ += bytes;
    peak_ = std::max(peak_, in_use_);
    return true;
}

void LegacyIntake::Release(std::size_t bytes) {
    bool idle = false;
    {
        std::lock_guard lock(mutex_);
        in_use_ -= std::min(bytes, in_use_);
        idle = in_use_ == 0;
    }
    released_.notify_all();
    if (idle && bytes > kReturnFreedMemoryAbove) os::return_freed_memory();
}

std::size_t LegacyIntake::InUse() const {
    std::lock_guard lock(mutex_);
    return in_use_;
}

std::size_t LegacyIntake::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

std::size_t LegacyIntake::Peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

void LegacyIntake::ResetPeak() {
    std::lock_guard lock(mutex_);
    peak_ = in_use_;
}

LegacyIntake& legacy_intake() {
    static auto* intake = new LegacyIntake(kLegacyIntakeBudget);
    return *intake;
}

}  // namespace vantle
