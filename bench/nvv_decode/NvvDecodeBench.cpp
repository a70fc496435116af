// Frames per second of a generated 1080p H.264 clip decoded through
// FFmpegDemuxer and NvDecoder, over libavcodec decoding the very same
// packets on one thread, in one run. Both figures are printed: the plain
// ratio, and on the stand-in also the like-for-like ratio.
//
// Without a GPU neither says anything about real decoding. The stand-in
// decode library is libavcodec on the CPU, which also does there what a GPU
// does on its own engines beside it: writing each picture into its surface,
// the mapped copy and the copy into NvDecoder's frame, three passes over a
// 3 MB picture that libavcodec alone never makes. The stand-in clocks that
// work and the like-for-like ratio leaves it out, so that figure measures our
// code against what the stand-in chooses to clock; it moves a lot between
// runs (0.63 to 0.90 on one machine) and is only a rough look at our own
// per-frame cost. The target (at least 0.9) is for the plain ratio on a GPU.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/os/Os.h"
#include "service_engine/nvVantle/CUDAThreading.h"
#include "service_engine/nvVantle/NvCodec/NvDecoder/NvDecoder.h"
#include "service_engine/nvVantle/Utils/FFmpegDemuxer.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// libavcodec alone on the packets; the pictures it returns.
int decode_direct(const std::vector<std::vector<std::uint8_t>>& packets) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int pictures = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) ++pictures;
    };
    for (const auto& bytes : packets) {
        packet->data = const_cast<std::uint8_t*>(bytes.data());
        packet->size = static_cast<int>(bytes.size());
        avcodec_send_packet(context, packet);
        drain();
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

int decode_nvdec(CUcontext context, const std::vector<std::vector<std::uint8_t>>& packets) {
    int pictures = 0;
    vantle::CudaContextLock lock(context);
    {
        vantle::NvDecoder decoder(context, true, cudaVideoCodec_H264);
        for (const auto& bytes : packets) {
            pictures += decoder.Decode(bytes.data(), static_cast<int>(bytes.size()));
            while (decoder.NextFrame()) {
            }
        }
        pictures += decoder.Decode(nullptr, 0);
    }
    vantle::GetDecoderPool().Clear();
    return pictures;
}

}  // namespace

int main() {
    char folder[] = "/tmp/nvv_decode.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string clip = std::string(folder) + "/h264_1080p.mp4";
    const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=1920x1080:rate=30 -frames:v 120 "
                             "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " + clip;
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    std::vector<std::vector<std::uint8_t>> packets;
    {
        vantle::FFmpegDemuxer demuxer(clip.c_str());
        std::uint8_t* data = nullptr;
        int size = 0;
        while (demuxer.Demux(&data, &size)) packets.emplace_back(data, data + size);
    }
    unlink(clip.c_str());
    rmdir(folder);
    if (vantle::CountCudaDevices() == 0) {
        std::fprintf(stderr, "no GPU driver (the stand-in is found through the run path)\n");
        return 1;
    }
    CUcontext context = vantle::GetProcessCudaContext(0);
    if (!context) return 1;

    // The stand-in's clock of its GPU work; a real driver has none.
    auto driver = vantle::os::DynamicLibrary::Open("libcuda.so.1");
    using DeviceClock = long long (*)();
    const auto device_ns =
        driver ? reinterpret_cast<DeviceClock>(driver->Symbol("fake_cuda_device_nanoseconds")) : nullptr;

    // Interleaved rounds, so both sides meet the same machine load.
    double direct_s = 0, nvdec_s = 0, device_s = 0;
    int direct_n = 0, nvdec_n = 0;
    for (int round = 0; round < 6; ++round) {
        auto start = Clock::now();
        direct_n += decode_direct(packets);
        direct_s += seconds_since(start);
        const long long device_before = device_ns ? device_ns() : 0;
        start = Clock::now();
        nvdec_n += decode_nvdec(context, packets);
        nvdec_s += seconds_since(start);
        if (device_ns) device_s += static_cast<double>(device_ns() - device_before) * 1e-9;
    }
    const double direct_fps = direct_n / direct_s, nvdec_fps = nvdec_n / nvdec_s;
    std::printf("direct libavcodec: %.1f fps\nFFmpegDemuxer + NvDecoder: %.1f fps\nratio: %.3f%s\n", direct_fps,
                nvdec_fps, nvdec_fps / direct_fps,
                device_ns ? " (on the stand-in: no decoding figure)" : " (target >= 0.9)");
    if (device_ns) {
        const double host_fps = nvdec_n / (nvdec_s - device_s);
        std::printf("stand-in GPU work: %.3f ms of %.3f ms a frame\n"
                    "FFmpegDemuxer + NvDecoder without it: %.1f fps\n"
                    "ratio like for like: %.3f (what the stand-in clocks; no decoding figure)\n",
                    1e3 * device_s / nvdec_n, 1e3 * nvdec_s / nvdec_n, host_fps, host_fps / direct_fps);
    }
    return 0;
}
