// A stand-in network-video runtime: the calls the frame source uses, over
// senders that tests script through FakeNdiControl.h.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/ndi/NdiRuntime.h"
#include "tools/fake_ndi/FakeNdiControl.h"

using vantle::ndi::FrameType;
using vantle::ndi::SourceDescription;

namespace {

// The records as the runtime writes them, declared apart from the reader's
// own declarations: every field is written, so a reader whose record is
// shorter or laid out otherwise is caught.
struct WireVideo {
    // The field order fixes the layout a reader's record must match. p_data stays null in a stored
    // frame and is set only when the frame is handed out.
    int xres;
    int yres;
    std::uint32_t fourcc;
    int frame_rate_n;
    int frame_rate_d;
    float picture_aspect_ratio;
    int frame_format_type;
    std::int64_t timecode;
    std::uint8_t* p_data;
    int line_stride_in_bytes;
    const char* p_metadata;
    std::int64_t timestamp;
};
struct WireAudio {
    int sample_rate;
    int no_channels;
    int no_samples;
    std::int64_t timecode;
    float* p_data;
    int channel_stride_in_bytes;
    const char* p_metadata;
    std::int64_t timestamp;
};
// Fixed values written into every video and audio frame handed out, so a reader that copies these
// fields can be checked against them.
constexpr std::int64_t kTimecode = 0x0123456789ABCDEF;
constexpr std::int64_t kTimestamp = 0x7EDCBA9876543210;
const char kFrameMetadata[] = "<ndi_frame/>";

// One frame, either queued for a receiver or held as a flood. bytes holds stride × height bytes
// copied at send time. has_data is false when no data was given or stride or height was not
// positive, and the video is then handed out with a null p_data. Audio and metadata frames carry
// only their type.
struct Sent {
    FrameType type = FrameType::None;
    WireVideo video{};
    std::vector<std::uint8_t> bytes;
    bool has_data = false;
};

// sender is the name set by NDIlib_recv_connect and is empty until then. Frames reach a receiver
// only when its sender matches the sending name exactly.
struct FakeReceiver {
    std::string sender;
    std::deque<Sent> queue;
};

// names and urls own the strings that listed points into. Pointers from the last
// NDIlib_find_get_current_sources on this finder stay valid until its next listing or its
// destruction. seen_generation is the state's generation at that listing.
struct FakeFinder {
    std::vector<std::string> names, urls;
    std::vector<SourceDescription> listed;
    unsigned seen_generation = 0;
};

// Every member is guarded by mutex. Most changes are followed by notify_all on changed, made after
// the lock is released.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool initialize_result = true;
    bool fail_find_create = false;
    bool fail_recv_create = false;
    // Upper bound on every wait's timeout. UINT32_MAX leaves callers' timeouts as given.
    std::uint32_t wait_cap = UINT32_MAX;
    std::map<std::string, std::string> senders;  // name → address
    unsigned generation = 0;                     // bumped when the senders change
    // For each sender, a frame handed out on every capture without being used up. It takes
    // priority over the receiver's queue.
    std::map<std::string, Sent> floods;
    std::set<FakeReceiver*> receivers;
    std::set<FakeFinder*> finders;
    // Buffers handed out and not yet freed. A free of any other pointer is counted in bad_frees
    // instead.
    std::set<const void*> live;  // buffers handed out
    int bad_frees = 0;
    std::map<std::string, long> calls;
};

// Never destroyed: a capture thread may still call in while the process ends.
State& state() {
    static State* s = new State;
    return *s;
}

// The caller must hold s.mutex.
void count(State& s, const char* call) { ++s.calls[call]; }

// With wait_cap 10, a 1000 ms timeout waits at most 10 ms.
std::chrono::milliseconds capped(const State& s, std::uint32_t ms) {
    return std::chrono::milliseconds(std::min(ms, s.wait_cap));
}

