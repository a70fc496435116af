#pragma once
// Live network video: the process-wide discovery of senders and the source
// that receives one of them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/pictures/IFrameSource.h"

namespace vantle {

// Frames the source keeps for the renderer; older ones are dropped.
inline constexpr std::size_t kNdiQueueBound = 4;
// How long GetFrame waits for a new frame before it repeats the last one.
inline constexpr int kNdiFrameWaitMs = 5;
// How long the first maker waits for discovery's first pass; once that pass
// is done an unknown name fails at once.
inline constexpr int kNdiNameWaitMs = 2000;

// Starts discovery once per process; Failure when the runtime or its finder
// cannot be made.
Results ndi_initialize();
// Every "ndi://" key discovery has seen, in byte order; Failure when none.
// The first call starts discovery and gives it a second.
Results list_ndi_sources(std::vector<std::string>& out);
// Stops discovery for good.
Results ndi_shutdown();
bool ndi_discovery_started();

class NDIFrameSource : public IFrameSource {
public:
    // Throws Results::Failure for a name discovery has not seen or a
    // receiver that cannot be made.
    explicit NDIFrameSource(std::string path);
    ~NDIFrameSource() override;

    Results Play(std::shared_ptr<Renderer> renderer) override;
    Results Stop(std::shared_ptr<Renderer> renderer) override;
    Results Pause(std::shared_ptr<Renderer> renderer) override;
    // Never waits long: without a new frame it repeats the last one, or
    // gives Failure before the first.
    Results GetFrame(std::shared_ptr<Renderer> renderer, std::shared_ptr<Frame>& frame) override;
    Results GetFrameRate(float& rate) override;
    Results SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) override;
    Results GetPath(std::wstring& path) override;
    Results GetDuration(std::uint64_t& duration_ms) override;
    Results ReleaseResources() override;
    Results GetWidth(std::int32_t& width) override;
    Results GetHeight(std::int32_t& height) override;

private:
    void CaptureLoop();
    // Queues a UYVY frame's picture; frames that cannot be read are dropped.
    void Queue(const void* video);
    std::shared_ptr<IFrameSourceEventSink> Sink();

    std::string name_;
    void* receiver_ = nullptr;
    std::shared_ptr<std::thread> capture_thread_;
    std::mutex queue_mutex_;
    std::condition_variable queued_;
    std::list<std::shared_ptr<Frame>> queue_;
    std::shared_ptr<Frame> last_;
    std::mutex wait_mutex_;
    std::condition_variable wake_;
    bool played_ = false;  // under wait_mutex_: a Play before the wait is kept
    std::atomic<bool> stop_{false};
    std::atomic<bool> pause_{false};
    std::mutex sink_mutex_;
    std::shared_ptr<IFrameSourceEventSink> event_sink_;
    std::atomic<float> frame_rate_{0.0f};
    std::atomic<std::int32_t> width_px_{0};
    std::atomic<std::int32_t> height_px_{0};
    std::int64_t next_index_ = 0;
};

// 0 with the source in out, else Failure with out as it was.
Results make_ndi_frame_source(const std::string& path, std::shared_ptr<IFrameSource>& out);

}  // namespace vantle
