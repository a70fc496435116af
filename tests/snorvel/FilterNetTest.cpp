// The filter net with doubles: firing order and its stops, name lookups,
// stopping, the encoder step, frame upload and program choice by frame kind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "service_engine/core/Variant.h"
#include "service_engine/snorvel/net/FilterNet.h"
#include "service_engine/snorvel/net/FilterNets.h"
#include "service_engine/snorvel/FrameFlags.h"
#include "tests/snorvel/FilterNetDoubles.h"
#include "tests/snorvel/RenderThreadFixture.h"

namespace vantle {
namespace {

using test::FakeSink;
using test::FakeTarget;
using test::FakeTexture;
using test::Log;
using test::OneFrameSource;
using test::plane_frame;

// A pass that only writes its name into the log.
class LoggingTransition : public FilterTransition {
public:
    LoggingTransition(std::string label, Log log) : label_(std::move(label)), log_(std::move(log)) {}
    // Logs "run <label> into <output name>", narrowing the wide name one character at a time,
    // which holds for the ASCII names used here. The input is ignored and the pass always
    // completes.
    Results Run(const std::shared_ptr<FilterNet>&, const std::shared_ptr<Renderer>&,
                const std::shared_ptr<FilterPlace>&, const std::shared_ptr<FilterPlace>& output) override {
        log_->push_back("run " + label_ + " into " + std::string(output->Name().begin(), output->Name().end()));
        return Results::Completion;
    }

private:
    std::string label_;
    Log log_;
};

// Each test gets a fresh renderer, log and source. The source returns an RGBA frame unless a test
// replaces it.
struct FilterNetTest : test::RenderThreadFixture {
    std::shared_ptr<test::TextureRenderer> renderer = std::make_shared<test::TextureRenderer>(deps);
    Log log = test::make_log();
    std::shared_ptr<OneFrameSource> source = std::make_shared<OneFrameSource>();

    FilterNetTest() { source->frame = plane_frame(AV_PIX_FMT_RGBA); }

