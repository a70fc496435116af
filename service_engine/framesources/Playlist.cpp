/*
 * Plays a list of frame sources one after another as a single source. entries_ holds the list in
 * order, and play_queue_ is the rotation being played, with the current entry at its front.
 * Entries report through an EntryRelay; when one finishes, OnSourceFinished moves the queue on
 * through PlayEntry. Every list change happens under ListLock, which collects notices for the
 * playlist's own sink and delivers them once the outermost lock is released. Start offsets and a
 * running total give each frame its time within the whole list. Playlists also load from text
 * files with one name per line, from the authoring application's JSON playlists, and save back to
 * text.
 */
#include "service_engine/framesources/Playlist.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <new>
#include <vector>

#include "platform/os/Os.h"
#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/Variant.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/framesources/PembrilPlaylist.h"
#include "service_engine/framesources/QuiltRequest.h"
#include "service_engine/framesources/SourceFileCache.h"

namespace vantle {
namespace {

// Strips spaces, tabs, CR and LF at both ends: "  a.mp4\r" becomes "a.mp4", and an all-blank line
// becomes empty.
std::wstring trim_line(const std::wstring& line) {
    const wchar_t* blanks = L" \t\r\n";
    const auto first = line.find_first_not_of(blanks);
    if (first == std::wstring::npos) return {};
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

// What the entries report to: it holds the playlist weakly, since the entries
// belong to the playlist and a strong pointer back would keep both alive.
class EntryRelay final : public IFrameSourceEventSink {
public:
    explicit EntryRelay(std::weak_ptr<Playlist> playlist) : playlist_(std::move(playlist)) {}
    void OnFrameDropped() override {
        if (auto p = playlist_.lock()) p->OnFrameDropped();
    }
    void OnSourceFinished() override {
        if (auto p = playlist_.lock()) p->OnSourceFinished();
    }
    void OnFrameAvailable() override {
        if (auto p = playlist_.lock()) p->OnFrameAvailable();
    }

private:
    std::weak_ptr<Playlist> playlist_;
};

}  // namespace

// The outermost holder hands the notices gathered under the lock to the own
// sink once the lock is released: the sink (a renderer) takes its own locks,
// and a thread holding those may be waiting for ours (a shutdown stopping us).
class Playlist::ListLock {
public:
    // Nested calls on one thread take list_mutex_ again (Next through Switch into PlayEntry,
    // OnSourceFinished into PlayEntry), so it must allow recursive locking; list_depth_ counts how
    // deep.
    explicit ListLock(Playlist& playlist) : playlist_(playlist) {
        playlist_.list_mutex_.lock();
        ++playlist_.list_depth_;
    }
    ~ListLock() {
        std::vector<Notice> notices;
        // Only the outermost holder takes the notices; inner holders leave them for it. They are
        // swapped out under the lock and delivered after it is released.
        if (--playlist_.list_depth_ == 0) notices.swap(playlist_.notices_);
        playlist_.list_mutex_.unlock();
        if (notices.empty()) return;
        const auto sink = playlist_.OwnSink();
        if (!sink) return;
        // Delivered in the order gathered: Finished calls OnSourceFinished, any other notice calls
        // OnFrameAvailable.
        for (const Notice notice : notices) {
            if (notice == Notice::Finished)
                sink->OnSourceFinished();
            else
                sink->OnFrameAvailable();
        }
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    Playlist& playlist_;
};

Playlist::~Playlist() = default;

// Made once and shared by every entry. It needs the playlist to be owned by a shared_ptr, because
// weak_from_this is empty otherwise.
std::shared_ptr<IFrameSourceEventSink> Playlist::SelfSink() {
    std::lock_guard lock(sink_mutex_);
    if (relay_) return relay_;
    // Without an owner (a playlist on the stack in a test) entries get no sink.
    auto self = weak_from_this().lock();
    if (!self) return {};
    relay_ = std::make_shared<EntryRelay>(
        std::static_pointer_cast<Playlist>(std::static_pointer_cast<IFrameSource>(self)));
    return relay_;
}

std::shared_ptr<IFrameSourceEventSink> Playlist::OwnSink() {
    std::lock_guard lock(sink_mutex_);
    return own_sink_;
}

// The current entry, else the first listed one before any play, else null. It is returned by
// value, so callers use it after the lock is gone.
Playlist::Entry Playlist::FrontOrFirst() {
    ListLock lock(*this);
    if (!play_queue_.empty()) return play_queue_.front();
    if (!entries_.empty()) return entries_.front();
    return {};
}

// An unloaded entry answers Failure, so it is loaded, asked again and unloaded. Any other answer,
// such as a live stream's NotImplemented, counts as 0 ms.
std::int64_t Playlist::EntryDuration(const Entry& entry) {
    std::uint64_t duration = 0;
    Results r = entry->GetDuration(duration);
    if (r == Results::Failure) {
        entry->Load(source_file_cache());
        r = entry->GetDuration(duration);
        entry->Unload();
    }
    return r == Results::Completion ? static_cast<std::int64_t>(duration) : 0;
}

// With an empty queue (first play, or every entry finished without loop) the rotation is rebuilt.
// Durations 10000, 5000 and 0 give offsets 0, 10000 and 15000 and a total of 15000. The front is
// played after the lock is released.
Results Playlist::Play(std::shared_ptr<Renderer> renderer) {
    Entry front;
    {
        ListLock lock(*this);
        renderer_ = renderer;
        if (play_queue_.empty()) {
            // renderer_ is already set when this Failure returns.
            if (entries_.empty()) return Results::Failure;
            // Entries played through before stand at their end: played
            // again, each starts from its beginning.
            for (const auto& entry : entries_) entry->Stop(renderer);
            entries_.front()->Load(source_file_cache());
            start_offsets_.clear();
            total_ = 0;
            for (const auto& entry : entries_) {
                start_offsets_[entry] = total_;
                total_ += EntryDuration(entry);
            }
            play_queue_.assign(entries_.begin(), entries_.end());
            // Only the current entry holds a decoder; the others load in turn.
            for (auto it = std::next(entries_.begin()); it != entries_.end(); ++it)
                if (*it != entries_.front()) (*it)->Unload();
        }
        // Stop detached the entries; without this a resumed playlist would
        // never hear its current entry end.
        const auto self = SelfSink();
        for (const auto& entry : entries_) entry->SetEventSink(self);
        // The queue may still hold entries that have since been removed from entries_, so both
        // lists get the sink.
        for (const auto& entry : play_queue_) entry->SetEventSink(self);
        front = play_queue_.front();
    }
    os::yield_thread();
    front->Play(renderer);
    return Results::Completion;
}

// Sinks are detached before each stop, so reports made while stopping do not move the queue.
// play_queue_ is kept, so a later Play resumes at the current entry.
Results Playlist::Stop(std::shared_ptr<Renderer> renderer) {
    ListLock lock(*this);
    for (const auto& entry : entries_) {
        entry->SetEventSink(nullptr);
        entry->Stop(renderer);
    }
    renderer_.reset();
    return Results::Completion;
}

Results Playlist::Pause(std::shared_ptr<Renderer> renderer) {
    ListLock lock(*this);
    if (play_queue_.empty()) return Results::Failure;
    return play_queue_.front()->Pause(renderer);
}

Results Playlist::GetFrame(std::shared_ptr<Renderer> renderer, std::shared_ptr<Frame>& out) {
    std::shared_ptr<Frame> frame;
    {
        ListLock lock(*this);
        if (!play_queue_.empty()) {
            const Entry front = play_queue_.front();
            // Called on every frame, so an entry that was unloaded gets its decoder back before it
            // is asked.
            front->Load(source_file_cache());
            // A frame that comes back with another answer is a stale one (a
            // still past its end), not this entry's picture now.
            if (front->GetFrame(renderer, frame) != Results::Completion) frame.reset();
            // The entry's GetFrame can report its end on this thread; that report re-enters under
            // the same lock and may empty the queue, and then no frame is given.
            if (frame && play_queue_.empty()) return Results::Failure;
            if (frame) {
                const std::int64_t offset = start_offsets_[play_queue_.front()];
                // Offset 10000 and frame time 2500 give playlist_time 12500; a negative frame time
                // counts as 0.
                frame->playlist_time = offset + std::max<std::int64_t>(frame->time, 0);
                frame->playlist_total = total_;
            }
        }
        // Replaced on every call, with null when no frame came.
        last_frame_ = frame;
    }
    os::yield_thread();
    out = frame;
    return frame ? Results::Completion : Results::Failure;
}

Results Playlist::GetFrameRate(float& rate) {
    // rate is left as it was when there is no entry; the answer is Completion either way.
    if (const Entry entry = FrontOrFirst()) entry->GetFrameRate(rate);
    return Results::Completion;
}

Results Playlist::SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) {
    std::lock_guard lock(sink_mutex_);
    own_sink_ = std::move(sink);
    return Results::Completion;
}

Results Playlist::GetPath(std::wstring& path) {
    ListLock lock(*this);
    if (!play_queue_.empty()) play_queue_.front()->GetPath(path);
    return Results::Completion;
}

Results Playlist::GetDuration(std::uint64_t& duration_ms) {
    ListLock lock(*this);
    // 0 before the first Play; PlayEntry adds to it when it queues an entry.
    duration_ms = static_cast<std::uint64_t>(total_);
    return Results::Completion;
}

Results Playlist::ReleaseResources() {
    ListLock lock(*this);
    for (const auto& entry : entries_) entry->ReleaseResources();
    return Results::Completion;
}

// The caller holds the list lock. A paused front is resumed before it is finished, and paused
// tells the caller to pause the next one. With loop_ set, the finished entry goes to the back of
// the queue with its sink set again. The notice is Finished only when the queue is left empty.
void Playlist::FinishFront(bool& paused) {
    const Entry front = play_queue_.front();
    bool front_paused = false;
    front->IsPaused(front_paused);
    paused = front_paused;
    if (paused) front->Play(renderer_.lock());
    play_queue_.pop_front();
    if (loop_) {
        front->SetEventSink(SelfSink());
        play_queue_.push_back(front);
    }
    // A finished entry gives its decoder and pictures back, also when it
    // will not play again.
    front->Stop(renderer_.lock());
    front->Unload();
    notices_.push_back(play_queue_.empty() ? Notice::Finished : Notice::Available);
}

// A source in entries_ but not in the queue is appended, with its offset at the current total.
// ErrorInParams for null or for a source not in the list.
Results Playlist::PlayEntry(std::shared_ptr<IFrameSource> target) {
    if (!target) return Results::ErrorInParams;
    ListLock lock(*this);
    if (std::find(play_queue_.begin(), play_queue_.end(), target) == play_queue_.end()) {
        // Finishing entries until an unqueued target came to the front would
        // never end; queue it instead.
        if (std::find(entries_.begin(), entries_.end(), target) == entries_.end()) return Results::ErrorInParams;
        start_offsets_[target] = total_;
        total_ += EntryDuration(target);
        target->SetEventSink(SelfSink());
        play_queue_.push_back(target);
    }
    const std::size_t n = play_queue_.size();
    bool paused = false;
    // With loop_single_ set nothing is finished and the front replays. Example: queue [A,B,C] with
    // target C finishes A and then B; with loop_ set the queue ends as [C,A,B]. When n > 1 and the
    // target is already the front, nothing is finished.
    if (!loop_single_.load()) {
        if (n == 1) {
            // The only queued entry is the target: with loop_ it comes back to the front, and
            // without it the queue empties.
            FinishFront(paused);
        } else {
            // The target is queued, so each finish brings it one step closer.
            while (!play_queue_.empty() && play_queue_.front() != target) FinishFront(paused);
        }
    }
    // The last entry finished without loop_, so nothing is left to play.
    if (play_queue_.empty()) return Results::Failure;
    const Entry front = play_queue_.front();
    front->Load(source_file_cache());
    front->Play(renderer_.lock());
    // A front that was paused before the move leaves the new front paused too.
    if (paused) front->Pause(renderer_.lock());
    return Results::Completion;
}

// The caller holds the lock and has checked that the queue is not empty. loop_single_ is cleared
// so PlayEntry moves on, then restored. PlayEntry's answer is not passed on.
Results Playlist::Switch(const Entry& target) {
    const bool loop_single = loop_single_.exchange(false);
    bool paused = false;
    play_queue_.front()->IsPaused(paused);
    PlayEntry(target);
    if (paused && !play_queue_.empty()) play_queue_.front()->Pause(renderer_.lock());
    loop_single_ = loop_single;
    return Results::Completion;
}

Results Playlist::Next() {
    ListLock lock(*this);
    if (play_queue_.empty()) return Results::Failure;
    // The second queued entry, or the only one again.
    return Switch(play_queue_.size() > 1 ? *std::next(play_queue_.begin()) : play_queue_.front());
}

Results Playlist::Previous() {
    ListLock lock(*this);
    if (play_queue_.empty()) return Results::Failure;
    // With loop_ set, finished entries go to the back, so the back is the one played before. From
    // [B,C,A], PlayEntry finishes B and C and leaves [A,B,C].
    return Switch(play_queue_.back());
}

Results Playlist::SeekToIndex(std::uint32_t index) {
    ListLock lock(*this);
    if (index >= entries_.size()) return Results::ErrorInParams;
    if (play_queue_.empty()) return Results::Failure;
    // The index counts in entries_, not in the queue; a target no longer queued is appended.
    return Switch(*std::next(entries_.begin(), index));
}

Results Playlist::GetCurrentIndex(std::int32_t& index) {
    ListLock lock(*this);
    index = 0;
    if (play_queue_.empty()) return Results::Completion;
    const auto it = std::find(entries_.begin(), entries_.end(), play_queue_.front());
    // When the front has been removed from entries_, index equals entries_.size() and the answer
    // is Failure.
    index = static_cast<std::int32_t>(std::distance(entries_.begin(), it));
    return it == entries_.end() ? Results::Failure : Results::Completion;
}

Results Playlist::Reserved17() {
    ListLock lock(*this);
    return Results::Failure;
}

Results Playlist::Tick(float rate) {
    ListLock lock(*this);
    if (play_queue_.empty()) return Results::Failure;
    return play_queue_.front()->Tick(rate);
}

Results Playlist::IsPaused(bool& paused) {
    ListLock lock(*this);
    paused = false;
    if (play_queue_.empty()) return Results::Failure;
    return play_queue_.front()->IsPaused(paused);
}

// The entry is picked under the list mutex and asked under the metadata
// mutex, never both at once.
Results Playlist::GetMetadata(std::shared_ptr<VariantMap>& metadata) {
    const Entry entry = FrontOrFirst();
    std::lock_guard lock(metadata_mutex_);
    metadata.reset();
    // Aborted when the playlist has no entry; the out pointer is cleared first.
    return entry ? entry->GetMetadata(metadata) : Results::Aborted;
}

Results Playlist::SetMetadata(std::shared_ptr<VariantMap> metadata) {
    const Entry entry = FrontOrFirst();
    std::lock_guard lock(metadata_mutex_);
    return entry ? entry->SetMetadata(std::move(metadata)) : Results::Aborted;
}

Results Playlist::GetQuiltRows(std::uint32_t& rows) {
    const Entry entry = FrontOrFirst();
    return entry ? entry->GetQuiltRows(rows) : Results::Aborted;
}
Results Playlist::GetQuiltColumns(std::uint32_t& columns) {
    const Entry entry = FrontOrFirst();
    return entry ? entry->GetQuiltColumns(columns) : Results::Aborted;
}
Results Playlist::GetQuiltAspect(float& aspect) {
    const Entry entry = FrontOrFirst();
    return entry ? entry->GetQuiltAspect(aspect) : Results::Aborted;
}
Results Playlist::GetViewCount(std::uint32_t& count) {
    const Entry entry = FrontOrFirst();
    return entry ? entry->GetViewCount(count) : Results::Aborted;
}
Results Playlist::GetWidth(std::int32_t& width) {
    const Entry entry = FrontOrFirst();
    // Width and height answer ErrorInParams without an entry, where the quilt getters answer
    // Aborted.
    return entry ? entry->GetWidth(width) : Results::ErrorInParams;
}
Results Playlist::GetHeight(std::int32_t& height) {
    const Entry entry = FrontOrFirst();
    return entry ? entry->GetHeight(height) : Results::ErrorInParams;
}

Results Playlist::SetSingleView(bool single) {
    // Only entries present now are forced to a 1x1 quilt with aspect 1; false restores nothing,
    // and entries added later are left as they are.
    if (single) {
        ListLock lock(*this);
        for (const auto& entry : entries_) {
            entry->SetQuiltAspect(1.0f);
            entry->SetQuiltColumns(1);
            entry->SetQuiltRows(1);
        }
    }
    // Written without the list lock.
    single_view_ = single;
    return Results::Completion;
}

bool Playlist::Storable(const Entry& entry) {
    std::wstring path;
    // The GetPath answer is not checked; an empty path passes.
    entry->GetPath(path);
    // A saved playlist holds one name per line.
    if (path.find_first_of(L"\r\n") == std::wstring::npos) return true;
    log_utf8(Warning, "a playlist entry's name may not hold a line break: " + uri_for_log(wide_to_utf8(path)));
    return false;
}

void Playlist::KeepUnloaded(const Entry& entry) {
    // A front that is added again keeps its decoder; any other entry is unloaded.
    if (play_queue_.empty() || play_queue_.front() != entry) entry->Unload();
}

Results Playlist::InsertEntry(std::uint32_t index, std::shared_ptr<IFrameSource> entry) {
    ListLock lock(*this);
    // An index equal to the size appends; a null entry is accepted and nothing is added. Unlike
    // Prepend and Append, the entry is unloaded even when it is the current front.
    if (index > entries_.size()) return Results::Failure;
    if (!entry) return Results::Completion;
    if (!Storable(entry)) return Results::Failure;
    entry->SetEventSink(SelfSink());
    entry->Unload();
    entries_.insert(std::next(entries_.begin(), index), std::move(entry));
    return Results::Completion;
}

Results Playlist::PrependEntry(std::shared_ptr<IFrameSource> entry) {
    if (!entry) return Results::Completion;
    // Checked before the lock, so the entry's GetPath is not asked under it.
    if (!Storable(entry)) return Results::Failure;
    ListLock lock(*this);
    entry->SetEventSink(SelfSink());
    KeepUnloaded(entry);
    entries_.push_front(std::move(entry));
    return Results::Completion;
}

Results Playlist::AppendEntry(std::shared_ptr<IFrameSource> entry) {
    if (!entry) return Results::Completion;
    if (!Storable(entry)) return Results::Failure;
    ListLock lock(*this);
    entry->SetEventSink(SelfSink());
    KeepUnloaded(entry);
    entries_.push_back(std::move(entry));
    return Results::Completion;
}

Results Playlist::RemoveFirstEntry() {
    ListLock lock(*this);
    // The play queue is untouched, so a removed entry that is still queued goes on playing.
    if (!entries_.empty()) entries_.pop_front();
    return Results::Completion;
}

Results Playlist::RemoveLastEntry() {
    ListLock lock(*this);
    if (!entries_.empty()) entries_.pop_back();
    return Results::Completion;
}

Results Playlist::GetEntryCount(std::int32_t& count) {
    ListLock lock(*this);
    count = static_cast<std::int32_t>(entries_.size());
    return Results::Completion;
}

Results Playlist::GetLoop(bool& loop) {
    ListLock lock(*this);
    loop = loop_;
    return Results::Completion;
}

Results Playlist::SetLoop(bool loop) {
    ListLock lock(*this);
    loop_ = loop;
    return Results::Completion;
}

// Entries are copied under the lock and their paths asked outside it. Each line ends in CRLF and
// the file is replaced atomically; any write error gives Failure.
Results Playlist::SaveToFile(const std::wstring& path) {
    std::vector<Entry> entries;
    {
        ListLock lock(*this);
        entries.assign(entries_.begin(), entries_.end());
    }
    std::string text;
    for (const auto& entry : entries) {
        std::wstring entry_path;
        entry->GetPath(entry_path);
        text += wide_to_utf8(entry_path);
        text += "\r\n";
    }
    return write_file_atomically(path_from_wide(path), text) == Results::Completion ? Results::Completion
                                                                                     : Results::Failure;
}

Results Playlist::LoadFromFile(const std::wstring& path) {
    std::error_code ec;
    // FileNotFound only when nothing is at the path.
    if (!std::filesystem::exists(path_from_wide(path), ec)) return Results::FileNotFound;
    std::wstring text;
    // A file that cannot be read or is too large loads as empty, and the call still answers
    // Completion.
    if (read_file_to_string(path, text, kMaxPlaylistFileBytes) != Results::Completion) text.clear();
    if (!text.empty() && text.front() == L'\uFEFF') text.erase(0, 1);

    std::size_t start = 0;
    while (start < text.size()) {
        // Lines are split on LF; trim_line removes the CR, and a last line without a newline is
        // still read.
        auto end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = trim_line(text.substr(start, end - start));
        start = end + 1;
        // A NUL would cut the name short and open another file.
        if (line.empty() || line.find(L'\0') != std::wstring::npos) continue;
        std::shared_ptr<IFrameSource> source;
        // Sources that cannot be made are skipped without a log. Existing entries stay, and the
        // new ones are appended.
        if (make_frame_source(wide_to_utf8(resolve_playlist_item(path, line)), source) == Results::Completion &&
            source)
            AppendEntry(source);
    }
    // Every loaded playlist loops, even one that gave no entries.
    SetLoop(true);
    return Results::Completion;
}

Results Playlist::LoadPembrilPlaylist(const std::wstring& path) {
    std::vector<PembrilPlaylistEntry> items;
    const Results read = load_pembril_playlist_json(path, items);
    // Completion and Incomplete both insert what was read. Any answer but Failure gets here,
    // including FileNotFound, which leaves items empty.
    if (read != Results::Failure) {
        for (const PembrilPlaylistEntry& item : items) {
            std::shared_ptr<IFrameSource> source;
            if (make_frame_source(wide_to_utf8(item.filename), source) != Results::Completion || !source) continue;
            // The lock spans reading the size and inserting, so the entry goes at the end even if
            // another thread changes the list.
            ListLock lock(*this);
            InsertEntry(static_cast<std::uint32_t>(entries_.size()), std::move(source));
        }
    }
    SetLoop(true);
    return read;
}

Results Playlist::GetEntryPath(std::uint32_t index, std::wstring& path) {
    ListLock lock(*this);
    if (index >= entries_.size()) return Results::Failure;
    (*std::next(entries_.begin(), index))->GetPath(path);
    return Results::Completion;
}

// Indices wrap over the list plus one end position. With 3 entries there are 4 positions: 0 is the
// first, 5 the second, -2 the third, and -1 lands on the end position and gives Aborted. While
// playing, the queue is used, so 0 is the current entry.
Results Playlist::UpdateEntryMetadata(std::int32_t index, std::shared_ptr<VariantMap> values) {
    Entry entry;
    {
        ListLock lock(*this);
        const auto& list = play_queue_.empty() ? entries_ : play_queue_;
        if (list.empty()) return Results::Aborted;
        // A circle of the elements plus one end position after the last.
        const std::int64_t positions = static_cast<std::int64_t>(list.size()) + 1;
        // Taking the remainder twice keeps a negative index non-negative.
        const std::int64_t at = ((static_cast<std::int64_t>(index) % positions) + positions) % positions;
        if (at == positions - 1) return Results::Aborted;
        entry = *std::next(list.begin(), at);
    }
    std::lock_guard lock(metadata_mutex_);
    std::shared_ptr<VariantMap> live;
    if (entry->GetMetadata(live) != Results::Completion || !live) return Results::Aborted;
    // The renderer reads the live map while it draws: edit a copy and swap it in.
    auto metadata = copy_named(*live);
    if (values) {
        // The given values replace keys of the same name; other keys are kept.
        for (const auto& [key, value] : *values) (*metadata)[key] = value;
        // Set before the metadata, whose update request redraws the entry.
        apply_quilt_request(*values, true, *entry);
    }
    return entry->SetMetadata(metadata);
}

Results Playlist::UpdateCurrentEntryMetadata(std::shared_ptr<VariantMap> values) {
    return UpdateEntryMetadata(0, std::move(values));
}

void Playlist::OnFrameDropped() {
    if (const auto sink = OwnSink()) sink->OnFrameDropped();
}

// Arrives through the relay on the entry's thread. With loop_single_ the front is stopped and
// replayed; otherwise the next queued entry, or the only one, is played. The notices FinishFront
// gathers are delivered when this lock is released.
void Playlist::OnSourceFinished() {
    {
        ListLock lock(*this);
        if (play_queue_.empty()) return;
        Entry target;
        if (loop_single_.load()) {
            play_queue_.front()->Stop(renderer_.lock());
            target = play_queue_.front();
        } else {
            target = play_queue_.size() > 1 ? *std::next(play_queue_.begin()) : play_queue_.front();
        }
        PlayEntry(target);
    }
    os::yield_thread();
}

// Nothing to do: the playlist's own notices come from FinishFront.
void Playlist::OnFrameAvailable() {}

Results make_playlist(int kind, std::shared_ptr<IFrameSourceEventSink> sink, std::shared_ptr<IPlaylist>& out) {
    out.reset();
    // Only kind 0 is made. bad_alloc gives Failure with out empty; other exceptions are not
    // caught.
    if (kind != 0) return Results::Failure;
    try {
        out = std::make_shared<Playlist>();
    } catch (const std::bad_alloc&) {
        return Results::Failure;
    }
    out->SetEventSink(std::move(sink));
    return Results::Completion;
}

}  // namespace vantle
