#include "service_engine/nvVantle/QueuedFrameSource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"
#include "service_engine/nvVantle/CUDAThreading.h"
#include "service_engine/nvVantle/SDLAudioDevice.h"

namespace vantle {

namespace {

void trim_to_limit(std::list<std::shared_ptr<Frame>>& frames) {
    while (frames.size() > QueuedFrameSource::kCurrentFrameLimit) frames.pop_front();
}

}  // namespace

QueuedFrameSource::QueuedFrameSource() = default;

QueuedFrameSource::~QueuedFrameSource() {
    StopThreads();
    leave_mixer();
}

bool QueuedFrameSource::IsVideoQueueFull() {
    std::lock_guard lock(video_.queue_mutex);
    return video_queue.size() >= kVideoQueueLimit;
}

// A file without a usable audio track plays silently.
Results QueuedFrameSource::OpenAudio() {
    if (audio_path_.empty() || !audio_decoder_.Open(audio_path_)) return Results::Completion;
    process_audio_mixer();
    has_audio_.store(true);
    SeekAudio(0);
    return Results::Completion;
}

Results QueuedFrameSource::SeekAudio(std::int64_t position_us) {
    if (!has_audio_.load()) return Results::Failure;
    if (!audio_decoder_.Seek(position_us)) has_audio_.store(false);
    ClearAudioQueue();
    {
        std::lock_guard lock(audio_.queue_mutex);
        audio_.end.store(false);
    }
    leave_mixer();
    return has_audio_.load() ? Results::Completion : Results::Failure;
}

void QueuedFrameSource::leave_mixer() {
    if (std::shared_ptr<AudioMixer> mixer = existing_audio_mixer()) mixer->RemoveSource(this);
}

bool QueuedFrameSource::IsAudioQueueFull() {
    std::lock_guard lock(audio_.queue_mutex);
    return audio_queue.size() >= kAudioQueueLimit;
}

Results QueuedFrameSource::Tick(float rate) {
    if (!HasWorker()) return Results::Failure;
    std::shared_ptr<AudioMixer> mixer = existing_audio_mixer();
    if (mixer) mixer->Pump(rate, this);
    if (!has_audio_.load()) return Results::Completion;
    {
        std::unique_lock queue(audio_.queue_mutex);
        // A slow decoder costs this tick its top-up, never the clock.
        audio_.available.wait_for(queue, std::chrono::milliseconds(period_ms()),
                                  [&] { return !audio_queue.empty() || audio_.end.load() || !audio_.run.load(); });
        if (audio_queue.empty() && audio_.run.load() && audio_.end.load()) {
            if (!audio_.thread.joinable()) return Results::FramesExhausted;
            audio_.thread.join();
        }
        while (!audio_queue.empty()) {
            if (mixer && mixer->AddChunk(audio_queue.front(), rate, this) != Results::Completion) break;
            audio_queue.pop_front();
        }
    }
    std::lock_guard room(audio_.room_mutex);
    if (!IsAudioQueueFull()) audio_.room.notify_all();
    return Results::Completion;
}

void QueuedFrameSource::ClearCurrentFrames() {
    std::lock_guard lock(presentation_mutex_);
    current_frames.clear();
    last_handed_.reset();
}

void QueuedFrameSource::ClearAudioQueue() {
    std::lock_guard lock(audio_.queue_mutex);
    audio_queue.clear();
}

void QueuedFrameSource::clear_video_queue() {
    std::lock_guard lock(video_.queue_mutex);
    video_queue.clear();
}

void QueuedFrameSource::signal_room() {
    std::lock_guard room(video_.room_mutex);
    if (!IsVideoQueueFull()) video_.room.notify_all();
}

std::int64_t QueuedFrameSource::period_ms() {
    float fps = 0;
    // An unknown or zero rate would make the period endless: 30 fps stands in.
    if (GetFrameRate(fps) != Results::Completion || !std::isfinite(fps) || fps <= 0) fps = kWorkerRate;
    return static_cast<std::int64_t>(1.0 / fps * 1000.0);
}

Results QueuedFrameSource::GetFrame(std::shared_ptr<Renderer>, std::shared_ptr<Frame>& frame) {
    std::lock_guard presentation(presentation_mutex_);
    frame.reset();
    if (paused_.load() && !current_frames.empty()) {
        frame = current_frames.back();
        last_handed_ = frame;
        return Results::Completion;
    }
    const std::int64_t period = period_ms();
    const std::chrono::milliseconds wait_limit(period);
    std::int64_t now = 0;
    bool late = false;  // the clock or the decoder did not come in time
    if (std::shared_ptr<WorkerThread> worker = Worker()) late = !worker->Now(wait_limit, now);
    if (!video_.end.load() && !video_.thread.joinable()) start_video_poll();
    if (has_audio_.load()) {
        // The tick joins the ended thread under this lock.
        std::lock_guard queue(audio_.queue_mutex);
        if (!audio_.end.load() && !audio_.thread.joinable()) start_audio_poll();
    }

    std::shared_ptr<Frame> candidate;
    bool ended = false;
    while (!late && !frame) {
        ++frame_requests_;
        signal_room();
        std::unique_lock queue(video_.queue_mutex);
        if (!video_.available.wait_for(queue, wait_limit, [&] { return !video_queue.empty() || video_.end.load(); })) {
            late = true;
            break;
        }
        if (video_queue.empty()) {
            ended = true;
            break;
        }
        std::shared_ptr<Frame> next = video_queue.front();
        if (next->time > now + period && !current_frames.empty()) {
            // Too early for the next frame: a current one still within its
            // period stays up, but none older than the one last handed out
            // (which may lie ahead of the clock), or the picture would step back.
            auto from = std::find(current_frames.begin(), current_frames.end(), last_handed_.lock());
            if (from == current_frames.end()) from = current_frames.begin();
            for (auto current = from; current != current_frames.end(); ++current) {
                if (now - (*current)->time < period) {
                    frame = *current;
                    break;
                }
            }
            if (frame) break;
        }
        video_queue.pop_front();
        if (next->time >= now) {
            candidate = std::move(next);
            break;
        }
        // Already past (the renderer stalled): passed over.
        current_frames.push_back(std::move(next));
        trim_to_limit(current_frames);
    }

    // What was taken is made up at once, not on the next call.
    signal_room();
    if (candidate) {
        current_frames.push_back(std::move(candidate));
    } else if (ended) {
        if (video_.thread.joinable()) video_.thread.join();
        // Held for the call: the sink may clear itself from this source in it.
        if (const auto sink = event_sink_) sink->OnSourceFinished();
    }
    if (!frame && !current_frames.empty()) {
        frame = current_frames.back();
        trim_to_limit(current_frames);
    }
    if (frame) last_handed_ = frame;
    // The clock starts with the first frame handed out after a start, so a
    // slow first decode costs no frames.
    if (frame && !HasWorker()) make_worker();
    return frame ? Results::Completion : Results::Failure;
}

Results QueuedFrameSource::Pause(std::shared_ptr<Renderer>) {
    paused_.store(true);
    if (std::shared_ptr<WorkerThread> worker = Worker()) worker->Pause();
    return Results::Completion;
}

Results QueuedFrameSource::Play(std::shared_ptr<Renderer>) {
    if (!paused_.load()) return Results::Failure;
    paused_.store(false);
    if (std::shared_ptr<WorkerThread> worker = Worker()) worker->Resume();
    return Results::Completion;
}

Results QueuedFrameSource::Stop(std::shared_ptr<Renderer>) {
    StopThreads();
    Seek(0, 0);
    Seek(1, 0);
    SeekAudio(0);
    reset_stream();
    return Results::Completion;
}

Results QueuedFrameSource::Unload() {
    StopThreads();
    leave_mixer();
    has_audio_.store(false);
    audio_decoder_.Close();
    reset_stream();
    frame_requests_ = -1;
    return Results::Completion;
}

void QueuedFrameSource::StopThreads() {
    halt_channels();
    drop_worker();
    end_poll(video_, &QueuedFrameSource::clear_video_queue);
    end_poll(audio_, &QueuedFrameSource::ClearAudioQueue);
}

void QueuedFrameSource::halt_channels() {
    for (PollChannel* channel : {&video_, &audio_}) halt(*channel);
}

void QueuedFrameSource::halt(PollChannel& channel) {
    {
        std::lock_guard lock(channel.queue_mutex);
        channel.run.store(false);
    }
    channel.available.notify_all();
    {
        std::lock_guard lock(channel.room_mutex);
    }
    channel.room.notify_all();
}

void QueuedFrameSource::RestartVideo() {
    std::lock_guard presentation(presentation_mutex_);
    halt(video_);
    drop_worker();
    // Joined before the seek, so the seek never meets a decode.
    end_poll(video_, &QueuedFrameSource::clear_video_queue);
    Seek(0, 0);
    clear_video_queue();
    video_.end.store(false);
    video_.run.store(true);
}

void QueuedFrameSource::end_poll(PollChannel& channel, void (QueuedFrameSource::*clear)()) {
    if (!channel.thread.joinable()) return;
    (this->*clear)();
    // The queue mutex is let go first: the poll thread takes room, then queue.
    {
        std::lock_guard lock(channel.room_mutex);
        channel.room.notify_all();
    }
    channel.room.notify_all();
    {
        std::lock_guard lock(channel.queue_mutex);
        channel.end.store(true);
    }
    channel.available.notify_all();
    channel.thread.join();
    // What the thread appended while it was being joined goes too.
    (this->*clear)();
    channel.room.notify_all();
}

// Back to the start: nothing current or queued, nothing ended, free to run.
void QueuedFrameSource::reset_stream() {
    ClearCurrentFrames();
    clear_video_queue();
    ClearAudioQueue();
    for (PollChannel* channel : {&video_, &audio_}) {
        channel->end.store(false);
        channel->run.store(true);
    }
}

bool QueuedFrameSource::HasWorker() {
    std::lock_guard lock(worker_mutex_);
    return worker_ != nullptr;
}

std::shared_ptr<WorkerThread> QueuedFrameSource::Worker() {
    std::lock_guard lock(worker_mutex_);
    return worker_;
}

void QueuedFrameSource::make_worker() {
    std::shared_ptr<WorkerThread> old;
    // Made and stored under the worker mutex: its first tick asks for it
    // (HasWorker) and so waits until the source holds it.
    std::lock_guard lock(worker_mutex_);
    try {
        // The tick holds the source by raw pointer: the source owns the
        // worker, and its destruction waits for the tick.
        auto worker = std::make_shared<WorkerThread>(kWorkerRate, [this] { Tick(kWorkerRate); }, timing_);
        // Pause waits only for the worker's clock, which its thread makes
        // before the first tick.
        if (paused_.load()) worker->Pause();
        old = std::exchange(worker_, std::move(worker));
    } catch (const std::system_error& e) {
        LogMessage(Error) << "QueuedFrameSource: no clock thread: " << e.what();
        // The next frame handed out tries again.
    }
}

void QueuedFrameSource::drop_worker() {
    std::shared_ptr<WorkerThread> old;
    {
        std::lock_guard lock(worker_mutex_);
        old.swap(worker_);
    }
    // Destroyed here, outside every lock the tick takes.
}

void QueuedFrameSource::start_video_poll() {
    try {
        video_.thread = std::thread(&QueuedFrameSource::video_poll_frames, this);
    } catch (const std::system_error& e) {
        LogMessage(Error) << "QueuedFrameSource: no video poll thread: " << e.what();
        {
            std::lock_guard lock(video_.queue_mutex);
            video_.end.store(true);
        }
        video_.available.notify_all();
    }
}

void QueuedFrameSource::video_poll_frames() {
    os::set_current_thread_name("nvv-video");
    os::raise_current_thread_priority();
    try {
        poll_video();
    } catch (const std::exception& e) {
        LogMessage(Error) << "QueuedFrameSource: decoding failed: " << e.what();
    } catch (...) {
        LogMessage(Error) << "QueuedFrameSource: decoding failed";
    }
    // However the thread ends, the stream has ended for GetFrame.
    {
        std::lock_guard lock(video_.queue_mutex);
        video_.end.store(true);
    }
    video_.available.notify_all();
}

void QueuedFrameSource::start_audio_poll() {
    try {
        audio_.thread = std::thread(&QueuedFrameSource::audio_poll_frames, this);
    } catch (const std::system_error& e) {
        LogMessage(Error) << "QueuedFrameSource: no audio poll thread: " << e.what();
        audio_.end.store(true);  // the caller holds the queue mutex
        audio_.available.notify_all();
    }
}

void QueuedFrameSource::audio_poll_frames() {
    os::set_current_thread_name("nvv-audio");
    os::raise_current_thread_priority();
    try {
        poll_audio();
    } catch (const std::exception& e) {
        LogMessage(Error) << "QueuedFrameSource: audio decoding failed: " << e.what();
    } catch (...) {
        LogMessage(Error) << "QueuedFrameSource: audio decoding failed";
    }
    {
        std::lock_guard lock(audio_.queue_mutex);
        audio_.end.store(true);
    }
    audio_.available.notify_all();
}

void QueuedFrameSource::poll_audio() {
    while (audio_.run.load()) {
        AudioChunk chunk;
        const bool more = audio_decoder_.Next(chunk);
        if (!audio_.run.load()) return;
        {
            std::lock_guard lock(audio_.queue_mutex);
            if (!chunk.empty()) audio_queue.push_back(std::move(chunk));
        }
        audio_.available.notify_all();
        if (!more) return;
        std::unique_lock room(audio_.room_mutex);
        audio_.room.wait(room, [&] { return !audio_.run.load() || !IsAudioQueueFull(); });
    }
}

void QueuedFrameSource::poll_video() {
    while (video_.run.load()) {
        std::list<std::shared_ptr<Frame>> frames;
        const Results result = DecodeNextFrames(frames);
        {
            std::lock_guard lock(video_.queue_mutex);
            const bool exhausted = frames.empty() && result == Results::FramesExhausted;
            video_queue.splice(video_queue.end(), frames);
            if (exhausted) video_.end.store(true);
        }
        video_.available.notify_all();
        if (video_.end.load()) return;
        std::unique_lock room(video_.room_mutex);
        video_.room.wait(room, [&] { return !video_.run.load() || !IsVideoQueueFull(); });
    }
}

}  // namespace vantle
