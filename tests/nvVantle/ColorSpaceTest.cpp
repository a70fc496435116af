// The colour matrices, and every launcher run on the stand-in driver against
// a reference written here from the colour equations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "service_engine/nvVantle/CUDAThreading.h"
#include "service_engine/nvVantle/Utils/ColorSpaceLaunchers.h"
#include "tests/nvVantle/PluginTestHost.h"

namespace vantle::test {
namespace {

// Checks the colour-space helpers against numbers worked out in the test itself. GetColorConstants
// and the two matrix builders are compared with a local coefficients table. Each of the 24
// YUV-to-RGB launchers, and ConvertBgra64ToP016, then runs through cuda_driver's entry points with
// the fake_cuda driver behind them. For each case a source picture is built from a pattern and
// uploaded into a canary-guarded device block, the launcher runs, and the destination is
// downloaded with its guards and checked byte for byte against a host reference. The last two
// tests read the fake's launch records and failure injection for grid sizes, empty pictures,
// refused launches and a context whose module load fails.
struct Levels {
    double kr, kb, black, white, max;
};

// The matrix-coefficients table, written out again for the reference.
Levels levels(int matrix) {
    switch (matrix) {
        case 4: return {0.30, 0.11, 16, 235, 255};
        case 5:
        case 6: return {0.299, 0.114, 16, 235, 255};
        case 7: return {0.212, 0.087, 16, 235, 255};
        case 9:
        case 10: return {0.2627, 0.0593, 4096, 60160, 65535};
        default: return {0.2126, 0.0722, 16, 235, 255};
    }
}

// Walks explicit codes and unknown ones, so the fallback row is checked as well as each case;
// streaming the code into every expectation names the failing one.
TEST(ColorMatrices, ConstantsFollowTheMatrixCoefficients) {
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255, -1};
    for (int value : values) {
        float kr = 0, kb = 0;
        int black = 0, white = 0, max = 0;
        GetColorConstants(value, kr, kb, black, white, max);
        const Levels want = levels(value);
        EXPECT_FLOAT_EQ(kr, static_cast<float>(want.kr)) << value;
        EXPECT_FLOAT_EQ(kb, static_cast<float>(want.kb)) << value;
        EXPECT_EQ(black, want.black) << value;
        EXPECT_EQ(white, want.white) << value;
        EXPECT_EQ(max, want.max) << value;
    }
}

// Compares code 1's matrix with a fixed table to within 2e-6, checks the luma gain of one 8-bit
// and one 16-bit code, then multiplies each forward matrix by its inverse.
TEST(ColorMatrices, Bt709RowsScalesAndInverse) {
    const float bt709[3][3] = {{1.164384f, 0, 1.833671f}, {1.164384f, -0.218117f, -0.545076f}, {1.164384f, 2.160630f, 0}};
    const color::Matrix3 m = YuvToRgbMatrix(1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.m[r][c], bt709[r][c], 2e-6) << r << "," << c;
    // Element [0][0] is the luma gain max/(white-black): 255/219 ≈ 1.164384 for code 6, the same
    // value as bt709[0][0].
    EXPECT_FLOAT_EQ(YuvToRgbMatrix(6).m[0][0], static_cast<float>(255.0 / 219.0));
    // Code 9 takes the 16-bit levels, so its gain is 65535/56064 rather than the 8-bit 255/219.
    EXPECT_FLOAT_EQ(YuvToRgbMatrix(9).m[0][0], static_cast<float>(65535.0 / 56064.0));

    // Each direction undoes the other.
    for (int value : {1, 4, 6, 7, 10}) {
        const color::Matrix3 to_rgb = YuvToRgbMatrix(value), to_yuv = RgbToYuvMatrix(value);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                // Sums in double so the check adds no float rounding of its own; the product must
                // be the identity to within 1e-5.
                for (int k = 0; k < 3; ++k) sum += double(to_rgb.m[r][k]) * to_yuv.m[k][c];
                EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-5) << value << ": " << r << "," << c;
            }
    }
}

// ---- Launchers --------------------------------------------------------------

enum class In { Nv12, P016, Yuv444, Yuv444P16 };
// Destination layouts as this test addresses them: Packed32 is four 8-bit channels per pixel,
// Packed64 four 16-bit channels in 8 bytes, and Planar three 8-bit planes of height rows each.
enum class Out { Packed32, Packed64, Planar };
using Launcher = void (*)(uint8_t*, int, uint8_t*, int, int, int, int);

