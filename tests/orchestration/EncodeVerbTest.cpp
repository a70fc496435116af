// The encode verb's parameters as they reach the window, the sink and the
// render command, with windows from a maker that records them.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service_engine/core/Service.h"
#include "service_engine/core/VerbAtlas.h"
#include "service_engine/framesources/LibAVFrameSink.h"
#include "service_engine/orchestration/OrchestrationVerbs.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/windows/HeadWindows.h"
#include "tests/orchestration/OrchestrationFixture.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/TempFolder.h"

using namespace vantle;

namespace {

// A window whose Create always succeeds and whose StartEncoding starts nothing: it keeps the
// source, sink, name and owner it was handed, so the test can inspect what the verb passed down.
class EncodingWindow : public test::FakeWindow {
public:
    using FakeWindow::FakeWindow;
    Results Create() override { return Results::Completion; }
    Results StartEncoding(std::shared_ptr<IFrameSource> source, std::shared_ptr<IFrameSink> sink,
                          const std::wstring& name, const std::wstring& owner) override {
        this->source = std::move(source);
        this->sink = std::move(sink);
        this->name = name;
        this->owner = owner;
        return Results::Completion;
    }
    // These stay empty until StartEncoding is called; the NUL test relies on a null sink to show
    // no encoding was started.
    std::shared_ptr<IFrameSource> source;
    std::shared_ptr<IFrameSink> sink;
    std::wstring name, owner;
};

// One record per window the maker was asked for, holding the requested position and size with the
// window itself.
struct Made {
    int x, y, width, height;
    std::shared_ptr<EncodingWindow> window;
};

struct EncodeVerbTest : test::OrchestrationTest {
    void SetUp() override {
        displays_->SetHolographic(0, false);
        OrchestrationTest::SetUp();
        service = get_service(0, nullptr, true);
        // Each window the verb asks for is recorded in made under the mutex, at the requested x,
        // y, width and height; the last two maker arguments are ignored.
        set_display_window_maker([this](int head, int x, int y, int w, int h, auto, auto) -> std::shared_ptr<IWindow> {
            auto window = std::make_shared<EncodingWindow>(false, head);
            std::lock_guard lock(mutex);
            made.push_back({x, y, w, h, window});
            return window;
        });
        register_orchestration_verbs();
        { std::ofstream(folder / "visual.json") << kCalibration; }
        // An 8 by 8 RGBA picture saved as still.png gives the verb a source it can open.
        Image image(8, 8, kGlRgba);
        ASSERT_EQ(image.image_save_to_file_narrow((folder / "still.png").string(), true), Results::Completion);
    }
    void TearDown() override {
        // The maker lambda captures this fixture, so it is cleared before the fixture goes away
        // and cannot be called on a dead object.
        set_display_window_maker({});
        OrchestrationTest::TearDown();
    }
    // Every value becomes a string Variant tagged with its key; a key given twice keeps its last
    // value, because insert_or_assign overwrites.
    VariantMap Params(std::vector<std::pair<const wchar_t*, const char*>> values) {
        VariantMap params;
        for (const auto& [key, value] : values) params.insert_or_assign(key, Variant(std::string(value), key));
        return params;
    }
    static constexpr const char* kCalibration =
        R"({"pitch":{"value":47.5},"slope":{"value":-5.0},"center":{"value":0.1},"screenW":{"value":1536.0},)"
        R"("screenH":{"value":2048.0},"invView":{"value":1.0},"DPI":{"value":324.0},"viewCone":{"value":40.0},)"
        R"("flipSubp":{"value":0.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0}})";

