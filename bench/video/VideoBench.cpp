// Decode rate of a generated 1080p H.264 clip through the software video
// source, over the rate of `ffmpeg -i clip -f null -` on the same clip in the
// same run. The renderer's clock is far ahead, so the source never holds a
// frame back: the rate is the decoder's and the source's own work. Each side
// runs five times; the best run of each counts. Target: 0.95 or more.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "service_engine/framesources/FrameSource.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/snorvel/InterRendererDependencies.h"
#include "tests/snorvel/StubRenderer.h"

extern char** environ;

namespace {

constexpr int kPictures = 300;
constexpr double kTarget = 0.95;
// The machine may be busy with other work: the best of several rounds counts.
constexpr int kRounds = 5;

bool run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Frames are taken at a stepped clock of the test's making.
class BenchRenderer : public vantle::test::StubRenderer {
public:
    BenchRenderer() : StubRenderer(vantle::make_inter_renderer_dependencies()) {}
    void UseClock(std::shared_ptr<vantle::Clock> clock) { clock_ = std::move(clock); }
    vantle::Results GetClock(std::shared_ptr<vantle::Clock>& clock) override {
        clock = clock_;
        return clock ? vantle::Results::Completion : vantle::Results::Failure;
    }

private:
    std::shared_ptr<vantle::Clock> clock_;
};

class Finish : public vantle::IFrameSourceEventSink {
public:
    void OnFrameDropped() override {}
    void OnSourceFinished() override { finished = true; }
    void OnFrameAvailable() override {}
    bool finished = false;
};

// Pictures a second through the source, from load to the end of input.
double source_rate(const std::string& clip, const std::shared_ptr<BenchRenderer>& renderer,
                   int& pictures) {
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<vantle::IFrameSource> source;
    if (vantle::make_libav_frame_source(clip, source) != vantle::Results::Completion) return 0;
    auto sink = std::make_shared<Finish>();
    source->SetEventSink(sink);
    std::shared_ptr<vantle::Frame> frame, last;
    pictures = 0;
    while (!sink->finished) {
        if (source->GetFrame(renderer, frame) == vantle::Results::Completion && frame != last) {
            ++pictures;
            last = frame;
        }
    }
    const double seconds = seconds_since(start);
    source->Unload();
    return pictures / seconds;
}

}  // namespace

int main() {
    av_log_set_level(AV_LOG_QUIET);
    std::string folder = (std::filesystem::temp_directory_path() / "vantle-video-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    const std::string clip = folder + "/clip_1080p.mp4";
    const std::string pattern = "testsrc2=size=1920x1080:rate=30:duration=" + std::to_string(kPictures / 30);
    if (!run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", pattern,
              "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip})) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }

    auto renderer = std::make_shared<BenchRenderer>();
    auto clock = std::make_shared<vantle::Clock>(vantle::Clock::Make(1000, 0));
    clock->mode = 1;  // stepped, and far ahead of every frame
    clock->tick_count = std::int64_t{1} << 40;
    renderer->UseClock(clock);

    double best_source = 0, best_tool = 0;
    int pictures = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        if (!run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", clip, "-f", "null", "-"})) {
            std::fprintf(stderr, "ffmpeg could not decode the clip\n");
            return 1;
        }
        best_tool = std::max(best_tool, kPictures / seconds_since(start));
        best_source = std::max(best_source, source_rate(clip, renderer, pictures));
    }
    std::filesystem::remove_all(folder);
    const double ratio = best_tool > 0 ? best_source / best_tool : 0;
    std::printf("1080p H.264, %d pictures (%d through the source)\n", kPictures, pictures);
    std::printf("source  %8.1f pictures/s\n", best_source);
    std::printf("ffmpeg  %8.1f pictures/s\n", best_tool);
    std::printf("ratio   %8.3f (target >= %.2f): %s\n", ratio, kTarget, ratio >= kTarget ? "met" : "missed");
    return 0;
}