// One launcher under test: a printable name, the source and destination layouts that drive picture
// building and reference placement, whether blue comes first, and the launcher itself, called as
// source, source pitch, destination, destination pitch, width, height, matrix code.
struct LauncherCase {
    const char* name;
    In in;
    Out out;
    bool bgra;
    Launcher run;
};

// True only for the two BGRA pixel types; it sets LauncherCase::bgra, so the reference swaps red
// and blue.
template <class C>
constexpr bool kIsBgra = std::is_same_v<C, BGRA32> || std::is_same_v<C, BGRA64>;

// Stringifies function and colour into the name, e.g. "ConvertNv12ToColor32<BGRA32>", and takes
// the address of that instantiation.
#define LAUNCHER(fn, in, out, color) {#fn "<" #color ">", In::in, Out::out, kIsBgra<color>, &fn<color>}
// Four source formats times three output layouts times two channel orders: 24 rows.
const LauncherCase kLaunchers[] = {
    LAUNCHER(ConvertNv12ToColor32, Nv12, Packed32, BGRA32),
    LAUNCHER(ConvertNv12ToColor32, Nv12, Packed32, RGBA32),
    LAUNCHER(ConvertNv12ToColor64, Nv12, Packed64, BGRA64),
    LAUNCHER(ConvertNv12ToColor64, Nv12, Packed64, RGBA64),
    LAUNCHER(ConvertNv12ToColorPlanar, Nv12, Planar, BGRA32),
    LAUNCHER(ConvertNv12ToColorPlanar, Nv12, Planar, RGBA32),
    LAUNCHER(ConvertP016ToColor32, P016, Packed32, BGRA32),
    LAUNCHER(ConvertP016ToColor32, P016, Packed32, RGBA32),
    LAUNCHER(ConvertP016ToColor64, P016, Packed64, BGRA64),
    LAUNCHER(ConvertP016ToColor64, P016, Packed64, RGBA64),
    LAUNCHER(ConvertP016ToColorPlanar, P016, Planar, BGRA32),
    LAUNCHER(ConvertP016ToColorPlanar, P016, Planar, RGBA32),
    LAUNCHER(ConvertYuv444ToColor32, Yuv444, Packed32, BGRA32),
    LAUNCHER(ConvertYuv444ToColor32, Yuv444, Packed32, RGBA32),
    LAUNCHER(ConvertYuv444ToColor64, Yuv444, Packed64, BGRA64),
    LAUNCHER(ConvertYuv444ToColor64, Yuv444, Packed64, RGBA64),
    LAUNCHER(ConvertYuv444ToColorPlanar, Yuv444, Planar, BGRA32),
    LAUNCHER(ConvertYuv444ToColorPlanar, Yuv444, Planar, RGBA32),
    LAUNCHER(ConvertYuv444P16ToColor32, Yuv444P16, Packed32, BGRA32),
    LAUNCHER(ConvertYuv444P16ToColor32, Yuv444P16, Packed32, RGBA32),
    LAUNCHER(ConvertYuv444P16ToColor64, Yuv444P16, Packed64, BGRA64),
    LAUNCHER(ConvertYuv444P16ToColor64, Yuv444P16, Packed64, RGBA64),
    LAUNCHER(ConvertYuv444P16ToColorPlanar, Yuv444P16, Planar, BGRA32),
    LAUNCHER(ConvertYuv444P16ToColorPlanar, Yuv444P16, Planar, RGBA32),
};
#undef LAUNCHER

// Only Ramp varies with position; the others are flat colours.
enum class Pattern { Black, White, Red, Green, Blue, Ramp };
const Pattern kPatterns[] = {Pattern::Black, Pattern::White, Pattern::Red, Pattern::Green, Pattern::Blue, Pattern::Ramp};

struct Size {
    int width, height;
};
// One block column and two, odd widths and heights, a spare block row.
const Size kSizes[] = {{1, 1}, {63, 3}, {64, 5}, {65, 7}, {2, 2}};
// One code from the default row, one from the shared 5/6 row and one from the 16-bit row.
const int kMatrices[] = {1, 6, 9};

// Fill for both guards and for destination bytes outside the picture; any such byte that no longer
// holds it was written by the launcher.
constexpr unsigned char kCanary = 0xA5;
// Guard width on each side of every device block.
constexpr std::size_t kGuardBytes = 64;

