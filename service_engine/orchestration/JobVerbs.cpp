#include "service_engine/orchestration/JobVerbs.h"

#include <atomic>
#include <cctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/Os.h"
#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/IWindow.h"
#include "service_engine/core/ObjectWithGUID.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/framesources/LibAVFrameSink.h"
#include "service_engine/pictures/IFrameSink.h"
#include "service_engine/pictures/IPlaylist.h"
#include "service_engine/orchestration/EncodeVerb.h"
#include "service_engine/orchestration/RenderCommands.h"
#include "service_engine/orchestration/VerbConventions.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/windows/HeadWindows.h"

namespace vantle {

namespace {

void answer_message(VariantMap& results, const std::wstring& guid, Results status, const std::wstring& message,
                    const std::wstring& id = {}) {
    write_status(guid, status, results);
    VariantMap payload;
    payload.insert_or_assign(L"message", Variant(message, L"message"));
    if (!id.empty()) payload.insert_or_assign(L"id", Variant(id, L"id"));
    store_payload(results, std::move(payload));
}

void post_to_owner(std::function<void()> task) {
    if (auto service = get_service()) service->PostTask(std::move(task));
}

// What the play and sync verbs share before they start: the orchestration,
// the named playlist and the head with a calibration. False, with the answer
// written, when one is missing.
struct JobStart {
    std::wstring guid;
    std::shared_ptr<Orchestration> orchestration;
    std::shared_ptr<IPlaylist> playlist;
    std::wstring name;
    int requested_head = -1;
    int head = -1;

    bool Resolve(const VariantMap& params, VariantMap& results) {
        guid = read_text(params.at(L"orchestration"));
        orchestration = get_orchestration(guid, 1);
        if (!orchestration) {
            write_status(guid, Results::UnknownOrchestration, results);
            return false;
        }
        name = read_text(params.at(L"name"));
        playlist = orchestration->GetPlaylist(name);
        if (!playlist) {
            answer_message(results, guid, Results::UnknownPlaylist, L"playlist not found");
            return false;
        }
        requested_head = read_whole_number(params.at(L"head_index"));
        head = resolve_head_index(requested_head);
        if (head == -1) {
            answer_message(results, guid, Results::Failure, L"invalid head_index");
            return false;
        }
        std::shared_ptr<ICalibration> calibration;
        auto info = get_system_information();
        if (!info || info->GetCalibration(head, calibration, false) != Results::Completion || !calibration) {
            answer_message(results, guid, Results::Failure, L"unable to load calibration");
            return false;
        }
        return true;
    }
};

// clip.final.mov -> clipfinal.mp4 (".webm" for the vp encoders); a name
// already staged in this job gets "_<entry>" before its extension, so no
// entry's video overwrites another's.
std::string staged_name(const std::wstring& entry_path, const std::string& encoder, std::size_t entry,
                        std::set<std::string>& taken) {
    std::wstring file_name, folder;
    split_path(entry_path, file_name, folder);
    std::string base = wide_to_utf8(file_name);
    if (const auto last = base.rfind('.'); last != std::string::npos) {
        base.erase(last);
        std::string joined;
        for (char c : base)
            if (c != '.') joined += c;
        base = joined;
    }
    const std::string extension = encoder == "vp8" || encoder == "vp9" ? ".webm" : ".mp4";
    std::string name = base + extension;
    if (!taken.insert(name).second) {
        name = base + "_" + std::to_string(entry) + extension;
        taken.insert(name);
    }
    return name;
}

// One sync job: its encoding, its staged files and how it ended. The display
// keeps it (DisplaySyncs) from its start until it has ended; everything else
// reaches it by weak reference.
struct SyncJob {
    std::mutex mutex;
    bool started = false;  // the window was handed the encoding
    bool cancelled = false;
    std::atomic<bool> cut{false};  // the encoding ended before its playlist
    std::atomic<bool> over{false};
    bool begun = false;  // its start was run; guarded by the display's queue
    int head = -1;
    int requested_head = -1;
    std::wstring id, name;
    std::weak_ptr<Orchestration> orchestration;
    std::weak_ptr<IPlaylist> playlist;
    std::filesystem::path staging;
    std::vector<std::filesystem::path> staged;
    // Hands the window the encoding: run once the display is free.
    std::function<void()> start;
    // The job's callbacks, kept to register them again.
    std::function<void()> completion, cancel;
    // Its entry in the orchestration's job list, while it has one.
    std::weak_ptr<WorkEngineVerbs> registered;

