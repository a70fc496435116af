/*
 * Shows one picture, from a local file or a URI fetched through the source file cache, as a single
 * GPU frame held for a set duration. The path constructor checks the file and reads its side-car
 * for layout and duration. Play loads the picture and builds the frame, which uploads a texture
 * and, for quilts or RGBD pictures, runs a lens pass on the renderer. GetFrame returns that frame
 * with the elapsed time until the duration passes, then drops it and tells the sink. frame_lock_
 * guards the image, textures and frames, metadata_mutex_ the duration and metadata, and
 * sink_mutex_ the sink.
 */
#include "service_engine/framesources/StillFrameSource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/Variant.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/pictures/QuiltSettingsJson.h"
#include "service_engine/framesources/SourceFileCache.h"
#include "service_engine/snorvel/Renderer.h"

namespace vantle {
namespace {

// Only a regular file counts: a FIFO would block the reader. Anything else
// reads as missing (logged by the check).
bool names_file(const std::string& utf8_path) {
    return !utf8_path.empty() && check_regular_file(path_from_wide(utf8_to_wide(utf8_path))) == Results::Completion;
}

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool metadata_flag(const std::shared_ptr<VariantMap>& metadata, const wchar_t* key) {
    if (!metadata) return false;
    const auto it = metadata->find(key);
    // Only the integer 1 counts as set; a null map, a missing key or any other value reads false.
    return it != metadata->end() && it->second.GetInt() == 1;
}

// Media files are read whole; a picture file beyond this is refused.
constexpr std::uintmax_t kMaxStillFileBytes = std::uintmax_t{1} << 30;

}  // namespace

// Negative durations become 0 and longer ones kMaxStillDurationMs, so the result always fits an
// int32: -5 gives 0.
std::int32_t clamp_still_duration(std::int64_t duration_ms) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(duration_ms, 0, kMaxStillDurationMs));
}

StillFrameSource::StillFrameSource(std::string path) : path_(std::move(path)) {
    std::wstring side_car;
    // A URI is fetched now, through the thread's file cache, so its side-car can be read beside
    // the local copy; local_path_ is set for a URI only later, by Load.
    if (IsUri()) {
        std::wstring local;
        if (fetch_remote_file(source_file_cache(), utf8_to_wide(path_), local) != Results::Completion)
            throw Results::FileNotFound;
        side_car = local + L".json";
    } else {
        if (!names_file(path_)) throw Results::FileNotFound;
        local_path_ = path_;
        side_car = utf8_to_wide(path_) + L".json";
    }
    // Starts from the current duration, and SetDuration clamps whatever the side-car gave; the
    // side-car's duration is taken only when the read completes.
    std::int32_t duration = duration_;
    if (read_quilt_settings_json(*this, side_car, duration) == Results::Completion) SetDuration(duration);
    log_utf8(Info, "loaded " + uri_for_log(path_) + " with duration of: " + std::to_string(duration_) + " ms");
}

StillFrameSource::StillFrameSource(std::shared_ptr<Image> image) : image_(std::move(image)) {}

StillFrameSource::StillFrameSource(std::shared_ptr<Image> image, std::string path)
    : image_(std::move(image)), path_(std::move(path)) {}

StillFrameSource::~StillFrameSource() = default;

bool StillFrameSource::IsUri() const { return file_kind(path_, true) == "uri"; }

void StillFrameSource::SetDuration(std::int64_t duration_ms) {
    std::lock_guard lock(metadata_mutex_);
    duration_ = clamp_still_duration(duration_ms);
}

std::shared_ptr<Image> StillFrameSource::GetImage() {
    std::lock_guard lock(frame_lock_);
    return image_;
}

std::shared_ptr<IFrameSourceEventSink> StillFrameSource::Sink() {
    std::lock_guard lock(sink_mutex_);
    return event_sink_;
}

Results StillFrameSource::Play(std::shared_ptr<Renderer> renderer) {
    // A paused source resumes by clearing the flag and returns at once, keeping its frames and
    // clock.
    if (paused_.exchange(false)) return Results::Completion;
    bool empty;
    {
        std::lock_guard lock(frame_lock_);
        empty = frames_.empty();
    }
    // Frames are built only when none are held: on the first play, after GetFrame dropped them at
    // the end, or after Unload. Load's Aborted when already loaded is ignored, and BuildFrames
    // then reuses the held image.
    if (empty) {
        Load(source_file_cache());
        BuildFrames(renderer);
    }
    // Dropping the clock restarts the shown time; while it is empty GetFrame counts elapsed as 0.
    relative_clock_.reset();
    return Results::Completion;
}

