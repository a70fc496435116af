#pragma once
// One still picture or quilt shown for a fixed time. The picture is uploaded
// once into a renderer texture and, for quilts and colour-plus-depth
// pictures, passed once through the renderer's lens encoding; every frame
// after that hands out the same textures.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/snorvel/StillTextureOps.h"

namespace vantle {

class Image;
class RenderTarget;
class Texture;

// How long a still shows when nothing says otherwise.
inline constexpr std::int32_t kDefaultStillDurationMs = 20000;
// Durations from side-cars and metadata are outside input: kept in 0..one day.
inline constexpr std::int32_t kMaxStillDurationMs = 24 * 60 * 60 * 1000;
std::int32_t clamp_still_duration(std::int64_t duration_ms);

class StillFrameSource : public IFrameSource {
public:
    // From a file path or URI: throws Results::FileNotFound when the file is
    // missing or the URI cannot be fetched. Reads the side-car beside it.
    explicit StillFrameSource(std::string path);
    explicit StillFrameSource(std::shared_ptr<Image> image);
    // No checks and no side-car: the picture can be loaded again from the path.
    StillFrameSource(std::shared_ptr<Image> image, std::string path);
    ~StillFrameSource() override;

    Results Play(std::shared_ptr<Renderer> renderer) override;
    Results Stop(std::shared_ptr<Renderer> renderer) override;
    Results Pause(std::shared_ptr<Renderer> renderer) override;
    Results GetFrame(std::shared_ptr<Renderer> renderer, std::shared_ptr<Frame>& frame) override;
    Results GetFrameRate(float& rate) override;
    Results SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) override;
    Results GetPath(std::wstring& path) override;
    Results GetDuration(std::uint64_t& duration_ms) override;
    Results ReleaseResources() override;
    Results IsPaused(bool& paused) override;
    // Local files load without a file cache; remote ones need it.
    Results Load(std::shared_ptr<IFileCache> file_cache) override;
    Results Unload() override;
    Results SetMetadata(std::shared_ptr<VariantMap> metadata) override;

    // Clamped to 0..kMaxStillDurationMs.
    void SetDuration(std::int64_t duration_ms);
    std::shared_ptr<Image> GetImage();
    // Frame periods the picture lasts at the last build's frame rate.
    std::uint64_t FramePeriods() const { return frame_periods_.load(); }

private:
    bool IsUri() const;
    // The CPU side: the frame for the renderer's rate, the texture, the upload.
    Results BuildFrames(const std::shared_ptr<Renderer>& renderer);
    // The one-time GPU pass that encodes the picture for the lens, run by the
    // renderer; its result (empty when it drew none) becomes every frame's
    // prepared texture. A colour-plus-depth picture is made into a quilt first.
    std::shared_ptr<Texture> RunLensPass(const std::shared_ptr<Renderer>& renderer, const std::shared_ptr<Frame>& frame,
                                         bool rgbd);
    std::shared_ptr<IFrameSourceEventSink> Sink();

    std::shared_ptr<Image> image_;
    std::mutex sink_mutex_;
    std::shared_ptr<IFrameSourceEventSink> event_sink_;
    std::string path_;
    std::atomic<bool> prepared_{false};
    std::recursive_mutex frame_lock_;
    // Every frame of a build would be the same picture, so one frame stands
    // for all of them: memory does not grow with the duration.
    std::list<std::shared_ptr<Frame>> frames_;
    std::atomic<bool> shown_{false};
    std::int64_t shown_at_ns_ = 0;
    std::shared_ptr<Texture> texture_;
    std::shared_ptr<Texture> prepared_texture_;
    float frame_rate_ = 0;
    std::int32_t duration_ = kDefaultStillDurationMs;
    std::atomic<std::uint64_t> frame_periods_{0};
};

// Each resets out; a Results thrown while making the source is the result,
// anything else thrown gives Failure.
Results make_still_frame_source(const std::string& path, std::shared_ptr<IFrameSource>& out);
Results make_still_frame_source_from_image(std::shared_ptr<Image> image, std::shared_ptr<IFrameSource>& out);
Results make_still_frame_source_from_image_and_path(std::shared_ptr<Image> image, const std::string& path,
                                                    std::shared_ptr<IFrameSource>& out);

}  // namespace vantle