    // True for the first of the ends that claims the job.
    bool Claim() { return !over.exchange(true); }
    void Register() {
        auto o = orchestration.lock();
        auto p = playlist.lock();
        if (!o || !p) return;
        auto verbs = std::make_shared<WorkEngineVerbs>();
        verbs->completion = completion;
        verbs->cancel = cancel;
        registered = verbs;
        o->AddWork(p, std::move(verbs));
    }
    // An end that came by itself (a failure, a cancel the renderer reported
    // late): no such work runs any more.
    void Unregister() {
        auto o = orchestration.lock();
        auto verbs = registered.lock();
        if (o && verbs) o->RemoveWork(verbs);
    }
    void Fail(const std::wstring& why);
    void Cancelled();
    // However the job ends, its staging folder goes with it and the display
    // is free for the next one.
    void End();
};

// One sync per display at a time: a later one waits until the one before
// it has ended.
class DisplaySyncs {
public:
    void Enter(const std::shared_ptr<SyncJob>& job) {
        std::shared_ptr<SyncJob> next;
        {
            std::lock_guard lock(mutex_);
            auto& queue = queues_[job->head];
            // One whose orchestration is gone can end no more: it holds the
            // display no longer.
            std::erase_if(queue, [](const auto& queued) { return queued->orchestration.expired(); });
            queue.push_back(job);
            next = TakeFront(queue);
        }
        if (next) next->start();
    }
    void Leave(const SyncJob& job) {
        std::shared_ptr<SyncJob> next;
        {
            std::lock_guard lock(mutex_);
            auto& queue = queues_[job.head];
            std::erase_if(queue, [&](const auto& queued) { return queued.get() == &job; });
            next = TakeFront(queue);
        }
        if (next) next->start();
    }

private:
    // The first job when it is still to start.
    static std::shared_ptr<SyncJob> TakeFront(std::deque<std::shared_ptr<SyncJob>>& queue) {
        if (queue.empty() || queue.front()->begun) return nullptr;
        queue.front()->begun = true;
        return queue.front();
    }

    std::mutex mutex_;
    std::map<int, std::deque<std::shared_ptr<SyncJob>>> queues_;
};

DisplaySyncs& display_syncs() {
    static auto* syncs = new DisplaySyncs;
    return *syncs;
}

void SyncJob::End() {
    Unregister();
    std::error_code error;
    std::filesystem::remove_all(staging, error);
    display_syncs().Leave(*this);
}

void SyncJob::Fail(const std::wstring& why) {
    if (!Claim()) return;
    if (auto o = orchestration.lock())
        o->BroadcastSyncPlaylistFailed(id, requested_head, name, L"syncing playlist failed: " + why);
    End();
}

void SyncJob::Cancelled() {
    if (!Claim()) return;
    if (auto o = orchestration.lock())
        o->BroadcastSyncPlaylistCancelled(id, requested_head, name, L"syncing playlist cancelled");
    End();
}

// A sync's video file: as the sink it wraps, and when the renderer cuts its
// encoding short the job fails (unless a cancel ended it).
class SyncSink final : public IFrameSink {
public:
    SyncSink(std::shared_ptr<IFrameSink> sink, std::weak_ptr<SyncJob> job) : sink_(std::move(sink)), job_(std::move(job)) {}
    int GetWidth() override { return sink_->GetWidth(); }
    int GetHeight() override { return sink_->GetHeight(); }
    Results Open() override { return sink_->Open(); }
    Results WriteFrame(std::shared_ptr<Image> image) override { return sink_->WriteFrame(std::move(image)); }
    Results Flush() override { return sink_->Flush(); }
    Results Close() override { return sink_->Close(); }
    float GetFrameRate() override { return sink_->GetFrameRate(); }
    void SetFrameRate(float rate) override { sink_->SetFrameRate(rate); }
    // Told under the renderer's locks: the job ends on the owner thread.
    void CutShort() override {
        sink_->CutShort();
        auto job = job_.lock();
        if (!job || job->cut.exchange(true)) return;
        post_to_owner([weak = job_] {
            auto job = weak.lock();
            if (!job) return;
            {
                std::lock_guard lock(job->mutex);
                if (job->cancelled) return;
            }
            job->Fail(L"the encoding was cut short");
        });
    }

private:
    std::shared_ptr<IFrameSink> sink_;
    std::weak_ptr<SyncJob> job_;
};

// The name of the first entry's video that was not written; empty when all
// were.
std::string first_unwritten(const std::vector<std::filesystem::path>& staged) {
    for (std::size_t i = 1; i < staged.size(); ++i) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(staged[i], error) || std::filesystem::file_size(staged[i], error) == 0 ||
            error)
            return staged[i].filename().string();
    }
    return {};
}