Results StillFrameSource::Stop(std::shared_ptr<Renderer>) { return Results::Completion; }

Results StillFrameSource::Pause(std::shared_ptr<Renderer>) {
    paused_ = true;
    return Results::Completion;
}

Results StillFrameSource::GetFrameRate(float& rate) {
    rate = frame_rate_;
    return Results::Completion;
}

Results StillFrameSource::SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) {
    std::lock_guard lock(sink_mutex_);
    event_sink_ = std::move(sink);
    return Results::Completion;
}

Results StillFrameSource::GetPath(std::wstring& path) {
    path = utf8_to_wide(path_);
    return Results::Completion;
}

Results StillFrameSource::GetDuration(std::uint64_t& duration_ms) {
    std::lock_guard lock(metadata_mutex_);
    duration_ms = static_cast<std::uint64_t>(duration_);
    return Results::Completion;
}

Results StillFrameSource::ReleaseResources() { return Results::NotImplemented; }

Results StillFrameSource::IsPaused(bool& paused) {
    paused = paused_.load();
    return Results::Completion;
}

Results StillFrameSource::Load(std::shared_ptr<IFileCache> file_cache) {
    // Aborted when already loaded, so a second Load never replaces the picture; Unload must come
    // first.
    if (loaded_) return Results::Aborted;
    std::shared_ptr<Image> image;
    if (IsUri()) {
        // A URI needs a cache to fetch through; a local file only remembers one if given.
        if (!file_cache) return Results::ErrorInParams;
        file_cache_ = file_cache;
        std::wstring local;
        if (fetch_remote_file(file_cache, utf8_to_wide(path_), local) != Results::Completion)
            return Results::FileNotFound;
        local_path_ = wide_to_utf8(local);
        std::string bytes;
        const Results read = read_file_bytes(path_from_wide(local), bytes, kMaxStillFileBytes);
        if (read == Results::FileNotFound) return Results::FileNotFound;
        // A read failing other than by a missing file gives Failure rather than FileNotFound.
        if (read != Results::Completion) return Results::Failure;
        image = image_from_memory(-1, bytes.data(), bytes.size(), false);
    } else {
        if (file_cache) file_cache_ = file_cache;
        if (path_.empty() || !names_file(path_)) return Results::FileNotFound;
        local_path_ = path_;
        image = image_from_file(path_, true);
    }
    if (!image) return Results::FileNotFound;
    {
        // prepared_ is cleared together with the image, so the next GetFrame rebuilds the frame
        // from it.
        std::lock_guard lock(frame_lock_);
        image_ = image;
        prepared_ = false;
    }
    loaded_ = true;
    width_ = static_cast<std::int32_t>(image->GetWidth());
    height_ = static_cast<std::int32_t>(image->GetHeight());
    return Results::Completion;
}

Results StillFrameSource::Unload() {
    // An image given at construction is not counted as loaded, so Unload answers Aborted and keeps
    // it.
    if (!loaded_) return Results::Aborted;
    {
        std::lock_guard lock(frame_lock_);
        // Emptying the frames makes the next Play load again; resetting texture_ also lets a lens
        // pass still running notice it in BuildFrames.
        frames_.clear();
        image_.reset();
        prepared_ = false;
        texture_.reset();
        prepared_texture_.reset();
    }
    loaded_ = false;
    return Results::Completion;
}