Sent video_of(std::uint32_t fourcc, int width, int height, int stride, int n, int d, const std::uint8_t* data) {
    Sent sent;
    sent.type = FrameType::Video;
    sent.video.xres = width;
    sent.video.yres = height;
    sent.video.fourcc = fourcc;
    sent.video.frame_rate_n = n;
    sent.video.frame_rate_d = d;
    // 1920 × 1080 gives about 1.778; a height of 0 or below gives 0.
    sent.video.picture_aspect_ratio = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 0.0f;
    sent.video.frame_format_type = 1;  // progressive
    sent.video.timecode = kTimecode;
    sent.video.line_stride_in_bytes = stride;
    sent.video.p_metadata = kFrameMetadata;
    sent.video.timestamp = kTimestamp;
    // Reads stride × height bytes from data, so the caller must supply that many. Stride 7680 with
    // height 1080 copies 8,294,400 bytes.
    if (data && stride > 0 && height > 0) {
        sent.bytes.assign(data, data + static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
        sent.has_data = true;
    }
    return sent;
}

// Each receiver connected to sender gets its own copy. Receivers that connect later never see it,
// and with no matching receiver the frame is dropped.
void deliver(const char* sender, Sent sent) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        for (FakeReceiver* r : s.receivers)
            if (r->sender == sender) r->queue.push_back(sent);
    }
    s.changed.notify_all();
}

// Hands out a frame: its bytes in a buffer of exactly their length.
FrameType hand_out(State& s, const Sent& sent, WireVideo* video, WireAudio* audio) {
    // A video frame with a null video record, or audio with a null audio record, reports None. A
    // queued frame has already been popped at that point, so it is lost.
    if (sent.type == FrameType::Video) {
        if (!video) return FrameType::None;
        *video = sent.video;
        video->p_data = nullptr;
        if (sent.has_data) {
            // Each hand-out makes a fresh copy, so a flood frame captured twice yields two
            // buffers, and both must be freed.
            auto* buffer = static_cast<std::uint8_t*>(std::malloc(sent.bytes.size()));
            std::memcpy(buffer, sent.bytes.data(), sent.bytes.size());
            video->p_data = buffer;
            s.live.insert(buffer);
        }
        return FrameType::Video;
    }
    if (sent.type == FrameType::Audio) {
        if (!audio) return FrameType::None;
        // Eight zeroed floats: 2 channels of 4 samples. With a 16-byte channel stride, channel 1
        // starts at float index 4.
        auto* samples = static_cast<float*>(std::calloc(8, sizeof(float)));
        *audio = WireAudio{48000, 2, 4, kTimecode, samples, 4 * static_cast<int>(sizeof(float)), kFrameMetadata,
                           kTimestamp};
        s.live.insert(samples);
        return FrameType::Audio;
    }
    // Metadata and None pass through without touching either record.
    return sent.type;
}

// Null is ignored. An unknown or already-freed pointer is counted as a bad free and not freed, so
// each repeated free of one buffer adds one.
void take_back(State& s, const void* buffer) {
    if (!buffer) return;
    auto at = s.live.find(buffer);
    if (at == s.live.end()) {
        ++s.bad_frees;
        return;
    }
    s.live.erase(at);
    std::free(const_cast<void*>(buffer));
}

}  // namespace

extern "C" {

// ---- the runtime's calls ------------------------------------------------------

bool NDIlib_initialize() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    count(s, "NDIlib_initialize");
    // The call is counted even when the scripted result is false.
    return s.initialize_result;
}

void NDIlib_destroy() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    count(s, "NDIlib_destroy");
}

void* NDIlib_find_create_v2(const void*) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    count(s, "NDIlib_find_create_v2");
    if (s.fail_find_create) return nullptr;
    auto* finder = new FakeFinder;
    s.finders.insert(finder);
    return finder;
}

// True when the senders changed since this finder last listed them.
bool NDIlib_find_wait_for_sources(void* instance, std::uint32_t timeout_ms) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    count(s, "NDIlib_find_wait_for_sources");
    auto* finder = static_cast<FakeFinder*>(instance);
    // An unknown or destroyed finder returns false at once, without waiting.
    if (!s.finders.count(finder)) return false;
    // The wait also wakes when the finder is destroyed, but then returns false. It does not update
    // seen_generation, so after add_sender moves generation from 3 to 4, a finder that listed at 3
    // keeps returning true until it lists again.
    return s.changed.wait_for(lock, capped(s, timeout_ms),
                              [&] { return !s.finders.count(finder) || finder->seen_generation != s.generation; }) &&
           s.finders.count(finder);
}

