// A media file's audio track from the second opening to the source's ticks:
// what the filter graph makes of each clip, and how the ticks hand the audio
// over and report its end while the video goes on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/nvVantle/AudioDecoder.h"
#include "service_engine/nvVantle/QueuedFrameSource.h"
#include "service_engine/nvVantle/SDLAudioDevice.h"
#include "tests/nvVantle/PluginMedia.h"
#include "tests/support/TempFolder.h"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

TEST(AudioDecoder, EveryClipIsConvertedToWholeStereoFramesAt48kHz) {
    struct Case {
        std::string clip;
        bool audio;
        std::size_t ms;  // the track's length
    };
    // AAC ends on a whole frame of 1,024 samples: 44 and 87 of them.
    for (const Case& c : {Case{"h264_aac51.mp4", true, 1022}, Case{"h264_flac.mkv", true, 1000},
                          Case{"h264_aac51_2s.mp4", true, 2020}, Case{"audio_only.flac", true, 300},
                          Case{"h264.mp4", false, 0}}) {
        SCOPED_TRACE(c.clip);
        const std::string path = plugin_clip(c.clip);
        ASSERT_FALSE(path.empty());
        AudioDecoder decoder;
        ASSERT_EQ(decoder.Open(path), c.audio);
        EXPECT_EQ(decoder.HasAudio(), c.audio);
        if (!c.audio) continue;
        std::size_t total = 0, chunks = 0;
        for (int pass = 0; pass < 2; ++pass) {
            total = 0;
            AudioChunk chunk;
            while (decoder.Next(chunk)) {
                EXPECT_EQ(chunk.size() % 4, 0u);
                total += chunk.size();
                ++chunks;
                chunk.clear();
            }
            EXPECT_FALSE(decoder.Next(chunk));
            // The whole track to its last sample: 192 B a millisecond.
            EXPECT_NEAR(static_cast<double>(total), c.ms * 192.0, 400.0);
            ASSERT_TRUE(decoder.Seek(0));  // plays again from the start
        }
        EXPECT_GT(chunks, 2u);
    }
}

TEST(AudioDecoder, AGraphThatFailsIsFreedAndTheMediaHasNoAudio) {
    const std::string path = plugin_clip("h264_aac51.mp4");
    ASSERT_FALSE(path.empty());
    struct Case {
        const char* what;
        const char* filters;
    };
    for (const Case& c : {Case{"a filter that does not exist", "no_such_filter"},
                          Case{"an option the filter lacks", "aresample=no_such_option=1"},
                          // Parsed, but its second output leads nowhere.
                          Case{"an output left open", "asplit"}}) {
        SCOPED_TRACE(c.what);
        AudioDecoder decoder;
        EXPECT_FALSE(decoder.Open(path, c.filters));
        EXPECT_FALSE(decoder.HasAudio());
        AudioChunk chunk;
        EXPECT_FALSE(decoder.Next(chunk));
        EXPECT_TRUE(chunk.empty());
        EXPECT_FALSE(decoder.Seek(0));
        // Without a track there is nothing to build a graph for.
        EXPECT_LT(decoder.BuildAudioFilterGraph(kAudioFilterDescription), 0);
    }
}

