// Read-back, the pools and encoding on an OpenGL renderer on llvmpipe; the
// frames run on the test thread, where the renderer's context lives.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Settings.h"
#include "service_engine/framesources/LibAVFrameSink.h"
#include "service_engine/framesources/StillFrameSource.h"
#include "service_engine/pictures/Clock.h"
#include "service_engine/pictures/IFrameSink.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/CalibrationBlock.h"
#include "service_engine/snorvel/PixelBuffer.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Texture.h"
#include "service_engine/snorvel/net/FilterNet.h"
#include "tests/framesources/VideoTestSupport.h"
#include "tests/snorvel/FrameSourceFakes.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/snorvel/LenticularReference.h"
#include "tests/snorvel/ProbeRenderer.h"
#include "tests/snorvel/RendererNetFixture.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/SideCarJson.h"
#include "tests/support/TempFolder.h"

namespace vantle {
namespace {

// The panel's size from the test support, so every picture, sink, buffer and block loop below uses
// it. kRedRows is how many bottom rows PaintedRenderer paints red.
constexpr int kWidth = test::kPanelWidth;
constexpr int kHeight = test::kPanelHeight;
constexpr int kRedRows = 5;

// Paints its lowest rows red over whatever the frame drew, so the window
// has a bottom to tell from its top.
class PaintedRenderer : public test::ProbeRenderer {
public:
    using ProbeRenderer::ProbeRenderer;
    // The base draws the frame first. A scissor box of the lowest kRedRows rows then limits the
    // clear to opaque red. OpenGL window coordinates start at the bottom-left, so y 0 is the
    // bottom row. The scissor test is switched off again so that later clears cover the whole
    // window. The result is Completion whatever the base returned.
    Results RenderFrame() override {
        ProbeRenderer::RenderFrame();
        auto& gl = *GetEncapsulation();
        gl.glEnable(GL_SCISSOR_TEST);
        gl.glScissor(0, 0, kWidth, kRedRows);
        gl.glClearColor(1, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        gl.glDisable(GL_SCISSOR_TEST);
        return Results::Completion;
    }
};

// Counts what the encoding hands it; pictures of the window's size.
class CountingSink : public IFrameSink {
public:
    int GetWidth() override { return kWidth; }
    int GetHeight() override { return kHeight; }
    Results Open() override { return Results::Completion; }
    // Every call is counted, even one with a null image. A null image is refused with
    // ErrorInParams.
    Results WriteFrame(std::shared_ptr<Image> image) override {
        ++writes;
        return image ? Results::Completion : Results::ErrorInParams;
    }
    Results Flush() override { return Results::Completion; }
    Results Close() override {
        ++closes;
        return Results::Completion;
    }
    // Counted apart from closes, so a test can tell an encoding that was cut short from one that
    // finished.
    void CutShort() override { ++cuts; }
    // Public counters that the tests read directly after each frame.
    int writes = 0, closes = 0, cuts = 0;
};

// An orchestration the renderer finds by its GUID, gone with the fixture.
struct KnownOrchestration {
    std::shared_ptr<test::RecordingOrchestration> orchestration;
    std::wstring guid;
    // The factory makes get_orchestration create a RecordingOrchestration under this name and id.
    // The static_pointer_cast relies on that factory having made it. If none is returned, guid
    // stays empty.
    KnownOrchestration() {
        set_orchestration_factory([] { return std::make_shared<test::RecordingOrchestration>(); });
        orchestration = std::static_pointer_cast<test::RecordingOrchestration>(get_orchestration(L"readback-gl", 0));
        if (orchestration) guid = orchestration->GUID();
    }
    // Removes the orchestration and empties the factory, so later tests get none of these. As a
    // local in a test body, it is destroyed before TearDown shuts the renderer down.
    ~KnownOrchestration() {
        remove_orchestration(L"readback-gl", 0);
        set_orchestration_factory({});
    }
};

// A source whose one frame is the quilt.
std::shared_ptr<test::FakeSource> quilt_source(const test::Quilt& quilt) {
    // One frame holding the quilt's RGBA bytes, with the quilt's width and height.
    auto source = std::make_shared<test::FakeSource>();
    source->width = quilt.width;
    source->height = quilt.height;
    source->frame = test::rgba_frame(quilt.width, quilt.height, quilt.rgba);
    return source;
}

// The calibration block that every Start hands to the renderer, built from the support's pass case
// named "plain".
const CalibrationBlock kPlain =
    test::PassCase{"plain", 1, 1, 8, 4, 9.1f, -0.19f, 0.3f, std::nullopt, false, 0, 0, 0.0f, std::nullopt}.Block();

// The renderer's frames run only when a test calls RenderOnCallerThread, on this thread. No frame
// runs between two calls.
struct ReadbackGLTest : test::RenderThreadFixture {
    std::shared_ptr<test::ProbeRenderer> renderer;