const SourceDescription* NDIlib_find_get_current_sources(void* instance, std::uint32_t* count_out) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    count(s, "NDIlib_find_get_current_sources");
    auto* finder = static_cast<FakeFinder*>(instance);
    // Zeroed first so an unknown finder reports 0 sources.
    if (count_out) *count_out = 0;
    if (!s.finders.count(finder)) return nullptr;
    finder->names.clear();
    finder->urls.clear();
    // senders is ordered by name, so sources are listed in name order.
    for (const auto& [name, url] : s.senders) {
        finder->names.push_back(name);
        finder->urls.push_back(url);
    }
    finder->listed.clear();
    // Built only after names and urls are complete, because growing those vectors could move the
    // strings and leave earlier c_str pointers dangling.
    for (std::size_t i = 0; i < finder->names.size(); ++i)
        finder->listed.push_back({finder->names[i].c_str(), finder->urls[i].c_str()});
    finder->seen_generation = s.generation;
    if (count_out) *count_out = static_cast<std::uint32_t>(finder->listed.size());
    return finder->listed.empty() ? nullptr : finder->listed.data();
}

void NDIlib_find_destroy(void* instance) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        count(s, "NDIlib_find_destroy");
        auto* finder = static_cast<FakeFinder*>(instance);
        // Only a live finder is deleted, so a second destroy does nothing. The notify wakes waits
        // on this finder, which then see it gone.
        if (s.finders.erase(finder)) delete finder;
    }
    s.changed.notify_all();
}

void* NDIlib_recv_create_v3(const void*) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    count(s, "NDIlib_recv_create_v3");
    if (s.fail_recv_create) return nullptr;
    auto* receiver = new FakeReceiver;
    s.receivers.insert(receiver);
    return receiver;
}

void NDIlib_recv_connect(void* instance, const SourceDescription* source) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    count(s, "NDIlib_recv_connect");
    auto* receiver = static_cast<FakeReceiver*>(instance);
    if (!s.receivers.count(receiver)) return;
    // A null source or name connects to the empty name. The queue is cleared so frames from the
    // previous sender are not captured after the switch.
    receiver->sender = source && source->name ? source->name : "";
    receiver->queue.clear();
}

FrameType NDIlib_recv_capture_v2(void* instance, void* video_record, void* audio_record, void*,
                                 std::uint32_t timeout_ms) {
    auto* video = static_cast<WireVideo*>(video_record);
    auto* audio = static_cast<WireAudio*>(audio_record);
    auto& s = state();
    std::unique_lock lock(s.mutex);
    count(s, "NDIlib_recv_capture_v2");
    auto* receiver = static_cast<FakeReceiver*>(instance);
    // Error is returned only for an unknown receiver. A timeout, or destruction during the wait,
    // gives None.
    if (!s.receivers.count(receiver)) return FrameType::Error;
    auto ready = [&] {
        return !s.receivers.count(receiver) || !receiver->queue.empty() || s.floods.count(receiver->sender);
    };
    if (!s.changed.wait_for(lock, capped(s, timeout_ms), ready) || !s.receivers.count(receiver))
        return FrameType::None;
    // The flood frame stays in place and is handed out again on every capture.
    if (auto flood = s.floods.find(receiver->sender); flood != s.floods.end())
        return hand_out(s, flood->second, video, audio);
    // Popped before hand_out, so the frame is gone whatever hand_out reports.
    Sent sent = std::move(receiver->queue.front());
    receiver->queue.pop_front();
    return hand_out(s, sent, video, audio);
}

void NDIlib_recv_free_video_v2(void*, const void* video) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    count(s, "NDIlib_recv_free_video_v2");
    // p_data is read from the record, so the record must still hold what capture wrote into it.
    if (video) take_back(s, static_cast<const WireVideo*>(video)->p_data);
}

