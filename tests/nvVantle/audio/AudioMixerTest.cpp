// The process's audio mixer against a fake device that drains at the output
// rate on fake time: what a chunk or a pump is allowed to move, and that the
// device's queue stays bounded and fed over a minute of ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "service_engine/nvVantle/AudioMixer.h"

namespace vantle::test {
namespace {

struct FakeClock {
    std::int64_t now = 5'000'000'000;
    AudioMixer::Clock Fn() {
        return [this] { return now; };
    }
};

// Plays 192 bytes per simulated millisecond once unpaused.
struct FakeDevice : IAudioDevice {
    FakeClock* clock = nullptr;
    bool paused = true;
    std::int64_t drained_at = 0;
    std::uint64_t queued = 0;
    std::vector<int> queues;  // every Queue's size
    std::vector<std::uint8_t> bytes;
    bool ran_dry = false;

    void Drain() {
        if (!clock) return;
        const std::int64_t now = clock->now;
        if (!paused && now > drained_at) {
            const std::uint64_t played = static_cast<std::uint64_t>(now - drained_at) / 1'000'000 * 192;
            if (played > queued) ran_dry = true;
            queued -= std::min(queued, played);
        }
        drained_at = now - (now - drained_at) % 1'000'000;
    }
    void SetPaused(bool p) override {
        Drain();
        paused = p;
    }
    bool IsPaused() override { return paused; }
    bool Queue(const void* data, int n) override {
        Drain();
        queues.push_back(n);
        auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
        queued += static_cast<std::uint64_t>(n);
        return true;
    }
    bool Clear() override {
        queued = 0;
        return true;
    }
    std::uint32_t QueuedBytes() override {
        Drain();
        return static_cast<std::uint32_t>(queued);
    }
};

std::vector<std::uint8_t> chunk(std::size_t n, std::uint8_t fill = 1) { return std::vector<std::uint8_t>(n, fill); }

const int kA = 0, kB = 1;
const void* const A = &kA;
const void* const B = &kB;

TEST(AudioMixer, ChunksAreTakenUpToATenthOfASecondPerSource) {
    FakeClock clock;
    AudioMixer mixer(nullptr, clock.Fn());
    // Alone, even a chunk of more than 0.1 s is taken (a long packet would
    // otherwise wait for ever).
    EXPECT_EQ(mixer.AddChunk(chunk(20'000), 30, A), Results::Completion);
    EXPECT_EQ(mixer.AddChunk(chunk(4), 30, A), Results::Failure);
    EXPECT_EQ(mixer.PendingBytes(A), 20'000u);
    // Another source's pending bytes do not count.
    EXPECT_EQ(mixer.AddChunk(chunk(10'000), 30, B), Results::Completion);
    EXPECT_EQ(mixer.AddChunk(chunk(9'196), 30, B), Results::Completion);  // 19,196 B: under 0.1 s
    EXPECT_EQ(mixer.AddChunk(chunk(4), 30, B), Results::Failure);        // 19,200 B: 0.1 s
    EXPECT_EQ(mixer.PendingBytes(B), 19'196u);
    // What a pump leaves behind (under one tick's share) never blocks the next chunk.
    for (int tick = 0; tick < 3; ++tick, clock.now += 33'333'333) ASSERT_EQ(mixer.Pump(30, A), Results::Completion);
    ASSERT_LT(mixer.PendingBytes(A), 6'400u);
    EXPECT_EQ(mixer.AddChunk(chunk(20'000), 30, A), Results::Completion);
}

TEST(AudioMixer, APumpQueuesOneTickOnlyWhenThatMuchIsPending) {
    struct Case {
        std::size_t pending;
        int queued;  // -1: nothing
    };
    for (const Case c : {Case{6'000, -1}, Case{6'400, 6'400}, Case{9'000, 6'400}}) {
        SCOPED_TRACE(c.pending);
        FakeClock clock;
        auto device = std::make_shared<FakeDevice>();
        AudioMixer mixer(device, clock.Fn());
        // Split across two entries, with another source's between them.
        ASSERT_EQ(mixer.AddChunk(chunk(c.pending / 2, 7), 30, A), Results::Completion);
        ASSERT_EQ(mixer.AddChunk(chunk(3'000, 9), 30, B), Results::Completion);
        ASSERT_EQ(mixer.AddChunk(chunk(c.pending - c.pending / 2, 8), 30, A), Results::Completion);
        EXPECT_EQ(mixer.Pump(30, A), Results::Completion);
        EXPECT_FALSE(device->paused);
        if (c.queued < 0) {
            EXPECT_TRUE(device->queues.empty());
            EXPECT_EQ(mixer.PendingBytes(A), c.pending);
        } else {
            ASSERT_EQ(device->queues, std::vector<int>{c.queued});
            EXPECT_EQ(std::count(device->bytes.begin(), device->bytes.end(), 9), 0);
            EXPECT_EQ(device->bytes.front(), 7);
            EXPECT_EQ(device->bytes.back(), 8);
            EXPECT_EQ(mixer.PendingBytes(A), c.pending - 6'400);
        }
        EXPECT_EQ(mixer.PendingBytes(B), 3'000u);
        EXPECT_EQ(mixer.RemoveSource(A), Results::Completion);
        EXPECT_EQ(mixer.PendingBytes(A), 0u);
        EXPECT_EQ(mixer.PendingBytes(B), 3'000u);
    }
}

TEST(AudioMixer, NothingPendingFailsAndNoDeviceDropsThePump) {
    AudioMixer mixer(nullptr);
    EXPECT_EQ(mixer.Pump(30, A), Results::Failure);
    ASSERT_EQ(mixer.AddChunk(chunk(6'400), 30, A), Results::Completion);
    EXPECT_EQ(mixer.Pump(30, A), Results::Completion);
    EXPECT_EQ(mixer.PendingBytes(A), 0u);
}

// Ticks every 33 ms (a little more often than 30 a second) for 60 s, each
// source topping its pending audio up as a decoder would; the device must
// neither run dry nor grow without bound, and every queue is whole frames.
TEST(AudioMixer, ElapsedTimePumpingKeepsTheDeviceFedAndBounded) {
    for (const int sources : {1, 2}) {
        SCOPED_TRACE(sources);
        FakeClock clock;
        auto device = std::make_shared<FakeDevice>();
        device->clock = &clock;
        AudioMixer mixer(device, clock.Fn());
        const std::vector<const void*> ids{A, B};
        std::uint64_t most = 0;
        for (int tick = 0; tick < 60'000 / 33; ++tick) {
            for (int s = 0; s < sources; ++s) {
                while (mixer.AddChunk(chunk(4'096), 30, ids[s]) == Results::Completion) {
                }
                mixer.Pump(30, ids[s]);
            }
            most = std::max<std::uint64_t>(most, device->QueuedBytes());
            clock.now += 33'000'000;
        }
        device->QueuedBytes();
        EXPECT_FALSE(device->ran_dry);
        EXPECT_LE(most, static_cast<std::uint64_t>(sources) * (AudioMixer::kQueueBoundPerSource + 6'400));
        for (const int n : device->queues) EXPECT_EQ(n % 4, 0) << n;
    }
}

}  // namespace
}  // namespace vantle::test
