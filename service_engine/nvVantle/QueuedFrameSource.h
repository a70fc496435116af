#pragma once
// The plug-in's frame source over a producer of decoded pictures: a poll
// thread keeps a short queue of frames filled, and GetFrame hands them to the
// renderer paced by the source's own clock (a WorkerThread), never by the
// renderer's.
//
// The producer's operations run on the poll thread and the source's Tick on
// the worker's, so the most-derived destructor calls StopThreads first.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service_engine/nvVantle/AudioDecoder.h"
#include "service_engine/nvVantle/WorkerThread.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/pictures/RenderTiming.h"

namespace vantle {

class QueuedFrameSource : public virtual IFrameSource {
public:
    QueuedFrameSource();
    ~QueuedFrameSource() override;

    // The order of these is shared with the producer: append only.
    virtual bool IsVideoQueueFull();
    // Stream 0 is the video, 1 the audio; the position is in microseconds.
    virtual Results Seek(int stream, std::int64_t position_us) = 0;
    // FramesExhausted with no frames ends the stream; Failure with none
    // (more data needed) is simply asked again.
    virtual Results DecodeNextFrames(std::list<std::shared_ptr<Frame>>& frames) = 0;
    virtual Results OpenAudio();
    virtual void ClearCurrentFrames();
    virtual void ClearAudioQueue();

    // Waits at most one frame period for a frame or the clock; then the
    // newest current frame is handed out, or Failure before the first.
    Results GetFrame(std::shared_ptr<Renderer> renderer, std::shared_ptr<Frame>& frame) override;
    Results Pause(std::shared_ptr<Renderer> renderer) override;
    // Failure when not paused.
    Results Play(std::shared_ptr<Renderer> renderer) override;
    // Rewinds: the next GetFrame starts from the first frame.
    Results Stop(std::shared_ptr<Renderer> renderer) override;
    // Ends the threads and forgets where the stream was.
    Results Unload() override;
    // Pumps this source's audio into the process's output, then tops its
    // share in the mixer up from the audio queue. FramesExhausted once the
    // audio has ended and been handed over.
    Results Tick(float rate) override;
    // Rewinds the audio and forgets what was queued of it; Failure without audio.
    Results SeekAudio(std::int64_t position_us);

    static constexpr std::size_t kCurrentFrameLimit = 2;
    static constexpr std::size_t kVideoQueueLimit = 5;
    static constexpr float kWorkerRate = 30.0f;
    static constexpr std::size_t kAudioQueueLimit = 50;

protected:
    // One stream's hand-over between its poll thread and its consumer.
    struct PollChannel {
        std::mutex room_mutex;
        std::condition_variable room;       // the poll thread waits here while the queue is full
        std::mutex queue_mutex;
        std::condition_variable available;  // an entry or the end arrived, or the run flag fell
        std::atomic<bool> run{true};
        std::atomic<bool> end{false};
        std::thread thread;
    };

    // Drops the worker (waiting for its tick to return), then ends both poll
    // threads. Idempotent.
    void StopThreads();
    // For the tick, which must not keep the worker alive (the tick thread
    // would join itself).
    bool HasWorker();
    std::shared_ptr<WorkerThread> Worker();
    // Back to the first picture with a new worker, the audio playing on:
    // what Stop does to the video alone.
    void RestartVideo();

    std::shared_ptr<IFrameSourceEventSink> event_sink_;
    std::int64_t frame_requests_ = -1;  // presentation passes; nothing reads it
    std::recursive_mutex presentation_mutex_;
    std::list<std::shared_ptr<Frame>> current_frames;  // oldest first
    std::weak_ptr<Frame> last_handed_;                  // under the presentation mutex
    std::list<std::shared_ptr<Frame>> video_queue;     // decode order; under video_.queue_mutex
    PollChannel video_;
    PollChannel audio_;
    int audio_stream_index_ = -1;
    // The file OpenAudio opens a second time for its audio track.
    std::string audio_path_;
    std::deque<AudioChunk> audio_queue;  // decode order; under audio_.queue_mutex
    // Where the worker reads its time; tests set it before the first frame.
    RenderTiming timing_ = default_render_timing();

private:
    void video_poll_frames();
    void poll_video();
    void start_video_poll();
    // Clears the run flags and wakes whatever waits on them.
    void halt_channels();
    void halt(PollChannel& channel);
    void end_poll(PollChannel& channel, void (QueuedFrameSource::*clear)());
    void clear_video_queue();
    void reset_stream();
    void make_worker();
    void drop_worker();
    std::int64_t period_ms();
    // Wakes the poll thread when the queue has room.
    void signal_room();
    void audio_poll_frames();
    void poll_audio();
    void start_audio_poll();
    bool IsAudioQueueFull();
    // Drops this source's bytes from the process's mixer.
    void leave_mixer();

    AudioDecoder audio_decoder_;
    std::atomic<bool> has_audio_{false};

    std::mutex worker_mutex_;
    std::shared_ptr<WorkerThread> worker_;
};

}  // namespace vantle
