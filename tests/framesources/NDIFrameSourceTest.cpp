// Network video on the stand-in runtime: discovery, the frames a sender's
// pictures become, hostile frames, and a render thread that is never held.
#include "service_engine/framesources/NDIFrameSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/ndi/NdiRuntime.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/framesources/FrameSourcesStartUp.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/Image.h"
#include "tests/framesources/PlaylistTestSupport.h"
#include "tools/fake_ndi/FakeNdiControl.h"

using namespace vantle;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

// A FourCC other than UYVY, sent to show that frames in any other format are dropped rather than
// shown.
constexpr std::uint32_t kBgra = ndi::fourcc('B', 'G', 'R', 'A');

// Bytes change with position, so a row copied from the wrong offset fails the byte comparisons
// below.
std::vector<std::uint8_t> pattern(std::size_t bytes) {
    std::vector<std::uint8_t> b(bytes);
    for (std::size_t i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

// Polls every 5 ms until the condition holds or the limit passes, returning false on timeout;
// needed because discovery and capture run on their own threads.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 4000ms) {
    const auto until = Steady::now() + limit;
    while (!condition()) {
        if (Steady::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class NdiSource : public ::testing::Test {
protected:
    void SetUp() override {
        fake_ndi_reset();
        fake_ndi_set_wait_cap(20);  // captures and finds come back fast
    }
    // A playing source for a fresh sender of its own name.
    std::shared_ptr<IFrameSource> Open(const std::string& sender, bool play = true) {
        fake_ndi_add_sender(sender.c_str(), "127.0.0.1:5961");
        // Past discovery's first pass the maker does not wait for a name.
        EXPECT_TRUE(eventually([&] {
            std::vector<std::string> names;
            list_ndi_sources(names);
            return std::find(names.begin(), names.end(), "ndi://" + sender) != names.end();
        }));
        std::shared_ptr<IFrameSource> source;
        EXPECT_EQ(make_frame_source("ndi://" + sender, source), Results::Completion);
        if (source && play) source->Play(nullptr);
        return source;
    }
    // The next frame newer than the last one taken, within a bound.
    std::shared_ptr<Frame> Next(IFrameSource& source) {
        std::shared_ptr<Frame> frame;
        // GetFrame keeps returning the newest frame when nothing new has come, so a frame counts
        // only when it differs from last_; on timeout this yields null and last_ is kept.
        eventually([&] {
            std::shared_ptr<Frame> got;
            if (source.GetFrame(nullptr, got) == Results::Completion && got != last_) frame = got;
            return frame != nullptr;
        });
        if (frame) last_ = frame;
        return frame;
    }
    void TearDown() override {
        // Every frame the runtime handed out must have been freed, and no free may name a frame it
        // never handed out.
        EXPECT_EQ(fake_ndi_live_frames(), 0);
        EXPECT_EQ(fake_ndi_bad_frees(), 0);
    }
    std::shared_ptr<Frame> last_;
};

}  // namespace

TEST_F(NdiSource, FirstListWithoutSendersFailsAfterAboutASecond) {
    // The first list waits for discovery's first pass only once per process, so this timing can be
    // checked only if no earlier test started discovery.
    if (ndi_discovery_started()) GTEST_SKIP() << "discovery already runs in this process";
    std::vector<std::string> names{"stale"};
    const auto start = Steady::now();
    // With no senders the first pass finds nothing; the call waits for it, fails after at least
    // 900 ms and empties the stale list.
    EXPECT_EQ(list_ndi_sources(names), Results::Failure);
    EXPECT_GE(Steady::now() - start, 900ms);
    EXPECT_TRUE(names.empty());
}

TEST_F(NdiSource, KeysAreFullNamesInByteOrderAndVanishedSendersStay) {
    for (const char* name : {"list-b (Cam 2)", "LIST-a (Cam 1)", "list-a (Cam 1)"})
        fake_ndi_add_sender(name, "127.0.0.1:5961");
    std::vector<std::string> names;
    auto listed = [&](const std::string& key) {
        list_ndi_sources(names);
        return std::find(names.begin(), names.end(), key) != names.end();
    };
    ASSERT_TRUE(eventually([&] { return listed("ndi://list-b (Cam 2)"); }));
    std::vector<std::string> ours;
    for (const auto& n : names)
        if (n.find("list-") != std::string::npos || n.find("LIST-") != std::string::npos) ours.push_back(n);
    EXPECT_EQ(ours, (std::vector<std::string>{"ndi://LIST-a (Cam 1)", "ndi://list-a (Cam 1)", "ndi://list-b (Cam 2)"}));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    fake_ndi_remove_sender("list-b (Cam 2)");
    fake_ndi_add_sender("list-c (Cam 3)", "127.0.0.1:5962");
    ASSERT_TRUE(eventually([&] { return listed("ndi://list-c (Cam 3)"); }));
    // The removed sender is still listed after discovery has seen a later change.
    EXPECT_TRUE(listed("ndi://list-b (Cam 2)"));
    // A vanished sender is still a name a source can be made for.
    std::shared_ptr<IFrameSource> source;
    EXPECT_EQ(make_frame_source("ndi://list-b (Cam 2)", source), Results::Completion);
}

TEST_F(NdiSource, UnknownNamesAndFailedReceiversFailWithNoSource) {
    std::shared_ptr<IFrameSource> source;
    const auto start = Steady::now();
    // An unknown name fails within the bounded name wait and leaves source null.
    EXPECT_EQ(make_frame_source("ndi://nobody (None)", source), Results::Failure);
    EXPECT_LT(Steady::now() - start, 3s);  // the name wait is bounded
    EXPECT_EQ(source, nullptr);

    fake_ndi_add_sender("refusing (Cam)", "127.0.0.1:5961");
    ASSERT_TRUE(eventually([] {
        std::vector<std::string> names;
        list_ndi_sources(names);
        return std::find(names.begin(), names.end(), "ndi://refusing (Cam)") != names.end();
    }));
    fake_ndi_fail_recv_create(true);
    EXPECT_EQ(make_ndi_frame_source("ndi://refusing (Cam)", source), Results::Failure);
    EXPECT_EQ(source, nullptr);
    // The refused receiver creation leaves no receiver open.
    EXPECT_EQ(fake_ndi_live_receivers(), 0);
}

TEST_F(NdiSource, UyvyFramesBecomePackedImagesAndOthersAreDropped) {
    auto source = Open("frames (Cam)");
    ASSERT_TRUE(source);
    // UYVY takes two bytes a pixel, so a 1920-pixel row is 3840 bytes.
    const auto bytes = pattern(3840 * 1080);
    // The BGRA frame at 30000/1001 is the first the receiver sees; the UYVY frames after it carry
    // other rates.
    fake_ndi_send_video("frames (Cam)", kBgra, 1920, 1080, 7680, 30000, 1001, pattern(7680 * 1080).data());
    fake_ndi_send_video("frames (Cam)", ndi::kFourccUyvy, 1920, 1080, 3840, 25, 1, bytes.data());
    fake_ndi_send_video("frames (Cam)", ndi::kFourccUyvy, 1920, 1080, 3840, 60, 1, bytes.data());

    auto frame = Next(*source);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->index, 1);  // the other FourCC used up index 0
    EXPECT_EQ(frame->pixel_format, AV_PIX_FMT_UYVY422);
    EXPECT_EQ(frame->time, -1);
    const auto& image = frame->planes[kPlaneUyvy];
    ASSERT_TRUE(image);
    // Two UYVY pixels share one RGBA texel, so 1920 pixels become 960 texels of 4 bytes each, and
    // the bytes are compared unchanged.
    EXPECT_EQ(image->GetWidth(), 960u);
    EXPECT_EQ(image->GetHeight(), 1080u);
    EXPECT_EQ(image->GetFormat(), kGlRgba);
    EXPECT_EQ(0, std::memcmp(image->GetPixels(), bytes.data(), bytes.size()));
    for (int slot = 0; slot < kPlaneCount; ++slot)
        if (slot != kPlaneUyvy) {
            EXPECT_FALSE(frame->planes[slot]) << slot;
        }

    ASSERT_TRUE(Next(*source));
    float rate = 0;
    EXPECT_EQ(source->GetFrameRate(rate), Results::Completion);
    // 30000 / 1001 ≈ 29.97 comes from the dropped BGRA frame, not the 25 or 60 of the UYVY frames.
    EXPECT_NEAR(rate, 29.97f, 0.01f);  // the first frame's, whatever its FourCC
    std::int32_t w = 0, h = 0;
    source->GetWidth(w);
    source->GetHeight(h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    std::wstring path;
    EXPECT_EQ(source->GetPath(path), Results::Completion);
    EXPECT_EQ(path, L"ndi://frames (Cam)");
    std::uint64_t duration = 0;
    // A live sender has no length; the call reports NotImplemented and sets every bit of the
    // output.
    EXPECT_EQ(source->GetDuration(duration), Results::NotImplemented);
    EXPECT_EQ(duration, ~std::uint64_t(0));
    source->Stop(nullptr);
}

TEST_F(NdiSource, HostileStridesAreReadRowByRowOrDropped) {
    struct Case {
        const char* name;
        int width, height, stride;
        bool data;
        std::uint32_t texels;  // 0: dropped
    } const cases[] = {
        {"two bytes of padding", 1920, 4, 3842, true, 960},
        {"a texel of padding", 6, 2, 16, true, 4},
        {"odd stride", 1920, 4, 3841, true, 960},
        {"tiny odd stride", 3, 5, 7, true, 1},
        {"stride below two bytes a pixel", 1920, 4, 3839, true, 0},
        {"no data", 1920, 4, 3840, false, 0},
        {"no rows", 1920, 0, 3840, true, 0},
        {"negative stride", 16, 4, -32, true, 0},
        {"wider than a picture may be", 16386, 1, 32772, true, 0},
    };
    auto source = Open("hostile (Cam)");
    ASSERT_TRUE(source);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A stride or height that is not positive gives an empty buffer, so those cases hand over
        // no readable rows.
        const std::size_t bytes = c.stride > 0 && c.height > 0 ? std::size_t(c.stride) * c.height : 0;
        const auto data = pattern(bytes);
        fake_ndi_send_video("hostile (Cam)", ndi::kFourccUyvy, c.width, c.height, c.stride, 30, 1,
                            c.data ? data.data() : nullptr);
        // A good frame after each case shows whether the case was queued.
        const auto marker = pattern(64);
        // The marker is 8 pixels wide, so it becomes 4 texels, a width no kept case has.
        fake_ndi_send_video("hostile (Cam)", ndi::kFourccUyvy, 8, 4, 16, 30, 1, marker.data());
        auto frame = Next(*source);
        ASSERT_TRUE(frame);
        // A queued case frame is returned first and the marker second; for a dropped case the
        // first Next already returns the marker.
        if (c.texels) {
            const auto& image = frame->planes[kPlaneUyvy];
            ASSERT_EQ(image->GetWidth(), c.texels);
            EXPECT_EQ(frame->picture_width, std::uint32_t(c.width));
            // Texels past the picture repeat its last one.
            const std::size_t used = std::min<std::size_t>(c.texels, (c.width + 1) / 2);
            for (int y = 0; y < c.height; ++y) {
                // Image rows are packed at texels × 4 bytes, while source rows sit stride bytes
                // apart, such as 3842 bytes for 960 texels using 3840.
                const std::uint8_t* row = image->GetPixels() + std::size_t(y) * c.texels * 4;
                EXPECT_EQ(0, std::memcmp(row, data.data() + std::size_t(y) * c.stride, used * 4)) << "row " << y;
                for (std::size_t t = used; t < c.texels; ++t)
                    EXPECT_EQ(0, std::memcmp(row + t * 4, row + (used - 1) * 4, 4)) << "row " << y;
            }
            frame = Next(*source);
            ASSERT_TRUE(frame);
        }
        EXPECT_EQ(frame->planes[kPlaneUyvy]->GetWidth(), 4u) << "the marker follows";
    }
}

// A refused frame leaves the sizes the source reports as they were.
TEST_F(NdiSource, RefusedFramesLeaveTheReportedSize) {
    auto source = Open("sizes (Cam)");
    ASSERT_TRUE(source);
    const auto marker = pattern(64);
    // This 8 × 4 frame sets the size the source reports before any refused frame arrives.
    fake_ndi_send_video("sizes (Cam)", ndi::kFourccUyvy, 8, 4, 16, 30, 1, marker.data());
    ASSERT_TRUE(Next(*source));
    struct Case {
        const char* name;
        std::uint32_t fourcc;
        int width, height, stride;
    } const cases[] = {
        {"too wide", ndi::kFourccUyvy, 20000, 1, 40000},
        {"too tall", ndi::kFourccUyvy, 2, 16385, 4},
        {"rows too short", ndi::kFourccUyvy, 640, 2, 100},
        {"not UYVY", kBgra, 640, 2, 2560},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = pattern(std::size_t(c.stride) * c.height);
        fake_ndi_send_video("sizes (Cam)", c.fourcc, c.width, c.height, c.stride, 30, 1, data.data());
        // Waits until the runtime has handed out the refused frame and had it freed, so the size
        // checks run after the source has seen it.
        ASSERT_TRUE(eventually([] { return fake_ndi_pending_frames() == 0 && fake_ndi_live_frames() == 0; }));
        std::int32_t width = 0, height = 0;
        source->GetWidth(width);
        source->GetHeight(height);
        EXPECT_EQ(width, 8);
        EXPECT_EQ(height, 4);
    }
    source->Stop(nullptr);
}

// Discovery's first pass is waited for once: later unknown names fail at
// once instead of each holding the caller for the name wait.
TEST_F(NdiSource, UnknownNamesWaitOnlyForTheFirstPass) {
    std::shared_ptr<IFrameSource> source;
    // This first unknown name pays the wait for discovery's first pass; the five after it must
    // together take less than one wait.
    EXPECT_EQ(make_frame_source("ndi://first unknown (None)", source), Results::Failure);
    const auto start = Steady::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(make_frame_source("ndi://unknown " + std::to_string(i) + " (None)", source), Results::Failure);
    EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(kNdiNameWaitMs)) << "five names, not one wait each";
    EXPECT_EQ(source, nullptr);
}

TEST_F(NdiSource, TransportKeepsFramesAndNeverHoldsTheRenderThread) {
    auto source = Open("transport (Cam)");
    ASSERT_TRUE(source);
    std::shared_ptr<Frame> frame;
    // Before the first frame: Failure, soon.
    auto start = Steady::now();
    // With nothing captured yet, GetFrame fails at once instead of waiting for a frame.
    EXPECT_EQ(source->GetFrame(nullptr, frame), Results::Failure);
    EXPECT_LT(Steady::now() - start, 1s);

    const auto bytes = pattern(16 * 2);
    fake_ndi_send_video("transport (Cam)", ndi::kFourccUyvy, 8, 2, 16, 30, 1, bytes.data());
    fake_ndi_send_video("transport (Cam)", ndi::kFourccUyvy, 8, 2, 16, 30, 1, bytes.data());
    // Both frames have been taken by the capture thread before the pause.
    ASSERT_TRUE(eventually([] { return fake_ndi_pending_frames() == 0; }));
    source->Pause(nullptr);
    // Lets a capture already under way end, so the third frame stays with the runtime while
    // paused.
    std::this_thread::sleep_for(50ms);  // the capture in progress ends
    fake_ndi_send_video("transport (Cam)", ndi::kFourccUyvy, 8, 2, 16, 30, 1, bytes.data());
    // Paused: the frames queued before stay, nothing new is captured.
    auto first = Next(*source);
    auto second = Next(*source);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->index, first->index + 1);
    start = Steady::now();
    EXPECT_EQ(source->GetFrame(nullptr, frame), Results::Completion);
    EXPECT_LT(Steady::now() - start, 1s);
    EXPECT_EQ(frame, second);  // repeated while nothing new comes
    // One pending frame shows the third frame was never captured during the pause.
    EXPECT_EQ(fake_ndi_pending_frames(), 1);

    source->Play(nullptr);
    auto third = Next(*source);
    ASSERT_TRUE(third);
    // After Play the third frame gets the next index, so pausing skipped no index.
    EXPECT_EQ(third->index, second->index + 1);
    source->Stop(nullptr);
    // A second Stop is accepted, and the last frame stays available after it.
    source->Stop(nullptr);
    EXPECT_EQ(source->GetFrame(nullptr, frame), Results::Completion);
    EXPECT_EQ(frame, third);
}

