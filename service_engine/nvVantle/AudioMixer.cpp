#include "service_engine/nvVantle/AudioMixer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

namespace vantle {

namespace {

constexpr std::uint64_t kNsPerSecond = 1'000'000'000;

std::uint64_t whole_frames(std::uint64_t bytes) { return bytes / kAudioBytesPerFrame * kAudioBytesPerFrame; }

// One tick's audio in whole frames: 6,400 B at 30 ticks a second.
std::uint64_t tick_share(float rate) {
    if (!(rate >= 1)) return 0;  // no rate, no share (and no overflow)
    return whole_frames(static_cast<std::uint64_t>(kAudioBytesPerSecond / static_cast<double>(rate)));
}

}  // namespace

AudioMixer::AudioMixer(std::shared_ptr<IAudioDevice> device, Clock now_ns)
    : device_(std::move(device)), now_ns_(std::move(now_ns)) {
    if (!now_ns_) {
        now_ns_ = [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
}

std::size_t AudioMixer::pending_locked(const void* source) const {
    std::size_t sum = 0;
    for (const Entry& entry : pending_)
        if (entry.source == source) sum += entry.bytes.size();
    return sum;
}

std::size_t AudioMixer::PendingBytes(const void* source) {
    std::lock_guard lock(mutex_);
    return pending_locked(source);
}

// A source with less than a pump's share pending takes any chunk: a long
// packet (FLAC's run to 0.1 s) would otherwise wait behind the remainder of
// the last one for ever.
Results AudioMixer::AddChunk(const std::vector<std::uint8_t>& bytes, float rate, const void* source) {
    std::lock_guard lock(mutex_);
    const std::size_t pending = pending_locked(source);
    if (pending >= tick_share(rate) && static_cast<float>((bytes.size() + pending) / double(kAudioBytesPerSecond)) >= 0.1f)
        return Results::Failure;
    pending_.push_back(Entry{source, bytes});
    return Results::Completion;
}

// The first pump of a source pays one tick's share; later ones the time since
// the last, capped at two shares so a stall does not burst. Owed audio is kept
// in nanobytes so no fraction of a frame is lost between pumps.
std::uint64_t AudioMixer::want_locked(float rate, const void* source) {
    const std::uint64_t share = tick_share(rate);
    const std::int64_t now = now_ns_();
    auto [it, first] = pumps_.try_emplace(source);
    PumpState& state = it->second;
    std::uint64_t owed = share * kNsPerSecond;
    if (!first) owed = now > state.last_ns ? static_cast<std::uint64_t>(now - state.last_ns) * kAudioBytesPerSecond : 0;
    state.last_ns = now;
    state.owed = std::min(state.owed + owed, 2 * share * kNsPerSecond);
    return whole_frames(state.owed / kNsPerSecond);
}

void AudioMixer::take_locked(const void* source, std::uint64_t want) {
    std::vector<std::uint8_t> out(want);
    std::uint64_t filled = 0;
    for (auto it = pending_.begin(); it != pending_.end() && filled < want;) {
        if (it->source != source) {
            ++it;
            continue;
        }
        const std::uint64_t n = std::min<std::uint64_t>(want - filled, it->bytes.size());
        std::memcpy(out.data() + filled, it->bytes.data(), n);
        filled += n;
        if (n == it->bytes.size()) {
            it = pending_.erase(it);
        } else {
            it->bytes.erase(it->bytes.begin(), it->bytes.begin() + static_cast<std::ptrdiff_t>(n));
            ++it;
        }
    }
    if (device_) device_->Queue(out.data(), static_cast<int>(out.size()));
}

Results AudioMixer::Pump(float rate, const void* source) {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return Results::Failure;
    if (!(rate >= 1)) return Results::ErrorInParams;
    if (device_paused_) {
        if (device_) device_->SetPaused(false);
        device_paused_ = false;
    }
    std::uint64_t want = want_locked(rate, source);
    const std::uint64_t pending = pending_locked(source);
    const std::uint64_t share = tick_share(rate);
    // Less than one tick's share waits for more; what is owed beyond it is
    // paid out of what there is.
    if (pending < share || want == 0) return Results::Completion;
    want = std::min(want, whole_frames(pending));
    if (device_) {
        // Two sources share the device's queue: its bound grows with them.
        std::set<const void*> sources;
        for (const Entry& entry : pending_) sources.insert(entry.source);
        const std::uint64_t bound = std::uint64_t{kQueueBoundPerSource} * std::max<std::size_t>(1, sources.size());
        const std::uint64_t queued = device_->QueuedBytes();
        if (queued >= bound) return Results::Completion;  // what is owed waits, capped
        want = std::min(want, whole_frames(bound - queued));
        if (want == 0) return Results::Completion;
    }
    take_locked(source, want);
    PumpState& state = pumps_[source];
    state.owed -= std::min(state.owed, want * kNsPerSecond);
    return Results::Completion;
}

Results AudioMixer::RemoveSource(const void* source) {
    std::lock_guard lock(mutex_);
    pending_.remove_if([&](const Entry& entry) { return entry.source == source; });
    pumps_.erase(source);
    return Results::Completion;
}

}  // namespace vantle
