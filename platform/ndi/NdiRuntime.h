#pragma once
// The network-video runtime, a closed library opened by name at run time.
// These are our own declarations of the calls and records the frame source
// uses; nothing links against the runtime, so a machine without it still
// loads whatever uses this, and there the runtime simply reads as missing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vantle::ndi {

// A sender on the network: its full name and its address text. The runtime
// owns the texts of the senders it lists.
struct SourceDescription {
    const char* name = nullptr;
    const char* url_address = nullptr;
};

constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}
inline constexpr std::uint32_t kFourccUyvy = fourcc('U', 'Y', 'V', 'Y');

// A received video frame, in the runtime's own layout: it fills the whole
// record, and keeps the data until the frame is freed.
struct VideoFrame {
    int width = 0;
    int height = 0;
    std::uint32_t fourcc = 0;
    int frame_rate_numerator = 0;
    int frame_rate_denominator = 0;
    float picture_aspect_ratio = 0;
    int frame_format_type = 0;
    std::int64_t timecode = 0;
    const std::uint8_t* data = nullptr;
    int line_stride = 0;  // bytes
    const char* metadata = nullptr;
    std::int64_t timestamp = 0;
};
static_assert(sizeof(VideoFrame) == 72, "the runtime's video frame record");
static_assert(offsetof(VideoFrame, picture_aspect_ratio) == 20);
static_assert(offsetof(VideoFrame, frame_format_type) == 24);
static_assert(offsetof(VideoFrame, timecode) == 32);
static_assert(offsetof(VideoFrame, data) == 40);
static_assert(offsetof(VideoFrame, line_stride) == 48);
static_assert(offsetof(VideoFrame, metadata) == 56);
static_assert(offsetof(VideoFrame, timestamp) == 64);

// A received audio frame, in the runtime's layout; only ever freed again.
struct AudioFrame {
    int sample_rate = 0;
    int channels = 0;
    int samples = 0;
    std::int64_t timecode = 0;
    const float* data = nullptr;
    int channel_stride = 0;  // bytes
    const char* metadata = nullptr;
    std::int64_t timestamp = 0;
};
static_assert(sizeof(AudioFrame) == 56, "the runtime's audio frame record");
static_assert(offsetof(AudioFrame, timecode) == 16);
static_assert(offsetof(AudioFrame, data) == 24);
static_assert(offsetof(AudioFrame, channel_stride) == 32);
static_assert(offsetof(AudioFrame, metadata) == 40);
static_assert(offsetof(AudioFrame, timestamp) == 48);

// What one capture call received.
enum class FrameType : int { None = 0, Video = 1, Audio = 2, Metadata = 3, Error = 4, StatusChange = 100 };

using Finder = void*;
using Receiver = void*;

using InitializeCall = bool();
using DestroyCall = void();
using FindCreateCall = Finder(const void* settings);
using FindWaitCall = bool(Finder finder, std::uint32_t timeout_ms);
using FindSourcesCall = const SourceDescription*(Finder finder, std::uint32_t* count);
using FindDestroyCall = void(Finder finder);
using RecvCreateCall = Receiver(const void* settings);
using RecvConnectCall = void(Receiver receiver, const SourceDescription* source);
using RecvCaptureCall = FrameType(Receiver receiver, VideoFrame* video, AudioFrame* audio, void* metadata,
                                  std::uint32_t timeout_ms);
using RecvFreeVideoCall = void(Receiver receiver, const VideoFrame* video);
using RecvFreeAudioCall = void(Receiver receiver, const AudioFrame* audio);
using RecvDestroyCall = void(Receiver receiver);

// The runtime's calls, all resolved; a runtime lacking one is not used.
struct Runtime {
    InitializeCall* initialize = nullptr;
    DestroyCall* destroy = nullptr;
    FindCreateCall* find_create = nullptr;
    FindWaitCall* find_wait_for_sources = nullptr;
    FindSourcesCall* find_get_current_sources = nullptr;
    FindDestroyCall* find_destroy = nullptr;
    RecvCreateCall* recv_create = nullptr;
    RecvConnectCall* recv_connect = nullptr;
    RecvCaptureCall* recv_capture = nullptr;
    RecvFreeVideoCall* recv_free_video = nullptr;
    RecvFreeAudioCall* recv_free_audio = nullptr;
    RecvDestroyCall* recv_destroy = nullptr;

    Runtime() = default;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

private:
    friend std::unique_ptr<Runtime> open_runtime(const std::string&, std::string*);
    void* library_ = nullptr;
};

// Opens the runtime by file name or path; null with the reason in error when
// it is missing or lacks a call.
std::unique_ptr<Runtime> open_runtime(const std::string& name, std::string* error = nullptr);

// The name the process opens: $VANTLE_NDI_RUNTIME when set and not empty,
// else the build's default.
std::string runtime_name();

// The process's runtime, opened on the first call (thread-safe) and kept for
// the life of the process; null when it cannot be opened.
const Runtime* runtime();

}  // namespace vantle::ndi