// Limited-range Y, U, V of a full-range colour, on the 8-bit scale.
void limited_yuv(double r, double g, double b, int matrix, double out[3]) {
    const Levels l = levels(matrix);
    // Luma weights green by 1-kr-kb and chroma scales the blue and red differences; e.g. red under
    // the default row gives y=0.2126, so Y=16+219*0.2126≈62.56 and V=128+112*0.7874/0.7874=240.
    const double y = l.kr * r + (1 - l.kr - l.kb) * g + l.kb * b;
    out[0] = 16 + 219 * y;
    out[1] = 128 + 224 * 0.5 * (b - y) / (1 - l.kb);
    out[2] = 128 + 224 * 0.5 * (r - y) / (1 - l.kr);
}

// The pattern's sample of one plane (0 Y, 1 U, 2 V) at a sample position, in
// 16-bit units; 8-bit pictures keep the high byte.
unsigned sample16(Pattern p, int plane, int x, int y, int matrix) {
    // Black, and the start of every flat pattern, is limited-range black with neutral chroma;
    // White only lifts Y to 235.
    double yuv[3] = {16, 128, 128};
    switch (p) {
        case Pattern::Black: break;
        case Pattern::White: yuv[0] = 235; break;
        case Pattern::Red: limited_yuv(1, 0, 0, matrix, yuv); break;
        case Pattern::Green: limited_yuv(0, 1, 0, matrix, yuv); break;
        case Pattern::Blue: limited_yuv(0, 0, 1, matrix, yuv); break;
        case Pattern::Ramp: {
            // Runs past the legal range on purpose: the outputs must clamp.
            const int v[3] = {(x * 37 + y * 11) % 256, (x * 13 + y * 29 + 40) % 256, (x * 7 + y * 53 + 90) % 256};
            // The high byte comes from v and the low byte from a second position hash, so 16-bit
            // sources get varied low bits while 8-bit pictures keep only v; e.g. plane 0 at (1,0)
            // gives 37*256+97 = 9569.
            return static_cast<unsigned>(v[plane] * 256 + (x * 97 + y * 31 + plane * 5) % 256);
        }
    }
    // Scales from the 8-bit scale to 16-bit units, e.g. Y 235 becomes 60160, the 16-bit white
    // level; 8-bit pictures later keep v16>>8, which is 235 again.
    return static_cast<unsigned>(std::lround(yuv[plane] * 256));
}

// Host copy of a source picture: a luma plane of height rows at pitch, then either two more full
// planes (4:4:4) or interleaved U,V pairs over half as many rows, rounded up.
struct Picture {
    int width, height, pitch, sample_bytes;
    bool is_444;
    std::vector<unsigned char> bytes;

    // Sample at a byte offset, on the 8-bit scale.
    double at(std::size_t offset) const {
        // 8-bit samples come back as they are; 16-bit ones are read in host byte order and divided
        // by 256, so both depths land on one scale for reference_rgb.
        if (sample_bytes == 1) return bytes[offset];
        unsigned short v;
        std::memcpy(&v, &bytes[offset], 2);
        return v / 256.0;
    }
    // Y, U, V of pixel (x, y), read back as the decoder lays them out.
    void yuv(int x, int y, double out[3]) const {
        // Bytes in one luma plane; each chroma plane or the UV rows start at a multiple of it.
        const std::size_t plane = std::size_t(pitch) * height;
        out[0] = at(std::size_t(y) * pitch + std::size_t(x) * sample_bytes);
        if (is_444) {
            out[1] = at(plane + std::size_t(y) * pitch + std::size_t(x) * sample_bytes);
            out[2] = at(2 * plane + std::size_t(y) * pitch + std::size_t(x) * sample_bytes);
        } else {
            // In 4:2:0 one U,V pair serves a 2x2 block; e.g. pixel (5,3) reads chroma row 1, pair
            // 2, at byte 4*sample_bytes in that row.
            const std::size_t pair = plane + std::size_t(y / 2) * pitch + std::size_t(x / 2) * 2 * sample_bytes;
            out[1] = at(pair);
            out[2] = at(pair + sample_bytes);
        }
    }
};