    // R lets a test start a subclass such as PaintedRenderer; it is kept as a ProbeRenderer
    // pointer. An ASSERT here returns only from Start, not from the calling test. The size source
    // reports Failure on every call, so no display size is read from it. The optional clock goes
    // into the start record with kPlain.
    template <class R = test::ProbeRenderer>
    void Start(std::shared_ptr<Clock> clock = nullptr) {
        ASSERT_NE(test::headless_platform(), nullptr);
        renderer = std::make_shared<R>(deps, std::make_shared<test::NullWindow>(), true);
        renderer->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
        ASSERT_EQ(renderer->Start(test::panel_start_record(kPlain, std::move(clock))), Results::Completion);
    }
    // Started on a display whose size is read from `width` and `height`,
    // each frame two seconds after the last, so that each checks the size.
    template <class R = test::ProbeRenderer>
    void StartResizable(std::shared_ptr<Clock> clock = nullptr) {
        // Each call to the timing source returns the current value and moves it on two seconds:
        // first 1e9, then 3e9, then 5e9. It is set before Start so the renderer's reads during
        // start already use it. The failing size source Start installs is replaced afterwards with
        // one that reads width and height.
        deps->timing.now_ns = [this] { return now_ns.fetch_add(2'000'000'000); };
        Start<R>(std::move(clock));
        renderer->SetDisplaySizeSource([this](int, int& w, int& h) {
            w = width;
            h = height;
            return Results::Completion;
        });
    }
    // Atomic because the timing and size sources read these from inside the renderer's calls. The
    // tests change width and height between frames.
    std::atomic<std::int64_t> now_ns{1'000'000'000};
    std::atomic<int> width{kWidth}, height{kHeight};

    // Shutdown only runs if a test created a renderer, and it is expected to complete.
    void TearDown() override {
        if (renderer) {
            EXPECT_EQ(renderer->Shutdown(), Results::Completion);
        }
    }
    // A read-back asked for now, taken in this frame and handed out in the next.
    std::shared_ptr<Image> ReadBack(const std::wstring& place, std::vector<std::uint8_t>* window = nullptr) {
        std::shared_ptr<Image> got;
        int calls = 0;
        EXPECT_EQ(renderer->RequestReadback(
                      [&](std::shared_ptr<Image> image) {
                          got = std::move(image);
                          ++calls;
                      },
                      place),
                  Results::Completion);
        // The frame that takes the read-back.
        renderer->RenderOnCallerThread();
        if (window) *window = renderer->WindowPixels();
        EXPECT_EQ(calls, 0);
        // The next frame hands it out.
        renderer->RenderOnCallerThread();
        EXPECT_EQ(calls, 1);
        return got;
    }
};

// Copies GetByteSize bytes starting at GetPixels, whatever the image's format.
std::vector<std::uint8_t> pixels_of(Image& image) {
    return {image.GetPixels(), image.GetPixels() + image.GetByteSize()};
}

// Walks back from the end one row of width*4 bytes at a time, appending each row. This turns a
// bottom-first OpenGL read into a top-first picture. With width 2, a row is 8 bytes, so 24 bytes
// come out as bytes 16–24, then 8–16, then 0–8. Empty input gives empty output.
std::vector<std::uint8_t> rows_reversed(const std::vector<std::uint8_t>& pixels, int width) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> out;
    for (std::size_t at = pixels.size(); at >= row; at -= row)
        out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at - row),
                   pixels.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

// No source is set, so the read-back of kRendererView is of the window itself.
TEST_F(ReadbackGLTest, WithoutANetTheWindowIsReadTopRowFirst) {
    Start<PaintedRenderer>();
    std::vector<std::uint8_t> window;
    const auto image = ReadBack(kRendererView, &window);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), static_cast<std::uint32_t>(kWidth));
    EXPECT_EQ(image->GetHeight(), static_cast<std::uint32_t>(kHeight));
    EXPECT_EQ(image->GetFormat(), kGlRgba);
    const auto pixels = pixels_of(*image);
    // The window read is bottom row first, so the image must equal it with its rows reversed.
    EXPECT_EQ(pixels, rows_reversed(window, kWidth));
    // The painted bottom rows come last.
    EXPECT_EQ(pixels[0], 0);
    // Each index is the red byte of a row's first pixel. The last row above the red band has red
    // 0, and the first row of the band has red 255.
    EXPECT_EQ(pixels[(kHeight - kRedRows - 1) * kWidth * 4], 0);
    EXPECT_EQ(pixels[(kHeight - kRedRows) * kWidth * 4], 255);
    EXPECT_EQ(pixels[(kHeight - 1) * kWidth * 4], 255);
}

// One colour all over, as an RGBA frame of the window's size.
std::shared_ptr<test::FakeSource> plain_source(std::uint8_t red) {
    auto source = std::make_shared<test::FakeSource>();
    source->width = kWidth;
    source->height = kHeight;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4, 0);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = red;
        rgba[i + 3] = 255;
    }
    source->frame = test::rgba_frame(kWidth, kHeight, rgba);
    return source;
}

// The frame after SetFrameSource lets the renderer take up the new source before the read-back is
// asked for.
TEST_F(ReadbackGLTest, AfterASourceChangeTheReadBackIsTheNewSourcesPicture) {
    Start();
    // A single-view source, drawn by its own net.
    auto red = plain_source(255);
    red->SetSingleView(true);
    renderer->SetFrameSource(red, nullptr);
    renderer->RenderOnCallerThread();
    const auto before = ReadBack(kRendererView);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(pixels_of(*before)[0], 255);

    // A source with nothing to show: the window is cleared, and so is the picture.
    renderer->SetFrameSource(std::make_shared<test::FakeSource>(), nullptr);
    renderer->RenderOnCallerThread();
    std::vector<std::uint8_t> window;
    const auto after = ReadBack(kRendererView, &window);
    ASSERT_NE(after, nullptr);
    // The picture must still be the window's content, rows reversed, and no longer the red of the
    // old source.
    EXPECT_EQ(pixels_of(*after), rows_reversed(window, kWidth));
    EXPECT_EQ(pixels_of(*after)[0], 0);
}

// The first frame at full size builds a frame net. The sizes are then halved. The timing source is
// two seconds on at each frame, so the next frame reads the new size. The test expects a different
// net object and a read-back of half width and height.
TEST_F(ReadbackGLTest, NetsAndReadBacksFollowTheDisplaysSize) {
    StartResizable();
    const test::Quilt quilt = test::make_quilt(kWidth, kHeight);
    auto source = quilt_source(quilt);
    renderer->SetFrameSource(source, nullptr);
    renderer->RenderOnCallerThread();
    const auto first = renderer->FrameNet();
    ASSERT_NE(first, nullptr);

    width = kWidth / 2;
    height = kHeight / 2;
    renderer->RenderOnCallerThread();
    ASSERT_NE(renderer->FrameNet(), first) << "a net of the new size";
    const auto view = ReadBack(kRendererView);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetWidth(), static_cast<std::uint32_t>(kWidth / 2));
    EXPECT_EQ(view->GetHeight(), static_cast<std::uint32_t>(kHeight / 2));
}

