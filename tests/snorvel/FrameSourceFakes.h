/*
 * Fakes for the renderer's frame-path tests: a source template that counts each call and answers
 * from public fields, a playlist built on it, and an orchestration that records broadcasts as
 * text. FakeSourceOf serves whatever the test puts in `frame`, `width`, `height` and the quilt
 * fields, and runs an optional hook just before handing a frame out. It keeps the event sink
 * behind a mutex and reads it back through Sink. FakePlaylist adds a fixed list of entry paths and
 * refuses every edit. RecordingOrchestration appends one text per broadcast to `events` and keeps
 * the numbers that have no place in those texts in side vectors.
 */
#pragma once
// Frame sources, a playlist and an orchestration for the renderer's frame-path
// tests: they count what the renderer asks of them and record what it tells.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service_engine/core/Orchestration.h"
#include "service_engine/core/Variant.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IPlaylist.h"

namespace vantle::test {

// Templated on the base so one fake serves both IFrameSource and IPlaylist. `paused_` is a member
// of that dependent base, so it must be named as `this->paused_`; without that, name lookup in the
// template fails.
template <class Base>
class FakeSourceOf : public Base {
public:
    // Each call adds one and nothing resets them, so tests compare totals against what they expect
    // since the fake was made.
    int plays = 0, stops = 0, pauses = 0, metadata_writes = 0, releases = 0;
    std::shared_ptr<Frame> frame;  // what GetFrame hands out; none: Failure
    // Runs before `frame` is copied out, so the hook can replace or clear `frame` and change the
    // outcome of the same call; clearing it makes that call return Failure.
    std::function<void(FakeSourceOf&)> on_get_frame;
    std::int32_t width = 0, height = 0;
    // The quilt defaults describe a 1 x 1 grid with aspect 1, and the getters report them
    // unchanged.
    std::uint32_t columns = 1, rows = 1;
    float aspect = 1.0f;
    std::wstring path = L"fake";

    // Play clears the base's paused flag and Pause sets it; Stop leaves it as it was.
    Results Play(std::shared_ptr<Renderer>) override {
        ++plays;
        this->paused_ = false;
        return Results::Completion;
    }
    Results Stop(std::shared_ptr<Renderer>) override {
        ++stops;
        return Results::Completion;
    }
    Results Pause(std::shared_ptr<Renderer>) override {
        ++pauses;
        this->paused_ = true;
        return Results::Completion;
    }
    // `out` is overwritten even on failure, so a caller holding an earlier frame gets null back.
    Results GetFrame(std::shared_ptr<Renderer>, std::shared_ptr<Frame>& out) override {
        if (on_get_frame) on_get_frame(*this);
        out = frame;
        return frame ? Results::Completion : Results::Failure;
    }
    // The rate is fixed at 60 whatever the frame fields hold.
    Results GetFrameRate(float& rate) override {
        rate = 60;
        return Results::Completion;
    }
    // The same mutex guards Sink, so a reader sees either the old pointer or the new one, never a
    // torn value.
    Results SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) override {
        std::lock_guard lock(sink_mutex_);
        sink_ = std::move(sink);
        return Results::Completion;
    }
    // Returns a shared_ptr copy, so the caller keeps the sink alive even if SetEventSink replaces
    // it afterwards.
    std::shared_ptr<IFrameSourceEventSink> Sink() {
        std::lock_guard lock(sink_mutex_);
        return sink_;
    }
    Results GetPath(std::wstring& out) override {
        out = path;
        return Results::Completion;
    }
    Results GetDuration(std::uint64_t& duration_ms) override {
        duration_ms = 0;
        return Results::Completion;
    }
    Results ReleaseResources() override {
        ++releases;
        return Results::Completion;
    }
    // Counts the write and then defers to IFrameSource's own implementation, which GetMetadata
    // also uses, so metadata set here is what GetMetadata reports.
    Results SetMetadata(std::shared_ptr<VariantMap> metadata) override {
        ++metadata_writes;
        return IFrameSource::SetMetadata(std::move(metadata));
    }
    Results GetMetadata(std::shared_ptr<VariantMap>& metadata) override {
        return IFrameSource::GetMetadata(metadata);
    }
    Results GetWidth(std::int32_t& w) override {
        w = width;
        return Results::Completion;
    }
    Results GetHeight(std::int32_t& h) override {
        h = height;
        return Results::Completion;
    }
    Results GetQuiltColumns(std::uint32_t& c) override {
        c = columns;
        return Results::Completion;
    }
    Results GetQuiltRows(std::uint32_t& r) override {
        r = rows;
        return Results::Completion;
    }
    Results GetQuiltAspect(float& a) override {
        a = aspect;
        return Results::Completion;
    }

private:
    std::mutex sink_mutex_;
    std::shared_ptr<IFrameSourceEventSink> sink_;
};

using FakeSource = FakeSourceOf<IFrameSource>;

class FakePlaylist : public FakeSourceOf<IPlaylist> {
public:
    // Entry count and entry paths come only from this list, and no method changes it after
    // construction.
    explicit FakePlaylist(std::vector<std::wstring> paths = {}) : paths_(std::move(paths)) {}
    // Reported unchanged by GetCurrentIndex and never checked against the entry count, so a test
    // can set any value, including one out of range.
    std::int32_t index = 0;