    test::TempFolder folder{"vantle-encode"};
    std::shared_ptr<IService> service;
    std::mutex mutex;
    std::vector<Made> made;
};

TEST_F(EncodeVerbTest, ParametersReachTheWindowTheSinkAndTheCommand) {
    const std::string calibration = (folder / "visual.json").string(), still = (folder / "still.png").string(),
                      out = (folder / "out.mp4").string();
    displays_->SetHolographic(1, true);
    // Rows in order: no destination gives ErrorInParams; a missing calibration file gives
    // FileNotFound; scale_x 0.5 halves the width, 1536 × 0.5 = 768; a negative scale_x with an
    // unreadable scale_y keeps the full 1536 by 2048; show_window "TRUE" shows the window; a
    // missing source still makes a window first.
    const struct {
        std::vector<std::pair<const wchar_t*, const char*>> params;
        Results code;
        int width, height;  // of the window made; 0: none made
        bool shown;
    } rows[] = {
        {{{L"calibration_path", calibration.c_str()}, {L"source_path", still.c_str()}}, Results::ErrorInParams, 0, 0,
         false},
        {{{L"calibration_path", "/nowhere/visual.json"}, {L"source_path", still.c_str()},
          {L"destination_path", out.c_str()}},
         Results::FileNotFound, 0, 0, false},
        {{{L"calibration_path", calibration.c_str()}, {L"source_path", still.c_str()},
          {L"destination_path", out.c_str()}, {L"scale_x", "0.5"}},
         Results::NotImplemented, 768, 2048, false},
        {{{L"calibration_path", calibration.c_str()}, {L"source_path", still.c_str()},
          {L"destination_path", out.c_str()}, {L"scale_x", "-2"}, {L"scale_y", "abc"}},
         Results::NotImplemented, 1536, 2048, false},
        {{{L"calibration_path", calibration.c_str()}, {L"source_path", still.c_str()},
          {L"destination_path", out.c_str()}, {L"show_window", "TRUE"}},
         Results::NotImplemented, 1536, 2048, true},
        // A source nothing can be made of: the window made is dropped again.
        {{{L"calibration_path", calibration.c_str()}, {L"source_path", "/nowhere/none.png"},
          {L"destination_path", out.c_str()}},
         Results::FileNotFound, 1536, 2048, false},
    };
    for (const auto& row : rows) {
        // The row index is the pointer difference from the start of the table, so a failure names
        // its row.
        SCOPED_TRACE(std::to_string(&row - rows));
        // Cleared each row so the count below is for this invocation alone.
        made.clear();
        VariantMap results;
        EXPECT_EQ(get_verb_atlas()->Invoke(L"encode_frame_source", Params(row.params), results), row.code);
        EXPECT_TRUE(results.empty());
        // A width of 0 in the row means no window may have been made.
        ASSERT_EQ(made.size(), row.width ? 1u : 0u);
        if (!row.width) continue;
        EXPECT_EQ(made[0].width, row.width);
        EXPECT_EQ(made[0].height, row.height);
        EXPECT_EQ(made[0].window->Shown(), row.shown);
        // Only rows answered NotImplemented go on to check the encoding that was set up.
        if (row.code != Results::NotImplemented) continue;
        // Running the service's tagged commands is what lets the queued work reach StartEncoding
        // on the recorded window.
        service->RunTaggedCommands(nullptr);
        auto& window = *made[0].window;
        ASSERT_TRUE(window.sink && window.source);
        EXPECT_EQ(window.name, L"default");
        EXPECT_EQ(window.owner, kNoOrchestrationOwner);
        // The default encoder, at the window's size.
        ASSERT_EQ(window.sink->Open(), Results::Completion);
        // The cast checks that the sink is a LibAVFrameSink, whose encoder context and height can
        // then be read.
        auto* sink = dynamic_cast<LibAVFrameSink*>(window.sink.get());
        ASSERT_TRUE(sink);
        EXPECT_EQ(sink->EncoderContext()->codec_id, AV_CODEC_ID_H264);
        EXPECT_EQ(sink->GetHeight(), row.height);
        window.sink->Close();
    }
}

// A destination cut at a NUL would write another file: the verb refuses it
// and drops the window it made.
TEST_F(EncodeVerbTest, ADestinationHoldingANulIsRefused) {
    const std::string calibration = (folder / "visual.json").string(), still = (folder / "still.png").string();
    displays_->SetHolographic(1, true);
    VariantMap params = Params({{L"calibration_path", calibration.c_str()}, {L"source_path", still.c_str()}});
    // A call that stopped at the NUL would see only out.mp4, so the check below looks for exactly
    // that file.
    const std::string cut = (folder / "out.mp4").string() + std::string(1, '\0') + ".txt";
    params.insert_or_assign(L"destination_path", Variant(cut, L"destination_path"));
    VariantMap results;
    EXPECT_EQ(get_verb_atlas()->Invoke(L"encode_frame_source", params, results), Results::Failure);
    // Queued commands are run so that any encoding the verb had set up would have started before
    // the checks.
    service->RunTaggedCommands(nullptr);
    // The window is still made once, but no sink ever reaches it.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_FALSE(made[0].window->sink) << "no encoding started";
    EXPECT_FALSE(std::filesystem::exists(folder / "out.mp4"));
}

// An encoder or picture format the sink cannot open is refused in the answer,
// before any window is made, instead of failing unseen once the encoding starts.
TEST_F(EncodeVerbTest, UnknownEncodersAndPixelFormatsAreRefusedInTheAnswer) {
    const std::string calibration = (folder / "visual.json").string(), still = (folder / "still.png").string();
    const std::string out = (folder / "out.mp4").string();
    displays_->SetHolographic(1, true);
    // Each bad value is tried on its own, alongside otherwise valid parameters.
    for (const auto& [key, value] : {std::pair{L"encoder", "bogus"}, std::pair{L"pixel_format", "nonsense"}}) {
        VariantMap params = Params({{L"calibration_path", calibration.c_str()}, {L"source_path", still.c_str()},
                                    {L"destination_path", out.c_str()}, {key, value}});
        VariantMap results;
        EXPECT_EQ(get_verb_atlas()->Invoke(L"encode_frame_source", params, results), Results::ErrorInParams) << value;
    }
    // Running the commands after both calls shows that nothing was queued: no window is made and
    // no output file appears.
    service->RunTaggedCommands(nullptr);
    EXPECT_TRUE(made.empty());
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
