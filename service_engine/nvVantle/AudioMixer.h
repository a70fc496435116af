#pragma once
// The process's one audio mixer: each source hands it decoded chunks, and each
// source's tick pumps that source's share into the one output device. Nothing
// is mixed: two sources queue their audio one after the other.
//
// Pumps go by the time that passed since the source's last pump (in whole
// sample frames), not by a fixed share per tick: ticks come a little more
// often than their nominal rate, and a fixed share would overfeed the device.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "service_engine/core/Results.h"

namespace vantle {

// 48 kHz signed 16-bit stereo after the filter graph.
inline constexpr int kAudioBytesPerFrame = 4;
inline constexpr int kAudioBytesPerSecond = 48000 * kAudioBytesPerFrame;

class IAudioDevice {
public:
    virtual ~IAudioDevice() = default;
    virtual void SetPaused(bool paused) = 0;
    virtual bool IsPaused() = 0;
    virtual bool Queue(const void* data, int bytes) = 0;
    virtual bool Clear() = 0;
    // Bytes queued and not yet played.
    virtual std::uint32_t QueuedBytes() = 0;
};

class AudioMixer {
public:
    using Clock = std::function<std::int64_t()>;  // nanoseconds, steady

    // The device may be empty: pumps then drop what they take.
    explicit AudioMixer(std::shared_ptr<IAudioDevice> device, Clock now_ns = {});

    // Failure (the caller keeps the chunk) while the source would have 0.1 s
    // or more pending with it; any chunk is taken while less than one pump's
    // share is pending.
    Results AddChunk(const std::vector<std::uint8_t>& bytes, float rate, const void* source);
    // Failure when no source has anything pending.
    Results Pump(float rate, const void* source);
    Results RemoveSource(const void* source);

    std::size_t PendingBytes(const void* source);
    // Above this many queued bytes per source with pending audio, pumps hold back.
    static constexpr std::uint32_t kQueueBoundPerSource = kAudioBytesPerSecond / 10;

private:
    struct Entry {
        const void* source;
        std::vector<std::uint8_t> bytes;
    };
    struct PumpState {
        std::int64_t last_ns = 0;
        std::uint64_t owed = 0;  // bytes × 10^9 not yet queued
    };
    std::size_t pending_locked(const void* source) const;
    std::uint64_t want_locked(float rate, const void* source);
    void take_locked(const void* source, std::uint64_t want);

    std::shared_ptr<IAudioDevice> device_;
    Clock now_ns_;
    std::mutex mutex_;
    std::list<Entry> pending_;
    std::map<const void*, PumpState> pumps_;
    bool device_paused_ = true;
};

}  // namespace vantle