    Results IsPaused(bool& paused) override { return IFrameSource::IsPaused(paused); }
    Results SetSingleView(bool single) override { return IFrameSource::SetSingleView(single); }
    Results GetCurrentIndex(std::int32_t& i) override {
        i = index;
        return Results::Completion;
    }
    Results GetEntryCount(std::int32_t& count) override {
        count = static_cast<std::int32_t>(paths_.size());
        return Results::Completion;
    }
    // `i` is unsigned, so one upper-bound check covers every bad index; with 3 paths, i = 3 gives
    // ErrorInParams and leaves `path` untouched.
    Results GetEntryPath(std::uint32_t i, std::wstring& path) override {
        if (i >= paths_.size()) return Results::ErrorInParams;
        path = paths_[i];
        return Results::Completion;
    }
    // Every edit, SetLoop and each file operation reports NotImplemented, so the playlist keeps
    // its construction-time contents.
    Results InsertEntry(std::uint32_t, std::shared_ptr<IFrameSource>) override { return Results::NotImplemented; }
    Results PrependEntry(std::shared_ptr<IFrameSource>) override { return Results::NotImplemented; }
    Results AppendEntry(std::shared_ptr<IFrameSource>) override { return Results::NotImplemented; }
    Results RemoveFirstEntry() override { return Results::NotImplemented; }
    Results RemoveLastEntry() override { return Results::NotImplemented; }
    // GetLoop always reports false, which matches SetLoop never taking effect.
    Results GetLoop(bool& loop) override {
        loop = false;
        return Results::Completion;
    }
    Results SetLoop(bool) override { return Results::NotImplemented; }
    Results SaveToFile(const std::wstring&) override { return Results::NotImplemented; }
    Results LoadFromFile(const std::wstring&) override { return Results::NotImplemented; }
    Results LoadPembrilPlaylist(const std::wstring&) override { return Results::NotImplemented; }

private:
    std::vector<std::wstring> paths_;
};

// Broadcasts as texts: "start|update|end <type> <message>", "item <name> <index> <tag>",
// "asset <path> <message>", "test <path> <passed> <message>".
class RecordingOrchestration : public Orchestration {
public:
    // Events are stored in call order, one text per broadcast.
    std::vector<std::wstring> events;
    // One value per progress update, in the same order as the "update" texts in `events`.
    std::vector<float> progress;
    // The names playlists are held under.
    std::map<const IPlaylist*, std::wstring> named;

    Results BroadcastProgressStart(const std::wstring& type, const std::wstring& message) override {
        events.push_back(L"start " + type + L" " + message);
        return Results::Completion;
    }
    // The value goes into `progress` and not into the text, so the event reads only "update <type>
    // <message>".
    Results BroadcastProgressUpdate(const std::wstring& type, float value, const std::wstring& message) override {
        events.push_back(L"update " + type + L" " + message);
        progress.push_back(value);
        return Results::Completion;
    }
    Results BroadcastProgressEnd(const std::wstring& type, const std::wstring& message) override {
        events.push_back(L"end " + type + L" " + message);
        return Results::Completion;
    }
    // For example, name "a", index 2 and tag "t" are recorded as "item a 2 t".
    Results BroadcastNewItemPlaying(const std::wstring& name, int index, const std::wstring& tag) override {
        events.push_back(L"item " + name + L" " + std::to_wstring(index) + L" " + tag);
        return Results::Completion;
    }
    Results BroadcastTestCreateAsset(const std::wstring& path, const std::wstring& message) override {
        events.push_back(L"asset " + path + L" " + message);
        return Results::Completion;
    }
    Results BroadcastTestResult(const std::wstring& path, bool passed, float difference,
                                const std::wstring& message) override {
        // `passed` is written as 1 or 0; the difference is kept separately in `differences`.
        events.push_back(L"test " + path + L" " + std::to_wstring(passed ? 1 : 0) + L" " + message);
        differences.push_back(difference);
        return Results::Completion;
    }
    std::vector<float> differences;

    // Looks the playlist up by raw pointer. The name is cleared first, so on Failure the caller
    // sees an empty string, not a stale one.
    Results GetPlaylistName(const std::shared_ptr<IPlaylist>& playlist, std::wstring& name) override {
        name.clear();
        auto it = named.find(playlist.get());
        if (it == named.end()) return Results::Failure;
        name = it->second;
        return Results::Completion;
    }

    // Empties `events` and `progress` only; `differences` and `named` keep their contents.
    void Clear() {
        events.clear();
        progress.clear();
    }
    // Compares whole strings exactly, so the full text, such as "start load x", must be given.
    int Count(const std::wstring& event) const {
        int n = 0;
        for (const auto& e : events) n += e == event ? 1 : 0;
        return n;
    }
    // `rfind(prefix, 0) == 0` tests whether the text starts with "item ", and the matching events
    // are kept in call order.
    std::vector<std::wstring> Items() const {
        std::vector<std::wstring> items;
        for (const auto& e : events)
            if (e.rfind(L"item ", 0) == 0) items.push_back(e);
        return items;
    }
};

}  // namespace vantle::test