// Builds the source the launcher reads; every byte the pattern does not set, padding included,
// holds 0x3C.
Picture make_picture(In in, Pattern p, Size size, int matrix) {
    Picture pic{size.width, size.height, 0, (in == In::P016 || in == In::Yuv444P16) ? 2 : 1,
                in == In::Yuv444 || in == In::Yuv444P16, {}};
    // Rounds width up to even so an odd width still gets a chroma pair for its last column: 63
    // becomes 64.
    const int even_width = (size.width + 1) / 2 * 2;
    // Pads each row by 16 bytes past the even width.
    pic.pitch = even_width * pic.sample_bytes + 16;
    // 4:4:4 needs three planes of height rows; 4:2:0 adds ceil(height/2) chroma rows, e.g. height
    // 7 gives 7+4 = 11.
    const int rows = pic.is_444 ? 3 * size.height : size.height + (size.height + 1) / 2;
    pic.bytes.assign(std::size_t(pic.pitch) * rows, 0x3C);
    // Writes a value in 16-bit units: 8-bit pictures keep the high byte, and 16-bit ones store the
    // whole value in host order.
    auto put = [&](std::size_t offset, unsigned v16) {
        if (pic.sample_bytes == 1) {
            pic.bytes[offset] = static_cast<unsigned char>(v16 >> 8);
        } else {
            const auto v = static_cast<unsigned short>(v16);
            std::memcpy(&pic.bytes[offset], &v, 2);
        }
    };
    const std::size_t plane = std::size_t(pic.pitch) * size.height;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const std::size_t at = std::size_t(y) * pic.pitch + std::size_t(x) * pic.sample_bytes;
            put(at, sample16(p, 0, x, y, matrix));
            if (pic.is_444) {
                put(plane + at, sample16(p, 1, x, y, matrix));
                put(2 * plane + at, sample16(p, 2, x, y, matrix));
            }
        }
    // The 4:2:0 chroma is filled per pair, and the pair's own indices go to sample16 as the
    // position, so Ramp chroma varies from pair to pair.
    if (!pic.is_444)
        for (int y = 0; y < (size.height + 1) / 2; ++y)
            for (int x = 0; x < even_width / 2; ++x) {
                const std::size_t at = plane + std::size_t(y) * pic.pitch + std::size_t(x) * 2 * pic.sample_bytes;
                put(at, sample16(p, 1, x, y, matrix));
                put(at + pic.sample_bytes, sample16(p, 2, x, y, matrix));
            }
    return pic;
}

// R, G, B on the 8-bit scale, unclamped.
void reference_rgb(const double yuv[3], int matrix, double rgb[3]) {
    const Levels l = levels(matrix);
    // s is the range expansion max/(white-black); the offsets 16 and 128 are on the 8-bit scale
    // because Picture::at returns both depths on that scale.
    const double s = l.max / (l.white - l.black);
    const double y = yuv[0] - 16, u = yuv[1] - 128, v = yuv[2] - 128;
    const double kg = 1 - l.kb - l.kr;
    // Inverts limited_yuv's scaling; e.g. Y 235 with neutral chroma gives s*219 = 255 on the 8-bit
    // rows.
    rgb[0] = s * (y + 2 * (1 - l.kr) * v);
    rgb[1] = s * (y - 2 * l.kb * (1 - l.kb) / kg * u - 2 * l.kr * (1 - l.kr) / kg * v);
    rgb[2] = s * (y + 2 * (1 - l.kb) * u);
}

// Rounds to an output channel: 16-bit outputs multiply by 257, so 255 maps to 65535; clamping
// saturates the out-of-range Ramp values, e.g. 300.2 gives 255 on 8-bit and 1.5 gives round(385.5)
// = 386 on 16-bit.
double channel(double eight_bit, bool wide) {
    const double v = std::round(eight_bit * (wide ? 257.0 : 1.0));
    return std::clamp(v, 0.0, wide ? 65535.0 : 255.0);
}

// Each test gets a fresh context and a capturing logger; blocks records every device allocation so
// FreeAll can release them between cases.
class ColorLaunchers : public ::testing::Test {
protected:
    void SetUp() override {
        context = fresh_process_context();
        ASSERT_NE(context, nullptr);
        // Plugin log lines go to logger so tests can inspect them; TearDown detaches it before the
        // fixture, and with it logger, is destroyed.
        set_plugin_logger(&logger);
    }
    void TearDown() override { set_plugin_logger(nullptr); }