TEST(AudioDecoder, AMissingFileIsNoAudio) {
    TempFolder folder("nvv-audio");
    AudioDecoder decoder;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(decoder.Open((folder / "absent.mp4").string()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Cannot open input file '"), std::string::npos) << out;
    EXPECT_FALSE(decoder.HasAudio());
    EXPECT_FALSE(decoder.Seek(0));
}

// Video frames every 33 ms for longer than any clip's audio; each tick's
// result is kept.
class TickingSource : public QueuedFrameSource {
public:
    explicit TickingSource(std::string path) { audio_path_ = std::move(path); }
    ~TickingSource() override { StopThreads(); }

    Results Seek(int, std::int64_t) override { return Results::Completion; }
    Results DecodeNextFrames(std::list<std::shared_ptr<Frame>>& frames) override {
        if (next_ >= 200) return Results::FramesExhausted;
        frames.push_back(std::make_shared<Frame>(next_, next_ * 33));
        ++next_;
        return Results::Completion;
    }
    Results Tick(float rate) override {
        const Results r = QueuedFrameSource::Tick(rate);
        std::lock_guard lock(mutex_);
        ticks_.push_back(r);
        return r;
    }
    Results GetFrameRate(float& rate) override {
        rate = 30;
        return Results::Completion;
    }
    Results SetEventSink(std::shared_ptr<IFrameSourceEventSink>) override { return Results::Completion; }
    Results GetPath(std::wstring& path) override {
        path = L"ticking";
        return Results::Completion;
    }
    Results GetDuration(std::uint64_t& ms) override {
        ms = 0;
        return Results::Completion;
    }
    Results ReleaseResources() override { return Unload(); }

    std::vector<Results> Ticks() {
        std::lock_guard lock(mutex_);
        return ticks_;
    }
    bool HasAudioThread() { return audio_.thread.joinable(); }

private:
    std::int64_t next_ = 0;
    std::mutex mutex_;
    std::vector<Results> ticks_;
};

// Ticks until `done` holds of them, at most 10 s.
template <typename Done>
std::vector<Results> tick_until(TickingSource& source, Done done) {
    std::shared_ptr<Frame> frame;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<Results> ticks;
    while (std::chrono::steady_clock::now() < deadline) {
        source.GetFrame(nullptr, frame);  // the video goes on
        ticks = source.Ticks();
        if (done(ticks)) break;
        std::this_thread::sleep_for(10ms);
    }
    return ticks;
}

TEST(AudioPath, AudioEndingFirstReportsExhaustedOnLaterTicks) {
    TickingSource source(plugin_clip("audio_only.flac"));
    ASSERT_EQ(source.OpenAudio(), Results::Completion);
    const auto ticks = tick_until(source, [](const std::vector<Results>& t) {
        return t.size() > 3 && t.back() == Results::FramesExhausted &&
               t[t.size() - 2] == Results::FramesExhausted;
    });
    ASSERT_GE(ticks.size(), 3u);
    std::string seen;
    for (const Results r : ticks) seen += std::to_string(static_cast<int>(r)) + " ";
    SCOPED_TRACE(seen);
    EXPECT_EQ(ticks.front(), Results::Completion);
    EXPECT_EQ(ticks.back(), Results::FramesExhausted);
    // Once ended, it stays ended; before, every tick completed.
    const auto first_end = std::find(ticks.begin(), ticks.end(), Results::FramesExhausted);
    EXPECT_TRUE(std::all_of(ticks.begin(), first_end, [](Results r) { return r == Results::Completion; }));
    EXPECT_TRUE(std::all_of(first_end, ticks.end(), [](Results r) { return r == Results::FramesExhausted; }));
    EXPECT_FALSE(source.HasAudioThread());
    // Ended audio stops and unloads like any other.
    EXPECT_EQ(source.Stop(nullptr), Results::Completion);
    EXPECT_EQ(source.Unload(), Results::Completion);
}

TEST(AudioPath, WithoutAudioTheTickOnlyPumps) {
    TickingSource source(plugin_clip("h264.mp4"));
    ASSERT_EQ(source.OpenAudio(), Results::Completion);
    EXPECT_EQ(source.SeekAudio(0), Results::Failure);
    const auto ticks = tick_until(source, [](const std::vector<Results>& t) { return t.size() >= 5; });
    ASSERT_GE(ticks.size(), 5u);
    for (const Results r : ticks) EXPECT_EQ(r, Results::Completion);
    EXPECT_FALSE(source.HasAudioThread());
}

// The process's device is made once, by the first audio track: these tests
// need a process of their own (as ctest runs every test) to choose its file.
#define NEEDS_A_FRESH_AUDIO_DEVICE()                                                          \
    do {                                                                                     \
        if (existing_audio_mixer()) {                                                        \
            GTEST_SKIP() << "the process's audio device is open already; run the test alone"; \
        }                                                                                    \
    } while (0)

// The sound in what SDL's disk driver wrote, in bytes: from the first sample
// frame that is not silent to the last, less any silent run longer than a
// tone's zero crossing (the device waiting for data).
std::size_t sound_bytes(const std::string& pcm) {
    const std::size_t frames = pcm.size() / 4;
    auto silent = [&](std::size_t i) {
        std::uint32_t frame = 0;
        std::memcpy(&frame, pcm.data() + 4 * i, 4);
        return frame == 0;
    };
    std::size_t first = 0, last = frames;
    while (first < frames && silent(first)) ++first;
    while (last > first && silent(last - 1)) --last;
    std::size_t sound = last - first, run = 0;
    for (std::size_t i = first; i < last; ++i) {
        run = silent(i) ? run + 1 : 0;
        if (run == 9) sound -= 9;
        else if (run > 9) --sound;
    }
    return sound * 4;
}

TEST(AudioPath, TwoSecondsOfSurroundAacPlayWholeAsStereo) {
    NEEDS_A_FRESH_AUDIO_DEVICE();
    TempFolder folder("nvv-audio");
    const std::string played = (folder / "played.raw").string();
    setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
    TickingSource source(plugin_clip("h264_aac51_2s.mp4"));
    ASSERT_EQ(source.OpenAudio(), Results::Completion);
    const std::shared_ptr<AudioMixer> mixer = existing_audio_mixer();
    ASSERT_NE(mixer, nullptr);
    const auto ticks = tick_until(source, [](const std::vector<Results>& t) {
        return !t.empty() && t.back() == Results::FramesExhausted;
    });
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.back(), Results::FramesExhausted);
    // Less than one tick's share stays with the mixer; the device plays the
    // rest, then silence.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (mixer->PendingBytes(&source) >= 6'400 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const std::size_t written = file_bytes(played).size();
    while (file_bytes(played).size() < written + 96'000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(source.Unload(), Results::Completion);
    const std::string pcm = file_bytes(played);
    EXPECT_NEAR(static_cast<double>(sound_bytes(pcm)), 384'000.0, 6'400.0) << pcm.size() << " B written";
}

TEST(AudioPath, AFailedDeviceOpenLeavesSilenceWhileTheVideoPlays) {
    NEEDS_A_FRESH_AUDIO_DEVICE();
    TempFolder folder("nvv-audio");
    // The disk driver cannot make its file, so the device does not open.
    setenv("SDL_DISKAUDIOFILE", (folder / "absent" / "played.raw").c_str(), 1);
    TickingSource source(plugin_clip("h264_aac51.mp4"));
    testing::internal::CaptureStdout();
    const Results opened = source.OpenAudio();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(opened, Results::Completion);
    EXPECT_NE(out.find("SDL could not open the audio device: "), std::string::npos) << out;
    const std::shared_ptr<AudioMixer> mixer = existing_audio_mixer();
    ASSERT_NE(mixer, nullptr);
    // The audio is decoded and dropped to its end; the video goes on.
    const auto ticks = tick_until(source, [](const std::vector<Results>& t) {
        return t.size() > 2 && t.back() == Results::FramesExhausted;
    });
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.back(), Results::FramesExhausted);
    std::shared_ptr<Frame> frame;
    EXPECT_EQ(source.GetFrame(nullptr, frame), Results::Completion);
    EXPECT_NE(frame, nullptr);
    EXPECT_LT(mixer->PendingBytes(&source), 6'400u);
    EXPECT_EQ(source.Unload(), Results::Completion);
    EXPECT_EQ(mixer->PendingBytes(&source), 0u);
}

}  // namespace
}  // namespace vantle::test
