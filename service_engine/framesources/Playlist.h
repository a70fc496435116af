#pragma once
// A frame source that plays other frame sources one after another. It is the
// sink of its entries and moves on when one ends; the renderer plays it like
// any other source.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "service_engine/pictures/IPlaylist.h"

namespace vantle {

class Playlist : public IPlaylist, public IFrameSourceEventSink {
public:
    Playlist() = default;
    ~Playlist() override;

    Results Play(std::shared_ptr<Renderer> renderer) override;
    Results Stop(std::shared_ptr<Renderer> renderer) override;
    Results Pause(std::shared_ptr<Renderer> renderer) override;
    Results GetFrame(std::shared_ptr<Renderer> renderer, std::shared_ptr<Frame>& frame) override;
    Results GetFrameRate(float& rate) override;
    Results SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) override;
    Results GetPath(std::wstring& path) override;
    Results GetDuration(std::uint64_t& duration_ms) override;
    Results ReleaseResources() override;
    Results Next() override;
    Results Previous() override;
    Results SeekToIndex(std::uint32_t index) override;
    Results GetCurrentIndex(std::int32_t& index) override;
    Results Reserved17() override;
    Results Tick(float rate) override;
    Results IsPaused(bool& paused) override;
    Results GetMetadata(std::shared_ptr<VariantMap>& metadata) override;
    Results SetMetadata(std::shared_ptr<VariantMap> metadata) override;
    Results GetQuiltRows(std::uint32_t& rows) override;
    Results GetQuiltColumns(std::uint32_t& columns) override;
    Results GetQuiltAspect(float& aspect) override;
    Results GetViewCount(std::uint32_t& count) override;
    Results GetWidth(std::int32_t& width) override;
    Results GetHeight(std::int32_t& height) override;
    Results SetSingleView(bool single) override;

    // Entries wait unloaded until their turn. Failure (logged) for an entry
    // whose name holds a line break: a saved playlist could not hold it.
    Results InsertEntry(std::uint32_t index, std::shared_ptr<IFrameSource> entry) override;
    Results PrependEntry(std::shared_ptr<IFrameSource> entry) override;
    Results AppendEntry(std::shared_ptr<IFrameSource> entry) override;
    Results RemoveFirstEntry() override;
    Results RemoveLastEntry() override;
    Results GetEntryCount(std::int32_t& count) override;
    Results GetLoop(bool& loop) override;
    Results SetLoop(bool loop) override;
    // UTF-8 text, one path per line, lines ended by CR LF; the old file is
    // replaced only once the new one is complete.
    Results SaveToFile(const std::wstring& path) override;
    // UTF-8 text (bytes that are not UTF-8 read one character per byte);
    // lines end at LF, a CR before it belongs to the line end.
    Results LoadFromFile(const std::wstring& path) override;
    // The authoring application's playlist: each playable item becomes an
    // entry at the end, unloaded until it plays. The reader's result; looping
    // is turned on also when the file is no playlist.
    Results LoadPembrilPlaylist(const std::wstring& path) override;
    Results GetEntryPath(std::uint32_t index, std::wstring& path) override;
    Results UpdateEntryMetadata(std::int32_t index, std::shared_ptr<VariantMap> metadata) override;
    Results UpdateCurrentEntryMetadata(std::shared_ptr<VariantMap> metadata) override;

    // IFrameSourceEventSink: what the entries report.
    void OnFrameDropped() override;
    void OnSourceFinished() override;
    void OnFrameAvailable() override;

    // Makes the target the current entry; the only way the current entry
    // changes. An entry that is not queued (added after Play, or already
    // played through) joins the back of the play queue first.
    Results PlayEntry(std::shared_ptr<IFrameSource> target);

private:
    using Entry = std::shared_ptr<IFrameSource>;
    enum class Notice { Finished, Available };
    class ListLock;

    std::shared_ptr<IFrameSourceEventSink> SelfSink();
    // False (logged) for an entry whose name a saved playlist could not hold.
    static bool Storable(const Entry& entry);
    // Unloads an entry that is not the current one: it loads in its turn.
    void KeepUnloaded(const Entry& entry);
    std::shared_ptr<IFrameSourceEventSink> OwnSink();
    // The entry the playlist answers for: the current one, else the first.
    Entry FrontOrFirst();
    std::int64_t EntryDuration(const Entry& entry);
    // Removes the current entry (to the back when looping); the own sink hears
    // of it once the list lock is released.
    void FinishFront(bool& paused);
    // Runs a transport switch with loop single cleared, restoring it afterwards.
    Results Switch(const Entry& target);

    std::list<Entry> entries_;
    std::list<Entry> play_queue_;
    std::unordered_map<Entry, std::int64_t> start_offsets_;
    std::int64_t total_ = 0;
    std::mutex sink_mutex_;
    std::shared_ptr<IFrameSourceEventSink> own_sink_;
    std::shared_ptr<IFrameSourceEventSink> relay_;  // under sink_mutex_
    // Recursive: an entry that ends inside GetFrame reports on the same thread
    // and the switch it causes runs under the same lock.
    std::recursive_mutex list_mutex_;
    int list_depth_ = 0;            // under list_mutex_
    std::vector<Notice> notices_;   // under list_mutex_, for the own sink
    bool loop_ = false;
    std::shared_ptr<Frame> last_frame_;
    // Weak: the renderer holds the playlist it plays.
    std::weak_ptr<Renderer> renderer_;
};

// Kind 0 makes an empty playlist that does not loop, reporting to sink; any
// other kind makes nothing and gives Failure.
Results make_playlist(int kind, std::shared_ptr<IFrameSourceEventSink> sink, std::shared_ptr<IPlaylist>& out);

}  // namespace vantle
