#include "service_engine/framesources/NDIFrameSource.h"

#include <chrono>
#include <cstring>
#include <map>

#include "platform/ndi/NdiRuntime.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/Image.h"

namespace vantle {

namespace {

using namespace std::chrono_literals;

// Owned copies of a listed sender's name and address, kept after the finder's listing is taken
// again; the address is empty when the listing gave none.
struct Sender {
    std::string name;
    std::string url_address;
};

// Shared by the finder thread and every caller: map_mutex guards sources, start_mutex guards
// finder, thread and ended, and pass_mutex guards first_pass.
struct Discovery {
    std::mutex map_mutex;
    std::map<std::string, Sender> sources;
    std::mutex start_mutex;  // serialises start and shutdown
    void* finder = nullptr;
    std::shared_ptr<std::thread> thread;
    // Set only by ndi_shutdown and never cleared, so a stopped finder thread is not started again.
    std::atomic<bool> stop{false};
    // Once set, ndi_initialize answers Failure, so a shutdown is final for the process.
    bool ended = false;
    // Set once the first listing has been taken in: until then an unknown
    // name may just not have been found yet.
    std::mutex pass_mutex;
    std::condition_variable pass_done;
    bool first_pass = false;  // under pass_mutex
};

// Never destroyed: a late source may still look a name up.
Discovery& discovery() {
    // Allocated once and never deleted, so the object outlives static destruction.
    static Discovery* d = new Discovery;
    return *d;
}

// Each pass waits up to a second for changes, takes the runtime's current listing and merges it
// into the map. Senders are only added or overwritten, never removed, so a sender that went away
// stays listed.
void find_loop(const ndi::Runtime* runtime, void* finder) {
    auto& d = discovery();
    while (!d.stop.load()) {
        runtime->find_wait_for_sources(finder, 1000);
        std::uint32_t count = 0;
        const ndi::SourceDescription* found = runtime->find_get_current_sources(finder, &count);
        {
            std::lock_guard lock(d.map_mutex);
            // The `found &&` test covers a null listing; an entry without a name is skipped.
            for (std::uint32_t i = 0; found && i < count; ++i) {
                if (!found[i].name) continue;
                Sender sender{found[i].name, found[i].url_address ? found[i].url_address : ""};
                d.sources["ndi://" + sender.name] = std::move(sender);
            }
        }
        {
            // Set even when the pass found nothing, so waiters stop after one pass instead of
            // sitting out the full kNdiNameWaitMs.
            std::lock_guard lock(d.pass_mutex);
            d.first_pass = true;
        }
        d.pass_done.notify_all();
        // Short steps, so a shutdown is not held up by the pause.
        for (int i = 0; i < 100 && !d.stop.load(); ++i) std::this_thread::sleep_for(10ms);
    }
}

// Waits, at most kNdiNameWaitMs, for discovery's first pass; later calls
// find it done and do not wait at all.
void wait_for_first_pass() {
    auto& d = discovery();
    std::unique_lock lock(d.pass_mutex);
    // The predicate covers a pass that finished before this wait began and spurious wakeups; the
    // wait returns after the timeout whether or not a pass ran.
    d.pass_done.wait_for(lock, std::chrono::milliseconds(kNdiNameWaitMs), [&] { return d.first_pass; });
}

}  // namespace

// Calling it twice is harmless: Completion when the thread already exists, Failure after a
// shutdown. Any failure undoes what was made so far (finder, runtime initialisation), so a later
// call starts again from scratch.
Results ndi_initialize() {
    auto& d = discovery();
    std::lock_guard start(d.start_mutex);
    if (d.thread) return Results::Completion;
    if (d.ended) return Results::Failure;
    const ndi::Runtime* runtime = ndi::runtime();
    if (!runtime || !runtime->initialize()) return Results::Failure;
    d.finder = runtime->find_create(nullptr);
    if (!d.finder) {
        runtime->destroy();
        return Results::Failure;
    }
    // std::thread construction can throw; the finder and runtime are then released, and d.thread
    // stays null.
    try {
        d.thread = std::make_shared<std::thread>(find_loop, runtime, d.finder);
    } catch (...) {
        runtime->find_destroy(d.finder);
        d.finder = nullptr;
        runtime->destroy();
        return Results::Failure;
    }
    return Results::Completion;
}

// Read under start_mutex so the answer does not race a start or a shutdown.
bool ndi_discovery_started() {
    auto& d = discovery();
    std::lock_guard start(d.start_mutex);
    return d.thread != nullptr;
}

Results list_ndi_sources(std::vector<std::string>& out) {
    if (!ndi_discovery_started()) {
        // The result is not checked: when discovery cannot start, the map stays empty and the call
        // ends in Failure.
        ndi_initialize();
        std::this_thread::sleep_for(1000ms);
    }
    auto& d = discovery();
    std::lock_guard lock(d.map_mutex);
    out.clear();
    // std::map iterates its keys in byte order, which is why the list comes out sorted.
    for (const auto& entry : d.sources) out.push_back(entry.first);
    return out.empty() ? Results::Failure : Results::Completion;
}

// ended is set first, so discovery cannot be started afterwards even when it never ran. The finder
// thread is joined before the finder it uses is destroyed. Its pause is taken in 10 ms steps, so
// the join waits about one find_wait (up to 1000 ms) plus a step.
Results ndi_shutdown() {
    auto& d = discovery();
    std::lock_guard start(d.start_mutex);
    d.ended = true;
    if (!d.thread) return Results::Completion;
    d.stop.store(true);
    if (d.thread->joinable()) d.thread->join();
    d.thread.reset();
    const ndi::Runtime* runtime = ndi::runtime();
    runtime->find_destroy(d.finder);
    d.finder = nullptr;
    runtime->destroy();
    return Results::Completion;
}

// Lookup, receiver creation and connect all happen under map_mutex, because the description passed
// to recv_connect borrows the map entry's strings and find_loop may overwrite that entry.
NDIFrameSource::NDIFrameSource(std::string path) {
    const ndi::Runtime* runtime = ndi::runtime();
    if (!runtime) throw Results::Failure;
    {
        auto& d = discovery();
        std::lock_guard lock(d.map_mutex);
        auto at = d.sources.find(path);
        if (at == d.sources.end()) throw Results::Failure;
        receiver_ = runtime->recv_create(nullptr);
        if (!receiver_) throw Results::Failure;
        name_ = path;
        // Points into the map's strings; it must not be used after the lock is released.
        const ndi::SourceDescription sender{at->second.name.c_str(), at->second.url_address.c_str()};
        runtime->recv_connect(receiver_, &sender);
    }
    // The thread starts blocked until Play. If it cannot be made, the receiver is destroyed here
    // because a throwing constructor gets no destructor call.
    try {
        capture_thread_ = std::make_shared<std::thread>([this] { CaptureLoop(); });
    } catch (...) {
        runtime->recv_destroy(receiver_);
        throw Results::Failure;
    }
}

NDIFrameSource::~NDIFrameSource() {
    // Stop joins the capture thread first, since that thread keeps using receiver_.
    Stop(nullptr);
    if (receiver_) ndi::runtime()->recv_destroy(receiver_);
}

// Before the first Play (or a Stop) nothing is captured. Pause parks the loop on wake_ until Play
// clears it. stop_ is only checked between captures, and each capture is given 5000 as its
// timeout, so Stop's join can wait for a capture in flight.
void NDIFrameSource::CaptureLoop() {
    const ndi::Runtime* runtime = ndi::runtime();
    {
        std::unique_lock lock(wait_mutex_);
        wake_.wait(lock, [&] { return played_ || stop_.load(); });
    }
    while (!stop_.load()) {
        if (pause_.load()) {
            std::unique_lock lock(wait_mutex_);
            wake_.wait(lock, [&] { return !pause_.load() || stop_.load(); });
            continue;
        }
        ndi::VideoFrame video;
        ndi::AudioFrame audio;
        // Every captured frame is handed back to the runtime: video after Queue has copied it,
        // audio unused.
        switch (runtime->recv_capture(receiver_, &video, &audio, nullptr, 5000)) {
            case ndi::FrameType::Video:
                Queue(&video);
                runtime->recv_free_video(receiver_, &video);
                break;
            case ndi::FrameType::Audio:
                runtime->recv_free_audio(receiver_, &audio);
                break;
            default:
                break;
        }
    }
}

// Runs on the capture thread. The frame rate is taken from the first frame with a non-zero
// denominator; 30000/1001 gives about 29.97. A zero denominator stores 0, so later frames try
// again.
void NDIFrameSource::Queue(const void* received) {
    const auto& video = *static_cast<const ndi::VideoFrame*>(received);
    if (frame_rate_.load() == 0.0f)
        frame_rate_.store(video.frame_rate_denominator == 0
                              ? 0.0f
                              : static_cast<float>(video.frame_rate_numerator) /
                                    static_cast<float>(video.frame_rate_denominator));
    std::shared_ptr<Frame> dropped;
    {
        std::lock_guard lock(queue_mutex_);
        // Taken before the checks, so a rejected frame leaves a gap in the indices.
        const std::int64_t index = next_index_++;
        // Sender input: a frame whose rows cannot hold its pixels, or larger
        // than a picture may be, is not read, and its sizes are not taken.
        if (video.fourcc != ndi::kFourccUyvy || !video.data || video.width <= 0 || video.height <= 0 ||
            static_cast<std::uint32_t>(video.width) > kMaxImageSide ||
            static_cast<std::uint32_t>(video.height) > kMaxImageSide || video.line_stride < 4 ||
            std::int64_t(video.line_stride) < 2 * std::int64_t(video.width) ||
            video.line_stride / 4 > static_cast<int>(kMaxImageSide))
            return;
        width_px_.store(video.width);
        height_px_.store(video.height);
        auto frame = std::make_shared<Frame>(index, -1, -1);
        frame->pixel_format = AV_PIX_FMT_UYVY422;
        // The image holds UYVY bytes as RGBA texels, one 4-byte texel per pair of pixels. A
        // line_stride of 3842 gives 960 texels and a row of 3840 bytes, which never exceeds the
        // source line.
        const auto texels = static_cast<std::uint32_t>(video.line_stride / 4);
        auto image = std::make_shared<Image>(texels, static_cast<std::uint32_t>(video.height), kGlRgba, 0, 1, 1, 1.0f);
        const std::size_t row = static_cast<std::size_t>(texels) * 4;
        // An image smaller than the frame needs is not written; the frame is dropped.
        if (image->GetByteSize() < row * static_cast<std::size_t>(video.height)) return;
        std::uint8_t* pixels = image->GetPixels();
        // Past the picture the rows repeat its last texel, which the
        // chroma filter at the right edge reads.
        const std::size_t used = (static_cast<std::size_t>(video.width) + 1) / 2 * 4;
        for (int y = 0; y < video.height; ++y) {
            std::uint8_t* line = pixels + row * y;
            std::memcpy(line, video.data + static_cast<std::size_t>(video.line_stride) * y, row);
            for (std::size_t at = used; at + 4 <= row; at += 4) std::memcpy(line + at, line + used - 4, 4);
        }
        frame->planes[kPlaneUyvy] = std::move(image);
        // The image width is in texels and includes padding; the real pixel width travels
        // separately.
        frame->picture_width = static_cast<std::uint32_t>(video.width);
        queue_.push_back(std::move(frame));
        // At most kNdiQueueBound frames wait, so the fifth one in pushes out the oldest.
        if (queue_.size() > kNdiQueueBound) {
            dropped = std::move(queue_.front());
            queue_.pop_front();
        }
    }
    queued_.notify_all();
    // Reported after queue_mutex_ is released; a sink that called GetFrame under it would block on
    // that mutex.
    if (dropped)
        if (auto sink = Sink()) sink->OnFrameDropped();
}

// The pointer is copied under sink_mutex_, so a concurrent SetEventSink cannot free the sink while
// it is in use.
std::shared_ptr<IFrameSourceEventSink> NDIFrameSource::Sink() {
    std::lock_guard lock(sink_mutex_);
    return event_sink_;
}

// played_ is set under wait_mutex_, so a Play that comes before CaptureLoop begins waiting is
// still seen.
Results NDIFrameSource::Play(std::shared_ptr<Renderer>) {
    {
        std::lock_guard lock(wait_mutex_);
        pause_.store(false);
        played_ = true;
    }
    wake_.notify_all();
    return Results::Completion;
}

// stop_ is stored under wait_mutex_, so CaptureLoop cannot miss it between its predicate check and
// its wait. GetFrame is woken too. The join is skipped when called on the capture thread itself,
// since a thread cannot join itself. stop_ is never cleared, so a later Play does not resume
// capture.
Results NDIFrameSource::Stop(std::shared_ptr<Renderer>) {
    {
        std::lock_guard lock(wait_mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    queued_.notify_all();
    if (capture_thread_ && capture_thread_->joinable() && capture_thread_->get_id() != std::this_thread::get_id())
        capture_thread_->join();
    return Results::Completion;
}

// Takes effect at the top of the next loop pass, after any capture in flight returns.
Results NDIFrameSource::Pause(std::shared_ptr<Renderer>) {
    pause_.store(true);
    return Results::Completion;
}

// Waits at most kNdiFrameWaitMs for a frame and takes the oldest queued one. last_ keeps it so
// later calls can repeat it; Failure only while no frame has ever been taken.
Results NDIFrameSource::GetFrame(std::shared_ptr<Renderer>, std::shared_ptr<Frame>& frame) {
    std::unique_lock lock(queue_mutex_);
    if (queue_.empty() && !stop_.load())
        queued_.wait_for(lock, std::chrono::milliseconds(kNdiFrameWaitMs),
                         [&] { return !queue_.empty() || stop_.load(); });
    if (!queue_.empty()) {
        last_ = std::move(queue_.front());
        queue_.pop_front();
    }
    if (!last_) return Results::Failure;
    frame = last_;
    return Results::Completion;
}

Results NDIFrameSource::GetFrameRate(float& rate) {
    // 0 until a frame with a non-zero rate denominator has arrived.
    rate = frame_rate_.load();
    return Results::Completion;
}

Results NDIFrameSource::SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) {
    std::lock_guard lock(sink_mutex_);
    event_sink_ = std::move(sink);
    return Results::Completion;
}

Results NDIFrameSource::GetPath(std::wstring& path) {
    path = utf8_to_wide(name_);
    return Results::Completion;
}

Results NDIFrameSource::GetDuration(std::uint64_t& duration_ms) {
    // A live stream has no length: all bits set, with NotImplemented.
    duration_ms = ~std::uint64_t(0);
    return Results::NotImplemented;
}

Results NDIFrameSource::ReleaseResources() { return Results::NotImplemented; }

Results NDIFrameSource::GetWidth(std::int32_t& width) {
    // 0 until a frame passes Queue's checks, then the size of the latest accepted frame.
    width = width_px_.load();
    return Results::Completion;
}

Results NDIFrameSource::GetHeight(std::int32_t& height) {
    height = height_px_.load();
    return Results::Completion;
}

// The constructor throws Results::Failure; it is caught here, so out keeps what it held.
Results make_ndi_frame_source(const std::string& path, std::shared_ptr<IFrameSource>& out) {
    // Nothing else starts discovery: the first stream asked for does, and a
    // fresh sender gets a moment to be found.
    if (ndi_initialize() != Results::Completion) return Results::Failure;
    // Only calls before the first pass finishes wait, for up to kNdiNameWaitMs.
    wait_for_first_pass();
    try {
        out = std::make_shared<NDIFrameSource>(path);
    } catch (...) {
        return Results::Failure;
    }
    return Results::Completion;
}

}  // namespace vantle
