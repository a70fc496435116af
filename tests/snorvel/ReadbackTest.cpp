// Read-back requests, saved client pixels and the encoding's entry codes on a
// renderer without GPU work; cycles run one at a time on the test thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/WorkEngine.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/RenderLoop.h"
#include "service_engine/snorvel/net/FilterNet.h"
#include "service_engine/snorvel/renderer/EncoderJob.h"
#include "service_engine/snorvel/renderer/RendererPools.h"
#include "tests/snorvel/FrameSourceFakes.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/TempFolder.h"

namespace vantle {
namespace {

struct ReadbackTest : test::RenderThreadFixture {
    std::shared_ptr<test::StubRenderer> r = std::make_shared<test::StubRenderer>(deps);
    // The start result is only checked with EXPECT_EQ, so a failed start is reported but each test
    // body still runs; test::record(false) is the counterpart of the record(true) used by
    // HiddenReadback below.
    ReadbackTest() { EXPECT_EQ(r->Start(test::record(false)), Results::Completion); }
    // One whole render_loop pass runs on the test thread, with the same stub passed as both
    // renderer arguments, so each call advances the renderer by exactly one frame.
    void Cycle() { render_loop(*deps, r, r); }
};

// Trace of the order: request 1 is armed and request 2 is refused; cycle 1 takes request 1, cycle
// 2 delivers it, and its callback arms request 3; cycles 3 and 4 take and deliver request 3,
// giving {1, 3}.
TEST_F(ReadbackTest, RequestsAreServedOnceInOrderAndEndEvenWithoutAPicture) {
    std::vector<int> delivered;
    bool asked_again = false;
    // The callback receives the image as a shared_ptr, so "no picture" arrives as nullptr and is
    // still a delivery rather than a skipped request.
    ASSERT_EQ(r->RequestReadback([&](std::shared_ptr<Image> image) {
        // No net and no window pixels: the request still ends, empty.
        EXPECT_EQ(image, nullptr);
        // The push happens before the nested request, so the recorded order shows delivery first
        // and then re-arming.
        delivered.push_back(1);
        // Asking again from the callback must not deadlock.
        asked_again = r->RequestRendererViewReadback([&](std::shared_ptr<Image>) { delivered.push_back(3); }) ==
                      Results::Completion;
    }, L"NO_SUCH_PLACE"),
              Results::Completion);
    // A second request while one is armed is refused; the first stays.
    EXPECT_EQ(r->RequestRendererViewReadback([&](std::shared_ptr<Image>) { delivered.push_back(2); }),
              Results::Failure);
    Cycle();  // taken in PresentFrame
    EXPECT_TRUE(delivered.empty());
    Cycle();  // handed out in the next PrepareFrame
    EXPECT_EQ(delivered, (std::vector<int>{1}));
    EXPECT_TRUE(asked_again);
    // The request made from inside the callback follows the same two-cycle path as the first one:
    // taken in one cycle and delivered in the next.
    Cycle();
    Cycle();
    EXPECT_EQ(delivered, (std::vector<int>{1, 3}));
}

// This test builds its own dependencies instead of using the fixture, because the renderer must
// start hidden (record(true)) and must not get its own render thread.
TEST(HiddenReadback, IsAnsweredEmptyAtOnceAndTheNextRequestIsTaken) {
    auto deps = make_inter_renderer_dependencies();
    deps->start_render_thread = false;  // the test thread runs the cycles
    auto r = std::make_shared<test::StubRenderer>(deps, false);
    ASSERT_EQ(r->Start(test::record(true)), Results::Completion);
    std::vector<bool> answers;  // true: a picture came
    auto ask = [&] {
        return r->RequestRendererViewReadback([&](std::shared_ptr<Image> image) { answers.push_back(image != nullptr); });
    };
    ASSERT_EQ(ask(), Results::Completion);
    render_loop(*deps, r, r);
    // renders counts frames the stub actually drew; it stays at zero even though a readback was
    // pending.
    EXPECT_EQ(r->renders.load(), 0) << "a hidden window draws nothing";
    // The empty answer comes in the same cycle as the request, not after the two cycles a visible
    // window needs.
    EXPECT_EQ(answers, std::vector<bool>{false});
    // Being accepted here shows the first request no longer holds the single readback slot once it
    // has been answered.
    ASSERT_EQ(ask(), Results::Completion);
    render_loop(*deps, r, r);
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_EQ(r->Shutdown(), Results::Completion);
    // Without the fixture nothing tears the shared dependencies down, so the renderer is shut down
    // and forgotten by hand.
    test::forget_renderers(*deps);
}

TEST_F(ReadbackTest, SaveImageToFileTakesOnlyRgbaPixels) {
    test::TempFolder folder;
    // 4 wide × 3 high × 4 bytes gives 48 bytes, every one set to 200.
    const std::vector<std::uint8_t> pixels(4 * 3 * 4, 200);
    const auto bgra = folder / "bgra.png";
    // Any format other than kGlRgba is refused, and the check must happen before any file is
    // created.
    EXPECT_EQ(r->SaveImageToFile(bgra.wstring(), pixels.data(), 0x80E1, 4, 3), Results::Failure);
    EXPECT_FALSE(std::filesystem::exists(bgra));
    // Null pixels are refused even when the format is right.
    EXPECT_EQ(r->SaveImageToFile(bgra.wstring(), nullptr, kGlRgba, 4, 3), Results::Failure);
    const auto rgba = folder / "rgba.png";
    EXPECT_EQ(r->SaveImageToFile(rgba.wstring(), pixels.data(), kGlRgba, 4, 3), Results::Completion);
    // Reading the file back and getting 4×3 shows the width and height arguments reached the
    // written image.
    const auto back = image_from_file_wide(rgba.wstring(), false);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetWidth(), 4u);
    EXPECT_EQ(back->GetHeight(), 3u);
}

TEST_F(ReadbackTest, EncodingEntryCodes) {
    // The factory is swapped so get_orchestration creates a RecordingOrchestration; setting an
    // empty factory at the end restores the default for later tests.
    set_orchestration_factory([] { return std::make_shared<test::RecordingOrchestration>(); });
    const auto known = get_orchestration(L"readback-known", 0);
    ASSERT_NE(known, nullptr);
    const std::wstring guid = known->GUID();
    // The empty second argument makes SetEncodeJob fail with ErrorInParams, even though the GUID
    // names a known orchestration.
    EXPECT_EQ(r->SetEncodeJob(std::make_shared<test::FakeSource>(), {}, L"name", guid),
              Results::ErrorInParams);
    // Names that resolve to no orchestration give UnknownOrchestration for both adding a callback
    // and starting an encoding.
    EXPECT_EQ(r->AddEncodeCallback(L"readback-unknown", [] {}), Results::UnknownOrchestration);
    EXPECT_EQ(r->StartEncoding(std::make_shared<test::FakeSource>(), nullptr, L"name", L"readback-unknown"),
              Results::UnknownOrchestration);
    // The GUID is known but its job was refused above, so adding a callback gives Aborted rather
    // than UnknownOrchestration.
    EXPECT_EQ(r->AddEncodeCallback(guid, [] {}), Results::Aborted);
    remove_orchestration(L"readback-known", 0);
    set_orchestration_factory({});
}

// Life of an EncoderJob whose net is null: SetEnded is refused before Begin and accepted after it;
// Arm(nullptr) hands back the end call; once that has run, the job accepts nothing and returns
// nothing.
TEST(EncoderJobEnd, ANetThatCouldNotBeMadeEndsTheEncodingWithItsCall) {
    std::recursive_mutex list_mutex;
    // The job keeps a reference to a mutex it does not own, so that mutex must outlive it.
    EncoderJob job(list_mutex);
    int ended = 0;
    EXPECT_FALSE(job.SetEnded([&] { ++ended; }));
    EXPECT_EQ(job.Begin(), nullptr);
    EXPECT_TRUE(job.SetEnded([&] { ++ended; }));
    // A null net still produces a callable; the caller must invoke it, and that call is what runs
    // the ended callback.
    const auto call = job.Arm(nullptr, L"clip");
    ASSERT_TRUE(call);
    call();
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(job.SetEnded([&] { ++ended; })) << "nothing runs any more";
    EXPECT_EQ(job.EndWithSource(), nullptr);
    EXPECT_EQ(job.TakeCompletion(), nullptr);
}

// The cancel case: a completion set after Begin but before Arm ends the job through
// TakeCompletion, which runs both callbacks. A net armed afterwards is stopped and never becomes
// active, and the same job can then begin again.
TEST(EncoderJobEnd, ACompletionSetBeforeTheNetIsActiveEndsTheEncodingAndTheNetMadeLaterNeverRuns) {
    std::recursive_mutex list_mutex;
    EncoderJob job(list_mutex);
    int completed = 0, ended = 0;
    EXPECT_FALSE(job.SetCompletion([&] { ++completed; })) << "nothing begun";
    EXPECT_EQ(job.Begin(), nullptr);
    EXPECT_TRUE(job.SetEnded([&] { ++ended; }));
    // A cancel between the start and the frame that makes the net.
    EXPECT_TRUE(job.SetCompletion([&] { ++completed; }));
    const auto call = job.TakeCompletion();
    ASSERT_TRUE(call);
    call();
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(ended, 1);
    // The net is built only after the job has ended, which is the case where a frame makes the net
    // after a cancel.
    auto net = std::make_shared<FilterNet>();
    // Arm returns null here and SwitchInPending installs nothing, yet the net it was handed is
    // stopped.
    EXPECT_EQ(job.Arm(net, L"clip"), nullptr);
    job.SwitchInPending();
    EXPECT_EQ(job.Net(), nullptr);
    EXPECT_TRUE(net->IsStopped()) << "its sink is closed";
    EXPECT_FALSE(job.Running());

    // Set while it runs and not taken before the source ends: still called.
    EXPECT_EQ(job.Begin(), nullptr);
    ASSERT_EQ(job.Arm(std::make_shared<FilterNet>(), L"clip"), nullptr);
    job.SwitchInPending();
    ASSERT_TRUE(job.SetCompletion([&] { ++completed; }));
    // A completion set while running and never taken comes back from EndWithSource; after that,
    // TakeCompletion finds nothing, so it runs only once.
    const auto at_end = job.EndWithSource();
    ASSERT_TRUE(at_end);
    at_end();
    EXPECT_EQ(completed, 2);
    EXPECT_EQ(job.TakeCompletion(), nullptr);
}

TEST(RendererPoolKeys, NameEveryParameterInDecimal) {
    // Each value is printed in decimal after its own name.
    EXPECT_EQ(pixel_buffer_key(1920, 1080, 7680), "pbo(width:1920,height:1080,pitch:7680)");
    // 4294967295 prints unsigned, not wrapped to a negative number.
    EXPECT_EQ(pixel_buffer_key(0, 4294967295u, 1), "pbo(width:0,height:4294967295,pitch:1)");
    // kGlRgba prints as 6408, and the aspect uses six decimals (0.75 becomes 0.750000).
    EXPECT_EQ(texture_key(4096, 4096, kGlRgba, 5, 9, 0.75f, 0),
              "texture(width:4096,height:4096,format:6408,cols:5,rows:9,aspect:0.750000,organization:0)");
    // A negative width prints with its sign, so width is formatted as a signed value.
    EXPECT_EQ(texture_key(-1, 2, 0, 1, 1, 1.78f, 3),
              "texture(width:-1,height:2,format:0,cols:1,rows:1,aspect:1.780000,organization:3)");
}

// A window holding a fixed picture, read back without a GPU; its frames run
// the base frame path, which arms the pixel test.
class WindowStub : public test::StubRenderer {
public:
    using StubRenderer::StubRenderer;
    // The bytes must be exactly width × height × 4 for ReadPixels to succeed; for the 4×2 picture
    // that is 32 bytes.
    std::vector<std::uint8_t> window;  // as OpenGL reads it: bottom row first