Results StillFrameSource::BuildFrames(const std::shared_ptr<Renderer>& renderer) {
    std::shared_ptr<Initialization> init;
    // Without the renderer's initialization nothing is built and prepared_ stays false, so
    // GetFrame tries again on its next call.
    if (!renderer || renderer->GetInitialization(init) != Results::Completion || !init) return Results::Failure;
    std::int32_t duration;
    {
        std::lock_guard lock(metadata_mutex_);
        duration = duration_;
    }
    log_utf8(Info, "Loading " + uri_for_log(path_) + " with duration of: " + std::to_string(duration) + " ms");
    frame_rate_ = init->clock ? init->clock->rate : 0.0f;
    // The picture is one frame lasting the whole duration in clock periods, truncated: at 60
    // frames per second and 5000 ms that is 300 periods; a duration under one period gives 0.
    const double periods = std::trunc(static_cast<double>(frame_rate_) * duration / 1000.0);
    const std::uint64_t n = periods > 0 ? static_cast<std::uint64_t>(periods) : 0;
    frame_periods_ = n;

    std::unique_lock lock(frame_lock_);
    frames_.clear();
    // With no periods the frame list stays empty yet prepared_ is set, so GetFrame reports the
    // source finished straight away.
    if (n > 0) {
        auto frame = std::make_shared<GPUStillFrame>(0, static_cast<std::int64_t>(n));
        if (!image_) {
            log_utf8(Info, "missing host image");
            return Results::Failure;
        }
        if (image_->GetFormat() == kGlRgba) {
            frame->pixel_format = AV_PIX_FMT_RGBA;
        } else if (image_->GetFormat() == kGlBgra) {
            frame->pixel_format = AV_PIX_FMT_BGRA;
        } else {
            log_utf8(Info, "forget someting?");
        }
        // The texture survives rebuilds; only Unload or an update request in SetMetadata clears
        // it, so a replay reuses the upload and the lens pass.
        if (!texture_) {
            int columns = image_->GetColumns(), rows = image_->GetRows();
            float aspect = image_->GetAspect();
            std::uint32_t own_columns = 0, own_rows = 0;
            float own_aspect = 0;
            if (GetQuiltColumns(own_columns) == Results::Completion) columns = static_cast<int>(own_columns);
            if (GetQuiltRows(own_rows) == Results::Completion) rows = static_cast<int>(own_rows);
            if (GetQuiltAspect(own_aspect) == Results::Completion) aspect = own_aspect;
            auto texture = renderer->CreateTexture(static_cast<int>(image_->GetWidth()),
                                                   static_cast<int>(image_->GetHeight()), image_->GetFormat(),
                                                   columns, rows, aspect, image_->GetOrganization());
            if (!texture) return Results::Failure;
            const StillTextureOps ops = still_texture_ops();
            // With the layout decided here, not the picture's own (its file
            // name's): the lens pass reads the texture's.
            if (!ops.upload || ops.upload(*texture, *image_, columns, rows, aspect) != Results::Completion) {
                log_utf8(Warning, "could not upload " + uri_for_log(path_) + " to a texture");
                return Results::Failure;
            }
            texture_ = texture;
            prepared_texture_.reset();
            bool rgbd, skip;
            {
                std::lock_guard metadata_lock(metadata_mutex_);
                rgbd = metadata_flag(metadata_, L"isRGBD");
                skip = metadata_flag(metadata_, L"skipPrelenticular");
            }
            const bool quilt = columns > 1 || rows > 1;
            // The lens pass runs for a quilt (more than one row or column) or an RGBD picture
            // unless skipPrelenticular is set; otherwise the raw texture is drawn.
            if ((quilt || rgbd) && !skip) {
                frame->texture = texture_;
                // Not under the frame lock: the pass reads the renderer's
                // source, a playlist whose own lock is held while it loads us.
                lock.unlock();
                auto prepared = RunLensPass(renderer, frame, rgbd);
                lock.lock();
                // Unloaded meanwhile: the pass was of a picture no longer held.
                if (texture_ != texture) return Results::Failure;
                prepared_texture_ = std::move(prepared);
            }
        }
        frame->texture = texture_;
        frame->prepared_texture = prepared_texture_;
        frames_.push_back(frame);
    }
    log_utf8(Info, "Finshed Loading");
    prepared_ = true;
    return Results::Completion;
}

std::shared_ptr<Texture> StillFrameSource::RunLensPass(const std::shared_ptr<Renderer>& renderer,
                                                      const std::shared_ptr<Frame>& frame, bool rgbd) {
    std::shared_ptr<RenderTarget> target;
    if (rgbd) {
        // RGBD pictures go through the quilt filter net given this source, others through the
        // conversion net; with no target or no target_texture op there is no prepared texture.
        renderer->BuildQuiltFilterNet(std::static_pointer_cast<IFrameSource>(shared_from_this()), frame, target);
    } else {
        renderer->BuildConversionFilterNet(frame, target);
    }
    const StillTextureOps ops = still_texture_ops();
    log_utf8(Info, "Prelenticular done");
    return target && ops.target_texture ? ops.target_texture(target) : nullptr;
}

