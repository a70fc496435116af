/*
 * Gives IFrameSource its default behaviour: quilt, view and test settings are optionals that read
 * back Aborted until set, metadata and owner guid are each kept under their own mutex, and
 * looping, single view and pause are atomic flags. SyncClock looks up the renderer's clock and
 * hands it to SyncClockTo, which creates a RelativeClock on first use and rebinds it afterwards,
 * then pauses or resumes it to match paused_. Operations a plain source lacks answer
 * NotImplemented for derived sources to override. file_kind turns a path into a lower-case
 * extension or "uri".
 */
#include "service_engine/pictures/IFrameSource.h"

#include <sstream>

#include "service_engine/core/Variant.h"
#include "service_engine/pictures/RendererClock.h"

namespace vantle {

IFrameSource::IFrameSource() = default;
IFrameSource::~IFrameSource() = default;

Results IFrameSource::SyncClock(std::shared_ptr<Renderer> renderer) {
    if (!renderer) return Results::Failure;
    std::shared_ptr<Clock> clock;
    // A Completion that comes with an empty clock also counts as Failure, so SyncClockTo is never
    // reached with null from here.
    if (renderer_clock(*renderer, clock) != Results::Completion || !clock) return Results::Failure;
    return SyncClockTo(std::move(clock));
}

Results IFrameSource::SyncClockTo(std::shared_ptr<Clock> clock) {
    // Uses the performance counter read now, in nanoseconds, as the binding time.
    return SyncClockTo(std::move(clock), performance_counter_ns());
}

Results IFrameSource::SyncClockTo(std::shared_ptr<Clock> clock, std::int64_t counter_ns) {
    if (!clock) return Results::Failure;
    // The first sync creates the relative clock; later ones rebind the same object, so a pointer
    // taken earlier from GetRelativeClock keeps following the new clock.
    if (!relative_clock_)
        relative_clock_ = std::make_shared<RelativeClock>(std::move(clock), counter_ns);
    else
        relative_clock_->Bind(std::move(clock), counter_ns);
    // Reapplies the pause state at the same counter time, so a source paused before the sync stays
    // paused on the new clock.
    if (paused_.load())
        relative_clock_->BeginPause(counter_ns);
    else
        relative_clock_->EndPause(counter_ns);
    return Results::Completion;
}

Results IFrameSource::GetTimeBase(TimeBase&) { return Results::NotImplemented; }
Results IFrameSource::Next() { return Results::NotImplemented; }
Results IFrameSource::Previous() { return Results::NotImplemented; }
Results IFrameSource::SeekToIndex(std::uint32_t) { return Results::NotImplemented; }
Results IFrameSource::GetCurrentIndex(std::int32_t&) { return Results::NotImplemented; }
Results IFrameSource::Reserved17() { return Results::NotImplemented; }
Results IFrameSource::Tick(float) { return Results::NotImplemented; }

Results IFrameSource::IsPaused(bool& paused) {
    paused = paused_.load();
    return Results::Completion;
}

// Only stores the cache; loaded_ is not set here, and Unload does not drop file_cache_.
Results IFrameSource::Load(std::shared_ptr<IFileCache> file_cache) {
    file_cache_ = std::move(file_cache);
    return Results::Completion;
}

Results IFrameSource::Unload() { return Results::Completion; }

// The lock covers only reading the pointer; the map handed out is used afterwards without it.
Results IFrameSource::GetMetadata(std::shared_ptr<VariantMap>& metadata) {
    std::lock_guard lock(metadata_mutex_);
    if (!metadata_) return Results::Aborted;
    metadata = metadata_;
    return Results::Completion;
}

Results IFrameSource::SetMetadata(std::shared_ptr<VariantMap> metadata) {
    // The names are part of the metadata.
    std::shared_ptr<VariantMap> copy = metadata ? copy_named(*metadata) : nullptr;
    // The copy is made before locking, so the lock is held only for the pointer swap; an empty
    // input leaves metadata_ empty and later GetMetadata calls answer Aborted.
    std::lock_guard lock(metadata_mutex_);
    metadata_ = std::move(copy);
    return Results::Completion;
}

namespace {
// An unset optional gives Aborted and leaves out unchanged, so callers can tell never set from a
// stored zero or false.
template <typename T>
Results read_optional(const std::optional<T>& value, T& out) {
    if (!value) return Results::Aborted;
    out = *value;
    return Results::Completion;
}
}  // namespace

Results IFrameSource::GetQuiltRows(std::uint32_t& rows) { return read_optional(quilt_rows_, rows); }
Results IFrameSource::GetQuiltColumns(std::uint32_t& columns) { return read_optional(quilt_columns_, columns); }
Results IFrameSource::GetQuiltAspect(float& aspect) { return read_optional(quilt_aspect_, aspect); }
Results IFrameSource::GetViewCount(std::uint32_t& count) { return read_optional(view_count_, count); }

Results IFrameSource::SetQuiltRows(std::uint32_t rows) {
    quilt_rows_ = rows;
    return Results::Completion;
}
Results IFrameSource::SetQuiltColumns(std::uint32_t columns) {
    quilt_columns_ = columns;
    return Results::Completion;
}
Results IFrameSource::SetQuiltAspect(float aspect) {
    quilt_aspect_ = aspect;
    return Results::Completion;
}
Results IFrameSource::SetViewCount(std::uint32_t count) {
    view_count_ = count;
    return Results::Completion;
}

// Width and height always answer Completion and read 0 unless width_ and height_ have been set.
Results IFrameSource::GetWidth(std::int32_t& width) {
    width = width_;
    return Results::Completion;
}
Results IFrameSource::GetHeight(std::int32_t& height) {
    height = height_;
    return Results::Completion;
}

// perform is set to false first, so an unset setting still leaves a defined value alongside the
// Aborted result.
Results IFrameSource::GetPerformTest(bool& perform) {
    perform = false;
    return read_optional(perform_test_, perform);
}
Results IFrameSource::SetPerformTest(bool perform) {
    perform_test_ = perform;
    return Results::Completion;
}

// An empty guid is the unowned state: SetOwnerGuid with an empty string makes this answer Failure
// again.
Results IFrameSource::GetOwnerGuid(std::wstring& guid) {
    std::lock_guard lock(owner_mutex_);
    if (owner_guid_.empty()) return Results::Failure;
    guid = owner_guid_;
    return Results::Completion;
}
Results IFrameSource::SetOwnerGuid(std::wstring guid) {
    std::lock_guard lock(owner_mutex_);
    owner_guid_ = std::move(guid);
    return Results::Completion;
}

Results IFrameSource::GetLoopSingle(bool& loop) {
    loop = loop_single_.load();
    return Results::Completion;
}
Results IFrameSource::SetLoopSingle(bool loop) {
    loop_single_.store(loop);
    return Results::Completion;
}
Results IFrameSource::GetSingleView(bool& single) {
    single = single_view_.load();
    return Results::Completion;
}
Results IFrameSource::SetSingleView(bool single) {
    single_view_.store(single);
    return Results::Completion;
}

std::string file_kind(std::string path, bool detect_uri) {
    for (char& c : path)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (detect_uri && path.find("://") != std::string::npos && path.find("file://") == std::string::npos)
        return "uri";
    std::istringstream pieces(path);
    std::string piece, last;
    while (std::getline(pieces, piece, '.')) last = piece;
    return last;
}

}  // namespace vantle
