// JPEG decode of a 4096 × 4096 quilt through the Image path beside a direct
// TurboJPEG decode of the same file; the ratio of the two is what matters.
// Both run on the same file, the direct one first.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "service_engine/pictures/Image.h"

namespace {

constexpr std::uint32_t kSide = 4096;

// A quilt-like picture: 5 × 9 views of bars with a gradient, so the encoder
// has detail to chew on, saved in a folder of its own; empty when it could not be.
const std::filesystem::path& quilt_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantle-bench-XXXXXX").string();
        return mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    }();
    return folder;
}

const std::string& quilt_path() {
    static const std::string path = []() -> std::string {
        if (quilt_folder().empty()) return {};
        auto image = std::make_shared<vantle::Image>(kSide, kSide, vantle::kGlRgba);
        std::uint8_t* p = image->GetPixels();
        for (std::uint32_t y = 0; y < kSide; ++y)
            for (std::uint32_t x = 0; x < kSide; ++x, p += 4) {
                const std::uint32_t vx = x % (kSide / 5), vy = y % (kSide / 9);
                p[0] = static_cast<std::uint8_t>(vx * 255 / (kSide / 5));
                p[1] = static_cast<std::uint8_t>((vx / 64) % 2 ? 200 : 40);
                p[2] = static_cast<std::uint8_t>(vy * 255 / (kSide / 9));
                p[3] = 255;
            }
        const std::string file = (quilt_folder() / "quilt_qs5x9a0.75.jpg").string();
        if (image->image_save_to_file_narrow(file, true) != vantle::Results::Completion) return {};
        return file;
    }();
    return path;
}

// One read of the whole file, as the Image path does.
std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Mean wall time of one direct decode, for the Image path's ratio.
double g_direct_seconds = 0;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A failed step skips the benchmark and ends its loop: nothing after it is timed.
void BM_ImagePathJpeg(benchmark::State& state) {
    const std::string& path = quilt_path();
    if (path.empty()) {
        state.SkipWithError("the quilt could not be saved");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto image = vantle::image_from_file(path, true);
        if (!image) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(image);
        total += seconds_since(start);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
    if (g_direct_seconds > 0 && state.iterations() > 0)
        state.counters["ratio_to_direct"] = total / static_cast<double>(state.iterations()) / g_direct_seconds;
}

void BM_DirectTurboJpeg(benchmark::State& state) {
    const std::string& path = quilt_path();
    if (path.empty()) {
        state.SkipWithError("the quilt could not be saved");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<unsigned char> bytes = read_file(path);
        std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
        int w = 0, h = 0, sub = 0, cs = 0;
        if (!tj || tjDecompressHeader3(tj.get(), bytes.data(), bytes.size(), &w, &h, &sub, &cs) != 0) {
            state.SkipWithError("header");
            break;
        }
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[static_cast<std::size_t>(w) * h * 4]);
        if (tjDecompress2(tj.get(), bytes.data(), bytes.size(), pixels.get(), w, 0, h, TJPF_RGBA, TJFLAG_FASTDCT) !=
            0) {
            state.SkipWithError("decode");
            break;
        }
        benchmark::DoNotOptimize(pixels.get());
        total += seconds_since(start);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
    if (state.iterations() > 0) g_direct_seconds = total / static_cast<double>(state.iterations());
}

// The direct decode runs first so that the Image path's ratio has its reference.
BENCHMARK(BM_DirectTurboJpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ImagePathJpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!quilt_folder().empty()) std::filesystem::remove_all(quilt_folder());
    return 0;
}
