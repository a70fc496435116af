/*
 * Test doubles for the playlist tests. FakeEntry stands in for a frame source, logs its state
 * changes to a shared EventLog and ends only when a test calls End, which sends the finish notice
 * to whatever sink the playlist gave it. RecordingSink counts the notices a playlist sends its own
 * sink, and entry_paths reads a playlist's entry paths back by index.
 */
#pragma once
// Playlist entries that record what is done to them and end when told.
#include <memory>
#include <string>
#include <vector>

#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/pictures/IPlaylist.h"

namespace vantle::test {

// The paths of a playlist's entries, in order.
inline std::vector<std::wstring> entry_paths(IPlaylist& playlist) {
    // Sizes the result from GetEntryCount, then fills each slot through GetEntryPath.
    std::int32_t count = 0;
    playlist.GetEntryCount(count);
    std::vector<std::wstring> paths(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) playlist.GetEntryPath(static_cast<std::uint32_t>(i), paths[i]);
    return paths;
}

struct EventLog {
    std::vector<std::string> events;
    void add(std::string e) { events.push_back(std::move(e)); }
    void clear() { events.clear(); }
    // Joins events with single spaces, e.g. "A:stop A:unload".
    std::string str() const {
        std::string s;
        for (const auto& e : events) s += (s.empty() ? "" : " ") + e;
        return s;
    }
};

class RecordingSink : public IFrameSourceEventSink {
public:
    void OnFrameDropped() override { ++dropped; }
    void OnSourceFinished() override { ++finished; }
    void OnFrameAvailable() override { ++available; }
    // Zeroes all three counters so later checks count from the reset.
    void Reset() { dropped = finished = available = 0; }
    int dropped = 0, finished = 0, available = 0;
};

class FakeEntry : public IFrameSource {
public:
    FakeEntry(std::string name, std::int64_t duration, std::shared_ptr<EventLog> log)
        : name_(std::move(name)), duration_(duration), log_(std::move(log)) {}

    Results Play(std::shared_ptr<Renderer>) override {
        log_->add(name_ + ":play");
        playing = true;
        paused_ = false;
        return Results::Completion;
    }
    Results Stop(std::shared_ptr<Renderer>) override {
        log_->add(name_ + ":stop");
        playing = false;
        return Results::Completion;
    }
    Results Pause(std::shared_ptr<Renderer>) override {
        paused_ = true;
        return Results::Completion;
    }
    Results GetFrame(std::shared_ptr<Renderer>, std::shared_ptr<Frame>& frame) override {
        // A new frame on every call, built from the settable time_ms and the fixed duration.
        frame = std::make_shared<Frame>(0, time_ms, duration_);
        // Ending here sends the finish notice while the playlist is still inside its GetFrame
        // call.
        if (end_in_get_frame) End();
        // A still past its end: the old frame stays in the output.
        return end_in_get_frame && stale_frame_at_end ? Results::Failure : Results::Completion;
    }
    Results GetFrameRate(float& rate) override {
        rate = 30;
        return Results::Completion;
    }
    Results SetEventSink(std::shared_ptr<IFrameSourceEventSink> s) override {
        sink = std::move(s);
        return Results::Completion;
    }
    Results GetPath(std::wstring& path) override {
        path.assign(name_.begin(), name_.end());
        return Results::Completion;
    }
    Results GetDuration(std::uint64_t& duration) override {
        // Fails until loaded when duration_needs_load is set, like a source that learns its length
        // only by loading.
        if (duration_needs_load && !loaded) return Results::Failure;
        duration = static_cast<std::uint64_t>(duration_);
        return Results::Completion;
    }
    Results ReleaseResources() override { return Results::Completion; }
    Results IsPaused(bool& paused) override {
        paused = paused_;
        return Results::Completion;
    }
    Results Load(std::shared_ptr<IFileCache>) override {
        // A second load is refused with Aborted and not logged, and Unload below does the same, so
        // the log shows only real transitions.
        if (loaded) return Results::Aborted;
        log_->add(name_ + ":load");
        loaded = true;
        return Results::Completion;
    }
    Results Unload() override {
        if (!loaded) return Results::Aborted;
        log_->add(name_ + ":unload");
        loaded = false;
        return Results::Completion;
    }

    // What the entry's decoder does when the medium runs out.
    void End() {
        // Copies the sink pointer first, so the sink stays alive through the call even if the
        // playlist replaces or clears it meanwhile.
        if (auto s = sink) s->OnSourceFinished();
    }

    // Set by the playlist through SetEventSink; while null, End notifies no one.
    std::shared_ptr<IFrameSourceEventSink> sink;
    bool playing = false;
    bool loaded = false;
    bool duration_needs_load = false;
    bool end_in_get_frame = false;
    bool stale_frame_at_end = false;  // with end_in_get_frame
    // The time each following GetFrame puts into its frame, set by tests.
    std::int64_t time_ms = 0;

private:
    std::string name_;
    std::int64_t duration_;
    std::shared_ptr<EventLog> log_;
};

}  // namespace vantle::test