    std::shared_ptr<FilterPlace> Target(const char* name) {
        // Widens the ASCII name, so the place name matches the logged target name: "A" becomes
        // L"A".
        std::wstring wide(name, name + std::char_traits<char>::length(name));
        return std::make_shared<RenderTargetPlace>(std::make_shared<FakeTarget>(name, log), wide);
    }
    // Outputs are added in list order, which is the order the pass's draws appear in the log.
    std::shared_ptr<LoggingTransition> Pass(const char* label, std::initializer_list<std::shared_ptr<FilterPlace>> to) {
        auto pass = std::make_shared<LoggingTransition>(label, log);
        for (const auto& place : to) pass->AddOutput(place);
        return pass;
    }
};

TEST_F(FilterNetTest, EveryOutputIsDrawnBeforeAnyOutputFiresItsOwnPasses) {
    auto root = std::make_shared<FrameSourcePlace>(source, L"SOURCE");
    auto a = Target("A"), b = Target("B"), c = Target("C"), d = Target("D");
    // The graph is SOURCE → t1 → A, B; A → t2 → C; B → t3 → D.
    root->AddTransition(Pass("t1", {a, b}));
    a->AddTransition(Pass("t2", {c}));
    b->AddTransition(Pass("t3", {d}));
    auto net = std::make_shared<FilterNet>(root);

    EXPECT_EQ(net->Fire(renderer), Results::Completion);
    // Breadth-first: t1 draws both A and B before t2 or t3 runs, and each draw sits between its
    // target's bind and unbind.
    const std::vector<std::string> expected = {
        "bind A", "run t1 into A", "unbind A", "bind B", "run t1 into B", "unbind B",
        "bind C", "run t2 into C", "unbind C", "bind D", "run t3 into D", "unbind D"};
    EXPECT_EQ(*log, expected);
    // One pull of the source serves the whole firing.
    EXPECT_EQ(source->calls, 1);

    // Names reachable from the root are found; only render targets answer.
    std::shared_ptr<Texture> texture;
    // D is two passes deep, so the lookup searches the whole graph and not just the root's
    // outputs.
    EXPECT_EQ(net->GetPlaceTexture(L"D", texture), Results::Completion);
    EXPECT_NE(texture, nullptr);
    // SOURCE is a frame-source place and RENDERER_VIEW names no place here. Both are refused, and
    // the out texture is reset to null.
    for (const wchar_t* name : {L"SOURCE", L"RENDERER_VIEW"}) {
        EXPECT_EQ(net->GetPlaceTexture(name, texture), Results::ErrorInParams);
        EXPECT_EQ(texture, nullptr);
    }
    std::shared_ptr<RenderTarget> target;
    EXPECT_EQ(net->GetPlaceTarget(L"A", target), Results::Completion);
    EXPECT_EQ(target, a->GetRenderTarget());
    EXPECT_EQ(net->GetRootWidth(), 0);  // the stub source reports no size
}

TEST_F(FilterNetTest, ASourceWithoutAFrameStopsTheFiringWithItsCode) {
    source->result = Results::Failure;
    auto root = std::make_shared<FrameSourcePlace>(source, std::wstring());
    // The failed pull for the first pass must end the firing before any target is bound.
    root->AddTransition(Pass("first", {Target("A")}));
    root->AddTransition(Pass("second", {Target("B")}));
    auto net = std::make_shared<FilterNet>(root);
    EXPECT_EQ(net->Fire(renderer), Results::Failure);
    EXPECT_TRUE(log->empty());
    EXPECT_EQ(source->calls, 1);  // the second pass never asked

    // Without a renderer nothing is asked either.
    EXPECT_EQ(net->Fire(nullptr), Results::ErrorInParams);
    EXPECT_EQ(source->calls, 1);
}

TEST_F(FilterNetTest, EncoderStepWritesEachFrameAndAStoppedNetDoesNothing) {
    auto sink = std::make_shared<FakeSink>();
    auto root = std::make_shared<FrameSourcePlace>(source, std::wstring());
    auto view = Target("RENDERER_VIEW");
    auto encoder = std::make_shared<SinkPlace>(sink, kEncoderView);
    root->AddTransition(Pass("lenticular", {view}));
    // A plain FilterTransition from the view into a SinkPlace is the encoder step: the view's
    // picture goes into the sink's image, and the sink writes it.
    auto copy = std::make_shared<FilterTransition>();
    copy->AddOutput(encoder);
    view->AddTransition(copy);
    auto net = std::make_shared<FilterNet>(root);

    EXPECT_EQ(net->Fire(renderer), Results::Completion);
    EXPECT_EQ(sink->written, 1);
    // 32 = the sink's 8 × 4, which is also FakeTarget's default size.
    EXPECT_EQ(sink->last_size, 8u * 4u);
    EXPECT_EQ(encoder->GetSinkImage(), nullptr);  // only between acquire and release

    // A failed download is not encoded as a blank picture.
    static_cast<FakeTarget&>(*view->GetRenderTarget()).download_result = Results::Failure;
    EXPECT_EQ(copy->Run(net, renderer, view, encoder), Results::ErrorInParams);  // no sink image outside a firing
    // Acquiring for write sets up a sink image by hand, so the next Run reaches the failing
    // download and returns its Failure.
    encoder->Acquire(net, renderer, kPlaceWrite);
    EXPECT_EQ(copy->Run(net, renderer, view, encoder), Results::Failure);
    encoder->Release(net, renderer, kPlaceWrite);
    // Neither manual run wrote, so the count stays at the one frame from the firing.
    EXPECT_EQ(sink->written, 1);

    // Stop closes the sink once. A later Fire returns Aborted without asking the source.
    EXPECT_EQ(net->Stop(), Results::Completion);
    EXPECT_EQ(sink->closed, 1);
    EXPECT_EQ(net->Fire(renderer), Results::Aborted);
    EXPECT_EQ(source->calls, 1);
}

TEST_F(FilterNetTest, PlacesRefuseWhatTheirKindDoesNotServe) {
    auto net = std::make_shared<FilterNet>();
    auto empty = std::make_shared<FilterPlace>();
    auto sink = std::make_shared<SinkPlace>(std::make_shared<FakeSink>(), std::wstring());
    auto from_source = std::make_shared<FrameSourcePlace>(source, std::wstring());
    // A bare place serves neither read nor write. A sink serves only write. A frame source serves
    // only read, and only with a renderer.
    EXPECT_EQ(empty->Acquire(net, renderer, kPlaceRead), Results::ErrorInParams);
    EXPECT_EQ(empty->Acquire(net, renderer, kPlaceWrite), Results::ErrorInParams);
    EXPECT_EQ(sink->Acquire(net, renderer, kPlaceRead), Results::ErrorInParams);
    EXPECT_EQ(from_source->Acquire(net, renderer, kPlaceWrite), Results::ErrorInParams);
    EXPECT_EQ(from_source->Acquire(net, nullptr, kPlaceRead), Results::ErrorInParams);
    // Releasing a frame place that holds no frame.
    EXPECT_EQ(from_source->Release(net, renderer, kPlaceRead), Results::Aborted);
    // With nothing to take an aspect from, a bare place reports 0.
    EXPECT_EQ(empty->GetAspect(), 0.0f);
}

TEST_F(FilterNetTest, ProgramFollowsTheFrameKind) {
    // A frame backed by a rectangle texture instead of CPU planes. resident is the same frame
    // without the rectangle argument.
    auto rect_frame = std::make_shared<Frame>(std::make_shared<FakeTexture>(8, 4, kGlRgba, 1, 1, 1.0f, 0,
                                                                            kGlTextureRectangle));
    rect_frame->pixel_format = AV_PIX_FMT_RGBA;
    auto resident = std::make_shared<Frame>(std::make_shared<FakeTexture>(8, 4, kGlRgba, 1, 1, 1.0f, 0));
    resident->pixel_format = AV_PIX_FMT_RGBA;
    auto& r = *renderer;
    struct Case {
        const char* what;
        std::shared_ptr<Frame> frame;
        int mode;
        std::shared_ptr<Program> expected;
        Results result;
    } const cases[] = {
        {"packed 4:2:2", plane_frame(AV_PIX_FMT_UYVY422), kProgramLenticular, r.GetUYVYProgram(), Results::Completion},
        {"planar 4:2:0", plane_frame(AV_PIX_FMT_YUV420P), kProgramPlain, r.GetYUVPlanarProgram(), Results::Completion},
        {"full-range planar", plane_frame(AV_PIX_FMT_YUVJ444P), kProgramPlain, r.GetYUVPlanarFullRangeProgram(),
         Results::Completion},
        {"RGBA planes, plain", plane_frame(AV_PIX_FMT_RGBA), kProgramPlain, r.GetQuiltProgram(false),
         Results::Completion},
        {"RGBA planes, lenticular", plane_frame(AV_PIX_FMT_BGRA), kProgramLenticular, r.GetQuiltProgram(true),
         Results::Completion},
        {"RGBA in a texture", resident, kProgramLenticular, r.GetQuiltProgram(true), Results::Completion},
        {"rectangle texture", rect_frame, kProgramLenticular, r.GetRectQuiltProgram(true), Results::Completion},
        // No bit: nothing is bound and there is no frame to choose by.
        {"RGB24", plane_frame(AV_PIX_FMT_RGB24), kProgramPlain, nullptr, Results::ErrorInParams},
    };
    // Each case uses a fresh net and acquires the frame first, because the program is chosen from
    // what that acquire bound.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto net = std::make_shared<FilterNet>();
        auto place = std::make_shared<FramePlace>(c.frame, std::wstring());
        auto pass = std::make_shared<FilterTransition>();
        ASSERT_EQ(place->Acquire(net, renderer, kPlaceRead), Results::Completion);
        EXPECT_EQ(pass->ActivateProgram(net, renderer, place, c.mode), c.result);
        EXPECT_EQ(pass->GetProgram(), c.expected);
        // On success the chosen program must also be the renderer's current one, and the mode its
        // lenticular flag.
        if (c.result == Results::Completion) {
            std::shared_ptr<Program> current;
            r.GetProgram(current);
            EXPECT_EQ(current, c.expected);
            EXPECT_EQ(r.GetLenticularFlag(), c.mode);
        }
    }
    // A render-target input draws with the RGBA program of the mode.
    auto net = std::make_shared<FilterNet>();
    auto pass = std::make_shared<FilterTransition>();
    // A render-target place holds no frame and picks the quilt program for the mode.
    EXPECT_EQ(pass->ActivateProgram(net, renderer, Target("A"), kProgramLenticular), Results::Completion);
    EXPECT_EQ(pass->GetProgram(), r.GetQuiltProgram(true));
    // A null net with a null input is refused.
    EXPECT_EQ(pass->ActivateProgram(nullptr, renderer, nullptr, kProgramPlain), Results::ErrorInParams);
    // No input and no program in the shader table: nothing to choose by, no crash.
    auto bare = std::make_shared<test::TextureRenderer>(deps);
    bare->missing_shader = "Default";
    auto unprogrammed = std::make_shared<FilterTransition>();
    EXPECT_EQ(unprogrammed->ActivateProgram(net, bare, nullptr, kProgramPlain), Results::Completion);
    EXPECT_EQ(unprogrammed->GetProgram(), nullptr);
}

TEST_F(FilterNetTest, UploadMakesTexturesOnceAndBindsThemWithTheQuiltSettings) {
    auto frame = plane_frame(AV_PIX_FMT_YUV420P, 8, 4);
    // 4:2:0 chroma is half size: 4 × 2 under the 8 × 4 luma, replacing the full-size planes from
    // plane_frame.
    frame->planes[kPlaneU] = std::make_shared<Image>(4, 2, kGlRed);
    frame->planes[kPlaneV] = std::make_shared<Image>(4, 2, kGlRed);
    // Quilt settings carried on the Y picture are adopted when the source sets none.
    frame->planes[kPlaneY]->SetQuiltSettings(4, 2, 0.5f);
    source->frame = frame;
    auto net = std::make_shared<FilterNet>();
    auto place = std::make_shared<FrameSourcePlace>(source, std::wstring());

    // The second round must reuse the three textures from the first and upload into them again. So
    // made stays at 3, and each texture ends with 2 uploads.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(place->Acquire(net, renderer, kPlaceRead), Results::Completion);
        ASSERT_EQ(renderer->made.size(), 3u) << "made again in round " << round;
        std::shared_ptr<Texture> y, u;
        renderer->GetYTexture(y);
        renderer->GetUTexture(u);
        // The renderer's bound Y texture is the net's Y input slot.
        EXPECT_EQ(y, net->InputTexture(FilterNet::SlotY));
        EXPECT_EQ(u->GetWidth(), 4);
        EXPECT_EQ(renderer->GetTileColumns(), 4);
        EXPECT_EQ(renderer->GetTileRows(), 2);
        EXPECT_FLOAT_EQ(renderer->GetQuiltAspect(), 0.5f);
        // Release unbinds, leaving the renderer's Y slot empty.
        ASSERT_EQ(place->Release(net, renderer, kPlaceRead), Results::Completion);
        renderer->GetYTexture(y);
        EXPECT_EQ(y, nullptr);
    }
    for (const auto& texture : renderer->made) EXPECT_EQ(texture->uploads, 2);

