#pragma once
// The bytes of legacy requests being decoded at the same time, across every
// legacy server and client. Decoding copies a request's strings once more and
// its image decodes to more again, so large requests take turns instead of
// adding up; one larger than the budget is decoded alone.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vantle {

inline constexpr std::size_t kLegacyIntakeBudget = std::size_t{64} << 20;

class LegacyIntake {
public:
    explicit LegacyIntake(std::size_t budget) : budget_(budget) {}

    // Waits until the bytes fit beside those already admitted (or none are),
    // then counts them. False, without counting, once `stop` is set.
    bool Admit(std::size_t bytes, const std::atomic<bool>& stop);
    void Release(std::size_t bytes);

    std::size_t Budget() const { return budget_; }
    std::size_t InUse() const;
    // Requests waiting in Admit now.
    std::size_t Waiting() const;
    // The most admitted at once since the last ResetPeak.
    std::size_t Peak() const;
    void ResetPeak();

private:
    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::size_t in_use_ = 0;
    std::size_t peak_ = 0;
    std::size_t waiting_ = 0;
};

// The process's intake, shared by all legacy servers.
LegacyIntake& legacy_intake();

// Admits on construction, releases on destruction.
class LegacyIntakeTicket {
public:
    LegacyIntakeTicket(LegacyIntake& intake, std::size_t bytes, const std::atomic<bool>& stop)
        : intake_(intake), bytes_(bytes), admitted_(intake.Admit(bytes, stop)) {}
    ~LegacyIntakeTicket() {
        if (admitted_) intake_.Release(bytes_);
    }
    LegacyIntakeTicket(const LegacyIntakeTicket&) = delete;
    LegacyIntakeTicket& operator=(const LegacyIntakeTicket&) = delete;
    bool Admitted() const { return admitted_; }

private:
    LegacyIntake& intake_;
    const std::size_t bytes_;
    const bool admitted_;
};

}  // namespace vantle