    // A device block of `bytes` with canaries on both sides; the returned
    // address is its first byte past the front guard.
    CUdeviceptr Allocate(std::size_t bytes) {
        CUdeviceptr block = 0;
        // Reserves both guards and fills the whole span with the canary, so both guards and every
        // destination byte the launcher leaves alone read kCanary later.
        EXPECT_EQ(cu->cuMemAlloc(&block, bytes + 2 * kGuardBytes), CUDA_SUCCESS);
        EXPECT_EQ(cu->cuMemsetD8Async(block, kCanary, bytes + 2 * kGuardBytes, nullptr), CUDA_SUCCESS);
        // Stores the block's real start, which FreeAll passes to cuMemFree, not the offset address
        // handed to callers.
        blocks.push_back(block);
        return block + kGuardBytes;
    }
    CUdeviceptr Upload(const std::vector<unsigned char>& bytes) {
        const CUdeviceptr at = Allocate(bytes.size());
        EXPECT_EQ(cu->cuMemcpyHtoD(at, bytes.data(), bytes.size()), CUDA_SUCCESS);
        return at;
    }
    // The block with both guards.
    std::vector<unsigned char> Download(CUdeviceptr at, std::size_t bytes) {
        // Reads from the front guard on, so writes just before or after the picture show up; index
        // kGuardBytes in the result is the picture's first byte.
        std::vector<unsigned char> out(bytes + 2 * kGuardBytes);
        EXPECT_EQ(cu->cuMemcpyDtoH(out.data(), at - kGuardBytes, out.size()), CUDA_SUCCESS);
        return out;
    }
    void FreeAll() {
        for (CUdeviceptr b : blocks) EXPECT_EQ(cu->cuMemFree(b), CUDA_SUCCESS);
        blocks.clear();
    }

    // The fake driver behind cu; tests ask it for call counts and launch geometry and tell it to
    // fail chosen calls.
    FakeCuda& fake = fake_cuda();
    CudaFunctions* cu = cuda::cuda_driver().cu;
    CUcontext context = nullptr;
    CapturingLogger logger;
    std::vector<CUdeviceptr> blocks;
};