// Into the display's folder: the playlist file replaces the display's copy,
// a video whose name is there already is kept. A failed copy is passed by.
void copy_staged_files(const std::vector<std::filesystem::path>& staged, const std::wstring& folder) {
    if (folder.empty()) return;
    const std::filesystem::path target_folder = path_from_wide(folder);
    for (const auto& file : staged) {
        std::error_code error;
        const auto target = target_folder / file.filename();
        const bool overwrite = file.filename() == "playlist.m3u";
        std::filesystem::copy_file(file, target,
                                   overwrite ? std::filesystem::copy_options::overwrite_existing
                                             : std::filesystem::copy_options::skip_existing,
                                   error);
    }
}

}  // namespace

std::wstring window_refusal() {
    const std::string why = window_creation_failure();
    return L"the display's window could not be made" + (why.empty() ? std::wstring() : L": " + utf8_to_wide(why));
}

int resolve_head_index(int head_index) {
    if (head_index != -1) return head_index;
    auto info = get_system_information();
    int count = 0;
    if (!info || info->GetDisplayCount(count) != Results::Completion) return -1;
    for (int i = 0; i < count; ++i) {
        bool holographic = false;
        if (info->IsHolographicDisplay(i, holographic, false) == Results::Completion && holographic) return i;
    }
    return -1;
}

std::shared_ptr<WorkEngineVerbs> make_play_job(std::shared_ptr<Orchestration> orchestration,
                                               std::shared_ptr<IPlaylist> playlist, int head_index,
                                               std::wstring name) {
    // The job lives in the orchestration's engine: a weak reference keeps
    // the two from holding each other forever.
    std::weak_ptr<Orchestration> weak = orchestration;
    const std::wstring id = playlist ? playlist->GUID() : std::wstring();
    auto post = [weak, id, head_index, name](auto broadcast, const wchar_t* message) {
        return [=] {
            post_to_owner([=] {
                if (auto o = weak.lock()) ((*o).*broadcast)(id, head_index, name, message);
            });
        };
    };
    auto job = std::make_shared<WorkEngineVerbs>();
    job->completion = post(&Orchestration::BroadcastSyncPlaylistComplete, L"play playlist complete");
    job->cancel = post(&Orchestration::BroadcastSyncPlaylistCancelled, L"playing playlist cancelled");
    return job;
}

void queue_play_without_orchestration(IService& service, std::shared_ptr<IPlaylist> playlist) {
    queue_render_command(service, [playlist = std::move(playlist)](std::shared_ptr<Renderer> renderer) {
        if (renderer) renderer->SetFrameSource(playlist, nullptr);
    });
}

Results play_playlist(const VariantMap& params, VariantMap& results) {
    if (!has_keys(params, {L"orchestration", L"name", L"head_index"})) return Results::ErrorInParams;
    JobStart start;
    if (!start.Resolve(params, results)) return Results::Completion;
    auto window = get_window_for_head(start.head);
    auto service = get_service();
    if (service) {
        service->PostTask([service, window, orchestration = start.orchestration, playlist = start.playlist] {
            // The shown window's renderer plays it; without one the renderer
            // that pumps next does.
            std::shared_ptr<Renderer> target;
            if (window) {
                window->Show(true);
                window->GetRenderer(&target);
            }
            queue_render_command(
                *service,
                [orchestration, playlist](std::shared_ptr<Renderer> renderer) {
                    if (renderer) renderer->SetFrameSource(playlist, orchestration);
                    orchestration->BroadcastTransportControlPlay();
                },
                target);
        });
    }
    // Nothing to play: no source end would ever complete the job, so it
    // completes at once instead of waiting in the engine.
    std::int32_t count = 0;
    start.playlist->GetEntryCount(count);
    auto job = make_play_job(start.orchestration, start.playlist, start.requested_head, start.name);
    if (count > 0) start.orchestration->AddWork(start.playlist, job);
    const std::wstring id = start.playlist->GUID();
    answer_message(results, start.guid, Results::Completion, L"playing playlist", id);
    start.orchestration->BroadcastSyncPlaylist(id, start.requested_head, start.name, L"playing playlist");
    if (count == 0) job->completion();
    return Results::Completion;
}