TEST_F(NdiSource, StopWithoutPlayEndsTheCaptureThread) {
    auto source = Open("unplayed (Cam)", false);
    ASSERT_TRUE(source);
    const auto start = Steady::now();
    EXPECT_EQ(source->Stop(nullptr), Results::Completion);
    EXPECT_LT(Steady::now() - start, 1s);
    // Stopping a source that never played must end its thread without a single capture call.
    EXPECT_EQ(fake_ndi_call_count("NDIlib_recv_capture_v2"), 0);
    source.reset();
    // Releasing the source closes its receiver.
    EXPECT_EQ(fake_ndi_live_receivers(), 0);
}

TEST_F(NdiSource, AFastSenderNeverGrowsTheQueuePastItsBound) {
    auto source = Open("flood (Cam)", false);
    ASSERT_TRUE(source);
    // The sink counts the frames the source reports as dropped.
    auto sink = std::make_shared<test::RecordingSink>();
    source->SetEventSink(sink);
    const auto bytes = pattern(16 * 2);
    // The flood starts before Play, so every capture finds a frame waiting.
    fake_ndi_flood_video("flood (Cam)", ndi::kFourccUyvy, 8, 2, 16, 30, 1, bytes.data());
    source->Play(nullptr);
    // Waiting for more than the bound plus 50 captures ensures the queue has overflowed many
    // times.
    const long floor = static_cast<long>(kNdiQueueBound) + 50;
    ASSERT_TRUE(eventually([&] { return fake_ndi_call_count("NDIlib_recv_capture_v2") > floor; }));
    source->Stop(nullptr);
    fake_ndi_stop_flood("flood (Cam)");
    // Only the newest frames are left; the rest were reported dropped.
    std::shared_ptr<Frame> frame, previous;
    std::size_t kept = 0;
    // Counts distinct frames until GetFrame starts repeating the newest one.
    while (source->GetFrame(nullptr, frame) == Results::Completion && frame != previous) {
        previous = frame;
        ++kept;
    }
    EXPECT_EQ(kept, kNdiQueueBound);
    // Indexes start at 0, so every frame older than those kept must be reported; for example, a
    // bound of 4 and a newest index of 149 require at least 146 drops.
    EXPECT_GE(sink->dropped, static_cast<int>(previous->index + 1 - kNdiQueueBound));
}

// Discovery ends for good, so this runs in a child process of its own.
TEST(NdiTeardown, TheProcessTeardownEndsDiscovery) {
    // The threadsafe style runs the test again in a new child process, so discovery started there
    // cannot leak into this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit ends the child without atexit handlers or static destructors, so the exit code depends
    // only on discovery stopping in teardown_globals and initialization failing afterwards.
    EXPECT_EXIT(
        {
            initialize_frame_sources();
            const bool started = ndi_initialize() == Results::Completion && ndi_discovery_started();
            teardown_globals();
            const bool ended = !ndi_discovery_started() && ndi_initialize() == Results::Failure;
            std::_Exit(started && ended ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