// Every launcher at every size, matrix and pattern; each case allocates its own source and
// destination and frees both before the next.
TEST_F(ColorLaunchers, EveryYuvLauncherMatchesTheReferenceAndStaysInsideThePicture) {
    CudaContextLock lock(context);
    for (const LauncherCase& launcher : kLaunchers)
        for (const Size size : kSizes)
            for (int matrix : kMatrices)
                for (Pattern pattern : kPatterns) {
                    const std::string what = std::string(launcher.name) + " " + std::to_string(size.width) + "x" +
                                             std::to_string(size.height) + " matrix " + std::to_string(matrix) +
                                             " pattern " + std::to_string(int(pattern));
                    const Picture pic = make_picture(launcher.in, pattern, size, matrix);
                    const bool wide = launcher.out == Out::Packed64;
                    // Destination bytes per pixel: 1 per plane for Planar, 8 for Packed64, 4 for
                    // Packed32; the 24 extra pitch bytes must keep the canary.
                    const int pixel = launcher.out == Out::Planar ? 1 : (wide ? 8 : 4);
                    const int pitch = size.width * pixel + 24;
                    // Planar output stacks three planes of height rows each.
                    const int rows = launcher.out == Out::Planar ? 3 * size.height : size.height;
                    const std::size_t bytes = std::size_t(pitch) * rows;
                    const CUdeviceptr source = Upload(pic.bytes);
                    const CUdeviceptr destination = Allocate(bytes);
                    launcher.run(reinterpret_cast<uint8_t*>(source), pic.pitch,
                                 reinterpret_cast<uint8_t*>(destination), pitch, size.width, size.height, matrix);
                    const std::vector<unsigned char> out = Download(destination, bytes);

                    // What each byte should hold: a channel, or the canary.
                    std::vector<int> want(out.size(), kCanary);
                    // Channel bytes are compared within 1; every other byte must still equal the
                    // canary exactly.
                    std::vector<bool> is_channel(out.size(), false);
                    for (int y = 0; y < size.height; ++y)
                        for (int x = 0; x < size.width; ++x) {
                            double yuv[3], rgb[3];
                            pic.yuv(x, y, yuv);
                            reference_rgb(yuv, matrix, rgb);
                            // Memory order: BGRA puts blue first; the fourth entry is alpha, given
                            // as 255 on the 8-bit scale, or 65535/257, which channel turns into
                            // 65535.
                            const double order[4] = {launcher.bgra ? rgb[2] : rgb[0], rgb[1],
                                                     launcher.bgra ? rgb[0] : rgb[2], wide ? 65535.0 / 257 : 255};
                            // Planar output has no alpha plane.
                            for (int c = 0; c < (launcher.out == Out::Planar ? 3 : 4); ++c) {
                                const double v = channel(order[c], wide);
                                std::size_t at = kGuardBytes + std::size_t(y) * pitch;
                                if (launcher.out == Out::Planar) {
                                    // Plane c starts c*pitch*height bytes in, one byte per pixel;
                                    // e.g. 64x5 planar has pitch 88, so G of (3,2) sits 176+440+3
                                    // = 619 bytes past the guard.
                                    at += std::size_t(c) * pitch * size.height + x;
                                    want[at] = int(v);
                                    is_channel[at] = true;
                                } else if (wide) {
                                    // Each 16-bit channel takes two bytes, low byte first; only
                                    // the low byte is marked, and the check below reads both from
                                    // there.
                                    at += std::size_t(x) * 8 + c * 2;
                                    want[at] = int(v) & 0xFF;
                                    want[at + 1] = int(v) >> 8;
                                    is_channel[at] = true;
                                } else {
                                    at += std::size_t(x) * 4 + c;
                                    want[at] = int(v);
                                    is_channel[at] = true;
                                }
                            }
                        }
                    int faults = 0;
                    // Stops after three faults so one broken case does not flood the report.
                    for (std::size_t i = 0; i < out.size() && faults < 3; ++i) {
                        int got = out[i];
                        int expected = want[i];
                        // Rebuilds a 16-bit channel from its two bytes; the loop then steps over
                        // the high byte.
                        if (is_channel[i] && wide) {
                            got |= out[i + 1] << 8;
                            expected |= want[i + 1] << 8;
                        }
                        const bool ok = is_channel[i] ? std::abs(got - expected) <= 1 : got == expected;
                        if (!ok) {
                            ++faults;
                            ADD_FAILURE() << what << ": byte " << (long(i) - long(kGuardBytes)) << " holds " << got
                                          << ", not " << expected << (is_channel[i] ? "" : " (outside the picture)");
                        }
                        if (is_channel[i] && wide) ++i;
                    }
                    // Red lands in the red byte: B, G, R, A for BGRA32.
                    if (pattern == Pattern::Red && launcher.out == Out::Packed32 && launcher.bgra) {
                        EXPECT_GE(out[kGuardBytes + 2], 250) << what;
                        EXPECT_LE(out[kGuardBytes + 0], 5) << what;
                        EXPECT_LE(out[kGuardBytes + 1], 5) << what;
                    }
                    FreeAll();
                    // After freeing this case's memory, a failing case ends the whole test, so the
                    // report shows only that case.
                    if (faults) return;
                }
}