Results sync_overwrite_playlist(const VariantMap& params, VariantMap& results) {
    if (!has_keys(params, {L"orchestration", L"name", L"head_index", L"show_window", L"encoder", L"crf",
                           L"scale_x", L"scale_y", L"pixel_format"}))
        return Results::ErrorInParams;
    JobStart start;
    if (!start.Resolve(params, results)) return Results::Completion;
    const bool show = read_flag(params.at(L"show_window"));
    std::string encoder = read_narrow_text(params.at(L"encoder"));
    for (char& c : encoder) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string pixel_format = read_narrow_text(params.at(L"pixel_format"));
    // Every sink would fail to open, and the job would end as a success.
    if (const std::string refusal = frame_sink_settings_refusal(encoder, pixel_format); !refusal.empty()) {
        answer_message(results, start.guid, Results::ErrorInParams, utf8_to_wide(refusal));
        return Results::Completion;
    }
    auto info = get_system_information();
    int x = 0, y = 0, width = 0, height = 0;
    info->GetDisplayRect(start.head, x, y, width, height, false);

    // Nowhere to copy the videos to: encoding them would be for nothing.
    std::wstring folder;
    if (info->GetCalibrationFolder(start.head, folder) != Results::Completion || folder.empty()) {
        answer_message(results, start.guid, Results::Failure,
                       L"the display's calibration is not a file on a drive: there is no folder to sync into");
        return Results::Completion;
    }

    auto window = get_window_for_head(start.requested_head);
    std::shared_ptr<Renderer> renderer;
    if (!window || window->GetRenderer(&renderer) != Results::Completion || !renderer) {
        answer_message(results, start.guid, Results::Failure, window_refusal());
        return Results::Completion;
    }
    renderer.reset();
    if (show) window->Show(true);

    FrameSinkInitialization settings;
    settings.crf = read_narrow_text(params.at(L"crf"));
    settings.encoder = encoder;
    settings.frame_rate = encoding_frame_rate(*start.playlist);
    settings.width = width;
    settings.height = height;
    settings.pixel_format = pixel_format;

    auto state = std::make_shared<SyncJob>();
    state->head = start.head;
    state->requested_head = start.requested_head;
    state->id = start.playlist->GUID();
    state->name = start.name;
    state->orchestration = start.orchestration;
    state->playlist = start.playlist;
    std::error_code error;
    state->staging = os::temp_folder() / path_from_wide(make_guid_string());
    const std::filesystem::path& staging = state->staging;
    std::filesystem::create_directories(staging, error);
    std::vector<std::filesystem::path>& staged = state->staged;
    staged.push_back(staging / "playlist.m3u");
    std::ofstream list(staged.front(), std::ios::binary | std::ios::trunc);

    std::int32_t count = 0;
    start.playlist->GetEntryCount(count);
    std::vector<std::shared_ptr<IFrameSink>> sinks;
    std::set<std::string> taken;
    for (std::int32_t i = 0; i < count; ++i) {
        std::wstring entry_path;
        start.playlist->GetEntryPath(static_cast<std::uint32_t>(i), entry_path);
        const std::string name = staged_name(entry_path, encoder, static_cast<std::size_t>(i), taken);
        auto entry = std::make_shared<FrameSinkInitialization>(settings);
        staged.push_back(staging / name);
        entry->output_path = staged.back().string();
        std::shared_ptr<IFrameSink> sink;
        if (make_frame_sink(entry, sink) != Results::Completion || !sink) continue;
        list << name << "\r\n";
        sinks.push_back(std::make_shared<SyncSink>(std::move(sink), state));
    }
    list.close();

    const bool encodes = !sinks.empty();
    std::weak_ptr<SyncJob> weak_state = state;
    state->start = [weak_state, window, playlist = start.playlist, sinks, name = start.name,
                    guid = start.orchestration->GUID()] {
        queue_render_command([=](std::shared_ptr<Renderer>) {
            auto state = weak_state.lock();
            if (!state) return;
            std::unique_lock lock(state->mutex);
            if (state->cancelled) return;
            // The videos are named after the entries in order: one played
            // part-way (the display was showing it) starts again at its first.
            playlist->SeekToIndex(0);
            if (window->SetEncodeJob(playlist, sinks, name, guid) != Results::Completion) {
                lock.unlock();
                state->Fail(L"the display's window has no renderer");
                return;
            }
            state->started = true;
        });
    };
    // Runs where the playlist's work is detached, under the renderer's
    // locks: it takes none of the job's but its own.
    state->completion = [weak_state] {
        auto state = weak_state.lock();
        if (!state) return;
        {
            std::lock_guard lock(state->mutex);
            // The playlist ended under another job (one before this on the
            // display): this one's encoding is still to come.
            if (!state->started && !state->cancelled && state->start) {
                state->Register();
                return;
            }
        }
        if (state->cut) return state->Fail(L"the encoding was cut short");
        // A video missing means the display's playlist would name files
        // that are not there: its folder stays as it was.
        if (const std::string missing = first_unwritten(state->staged); !missing.empty())
            return state->Fail(utf8_to_wide(missing) + L" was not written");
        if (!state->Claim()) return;
        std::wstring folder;
        if (auto system = get_system_information()) system->GetCalibrationFolder(state->head, folder);
        copy_staged_files(state->staged, folder);
        if (auto o = state->orchestration.lock())
            o->BroadcastSyncPlaylistComplete(state->id, state->requested_head, state->name,
                                             L"syncing playlist complete");
        state->End();
    };
    // A running encoding ends at its next frame and the renderer then calls
    // back; one not begun yet never begins. Weak: the window's renderer may
    // hold the orchestration.
    state->cancel = [weak_state, weak_window = std::weak_ptr<IWindow>(window), guid = start.orchestration->GUID()] {
        auto state = weak_state.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        state->cancelled = true;
        // Cut short first (the display changed size): it failed, whatever
        // ends its playlist's work now.
        if (state->cut) return state->Fail(L"the encoding was cut short");
        auto window = weak_window.lock();
        auto playlist = state->playlist.lock();
        // Only this job's encoding: another may have taken the window since.
        if (state->started && window && playlist &&
            window->EndEncodingOf(playlist, guid, [state] { state->Cancelled(); }) == Results::Completion)
            return;
        state->Cancelled();
    };
    // Nothing will be encoded (no entries, or no sink could be made): the
    // job ends at once, a success only for an empty playlist.
    if (encodes) state->Register();
    answer_message(results, start.guid, Results::Completion, L"syncing playlist", state->id);
    start.orchestration->BroadcastSyncPlaylist(state->id, start.requested_head, start.name, L"syncing playlist");
    if (encodes) {
        display_syncs().Enter(state);
    } else {
        state->start = nullptr;
        // Not entered: it leaves nothing.
        state->completion();
    }
    return Results::Completion;
}