    // The source's own quilt settings win over the picture's.
    source->SetQuiltColumns(5);
    source->SetQuiltRows(9);
    source->SetQuiltAspect(0.75f);
    ASSERT_EQ(place->Acquire(net, renderer, kPlaceRead), Results::Completion);
    EXPECT_EQ(renderer->GetTileColumns(), 5);
    EXPECT_EQ(renderer->GetTileRows(), 9);
    EXPECT_FLOAT_EQ(renderer->GetQuiltAspect(), 0.75f);
    // The place's aspect follows the source's 0.75 as well.
    EXPECT_FLOAT_EQ(place->GetAspect(), 0.75f);
}

TEST_F(FilterNetTest, InterlacedPlanesGoIntoHalfHeightFieldTextures) {
    auto frame = plane_frame(AV_PIX_FMT_RGBA, 8, 4);
    // With the image's fourth argument at 2, a single texture is made at half the picture's
    // height, 4 / 2 = 2, with organization 4.
    frame->planes[kPlaneRgba] = std::make_shared<Image>(8, 4, kGlRgba, 2);
    auto net = std::make_shared<FilterNet>();
    auto place = std::make_shared<FramePlace>(frame, std::wstring());
    ASSERT_EQ(place->Acquire(net, renderer, kPlaceRead), Results::Completion);
    ASSERT_EQ(renderer->made.size(), 1u);
    EXPECT_EQ(renderer->made[0]->GetHeight(), 2);
    EXPECT_EQ(renderer->made[0]->GetOrganization(), 4);
}