// A quilt source gives the renderer a frame net, so kRendererView is read from a place of that net
// and not from the window.
TEST_F(ReadbackGLTest, APlaceOfTheFrameNetIsReadAsStoredAndAMissingOneEndsEmpty) {
    Start();
    const test::Quilt quilt = test::make_quilt(kWidth, kHeight);
    auto source = quilt_source(quilt);
    renderer->SetFrameSource(source, nullptr);
    renderer->RenderOnCallerThread();
    ASSERT_NE(renderer->FrameNet(), nullptr);

    std::vector<std::uint8_t> window;
    const auto view = ReadBack(kRendererView, &window);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetWidth(), static_cast<std::uint32_t>(kWidth));
    // The place holds the picture first row first; the window shows it upright.
    EXPECT_EQ(pixels_of(*view), rows_reversed(window, kWidth));

    // An unknown place still calls back once, as ReadBack expects, but with null.
    EXPECT_EQ(ReadBack(L"NO_SUCH_PLACE"), nullptr);
    // The request ended: the next one is taken.
    EXPECT_NE(ReadBack(kRendererView), nullptr);
}

// The pixel-buffer pool is keyed on all three arguments. The same triple must return the same
// pointer. Changing any one argument, including swapping width and height, must return a different
// one.
TEST_F(ReadbackGLTest, PoolsHandOutOneObjectPerKey) {
    Start();
    renderer->RenderOnCallerThread();
    const auto buffer = renderer->AcquirePixelBuffer(64, 32, 256);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(renderer->AcquirePixelBuffer(64, 32, 256), buffer);
    for (const auto& other : {renderer->AcquirePixelBuffer(64, 32, 512), renderer->AcquirePixelBuffer(32, 64, 256),
                              renderer->AcquirePixelBuffer(64, 33, 256)}) {
        ASSERT_NE(other, nullptr);
        EXPECT_NE(other, buffer);
    }

    // The seven AcquireTexture parameters, grouped so that each entry in others differs from base
    // in just one of them. The format is never varied.
    struct TextureArgs {
        int width, height, format, columns, rows;
        float aspect;
        int organization;
    };
    const TextureArgs base{64, 32, kGlRgba, 1, 1, 1.0f, 0};
    const auto texture = renderer->AcquireTexture(base.width, base.height, base.format, base.columns, base.rows,
                                                  base.aspect, base.organization);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(renderer->AcquireTexture(64, 32, kGlRgba, 1, 1, 1.0f, 0), texture);
    // Each parameter on its own makes another key.
    const std::vector<TextureArgs> others{{65, 32, kGlRgba, 1, 1, 1.0f, 0}, {64, 31, kGlRgba, 1, 1, 1.0f, 0},
                                          {64, 32, kGlRgba, 2, 1, 1.0f, 0}, {64, 32, kGlRgba, 1, 2, 1.0f, 0},
                                          {64, 32, kGlRgba, 1, 1, 0.5f, 0}, {64, 32, kGlRgba, 1, 1, 1.0f, 1}};
    // Every texture made so far. Each new one must differ from all earlier ones, and asking again
    // with the same arguments must return that same object.
    std::vector<std::shared_ptr<Texture>> made{texture};
    for (const auto& a : others) {
        const auto t = renderer->AcquireTexture(a.width, a.height, a.format, a.columns, a.rows, a.aspect,
                                                a.organization);
        ASSERT_NE(t, nullptr);
        for (const auto& earlier : made) EXPECT_NE(t, earlier);
        made.push_back(t);
        EXPECT_EQ(renderer->AcquireTexture(a.width, a.height, a.format, a.columns, a.rows, a.aspect, a.organization),
                  t);
    }
}