Results StillFrameSource::GetFrame(std::shared_ptr<Renderer> renderer, std::shared_ptr<Frame>& out) {
    SyncClock(renderer);
    out.reset();
    const std::int64_t elapsed = relative_clock_ ? relative_clock_->ElapsedMs() : 0;
    std::int32_t duration;
    {
        std::lock_guard lock(metadata_mutex_);
        duration = duration_;
    }
    // exchange makes only the first call log the start and record the real time used by the end
    // log.
    if (!shown_.exchange(true)) {
        log_utf8(Info, "Showing " + uri_for_log(path_) + " for " + std::to_string(duration) + " ms");
        shown_at_ns_ = steady_ns();
    }
    // A build that fails leaves prepared_ false and is retried on the next frame.
    if (!prepared_) BuildFrames(renderer);

    std::shared_ptr<IFrameSourceEventSink> sink = Sink();
    {
        std::lock_guard lock(frame_lock_);
        if (!frames_.empty()) {
            out = frames_.front();
            // Within the duration the same frame is returned; a paused source leaves the frame's
            // last time and duration as they were, so the picture stands still.
            if (elapsed < duration) {
                if (!paused_) {
                    out->time = elapsed;
                    out->duration = duration;
                }
                return Results::Completion;
            }
            log_utf8(Info, "Ending " + uri_for_log(path_) + " after " + std::to_string((steady_ns() - shown_at_ns_) / 1000000) +
                               " ms.");
            // With no sink the frame is kept and Failure returned, so the end is found again on
            // each call until a sink is set.
            if (!sink) return Results::Failure;
            // Dropped while prepared_ stays set: later GetFrame calls report finished again, and
            // only Play, finding no frames, builds it anew.
            frames_.clear();
        } else {
            log_utf8(Info, "No frames available in " + uri_for_log(path_));
        }
    }
    // Told outside the frame lock: the sink may stop, unload or replay this source.
    if (sink) sink->OnSourceFinished();
    return Results::Failure;
}

Results StillFrameSource::SetMetadata(std::shared_ptr<VariantMap> metadata) {
    // The flag is read from the map passed in, before the base call stores it.
    const bool update = metadata_flag(metadata, L"updateRequested");
    IFrameSource::SetMetadata(metadata);
    if (!metadata) return Results::Completion;
    {
        std::lock_guard lock(metadata_mutex_);
        if (metadata_) {
            const auto it = metadata_->find(L"durationMS");
            // A durationMS in the stored metadata replaces the duration, clamped like any other.
            if (it != metadata_->end()) duration_ = clamp_still_duration(it->second.GetInt());
        }
    }
    // An update request drops the textures so the next GetFrame rebuilds them with the new layout;
    // without one only the duration changes.
    if (update && prepared_) {
        std::lock_guard lock(frame_lock_);
        prepared_ = false;
        texture_.reset();
        prepared_texture_.reset();
    }
    return Results::Completion;
}

// The constructors fail by throwing a Results value, which becomes the result; any other exception
// becomes Failure, and out stays empty on every failure.
template <typename Make>
Results make_still(std::shared_ptr<IFrameSource>& out, Make make) {
    out.reset();
    try {
        out = make();
        return Results::Completion;
    } catch (Results r) {
        return r;
    } catch (...) {
        return Results::Failure;
    }
}

Results make_still_frame_source(const std::string& path, std::shared_ptr<IFrameSource>& out) {
    return make_still(out, [&] { return std::make_shared<StillFrameSource>(path); });
}

Results make_still_frame_source_from_image(std::shared_ptr<Image> image, std::shared_ptr<IFrameSource>& out) {
    return make_still(out, [&] { return std::make_shared<StillFrameSource>(std::move(image)); });
}

Results make_still_frame_source_from_image_and_path(std::shared_ptr<Image> image, const std::string& path,
                                                    std::shared_ptr<IFrameSource>& out) {
    return make_still(out, [&] { return std::make_shared<StillFrameSource>(std::move(image), path); });
}

}  // namespace vantle