TEST_F(FilterNetTest, PackedAndBlockPicturesGoWholeIntoATextureOfTheirOwnFormat) {
    constexpr int kDxt1 = 0x83F1, kDxt5 = 0x83F3;  // compressed-block formats
    auto packed = plane_frame(AV_PIX_FMT_UYVY422, 8, 4);
    // A packed plane of 4 texels by 4 rows for the 8 × 4 picture.
    packed->planes[kPlaneUyvy] = std::make_shared<Image>(4, 4, kGlRgba, 1);
    auto hap_q = std::make_shared<Frame>();  // only the DXT1 colour picture
    hap_q->pixel_format = kHapPixelFormat;
    hap_q->planes[kPlaneDxt1] = std::make_shared<Image>(8, 4, kDxt1, 1);
    auto hap = std::make_shared<Frame>();  // DXT5 wins over DXT1
    hap->pixel_format = kHapPixelFormat;
    hap->planes[kPlaneDxt5] = std::make_shared<Image>(8, 4, kDxt5);
    hap->planes[kPlaneDxt1] = std::make_shared<Image>(8, 4, kDxt1);
    struct Case {
        const char* what;
        std::shared_ptr<Frame> frame;
        int format;
        bool uyvy;  // bound as the packed texture, else as the diffuse one
    } const cases[] = {
        {"packed 4:2:2, interlaced", packed, kGlRgba, true},
        {"HAP Q", hap_q, kDxt1, false},
        {"HAP", hap, kDxt5, false},
    };
    // Each case gets its own renderer, so made holds only this frame's texture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = std::make_shared<test::TextureRenderer>(deps);
        auto place = std::make_shared<FramePlace>(c.frame, std::wstring());
        ASSERT_EQ(place->Acquire(std::make_shared<FilterNet>(), r, kPlaceRead), Results::Completion);
        ASSERT_EQ(r->made.size(), 1u);
        EXPECT_EQ(r->made[0]->GetFormat(), c.format);
        EXPECT_EQ(r->made[0]->GetHeight(), 4);  // no field textures
        EXPECT_EQ(r->made[0]->GetOrganization(), 0);
        EXPECT_EQ(r->made[0]->uploads, 1);
        std::shared_ptr<Texture> bound;
        // The packed texture is bound to the UYVY slot, and block-compressed pictures to the
        // diffuse slot.
        c.uyvy ? r->GetUYVYTexture(bound) : r->GetDiffuseTexture(bound);
        EXPECT_EQ(bound, r->made[0]);
    }
}