// Before any job, AddEncodeCallback is expected to return Aborted. SetEncodeJob over three sinks
// then logs one start message. Two frames go to the first sink. Each OnFrameAvailable from the
// source closes the current sink and moves to the next, which gets one write from the following
// frame. After two steps the writes are {2,1,1} and the closes {1,1,0}.
TEST_F(ReadbackGLTest, AnEncodingMovesToItsNextSinkOnEachFrameAvailable) {
    Start();
    KnownOrchestration known;
    ASSERT_NE(known.orchestration, nullptr);
    const test::Quilt quilt = test::make_quilt(kWidth, kHeight);
    auto source = quilt_source(quilt);
    std::vector<std::shared_ptr<CountingSink>> sinks{std::make_shared<CountingSink>(),
                                                     std::make_shared<CountingSink>(),
                                                     std::make_shared<CountingSink>()};
    // With no encoding running, a callback cannot be added.
    EXPECT_EQ(renderer->AddEncodeCallback(known.guid, [] {}), Results::Aborted);
    ASSERT_EQ(renderer->SetEncodeJob(source, {sinks.begin(), sinks.end()}, L"clip", known.guid),
              Results::Completion);
    EXPECT_EQ(known.orchestration->Count(L"start Sync Progress Started lenticular encoding of: \"clip\""), 1);

    // Frames written by each sink, after each step.
    auto writes = [&] {
        return std::vector<int>{sinks[0]->writes, sinks[1]->writes, sinks[2]->writes};
    };
    auto closes = [&] {
        return std::vector<int>{sinks[0]->closes, sinks[1]->closes, sinks[2]->closes};
    };
    renderer->RenderOnCallerThread();
    renderer->RenderOnCallerThread();
    EXPECT_EQ(writes(), (std::vector<int>{2, 0, 0}));
    ASSERT_NE(source->Sink(), nullptr);
    for (int step = 1; step <= 2; ++step) {
        source->Sink()->OnFrameAvailable();
        renderer->RenderOnCallerThread();
    }
    EXPECT_EQ(writes(), (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(closes(), (std::vector<int>{1, 1, 0}));
    // Four frames were rendered, and at least one progress update is expected for each.
    EXPECT_GE(known.orchestration->Count(L"update Sync Progress frame update"), 4);

    // The third signal finds no sink left: the source came round again
    // (a looping playlist), each part has its video, and the encoding ends.
    source->Sink()->OnFrameAvailable();
    renderer->RenderOnCallerThread();
    EXPECT_EQ(closes(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(renderer->Encoder(), nullptr);
    EXPECT_EQ(writes()[2], 1);
    EXPECT_EQ(renderer->AddEncodeCallback(known.guid, [] {}), Results::Aborted);
}

// The callback added for kNoOrchestrationOwner does not stop the encoding. Only the end of its
// source does, and it calls the callback once, during OnSourceFinished itself. A second encoding
// ends when a third replaces it, which calls the second's callback. The third added none, so its
// end leaves the count at 2.
TEST_F(ReadbackGLTest, AnEncodingOfNoOrchestrationCallsItsEndOnceHoweverItEnds) {
    Start();
    const test::Quilt quilt = test::make_quilt(kWidth, kHeight);
    auto source_of = [&] { return quilt_source(quilt); };
    EXPECT_EQ(renderer->AddEncodeCallback(kNoOrchestrationOwner, [] {}), Results::Aborted);

    // The call ends nothing: the encoding goes on until its source finishes.
    auto first = source_of();
    auto sink = std::make_shared<CountingSink>();
    ASSERT_EQ(renderer->StartEncoding(first, sink, L"first", kNoOrchestrationOwner), Results::Completion);
    int ended = 0;
    ASSERT_EQ(renderer->AddEncodeCallback(kNoOrchestrationOwner, [&] { ++ended; }), Results::Completion);
    // Three frames, one write each, and the callback not yet called.
    for (int frame = 0; frame < 3; ++frame) renderer->RenderOnCallerThread();
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(sink->writes, 3);
    ASSERT_NE(first->Sink(), nullptr);
    // Called directly on the test thread, so the end and the callback happen before the next line.
    first->Sink()->OnSourceFinished();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(sink->closes, 1);
    EXPECT_EQ(renderer->Encoder(), nullptr);
    // A further frame must not call the callback a second time.
    renderer->RenderOnCallerThread();
    EXPECT_EQ(ended, 1);

    // An encoding that another one replaces has ended too.
    ASSERT_EQ(renderer->StartEncoding(source_of(), std::make_shared<CountingSink>(), L"second", kNoOrchestrationOwner),
              Results::Completion);
    ASSERT_EQ(renderer->AddEncodeCallback(kNoOrchestrationOwner, [&] { ++ended; }), Results::Completion);
    renderer->RenderOnCallerThread();
    auto third = source_of();
    // Starting the third replaces the second, which counts as its end.
    ASSERT_EQ(renderer->StartEncoding(third, std::make_shared<CountingSink>(), L"third", kNoOrchestrationOwner),
              Results::Completion);
    EXPECT_EQ(ended, 2);
    renderer->RenderOnCallerThread();
    ASSERT_NE(third->Sink(), nullptr);
    third->Sink()->OnSourceFinished();
    EXPECT_EQ(ended, 2) << "the third had no call of its own";
}

// Three ways an encoding ends. When its source finishes, the sink is not cut short. When another
// job replaces it, its sink is cut and closed. When the display size changes, the frame at the new
// size cuts and closes the sink and writes nothing to it. That end is logged once with the reason,
// and later frames write nothing.
TEST_F(ReadbackGLTest, AnEncodingEndsAtADisplaySizeChangeAndOnlyAnEarlyEndCutsItsSinkShort) {
    StartResizable();
    KnownOrchestration known;
    ASSERT_NE(known.orchestration, nullptr);
    const test::Quilt quilt = test::make_quilt(kWidth, kHeight);
    auto source_of = [&] { return quilt_source(quilt); };
    // Starts a job on one new sink and runs two frames. It expects a live encoder and two writes,
    // then returns the sink for the checks that follow.
    auto encode = [&](const std::shared_ptr<test::FakeSource>& source) {
        auto sink = std::make_shared<CountingSink>();
        EXPECT_EQ(renderer->SetEncodeJob(source, {sink}, L"clip", known.guid), Results::Completion);
        for (int frame = 0; frame < 2; ++frame) renderer->RenderOnCallerThread();
        EXPECT_NE(renderer->Encoder(), nullptr);
        EXPECT_EQ(sink->writes, 2);
        return sink;
    };

    // Its source finishing ends it whole; another taking its place cuts it.
    auto finished = source_of();
    auto whole = encode(finished);
    finished->Sink()->OnSourceFinished();
    EXPECT_EQ(whole->cuts, 0);
    auto replaced = encode(source_of());
    auto replacing = encode(source_of());
    EXPECT_EQ(replaced->cuts, 1);
    EXPECT_EQ(replaced->closes, 1);

    // Pictures of the new size no longer fit the file: the encoding ends.
    width = kWidth / 2;
    height = kHeight / 2;
    renderer->RenderOnCallerThread();
    EXPECT_EQ(renderer->Encoder(), nullptr);
    EXPECT_EQ(replacing->cuts, 1);
    EXPECT_EQ(replacing->closes, 1);
    EXPECT_EQ(replacing->writes, 2);
    EXPECT_EQ(known.orchestration->Count(
                  L"end Sync Progress lenticular encoding of: \"clip\" ended: the display's size changed"),
              1);
    renderer->RenderOnCallerThread();
    EXPECT_EQ(replacing->writes, 2);
}

// An h264 file of the panel's size, its colour not widened.
std::shared_ptr<IFrameSink> panel_video(const std::string& path) {
    // An h264 file at 30 fps and the panel's size, written to path.
    auto settings = std::make_shared<FrameSinkInitialization>();
    settings->output_path = path;
    settings->encoder = "h264";
    settings->frame_rate = 30.0f;
    settings->width = kWidth;
    settings->height = kHeight;
    settings->widen_subsampled_chroma = false;
    return std::make_shared<LibAVFrameSink>(settings);
}

// BT.601 studio-range luma, as the sink's conversion to yuv420p gives it.
double luma(const std::uint8_t* rgba) { return 16 + (65.481 * rgba[0] + 128.553 * rgba[1] + 24.966 * rgba[2]) / 255; }

// Mean luma difference, row by row from the top, of a decoded picture and the
// RGBA picture it was encoded from: a plain or upside-down picture is far off.
double mean_luma_error(const test::ReferencePicture& decoded, Image& shown) {
    double error = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            error += std::abs(decoded.plane[0][static_cast<std::size_t>(y) * decoded.line_size[0] + x] -
                              luma(shown.GetPixels() + (static_cast<std::size_t>(y) * kWidth + x) * 4));
    return error / (kWidth * kHeight);
}

TEST_F(ReadbackGLTest, AStillQuiltEncodesIntoAVideoFileThatDecodesTopRowFirst) {
    // A still needs the renderer's clock; stepped, so no frame waits.
    auto clock = std::make_shared<Clock>(Clock::Make(30.0f, performance_counter_ns()));
    clock->mode = 1;
    Start(clock);
    KnownOrchestration known;
    ASSERT_NE(known.orchestration, nullptr);
    // A light top and a dark bottom, first row first.
    auto picture = std::make_shared<Image>(kWidth, kHeight, kGlRgba, 0, 1, 1, 1.0f);
    // Top half 230-x, bottom half 20+x, grey with alpha 255. The centre checks at the end need
    // kWidth/2 below 70: then 230-kWidth/2 is over 150 and 20+kWidth/2 is under 90.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = picture->GetPixels() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
            const auto v = static_cast<std::uint8_t>(y < kHeight / 2 ? 230 - x : 20 + x);
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    std::shared_ptr<IFrameSource> still;
    ASSERT_EQ(make_still_frame_source_from_image(picture, still), Results::Completion);

    const test::TempFolder folder("vantle-encode");
    const std::string path = (folder / "still.mp4").string();
    auto settings = std::make_shared<FrameSinkInitialization>();
    settings->output_path = path;
    settings->encoder = "h264";
    settings->frame_rate = 30.0f;
    settings->width = kWidth;
    settings->height = kHeight;
    settings->widen_subsampled_chroma = false;
    ASSERT_EQ(renderer->SetEncodeJob(still, {std::make_shared<LibAVFrameSink>(settings)}, L"still", known.guid),
              Results::Completion);

    // After one frame, the encoder net's kRendererView target holds what is being encoded. It is
    // downloaded as the reference for the decoded file.
    renderer->RenderOnCallerThread();
    const auto net = renderer->Encoder();
    ASSERT_NE(net, nullptr);
    std::shared_ptr<RenderTarget> target;
    ASSERT_EQ(net->GetPlaceTarget(kRendererView, target), Results::Completion);
    ASSERT_NE(target, nullptr);
    auto shown = std::make_shared<Image>(kWidth, kHeight, kGlRgba, 0, 1, 1, 1.0f);
    ASSERT_EQ(target->Download(shown), Results::Completion);
    for (int frame = 0; frame < 4; ++frame) renderer->RenderOnCallerThread();
    // A callback can be added while the encoding runs, and the next frame ends it.
    ASSERT_EQ(renderer->AddEncodeCallback(known.guid, [] {}), Results::Completion);
    renderer->RenderOnCallerThread();  // closes the file

    const auto decoded = test::reference_decode(path);
    ASSERT_GE(decoded.size(), 5u);
    const auto& first = decoded.front();
    ASSERT_EQ(first.width, kWidth);
    ASSERT_EQ(first.height, kHeight);
    EXPECT_LT(mean_luma_error(first, *shown), 4.0) << "mean luma error against RENDERER_VIEW";
    // The file's first row is the picture's top.
    EXPECT_GT(first.plane[0][static_cast<std::size_t>(kWidth / 2)], 150);
    EXPECT_LT(first.plane[0][static_cast<std::size_t>(kHeight - 1) * first.line_size[0] + kWidth / 2], 90);
}

// A 5 x 9 quilt still as a file and its side-car, of views shaped as the
// panel: every tile red on top, a colour of its own below.
std::string view_coloured_quilt(const test::TempFolder& folder) {
    // Tile (column c, row r) is view r*5+c, counted from the top-left. Its top 6 rows are red.
    // Below, green is 5*view and blue 255-5*view, which stays within a byte for views 0 to 44. For
    // example, view 7 gets green 35 and blue 220.
    constexpr int kColumns = 5, kRows = 9, kTileWidth = 16, kTileHeight = 12;
    Image image(kColumns * kTileWidth, kRows * kTileHeight, kGlRgba);
    for (int y = 0; y < kRows * kTileHeight; ++y)
        for (int x = 0; x < kColumns * kTileWidth; ++x) {
            std::uint8_t* p = image.GetPixels() + (static_cast<std::size_t>(y) * kColumns * kTileWidth + x) * 4;
            const int view = (y / kTileHeight) * kColumns + x / kTileWidth;
            const bool top = y % kTileHeight < kTileHeight / 2;
            p[0] = top ? 255 : 0;
            p[1] = top ? 0 : static_cast<std::uint8_t>(5 * view);
            p[2] = top ? 0 : static_cast<std::uint8_t>(255 - 5 * view);
            p[3] = 255;
        }
    const std::string path = (folder / "quilt.png").string();
    EXPECT_EQ(image.image_save_to_file_narrow(path, true), Results::Completion);
    // The side-car is named after the picture plus ".json". Its aspect is 16/12, about 1.33, one
    // tile's width over its height.
    auto side_car = test::side_car_json(kColumns, kRows, 20);
    side_car["quilt_settings"]["aspect"] = double(kTileWidth) / kTileHeight;
    folder.write("quilt.png.json", side_car.dump());
    return path;
}

// Mean studio-range Y, Cb and Cr of each 8 x 8 block, top row first: a
// lens picture changes at every subpixel, and the encoding keeps only its
// colour over areas.
constexpr int kBlock = 8;
using BlockMeans = std::vector<std::array<double, 3>>;

// Blocks in row-major order from the top-left, (kWidth/8)*(kHeight/8) of them. Both sizes must be
// multiples of kBlock. The Cb and Cr planes have half the resolution, so they are read at (x/2,
// y/2) through their own line_size. Each chroma sample thus counts four times in a block.
BlockMeans block_means(const test::ReferencePicture& decoded) {
    BlockMeans means;
    for (int by = 0; by < kHeight; by += kBlock)
        for (int bx = 0; bx < kWidth; bx += kBlock) {
            std::array<double, 3> sum{};
            for (int y = by; y < by + kBlock; ++y)
                for (int x = bx; x < bx + kBlock; ++x) {
                    sum[0] += decoded.plane[0][static_cast<std::size_t>(y) * decoded.line_size[0] + x];
                    for (int k = 1; k < 3; ++k)
                        sum[k] += decoded.plane[k][static_cast<std::size_t>(y / 2) * decoded.line_size[k] + x / 2];
                }
            for (double& v : sum) v /= kBlock * kBlock;
            means.push_back(sum);
        }
    return means;
}

// Of an RGBA picture as the sink converts it (BT.601).
BlockMeans block_means(Image& rgba) {
    BlockMeans means;
    for (int by = 0; by < kHeight; by += kBlock)
        for (int bx = 0; bx < kWidth; bx += kBlock) {
            std::array<double, 3> sum{};
            for (int y = by; y < by + kBlock; ++y)
                for (int x = bx; x < bx + kBlock; ++x) {
                    const std::uint8_t* p = rgba.GetPixels() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
                    const double r = p[0], g = p[1], b = p[2];
                    sum[0] += 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
                    sum[1] += 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
                    sum[2] += 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
                }
            for (double& v : sum) v /= kBlock * kBlock;
            means.push_back(sum);
        }
    return means;
}

// The largest difference of one block's Y, Cb or Cr, and where it lies.
std::pair<double, std::string> largest_block_difference(const BlockMeans& got, const BlockMeans& expected) {
    std::pair<double, std::string> largest{0.0, ""};
    const int across = kWidth / kBlock;
    for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k) {
            const double d = std::abs(got[i][k] - expected[i][k]);
            if (d > largest.first)
                largest = {d, "block (" + std::to_string(int(i) % across) + ", " + std::to_string(int(i) / across) +
                                  ") channel " + std::to_string(k) + ": " + std::to_string(got[i][k]) +
                                  " for " + std::to_string(expected[i][k])};
        }
    return largest;
}

// The same file is opened twice as two independent still sources: one played and read back, the
// other encoded. Checking both the first and the last decoded frames against one picture shows
// that every encoded frame is that same picture.
TEST_F(ReadbackGLTest, AQuiltStillIsEncodedOnceAsTheWindowShowsIt) {
    auto clock = std::make_shared<Clock>(Clock::Make(30.0f, performance_counter_ns()));
    clock->mode = 1;
    Start(clock);
    KnownOrchestration known;
    ASSERT_NE(known.orchestration, nullptr);
    const test::TempFolder folder("vantle-encode-quilt");
    const std::string quilt = view_coloured_quilt(folder);
    std::shared_ptr<IFrameSource> played, encoded;
    ASSERT_EQ(make_still_frame_source(quilt, played), Results::Completion);
    ASSERT_EQ(make_still_frame_source(quilt, encoded), Results::Completion);

    // Played, the still shows the picture its lens pass made once.
    renderer->SetFrameSource(played, nullptr);
    renderer->RenderOnCallerThread();
    const auto shown = ReadBack(kRendererView);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->GetWidth(), static_cast<std::uint32_t>(kWidth));
    const BlockMeans expected = block_means(*shown);

    // Encoded as a sync does, at a size the sink's bit rate keeps whole.
    const std::string video = (folder / "quilt.mp4").string();
    ASSERT_EQ(renderer->SetEncodeJob(encoded, {panel_video(video)}, L"quilt", known.guid), Results::Completion);
    for (int frame = 0; frame < 5; ++frame) renderer->RenderOnCallerThread();
    ASSERT_EQ(renderer->AddEncodeCallback(known.guid, [] {}), Results::Completion);
    renderer->RenderOnCallerThread();  // closes the file

    const auto decoded = test::reference_decode(video);
    ASSERT_GE(decoded.size(), 5u);
    // Index 0 and the last index, which may be one frame if only one was decoded.
    for (const std::size_t at : {std::size_t{0}, decoded.size() - 1}) {
        ASSERT_EQ(decoded[at].width, kWidth);
        ASSERT_EQ(decoded[at].height, kHeight);
        const auto [difference, where] = largest_block_difference(block_means(decoded[at]), expected);
        // A block's Y, Cb or Cr may differ by at most 4 from the played picture.
        EXPECT_LT(difference, 4.0) << "frame " << at << ", " << where;
    }
}

// A still first shown at full size is read, and the size is then halved. The next window is
// expected to equal that of a new still first shown at the half size. Returning to full size, each
// of the next two frames must equal the first full-size window byte for byte.
TEST_F(ReadbackGLTest, AStillsPreparedPictureIsDrawnAgainForTheDisplaysNewSize) {
    auto clock = std::make_shared<Clock>(Clock::Make(30.0f, performance_counter_ns()));
    clock->mode = 1;
    StartResizable(clock);
    const test::TempFolder folder("vantle-resized-quilt");
    const std::string quilt = view_coloured_quilt(folder);
    // The window of a still first shown at the size the display has now.
    auto first_shown = [&] {
        std::shared_ptr<IFrameSource> source;
        EXPECT_EQ(make_still_frame_source(quilt, source), Results::Completion);
        renderer->SetFrameSource(source, nullptr);
        renderer->RenderOnCallerThread();
        return renderer->WindowPixels();
    };
    const auto full = first_shown();
    width = kWidth / 2;
    height = kHeight / 2;
    renderer->RenderOnCallerThread();
    const auto across = renderer->WindowPixels();
    ASSERT_EQ(across.size(), static_cast<std::size_t>(kWidth / 2) * (kHeight / 2) * 4);

    // From the first frame at the new size, and again once the size is back.
    const auto half = first_shown();
    EXPECT_TRUE(across == half) << "the picture made for the old size, stretched";
    width = kWidth;
    height = kHeight;
    for (int frame = 0; frame < 2; ++frame) {
        renderer->RenderOnCallerThread();
        EXPECT_TRUE(renderer->WindowPixels() == full) << "frame " << frame << " at the first size again";
    }
}

// A grey 4:2:0 quilt of 4 x 2 views: the quilt's red bytes as luma, no colour.
std::shared_ptr<test::FakeSource> planar_quilt_source() {
    // Y is the quilt's red byte, every fourth byte. Both chroma planes are half size in each
    // direction and all 128, so there is no colour. kWidth and kHeight must be even.
    const test::Quilt quilt = test::make_quilt(kWidth, kHeight);
    auto frame = std::make_shared<Frame>();
    frame->pixel_format = AV_PIX_FMT_YUV420P;
    std::vector<std::uint8_t> luma(static_cast<std::size_t>(kWidth) * kHeight);
    for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = quilt.rgba[i * 4];
    const std::vector<std::uint8_t> chroma(static_cast<std::size_t>(kWidth / 2) * (kHeight / 2), 128);
    frame->planes[kPlaneY] = test::picture_image(kWidth, kHeight, kGlRed, luma);
    frame->planes[kPlaneU] = test::picture_image(kWidth / 2, kHeight / 2, kGlRed, chroma);
    frame->planes[kPlaneV] = test::picture_image(kWidth / 2, kHeight / 2, kGlRed, chroma);
    auto source = std::make_shared<test::FakeSource>();
    source->width = kWidth;
    source->height = kHeight;
    source->columns = 4;
    source->rows = 2;
    source->frame = frame;
    return source;
}

// The reference is the window's picture from one planar source. The encoding uses a second,
// separate source built the same way, so both start from the same frame.
TEST_F(ReadbackGLTest, APlanarClipEncodesAsTheWindowShowsItsFrame) {
    Start();
    KnownOrchestration known;
    ASSERT_NE(known.orchestration, nullptr);
    // The frame as the window shows it: converted, then lens-encoded.
    renderer->SetFrameSource(planar_quilt_source(), nullptr);
    renderer->RenderOnCallerThread();
    const auto shown = ReadBack(kRendererView);
    ASSERT_NE(shown, nullptr);

    const test::TempFolder folder("vantle-encode-planar");
    const std::string path = (folder / "planar.mp4").string();
    auto settings = std::make_shared<FrameSinkInitialization>();
    settings->output_path = path;
    settings->encoder = "h264";
    settings->frame_rate = 30.0f;
    settings->width = kWidth;
    settings->height = kHeight;
    settings->widen_subsampled_chroma = false;
    ASSERT_EQ(renderer->SetEncodeJob(planar_quilt_source(), {std::make_shared<LibAVFrameSink>(settings)}, L"planar",
                                     known.guid),
              Results::Completion);
    for (int frame = 0; frame < 5; ++frame) renderer->RenderOnCallerThread();
    ASSERT_EQ(renderer->AddEncodeCallback(known.guid, [] {}), Results::Completion);
    renderer->RenderOnCallerThread();  // closes the file

    const auto decoded = test::reference_decode(path);
    ASSERT_GE(decoded.size(), 5u);
    const auto& first = decoded.front();
    ASSERT_EQ(first.width, kWidth);
    ASSERT_EQ(first.height, kHeight);
    EXPECT_LT(mean_luma_error(first, *shown), 4.0) << "mean luma error against the window's picture";
}

// The testing folder in a private roaming folder for the test's length.
struct RoamingFolder {
    test::TempFolder folder{"vantle-pixel-test-gl"};
    std::optional<std::string> old;
    RoamingFolder() {
        if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) old = xdg;
        setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    }
    ~RoamingFolder() {
        if (old)
            setenv("XDG_CONFIG_HOME", old->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
};

// The roaming folder is set before the renderer starts, so the testing folder lies inside a new
// empty folder. The first frame arms the test, and the frame net's stored rows are taken before
// the second frame runs it. The test expects a known-good file named "net-.png" to be reported
// missing once and created, with exactly the stored lens picture.
TEST_F(ReadbackGLTest, APixelTestOnAFreshRendererKeepsTheLensPicture) {
    RoamingFolder roaming;
    Start();
    const test::Quilt quilt = test::make_quilt(kWidth, kHeight);
    auto source = quilt_source(quilt);
    source->path = L"/shows/net.png";
    source->SetPerformTest(true);
    auto orchestration = std::make_shared<test::RecordingOrchestration>();
    renderer->SetFrameSource(source, orchestration);
    renderer->RenderOnCallerThread();  // arms the test and reads the picture
    ASSERT_NE(renderer->FrameNet(), nullptr);
    const auto view = test::stored_rows(*renderer->FrameNet(), kRendererView);
    renderer->RenderOnCallerThread();  // runs the test

    const std::filesystem::path known_good = std::filesystem::path(Settings::GetTestingFolder()) / "net-.png";
    EXPECT_EQ(orchestration->Count(L"asset " + known_good.wstring() + L" Known good asset missing. Creating new."), 1);
    const auto kept = image_from_file(known_good.string(), true);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(pixels_of(*kept), view);
}

}  // namespace
}  // namespace vantle
