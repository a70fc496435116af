#pragma once
// The frame source the plug-in hands to the main library: video decoded on
// the GPU, each picture converted to BGRA in device memory. The main library
// owns it once new_nvFrameSource returns and destroys it through
// IFrameSource's virtual destructor.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cuda/CudaDriver.h"
#include "service_engine/nvVantle/QueuedFrameSource.h"

namespace vantle {

class FFmpegDemuxer;
class NvDecoder;

// Whether the GPU decodes the stream: only codecs the capability check knows,
// 8-bit 4:2:0, 4:2:2 or 4:4:4 planar formats, and what the driver answers,
// its size limits included when a size is given. The caller holds the
// context's lock.
bool IsDecodeSupported(int codec_id, int pixel_format, int bit_depth, int width = 0, int height = 0);
// "GPUs lack Hardware Acceration for format: Codec=..., Format=..., Bit Depth=..."
std::string DescribeUnsupportedFormat(int codec_id, int pixel_format, int bit_depth);
// The decoder's codec for an FFmpeg codec id; cudaVideoCodec_NumCodecs when it has none.
cudaVideoCodec NvdecCodecOf(int codec_id);
// "...qs<columns>x<rows>[a<aspect>]..." anywhere in the text; 1 × 1 and 1.0
// where it says nothing usable. Values below 1 stay 1.
void ParseQuiltSettingsFromName(const std::string& text, std::uint32_t& columns, std::uint32_t& rows, float& aspect);

class nvFrameSource : public QueuedFrameSource, public virtual IFrameSource {
public:
    explicit nvFrameSource(std::string path);
    ~nvFrameSource() override;

    // Resumes a paused source; on a running one the picture starts over
    // while the audio plays on.
    Results Play(std::shared_ptr<Renderer> renderer) override;
    // r_frame_rate, else avg_frame_rate, else 30; Failure without media.
    Results GetFrameRate(float& rate) override;
    Results SetEventSink(std::shared_ptr<IFrameSourceEventSink> sink) override;
    Results GetPath(std::wstring& path) override;
    // The container's duration (0 when it does not say). Without media the
    // last known duration is reported with Failure.
    Results GetDuration(std::uint64_t& duration_ms) override;
    // Destroys every parked decoder and this source's own, then unloads.
    Results ReleaseResources() override;
    Results GetTimeBase(TimeBase& time_base) override;
    Results Load(std::shared_ptr<IFileCache> file_cache) override;
    Results Unload() override;

    Results Seek(int stream, std::int64_t position_us) override;
    Results DecodeNextFrames(std::list<std::shared_ptr<Frame>>& frames) override;

    int GpuOrdinal() const { return gpu_ordinal_; }
    int Pitch() const { return pitch_; }

private:
    // Picks the device; false when none is a GPU that decodes.
    bool choose_device(int& count);
    // Frees the media under the context's lock.
    void release_media();
    // One picture of the decoder into a new frame; null when no buffer could be had.
    std::shared_ptr<Frame> convert_picture(std::uint8_t* picture, std::int64_t index, float rate,
                                           std::int64_t duration_ms);
    std::int64_t container_duration_ms() const;

    int gpu_ordinal_ = 0;
    std::shared_ptr<FFmpegDemuxer> demuxer_;
    std::shared_ptr<NvDecoder> decoder_;
    int pitch_ = 0;
    std::uint64_t converted_count_ = 0;
    std::string path_;
    CUcontext context_ = nullptr;
    // Once the input has ended nothing more is read until a video seek.
    bool input_ended_ = false;
    // Held by each decode and by the video seek, so the two never overlap.
    std::mutex demux_mutex_;
    std::int64_t duration_cache_ = -1;
};

}  // namespace vantle