TEST_F(FilterNetTest, HapPictureWithAnAlphaPlaneIsRefused) {
    auto frame = std::make_shared<Frame>();
    frame->pixel_format = AV_PIX_FMT_RGB0;  // what FFmpeg's HAP decoder reports
    frame->planes[kPlaneDxt5] = std::make_shared<Image>(8, 4, kGlRgba);
    frame->planes[kPlaneAlpha] = std::make_shared<Image>(8, 4, kGlRgba);
    auto place = std::make_shared<FramePlace>(frame, std::wstring());
    // A DXT5 plane together with an alpha plane is refused before any texture is made, and the
    // place is left with no current frame.
    EXPECT_EQ(place->Acquire(std::make_shared<FilterNet>(), renderer, kPlaceRead), Results::ErrorInParams);
    EXPECT_TRUE(renderer->made.empty());
    EXPECT_EQ(place->GetCurrentFrame(), nullptr);
}

TEST_F(FilterNetTest, ProgressComesFromThePlaylistElseTheSource) {
    struct Case {
        std::int64_t time, duration, playlist_time, playlist_total;
        float expected;
    } const cases[] = {
        {500, 1000, 250, 1000, 25.0f},  // the playlist's position wins
        {500, 1000, -1, 1000, 50.0f},   // no playlist time: the source's
        {500, 1000, 250, 0, 50.0f},     // no playlist total: the source's
        {500, 0, -1, -1, 0.0f},         // nothing known
    };
    for (const auto& c : cases) {
        auto frame = plane_frame(AV_PIX_FMT_RGBA);
        frame->time = c.time;
        frame->duration = c.duration;
        frame->playlist_time = c.playlist_time;
        frame->playlist_total = c.playlist_total;
        auto net = std::make_shared<FilterNet>();
        auto place = std::make_shared<FramePlace>(frame, std::wstring());
        // Acquiring the frame is what sets the net's progress.
        ASSERT_EQ(place->Acquire(net, renderer, kPlaceRead), Results::Completion);
        EXPECT_FLOAT_EQ(net->GetProgress(), c.expected) << c.time << " " << c.playlist_time;
    }
}

