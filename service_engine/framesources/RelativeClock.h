#pragma once
// A source's presentation time: the renderer's clock with the source's own
// pauses taken out. Used on the thread that plays the source.
#include <cstdint>
#include <memory>

namespace vantle {

// Read side of a renderer clock, which frame sources follow.
class IClockReader {
public:
    virtual ~IClockReader() = default;
    // Current time in nanoseconds (the step count's time for a stepped clock).
    virtual std::int64_t NowNs() const = 0;
    // Stepped clocks advance one period per rendered frame instead of in real time.
    virtual bool Stepped() const = 0;
    virtual std::int64_t PeriodMs() const = 0;
    virtual std::int64_t Count() const = 0;
};

class RelativeClock {
public:
    // Time 0 is now; an empty clock leaves the start to the first Bind.
    explicit RelativeClock(std::shared_ptr<IClockReader> clock);

    // Follows another renderer clock without restarting the source's time.
    void Bind(std::shared_ptr<IClockReader> clock);
    void BeginPause();
    void EndPause();
    // Stands still while a pause is open.
    std::int64_t ElapsedMs() const;

    const std::shared_ptr<IClockReader>& GetClock() const { return clock_; }
    std::int64_t StartNs() const { return start_; }
    std::int64_t PausedTotalMs() const { return paused_total_; }
    bool PauseOpen() const { return pause_open_; }

private:
    std::int64_t now() const { return clock_ ? clock_->NowNs() : 0; }

    std::shared_ptr<IClockReader> clock_;
    std::int64_t start_ = 0;
    std::int64_t pause_start_ = 0;
    std::int64_t paused_total_ = 0;
    bool pause_open_ = false;
};

}  // namespace vantle