void NDIlib_recv_free_audio_v2(void*, const void* audio) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    count(s, "NDIlib_recv_free_audio_v2");
    if (audio) take_back(s, static_cast<const WireAudio*>(audio)->p_data);
}

void NDIlib_recv_destroy(void* instance) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        count(s, "NDIlib_recv_destroy");
        auto* receiver = static_cast<FakeReceiver*>(instance);
        // Queued frames go with the receiver. Buffers already handed out stay in live until freed.
        if (s.receivers.erase(receiver)) delete receiver;
    }
    s.changed.notify_all();
}

// ---- control ------------------------------------------------------------------

void fake_ndi_reset() {
    // Live receivers, finders and handed-out buffers survive a reset. Queues empty, and generation
    // moves on so every finder sees a change.
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.initialize_result = true;
        s.fail_find_create = s.fail_recv_create = false;
        s.wait_cap = UINT32_MAX;
        s.senders.clear();
        ++s.generation;
        s.floods.clear();
        for (FakeReceiver* r : s.receivers) r->queue.clear();
        s.bad_frees = 0;
        s.calls.clear();
    }
    s.changed.notify_all();
}

void fake_ndi_set_initialize_result(bool ok) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.initialize_result = ok;
}

void fake_ndi_fail_find_create(bool fail) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.fail_find_create = fail;
}

void fake_ndi_fail_recv_create(bool fail) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.fail_recv_create = fail;
}

void fake_ndi_set_wait_cap(std::uint32_t ms) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.wait_cap = ms;
    }
    // The new cap applies to waits begun after this call. Running waits keep their deadline, and
    // the notify only makes them re-check their condition.
    s.changed.notify_all();
}

void fake_ndi_add_sender(const char* name, const char* url_address) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        // Re-adding a name replaces its address and still counts as a change.
        s.senders[name] = url_address ? url_address : "";
        ++s.generation;
    }
    s.changed.notify_all();
}

void fake_ndi_remove_sender(const char* name) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        // Removing an unknown name still bumps generation, so finders still report a change.
        s.senders.erase(name);
        ++s.generation;
    }
    s.changed.notify_all();
}

void fake_ndi_send_video(const char* sender, std::uint32_t fourcc, int width, int height, int stride,
                         int rate_numerator, int rate_denominator, const std::uint8_t* data) {
    deliver(sender, video_of(fourcc, width, height, stride, rate_numerator, rate_denominator, data));
}

// Only the type is queued; the samples are made at hand-out.
void fake_ndi_send_audio(const char* sender) {
    Sent sent;
    sent.type = FrameType::Audio;
    deliver(sender, sent);
}

// Capture returns Metadata without filling either record.
void fake_ndi_send_metadata(const char* sender) {
    Sent sent;
    sent.type = FrameType::Metadata;
    deliver(sender, sent);
}

void fake_ndi_flood_video(const char* sender, std::uint32_t fourcc, int width, int height, int stride,
                          int rate_numerator, int rate_denominator, const std::uint8_t* data) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        // Replaces any earlier flood for this sender. It applies to every receiver connected to
        // that name, including receivers that connect later.
        s.floods[sender] = video_of(fourcc, width, height, stride, rate_numerator, rate_denominator, data);
    }
    s.changed.notify_all();
}

void fake_ndi_stop_flood(const char* sender) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // No notify here, since no wait's condition becomes true when a flood stops.
    s.floods.erase(sender);
}

int fake_ndi_pending_frames() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::size_t n = 0;
    // Counts queued frames only; floods are not included.
    for (FakeReceiver* r : s.receivers) n += r->queue.size();
    return static_cast<int>(n);
}

int fake_ndi_live_frames() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Includes buffers handed out before a reset, since reset leaves live untouched.
    return static_cast<int>(s.live.size());
}

int fake_ndi_bad_frees() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.bad_frees;
}

int fake_ndi_live_receivers() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.receivers.size());
}

int fake_ndi_live_finders() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.finders.size());
}

long fake_ndi_call_count(const char* function) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // A name never called, or cleared by reset, reports 0.
    auto at = s.calls.find(function);
    return at == s.calls.end() ? 0 : at->second;
}

}  // extern "C"