TEST(FilterNets, QuiltSizeFromMetadataStaysWithinTheTextureLimit) {
    // Puts both keys into metadata and reads them with a texture limit of 8192.
    auto size_of = [](Variant x, Variant y) {
        VariantMap metadata;
        metadata.emplace(L"quilt_size_x", std::move(x));
        metadata.emplace(L"quilt_size_y", std::move(y));
        return metadata_quilt_size(&metadata, 8192);
    };
    // 4096.7 drops its fraction to 4096, and an integer variant is read as well.
    auto q = size_of(Variant(4096.7f, L"quilt_size_x"), Variant(2048, L"quilt_size_y"));
    EXPECT_EQ(q.width, 4096);
    EXPECT_EQ(q.height, 2048);
    // Zero and negative sizes become 1.
    q = size_of(Variant(0.0f, L"quilt_size_x"), Variant(-5.0f, L"quilt_size_y"));
    EXPECT_EQ(q.width, 1);
    EXPECT_EQ(q.height, 1);
    // 1e12 is held to the 8192 limit, and NaN becomes 1.
    q = size_of(Variant(1e12f, L"quilt_size_x"), Variant(std::numeric_limits<float>::quiet_NaN(), L"quilt_size_y"));
    EXPECT_EQ(q.width, 8192);
    EXPECT_EQ(q.height, 1);
    // No metadata at all also gives 1.
    q = metadata_quilt_size(nullptr, 8192);
    EXPECT_EQ(q.width, 1);
}

}  // namespace
}  // namespace vantle
