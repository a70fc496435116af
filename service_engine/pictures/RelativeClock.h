#pragma once
// A source's presentation time: the renderer's clock with the source's own
// pauses taken out. Used on the thread that plays the source. Every
// operation reads the clock at the given performance-counter time (ns); the
// overloads without one read it now.
#include <cstdint>
#include <memory>

#include "service_engine/pictures/Clock.h"

namespace vantle {

class RelativeClock {
public:
    // Time 0 is now; an empty clock leaves the start to the first Bind.
    explicit RelativeClock(std::shared_ptr<Clock> clock);
    RelativeClock(std::shared_ptr<Clock> clock, std::int64_t counter_ns);

    // Follows another renderer clock without restarting the source's time.
    void Bind(std::shared_ptr<Clock> clock);
    void Bind(std::shared_ptr<Clock> clock, std::int64_t counter_ns);
    void BeginPause();
    void BeginPause(std::int64_t counter_ns);
    void EndPause();
    void EndPause(std::int64_t counter_ns);
    // Stands still while a pause is open.
    std::int64_t ElapsedMs() const;
    std::int64_t ElapsedMs(std::int64_t counter_ns) const;

    const std::shared_ptr<Clock>& GetClock() const { return clock_; }
    std::int64_t StartNs() const { return start_; }
    std::int64_t PausedTotalMs() const { return paused_total_; }
    bool PauseOpen() const { return pause_open_; }

private:
    std::int64_t now(std::int64_t counter_ns) const { return clock_ ? clock_->TimeNs(counter_ns) : 0; }

    std::shared_ptr<Clock> clock_;
    std::int64_t start_ = 0;
    std::int64_t pause_start_ = 0;
    std::int64_t paused_total_ = 0;
    bool pause_open_ = false;
};

}  // namespace vantle
