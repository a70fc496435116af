// JPEG decode of a 4096 × 4096 quilt through the Image path beside a direct
// TurboJPEG decode of the same file; the ratio of the two is what matters.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "service_engine/pictures/Image.h"

namespace {

constexpr std::uint32_t kSide = 4096;

// A quilt-like picture: 5 × 9 views of bars with a gradient, so the encoder has detail to chew on.
const std::string& quilt_path() {
    static const std::string path = [] {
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
        const auto file = std::filesystem::temp_directory_path() /
                          ("vantle-bench-" + std::to_string(::getpid()) + "_qs5x9a0.75.jpg");
        if (image->image_save_to_file_narrow(file.string(), true) != vantle::Results::Completion) std::abort();
        return file.string();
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

void BM_ImagePathJpeg(benchmark::State& state) {
    const std::string& path = quilt_path();
    for (auto _ : state) {
        auto image = vantle::image_from_file(path, true);
        if (!image) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_DirectTurboJpeg(benchmark::State& state) {
    const std::string& path = quilt_path();
    for (auto _ : state) {
        std::vector<unsigned char> bytes = read_file(path);
        tjhandle tj = tjInitDecompress();
        int w = 0, h = 0, sub = 0, cs = 0;
        if (tjDecompressHeader3(tj, bytes.data(), bytes.size(), &w, &h, &sub, &cs) != 0) state.SkipWithError("header");
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[static_cast<std::size_t>(w) * h * 4]);
        if (tjDecompress2(tj, bytes.data(), bytes.size(), pixels.get(), w, 0, h, TJPF_RGBA, TJFLAG_FASTDCT) != 0)
            state.SkipWithError("decode");
        tjDestroy(tj);
        benchmark::DoNotOptimize(pixels.get());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

BENCHMARK(BM_ImagePathJpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DirectTurboJpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(quilt_path());
    return 0;
}