Results synced_file_hash(const VariantMap& params, VariantMap& results) {
    if (!has_keys(params, {L"orchestration", L"filename", L"head_index"})) return Results::ErrorInParams;
    const std::wstring guid = read_text(params.at(L"orchestration"));
    if (!get_orchestration(guid, 1)) {
        write_status(guid, Results::UnknownOrchestration, results);
        return Results::Completion;
    }
    const int head = resolve_head_index(read_whole_number(params.at(L"head_index")));
    if (head == -1) {
        answer_message(results, guid, Results::Failure, L"invalid head_index");
        return Results::Completion;
    }
    std::string hash;
    auto info = get_system_information();
    const Results hashed = info ? info->HashSyncedFile(head, read_text(params.at(L"filename")), hash)
                                : Results::Failure;
    // A name with a folder in it would reach outside the display's folder.
    if (hashed == Results::ErrorInParams) {
        answer_message(results, guid, Results::Failure, L"invalid filename");
        return Results::Completion;
    }
    VariantMap payload;
    if (hashed == Results::Completion) payload.insert_or_assign(L"hash", Variant(hash, L"hash"));
    write_status(guid, Results::Completion, results);
    store_payload(results, std::move(payload));
    return Results::Completion;
}

Results cancel_pending(const VariantMap& params, VariantMap& results) {
    if (!has_keys(params, {L"orchestration", L"id"})) return Results::ErrorInParams;
    const std::wstring guid = read_text(params.at(L"orchestration"));
    auto orchestration = get_orchestration(guid, 1);
    if (!orchestration) {
        write_status(guid, Results::UnknownOrchestration, results);
        return Results::Completion;
    }
    const std::wstring id = read_text(params.at(L"id"));
    const Results cancelled = orchestration->CancelWork(id);
    write_status(guid, cancelled == Results::Completion ? Results::Completion : Results::UnknownWork, results);
    VariantMap payload;
    payload.insert_or_assign(L"id", Variant(id, L"id"));
    store_payload(results, std::move(payload));
    return Results::Completion;
}

}  // namespace vantle