// A 16-bit BGRA source from a position hash must give P016 with full-size luma and chroma averaged
// over each 2x2 block, partial blocks at odd edges included, and nothing written outside the
// picture.
TEST_F(ColorLaunchers, Bgra64ToP016MatchesTheReferenceAndStaysInsideThePicture) {
    CudaContextLock lock(context);
    for (const Size size : kSizes)
        for (int matrix : kMatrices) {
            const std::string what =
                std::to_string(size.width) + "x" + std::to_string(size.height) + " matrix " + std::to_string(matrix);
            const int source_pitch = size.width * 8 + 16;
            std::vector<unsigned char> bgra(std::size_t(source_pitch) * size.height, 0x11);
            auto rgb_at = [&](int x, int y, int c) {
                // Spreads values over the full 16-bit range; c is 0 for R, 1 for G, 2 for B, and
                // each pixel stores them as B, G, R, then opaque alpha.
                return static_cast<unsigned short>((x * 4099 + y * 7919 + c * 20011) % 65536);
            };
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    const unsigned short px[4] = {rgb_at(x, y, 2), rgb_at(x, y, 1), rgb_at(x, y, 0), 65535};
                    std::memcpy(&bgra[std::size_t(y) * source_pitch + std::size_t(x) * 8], px, 8);
                }
            const int even_width = (size.width + 1) / 2 * 2;
            // P016 destination: an even width of 2-byte samples plus 8 spare bytes; UV rows hold
            // one 4-byte U,V pair per two columns.
            const int pitch = even_width * 2 + 8;
            const int chroma_rows = (size.height + 1) / 2;
            const std::size_t bytes = std::size_t(pitch) * (size.height + chroma_rows);
            const CUdeviceptr source = Upload(bgra);
            const CUdeviceptr destination = Allocate(bytes);
            ConvertBgra64ToP016(reinterpret_cast<uint8_t*>(source), source_pitch,
                                reinterpret_cast<uint8_t*>(destination), pitch, size.width, size.height, matrix);
            const std::vector<unsigned char> out = Download(destination, bytes);

            const Levels l = levels(matrix);
            // s compresses full range to the limited span, and 4096 and 32768 are added as black
            // and neutral; e.g. for code 9 s = 56064/65535, so white 65535 maps to 56064+4096 =
            // 60160.
            const double s = (l.white - l.black) / l.max, kg = 1 - l.kr - l.kb;
            std::vector<int> want(out.size(), kCanary);
            std::vector<bool> is_sample(out.size(), false);
            auto put = [&](std::size_t at, double v) {
                const int q = int(std::clamp(std::round(v), 0.0, 65535.0));
                want[kGuardBytes + at] = q;
                is_sample[kGuardBytes + at] = true;
            };
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    put(std::size_t(y) * pitch + std::size_t(x) * 2,
                        s * (l.kr * rgb_at(x, y, 0) + kg * rgb_at(x, y, 1) + l.kb * rgb_at(x, y, 2)) + 4096);
            for (int cy = 0; cy < chroma_rows; ++cy)
                for (int cx = 0; cx < even_width / 2; ++cx) {
                    double mean[3] = {0, 0, 0};
                    int n = 0;
                    // Clips the block at the picture edge, and n counts the pixels actually
                    // summed, e.g. 1 for a 1x1 picture and 2 in the last column of a 63-wide
                    // picture's first chroma row.
                    for (int y = 2 * cy; y < std::min(2 * cy + 2, size.height); ++y)
                        for (int x = 2 * cx; x < std::min(2 * cx + 2, size.width); ++x, ++n)
                            for (int c = 0; c < 3; ++c) mean[c] += rgb_at(x, y, c);
                    for (double& m : mean) m /= n;
                    // Chroma comes from the block's mean colour, with luma recomputed from that
                    // mean rather than averaged.
                    const double luma = l.kr * mean[0] + kg * mean[1] + l.kb * mean[2];
                    // UV rows begin after height luma rows; pair cx sits at 4*cx bytes, U then V.
                    const std::size_t at = std::size_t(size.height + cy) * pitch + std::size_t(cx) * 4;
                    put(at, s * 0.5 * (mean[2] - luma) / (1 - l.kb) + 32768);
                    put(at + 2, s * 0.5 * (mean[0] - luma) / (1 - l.kr) + 32768);
                }
            int faults = 0;
            for (std::size_t i = 0; i < out.size() && faults < 3; ++i) {
                if (is_sample[i]) {
                    // Reads the sample low byte first, then skips its high byte; bytes outside the
                    // picture must equal the canary exactly.
                    const int got = out[i] | out[i + 1] << 8;
                    if (std::abs(got - want[i]) > 1) {
                        ++faults;
                        ADD_FAILURE() << what << ": sample at " << (long(i) - long(kGuardBytes)) << " is " << got
                                      << ", not " << want[i];
                    }
                    ++i;
                } else if (out[i] != want[i]) {
                    ++faults;
                    ADD_FAILURE() << what << ": byte " << (long(i) - long(kGuardBytes)) << " outside the picture";
                }
            }
            FreeAll();
            if (faults) return;
        }
}