    // The base frame path runs, which is what arms the pixel test, but Completion is returned
    // whatever the base call gives back.
    Results RenderFrame() override {
        Renderer::RenderFrame();
        return Results::Completion;
    }
    // The x and y offsets are ignored: the whole stored window is copied whenever the format and
    // size match.
    Results ReadPixels(int, int, int width, int height, int format, void* out) override {
        if (format != kGlRgba || window.size() != static_cast<std::size_t>(width * height * 4))
            return Results::Failure;
        std::memcpy(out, window.data(), window.size());
        return Results::Completion;
    }
};

constexpr int kPictureWidth = 4, kPictureHeight = 2;

// Every fourth byte (alpha) is 255; every other byte is seed + 17 × index, wrapping at 256. For
// seed 3 the bytes start 3, 20, 37, 255, 71, so different seeds give different pictures.
std::vector<std::uint8_t> picture(std::uint8_t seed) {
    std::vector<std::uint8_t> pixels(kPictureWidth * kPictureHeight * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(seed + 17 * i);
    return pixels;
}

// Rows of 16 bytes are copied from the last one back to the first; for 32 bytes that is [16,32)
// and then [0,16). The loop stops once fewer than a row's bytes remain, so the unsigned counter
// never wraps.
std::vector<std::uint8_t> upside_down(const std::vector<std::uint8_t>& pixels) {
    const std::size_t row = kPictureWidth * 4;
    std::vector<std::uint8_t> out;
    for (std::size_t at = pixels.size(); at >= row; at -= row)
        out.insert(out.end(), pixels.begin() + static_cast<long>(at - row), pixels.begin() + static_cast<long>(at));
    return out;
}

// How a source with a job leaves the window, and which of the job's
// callbacks that runs.
enum class Leaving { FinishesWhileHandingOutItsFrame, ReplacedOnceShown, ReplacedBeforeShown };

// In every case exactly the expected verb runs, and it runs only when another thread can take both
// the frame mutex and the list mutex and the gate count is zero.
TEST(LeavingSourceWork, EndsAfterTheFrameHasLetGoOfItsLocks) {
    const std::pair<Leaving, const char*> cases[] = {
        {Leaving::FinishesWhileHandingOutItsFrame, "completion"},
        {Leaving::ReplacedOnceShown, "cancel"},
        {Leaving::ReplacedBeforeShown, "cancel"},
    };
    // Each case builds fresh dependencies, a fresh renderer and fresh sources, so nothing carries
    // over between cases.
    for (const auto& [leaving, callback] : cases) {
        SCOPED_TRACE(static_cast<int>(leaving));
        auto deps = make_inter_renderer_dependencies();
        auto r = std::make_shared<WindowStub>(deps);
        r->window = picture(1);
        auto init = test::record(false);
        init->width = kPictureWidth;
        init->height = kPictureHeight;
        ASSERT_EQ(r->Start(init), Results::Completion);
        auto source = std::make_shared<test::FakeSource>();
        source->frame = std::make_shared<Frame>();
        auto next = std::make_shared<test::FakeSource>();
        next->frame = std::make_shared<Frame>();
        // The source ends while it hands out its frame, as a finished playlist does.
        if (leaving == Leaving::FinishesWhileHandingOutItsFrame)
            source->on_get_frame = [](test::FakeSource& self) {
                // The finish is reported from inside the frame hand-out, while the renderer is in
                // the middle of its frame.
                if (auto sink = self.Sink()) sink->OnSourceFinished();
            };
        struct Seen {
            std::string ran;
            bool frame_free = false, list_free = false;
            int gate = -1;
        } seen;
        // The lock is tried from a separate thread, so a lock held by the calling thread counts as
        // taken even if it is recursive; .get() waits for the answer.
        auto free_elsewhere = [](auto& mutex) {
            return std::async(std::launch::async, [&mutex] {
                       if (!mutex.try_lock()) return false;
                       mutex.unlock();
                       return true;
                   }).get();
        };
        // As a sync's callbacks do: they take the renderer's lock (only when
        // it is free, so a fault fails here instead of hanging).
        auto ended = [&](const char* which) {
            // which is captured by value because the returned callback runs long after ended has
            // returned.
            return [&, which] {
                seen.ran = which;
                seen.frame_free = free_elsewhere(r->FrameMutex());
                seen.list_free = free_elsewhere(deps->list_mutex);
                seen.gate = r->GateCount();
                if (seen.frame_free) {
                    std::lock_guard frame(r->FrameMutex());
                }
            };
        };
        auto verbs = std::make_shared<WorkEngineVerbs>();
        verbs->completion = ended("completion");
        verbs->cancel = ended("cancel");
        auto engine = std::make_shared<WorkEngine>();
        // Adding the source to the engine ties it to these verbs; that is how leaving the window
        // ends up calling completion or cancel.
        ASSERT_EQ(engine->Add(source, verbs), Results::Completion);
        // Both hand-overs happen before any cycle, so the first source is replaced without ever
        // being shown.
        if (leaving == Leaving::ReplacedBeforeShown) {
            // Handed over from a verb's thread, both wait for the next frame.
            std::async(std::launch::async, [&] {
                r->SetFrameSource(source, nullptr);
                r->SetFrameSource(next, nullptr);
            }).get();
        } else {
            r->SetFrameSource(source, nullptr);
        }
        render_loop(*deps, r, r);
        // After one shown frame no verb has run; only the replacement followed by another cycle
        // cancels the source.
        if (leaving == Leaving::ReplacedOnceShown) {
            EXPECT_EQ(seen.ran, "");
            r->SetFrameSource(next, nullptr);
            render_loop(*deps, r, r);
        }
        EXPECT_EQ(seen.ran, callback);
        EXPECT_TRUE(seen.frame_free);
        EXPECT_TRUE(seen.list_free);
        EXPECT_EQ(seen.gate, 0);
        // Shutdown is checked in every case, so a verb stuck on a lock would show up here as well.
        EXPECT_EQ(r->Shutdown(), Results::Completion);
    }
}

enum class Stored { Nothing, SamePicture, OtherPicture };

// serial feeds the known-good file name; stored chooses what is on disk beforehand; event chooses
// the expected orchestration message.
struct PixelTestCase {
    const char* name;
    std::wstring serial;
    Stored stored;
    const wchar_t* file;  // the known-good picture's name in the testing folder
    const char* event;    // "asset", "pass" or "fail"
};
// gtest prints the case by its name instead of its raw bytes.
void PrintTo(const PixelTestCase& c, std::ostream* os) { *os << c.name; }

// The testing folder lives in a private roaming folder for the test's length.
class PixelTest : public test::RenderThreadFixture, public ::testing::WithParamInterface<PixelTestCase> {
protected:
    // XDG_CONFIG_HOME is pointed at the private folder so Settings::GetTestingFolder resolves
    // inside it; the previous value is kept so the destructor can restore it or unset it.
    PixelTest() {
        if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) old_xdg_ = xdg;
        setenv("XDG_CONFIG_HOME", roaming_.path().c_str(), 1);
    }
    ~PixelTest() override {
        if (old_xdg_)
            setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    // Declared before old_xdg_ and built before the constructor body runs, so its path exists when
    // setenv reads it; it is destroyed only after the destructor body has restored the variable.
    test::TempFolder roaming_{"vantle-pixel-test"};
    std::optional<std::string> old_xdg_;
};

TEST_P(PixelTest, ComparesTheWindowWithTheKnownGoodPictureOfItsDisplay) {
    const PixelTestCase& c = GetParam();
    auto r = std::make_shared<WindowStub>(deps);
    r->window = picture(3);
    auto init = test::record(false);
    init->width = kPictureWidth;
    init->height = kPictureHeight;
    init->serial = c.serial;
    ASSERT_EQ(r->Start(init), Results::Completion);

    const std::filesystem::path folder = Settings::GetTestingFolder();
    // rfind(..., 0) == 0 is a prefix test; the trailing "/" rules out a sibling folder that merely
    // shares the prefix.
    ASSERT_EQ(folder.string().rfind(roaming_.path().string() + "/", 0), 0u) << folder;
    const std::filesystem::path known_good = folder / c.file;
    if (c.stored != Stored::Nothing) {
        // Kept as the window shows it, top row first.
        const auto stored = upside_down(picture(c.stored == Stored::SamePicture ? 3 : 90));
        ASSERT_EQ(r->SaveImageToFile(known_good.wstring(), stored.data(), kGlRgba, kPictureWidth, kPictureHeight),
                  Results::Completion);
    }

    auto source = std::make_shared<test::FakeSource>();
    // The stem "still.v2" of this path starts every file name in the table.
    source->path = L"/media/shows/still.v2.png";
    source->SetPerformTest(true);
    auto orchestration = std::make_shared<test::RecordingOrchestration>();
    r->SetFrameSource(source, orchestration);
    render_loop(*deps, r, r);  // sees the source, arms the test and takes the window
    render_loop(*deps, r, r);  // runs the test
    render_loop(*deps, r, r);  // the same source does not test again

    // Only "asset " and "test " events count, and exactly one is expected across the three cycles.
    std::vector<std::wstring> tests;
    for (const auto& e : orchestration->events)
        if (e.rfind(L"asset ", 0) == 0 || e.rfind(L"test ", 0) == 0) tests.push_back(e);
    // The run picture is named after the known-good stem plus "-testrun.png", for example
    // still.v2-SN1-testrun.png.
    const std::wstring run = (folder / (std::filesystem::path(c.file).stem().wstring() + L"-testrun.png")).wstring();
    const std::string event = c.event;
    const std::wstring expected =
        event == "asset" ? L"asset " + known_good.wstring() + L" Known good asset missing. Creating new."
        : event == "pass" ? L"test " + known_good.wstring() + L" 1 Test passed!"
                          : L"test " + known_good.wstring() + L" 0 Test failed! -- pixels don't match check: " + run;
    EXPECT_EQ(tests, std::vector<std::wstring>{expected});
    // A run picture is written on a pass as well as a fail; only creating the asset skips it.
    EXPECT_EQ(std::filesystem::exists(run), event != "asset");
    // Nothing is written beside the folder, whatever the serial holds.
    std::vector<std::filesystem::path> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(roaming_.path()))
        if (entry.is_regular_file()) written.push_back(entry.path());
    // One file (the known-good picture) when creating the asset, and two (known-good plus run)
    // otherwise.
    EXPECT_EQ(written.size(), event == "asset" ? 1u : 2u);
    // Every file must sit directly in the testing folder; this is what catches a serial such as
    // "../x" escaping it.
    for (const auto& file : written) EXPECT_EQ(file.parent_path(), folder) << file;

    // The known-good picture is the window as it shows, top row first.
    const auto kept = image_from_file_wide(known_good.wstring(), true);
    ASSERT_NE(kept, nullptr);
    // A failing test leaves the stored picture (seed 90) in place; in the other cases the file
    // holds the window's seed 3 picture.
    const auto expected_pixels = upside_down(picture(c.stored == Stored::OtherPicture ? 90 : 3));
    EXPECT_EQ(std::vector<std::uint8_t>(kept->GetPixels(), kept->GetPixels() + kept->GetByteSize()),
              expected_pixels);
    if (event == "fail") {
        // Exactly one difference is reported, and it must be clearly above zero.
        ASSERT_EQ(orchestration->differences.size(), 1u);
        EXPECT_GT(orchestration->differences[0], 1e-6f);
    }
}

// Expected name mapping: an empty serial leaves "still.v2-"; "../x" becomes "..x"; slash,
// backslash and newline are removed from "TVX-P/12.34\\\n".
INSTANTIATE_TEST_SUITE_P(
    Table, PixelTest,
    ::testing::Values(PixelTestCase{"EmptySerialCreatesStemDash", L"", Stored::Nothing, L"still.v2-.png", "asset"},
                      PixelTestCase{"SerialStaysInTheFolder", L"../x", Stored::Nothing, L"still.v2-..x.png", "asset"},
                      PixelTestCase{"SerialLosesSeparatorsAndControls", L"TVX-P/12.34\\\n", Stored::Nothing,
                                    L"still.v2-TVX-P12.34.png", "asset"},
                      PixelTestCase{"SamePicturePasses", L"SN1", Stored::SamePicture, L"still.v2-SN1.png", "pass"},
                      PixelTestCase{"OtherPictureFails", L"SN1", Stored::OtherPicture, L"still.v2-SN1.png", "fail"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantle
