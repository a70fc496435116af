#pragma once
// The one interface through which the renderer, playlists and verbs reach
// content. The plug-in library builds its source against this declaration
// and hands it over by pointer, so the order of the virtual operations is a
// contract between the libraries: append nothing in the middle.
// Heavy headers stay out of here; the plug-in includes it too.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "service_engine/core/ObjectWithGUID.h"
#include "service_engine/core/Results.h"
#include "service_engine/pictures/RelativeClock.h"
#include "service_engine/pictures/IFrameSourceEventSink.h"

namespace vantle {

class Variant;
using VariantMap = std::map<std::wstring, Variant>;
class Renderer;
class Frame;
class IFileCache;

struct TimeBase {
    std::int32_t numerator = 0;
    std::int32_t denominator = 1;
};

class IFrameSource : public WorkEngineHost {
public:
    IFrameSource();
    ~IFrameSource() override;

    // Follows the renderer's clock; Failure without renderer or clock.
    virtual Results SyncClock(std::shared_ptr<Renderer> renderer);
    virtual Results Play(std::shared_ptr<Renderer> renderer) = 0;
    virtual Results Stop(std::shared_ptr<Renderer> renderer) = 0;
    virtual Results Pause(std::shared_ptr<Renderer> renderer) = 0;
    virtual Results GetFrame(std::shared_ptr<Renderer> renderer, std::shared_ptr<Frame>& frame) = 0;
    virtual Results GetFrameRate(float& rate) = 0;
    virtual Results SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) = 0;
    virtual Results GetPath(std::wstring& path) = 0;
    virtual Results GetDuration(std::uint64_t& duration_ms) = 0;
    virtual Results ReleaseResources() = 0;
    virtual Results GetTimeBase(TimeBase& time_base);
    virtual Results Next();
    virtual Results Previous();
    virtual Results SeekToIndex(std::uint32_t index);
    virtual Results GetCurrentIndex(std::int32_t& index);
    virtual Results Reserved17();
    virtual Results Tick(float rate);
    virtual Results IsPaused(bool& paused);
    virtual Results Load(std::shared_ptr<IFileCache> file_cache);
    virtual Results Unload();
    // Hands out the source's own map, not a copy; Aborted when there is none.
    virtual Results GetMetadata(std::shared_ptr<VariantMap>& metadata);
    // Keeps a copy (keys, values and names); an empty pointer drops the metadata.
    virtual Results SetMetadata(std::shared_ptr<VariantMap> metadata);
    virtual Results GetQuiltRows(std::uint32_t& rows);
    virtual Results GetQuiltColumns(std::uint32_t& columns);
    virtual Results GetQuiltAspect(float& aspect);
    virtual Results GetViewCount(std::uint32_t& count);
    virtual Results SetQuiltRows(std::uint32_t rows);
    virtual Results SetQuiltColumns(std::uint32_t columns);
    virtual Results SetQuiltAspect(float aspect);
    virtual Results SetViewCount(std::uint32_t count);
    virtual Results GetWidth(std::int32_t& width);
    virtual Results GetHeight(std::int32_t& height);
    virtual Results GetPerformTest(bool& perform);
    virtual Results SetPerformTest(bool perform);
    // Failure while no orchestration owns the source.
    virtual Results GetOwnerGuid(std::wstring& guid);
    virtual Results SetOwnerGuid(std::wstring guid);
    virtual Results GetLoopSingle(bool& loop);
    virtual Results SetLoopSingle(bool loop);
    virtual Results GetSingleView(bool& single);
    virtual Results SetSingleView(bool single);

    // SyncClock's work once the renderer's clock is known, at a given
    // performance-counter time (ns) or now.
    Results SyncClockTo(std::shared_ptr<Clock> clock);
    Results SyncClockTo(std::shared_ptr<Clock> clock, std::int64_t counter_ns);
    std::shared_ptr<RelativeClock> GetRelativeClock() const { return relative_clock_; }
    bool Paused() const { return paused_.load(); }

protected:
    std::optional<std::uint32_t> quilt_rows_;
    std::optional<std::uint32_t> quilt_columns_;
    std::optional<float> quilt_aspect_;
    std::optional<std::uint32_t> view_count_;
    std::shared_ptr<VariantMap> metadata_;
    std::mutex metadata_mutex_;
    std::shared_ptr<RelativeClock> relative_clock_;
    std::optional<bool> perform_test_;
    std::shared_ptr<IFileCache> file_cache_;
    std::string local_path_;
    bool loaded_ = false;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::mutex owner_mutex_;
    std::wstring owner_guid_;
    std::atomic<bool> loop_single_{false};
    std::atomic<bool> single_view_{false};
    std::atomic<bool> paused_{false};
};

// Lower-case text after the last '.' (the whole text without one); "uri" for a
// URI other than file:// when detect_uri is set.
std::string file_kind(std::string path, bool detect_uri);

}  // namespace vantle