// Checks launch geometry in the fake's record: the block is 32x2x1 in every case, and for the
// 4:2:0 kinds the listed grids equal ceil(width/64) by ceil(height/4), e.g. 65x5 gives 2x2; the
// 4:4:4 rows list their own grid heights.
TEST_F(ColorLaunchers, LaunchesUseTheBlockAndGridOfTheirPictureKind) {
    CudaContextLock lock(context);
    // One source and one destination serve every case, passed with pitch 160*8.
    const CUdeviceptr source = Allocate(3 * 160 * 8 * 8), destination = Allocate(3 * 160 * 8 * 8);
    auto* src = reinterpret_cast<uint8_t*>(source);
    auto* dst = reinterpret_cast<uint8_t*>(destination);
    struct Case {
        Launcher run;
        int width, height;
        unsigned grid_x, grid_y;
    };
    const Case cases[] = {
        {&ConvertNv12ToColor32<BGRA32>, 1, 1, 1, 1},     {&ConvertNv12ToColor32<BGRA32>, 64, 4, 1, 1},
        {&ConvertP016ToColor64<RGBA64>, 65, 5, 2, 2},    {&ConvertNv12ToColorPlanar<RGBA32>, 128, 8, 2, 2},
        {&ConvertYuv444ToColor32<RGBA32>, 64, 3, 1, 3},  {&ConvertYuv444P16ToColor64<BGRA64>, 65, 4, 2, 3},
        {&ConvertYuv444ToColorPlanar<BGRA32>, 1, 1, 1, 2}, {&ConvertBgra64ToP016, 65, 7, 2, 2},
    };
    for (const Case& c : cases) {
        // Counting before and after shows each call makes exactly one launch.
        const long before = fake.call_count("cuLaunchKernel");
        c.run(src, 160 * 8, dst, 160 * 8, c.width, c.height, 1);
        EXPECT_EQ(fake.call_count("cuLaunchKernel"), before + 1);
        unsigned got[6] = {};
        fake.last_launch(got);
        // Grid x, y, z, then block x, y, z, in the order last_launch fills them.
        const unsigned want[6] = {c.grid_x, c.grid_y, 1, 32, 2, 1};
        EXPECT_TRUE(std::equal(got, got + 6, want)) << c.width << "x" << c.height << ": grid " << got[0] << ","
                                                     << got[1] << " block " << got[3] << "," << got[4];
    }

    // No picture, no launch.
    const long before = fake.call_count("cuLaunchKernel");
    // Zero width and zero height must each return without a launch.
    ConvertNv12ToColor32<BGRA32>(src, 96, dst, 96, 0, 4, 1);
    ConvertYuv444ToColor32<BGRA32>(src, 96, dst, 96, 4, 0, 1);
    EXPECT_EQ(fake.call_count("cuLaunchKernel"), before);
    // A refused launch is logged and the caller goes on.
    fake.fail_call("cuLaunchKernel", 1, kCudaErrorInvalidValue);
    ConvertYuv444ToColor32<RGBA32>(src, 96, dst, 96, 2, 2, 1);
    bool logged = false;
    for (const auto& line : logger.Lines())
        logged |= line.level == Critical && line.text.find("CUDA_ERROR_INVALID_VALUE") != std::string::npos;
    EXPECT_TRUE(logged);
    FreeAll();
}

// Uses a context of its own so the failed module load is tied to it; ForgetColorSpaceKernels
// clears that state before the context is destroyed.
TEST_F(ColorLaunchers, AContextThatRefusesTheImageLaunchesNothingAndSaysSoOnce) {
    CUcontext own = nullptr;
    ASSERT_EQ(cu->cuCtxCreate(&own, 0, 0), CUDA_SUCCESS);
    {
        CudaContextLock lock(own);
        // Fails only the first module load; the single load counted afterwards shows neither the
        // second launcher nor LoadColorSpaceKernels tried again.
        fake.fail_call("cuModuleLoadData", 1, kCudaErrorInvalidImage);
        const long launches = fake.call_count("cuLaunchKernel");
        // Null pointers are passed because these calls must not launch at all.
        ConvertNv12ToColor32<BGRA32>(nullptr, 64, nullptr, 256, 64, 4, 1);
        ConvertP016ToColor64<RGBA64>(nullptr, 128, nullptr, 512, 64, 4, 1);
        EXPECT_FALSE(LoadColorSpaceKernels());
        EXPECT_EQ(fake.call_count("cuLaunchKernel"), launches);
        EXPECT_EQ(fake.call_count("cuModuleLoadData"), 1);
        int refusals = 0;
        for (const auto& line : logger.Lines())
            refusals += line.text.find("colour conversion cannot run") != std::string::npos;
        // Two launchers and one load call must yield exactly one refusal line.
        EXPECT_EQ(refusals, 1);
    }
    ForgetColorSpaceKernels(own);
    EXPECT_EQ(cu->cuCtxDestroy(own), CUDA_SUCCESS);
}

}  // namespace
}  // namespace vantle::test
