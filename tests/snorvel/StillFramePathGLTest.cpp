// Still pictures through the whole frame path on llvmpipe: the shipped
// default quilt is encoded once and shown as the lenticular reference, and a
// still leaves the renderer when its time is up, and a playlist of stills
// shows them one after another.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/Os.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/framesources/Playlist.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/framesources/StillFrameSource.h"
#include "service_engine/snorvel/CalibrationBlock.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"
#include "service_engine/snorvel/Texture.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/snorvel/LenticularReference.h"
#include "tests/snorvel/ProbeRenderer.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/SideCarJson.h"
#include "tests/support/TempFolder.h"

namespace vantle {
namespace {

constexpr int kWidth = test::kPanelWidth;
constexpr int kHeight = test::kPanelHeight;

// Each test builds its calibration block first and then calls Start, so the renderer exists only
// after Start; TearDown shuts it down only if Start got that far, and it expects Completion, so a
// renderer that cannot shut down fails the test there too.
struct StillFramePathGLTest : test::RenderThreadFixture {
    // At 50 periods a second one period is 20 ms. Start passes this clock to the renderer through
    // the start record, so a test that changes its mode must do so before calling Start.
    std::shared_ptr<Clock> clock = std::make_shared<Clock>(Clock::Make(50.0f, performance_counter_ns()));
    std::shared_ptr<test::ProbeRenderer> renderer;

    // The headless platform must exist before a renderer is made. The renderer draws into a
    // NullWindow and reads its pixels back through the probe.
    void Start(const CalibrationBlock& block) {
        ASSERT_NE(test::headless_platform(), nullptr);
        auto init = test::panel_start_record(block, clock);
        renderer = std::make_shared<test::ProbeRenderer>(deps, std::make_shared<test::NullWindow>(), true);
        // Every display-size query is answered with Failure.
        renderer->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
        ASSERT_EQ(renderer->Start(init), Results::Completion);
    }
    void TearDown() override {
        if (renderer) {
            EXPECT_EQ(renderer->Shutdown(), Results::Completion);
        }
    }
    // Checks every read-back against the panel's full RGBA size, so the index arithmetic in the
    // tests stays inside the buffer.
    std::vector<std::uint8_t> WindowPixels() {
        auto pixels = renderer->WindowPixels();
        EXPECT_EQ(pixels.size(), static_cast<std::size_t>(kWidth * kHeight * 4));
        return pixels;
    }
};

TEST_F(StillFramePathGLTest, DefaultQuiltIsShownAsTheLenticularReference) {
    const std::string path = std::string(VANTLE_SOURCE_DIR) + "/assets/default-quilt_qs5x9a1.78.jpg";
    auto picture = image_from_file(path, true);
    ASSERT_NE(picture, nullptr);
    const int w = static_cast<int>(picture->GetWidth()), h = static_cast<int>(picture->GetHeight());
    // The pass case takes the decoded picture's own width and height, so the block describes the
    // quilt exactly as it was loaded.
    const test::PassCase pass{"default quilt", 5, 9, w, h, 9.1f, -0.19f, 0.3f, std::nullopt, true, 0, 0, 0.0f,
                              std::nullopt, 1.78f};
    const CalibrationBlock block = pass.Block();
    Start(block);

    std::shared_ptr<IFrameSource> source;
    // make_frame_source opens the same file path, so the renderer and the reference start from the
    // same bytes.
    ASSERT_EQ(make_frame_source(path, source), Results::Completion);
    ASSERT_EQ(renderer->SetFrameSource(source, nullptr), Results::Completion);
    renderer->RenderOnCallerThread();
    const auto first = WindowPixels();
    renderer->RenderOnCallerThread();  // later frames show the pass's result again
    EXPECT_EQ(WindowPixels(), first);

    // The reference uses the decoded bytes and uniforms derived from the same block and quilt size
    // as the renderer.
    const test::Quilt quilt{w, h, std::vector<std::uint8_t>(picture->GetPixels(),
                                                            picture->GetPixels() + picture->GetByteSize())};
    const auto u = lenticular_uniforms(lenticular_inputs(block, quilt.width, quilt.height), LenticularContent{});
    // compare_with_reference returns how many pixels it compared, how many differ, and the first
    // that differs. No pixel may differ.
    const auto [compared, bad, first_bad] = test::compare_with_reference(pass, quilt, u, block.cells, first);
    EXPECT_EQ(bad, 0) << bad << " of " << compared << " pixels differ; first " << first_bad;
    // More than nine tenths of the window must actually have been compared, so an almost empty
    // comparison cannot pass.
    EXPECT_GT(compared, kWidth * kHeight * 9 / 10);
}

TEST_F(StillFramePathGLTest, StillLeavesTheRendererWhenItsTimeIsUp) {
    // This is set before Start, so the renderer receives the clock already stepped.
    clock->mode = 1;  // stepped: time moves only with the frames
    Start(test::PassCase{"plain", 1, 1, 8, 4, 9.1f, -0.19f, 0.3f, std::nullopt, false, 0, 0, 0.0f, std::nullopt}
              .Block());
    // Every byte is 200, so the middle of the window must come out brighter than 100 when the
    // still is shown.
    auto picture = std::make_shared<Image>(8, 4, kGlRgba);
    for (std::size_t i = 0; i < picture->GetByteSize(); ++i) picture->GetPixels()[i] = 200;
    std::shared_ptr<IFrameSource> source;
    ASSERT_EQ(make_still_frame_source_from_image(picture, source), Results::Completion);
    static_cast<StillFrameSource&>(*source).SetDuration(200);  // ten periods of 20 ms

    ASSERT_EQ(renderer->SetFrameSource(source, nullptr), Results::Completion);
    // Each frame on this thread moves the clock one period on.
    for (int frame = 0; frame < 10; ++frame) {
        renderer->RenderOnCallerThread();
        ASSERT_EQ(renderer->CurrentSource(), source) << "gone after " << frame << " periods";
    }
    const auto shown = WindowPixels();
    // Reads the red byte of the pixel at row kHeight / 2, column kWidth / 2.
    EXPECT_GT(shown[(kHeight / 2 * kWidth + kWidth / 2) * 4], 100);  // the picture is on the window
    renderer->RenderOnCallerThread();
    EXPECT_EQ(renderer->CurrentSource(), nullptr);
}

TEST_F(StillFramePathGLTest, AuthoredPlaylistShowsItsStillsInOrder) {
    // Real time: under a stepped clock every entry after the first would see
    // the clock's whole count as its own elapsed time.
    Start(test::PassCase{"plain", 1, 1, 8, 4, 9.1f, -0.19f, 0.3f, std::nullopt, false, 0, 0, 0.0f, std::nullopt}
              .Block());
    // Writes two 8 x 4 PNG stills, red and green, each with a side-car JSON file, and lists both
    // in list.json in that order.
    const test::TempFolder folder("vantle-authored");
    nlohmann::json items = nlohmann::json::array();
    for (const auto& [name, rgb] : {std::pair{"red.png", 0xFF0000u}, {"green.png", 0x00FF00u}}) {
        Image picture(8, 4, kGlRgba);
        for (std::size_t i = 0; i < picture.GetByteSize(); i += 4) {
            // Shifts take the bytes from the packed colour: 0x00FF00 gives R 0, G 255, B 0.
            picture.GetPixels()[i] = static_cast<std::uint8_t>(rgb >> 16);
            picture.GetPixels()[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
            picture.GetPixels()[i + 2] = static_cast<std::uint8_t>(rgb);
            picture.GetPixels()[i + 3] = 255;
        }
        ASSERT_EQ(picture.image_save_to_file_narrow((folder / name).string(), true), Results::Completion);
        folder.write(std::string(name) + ".json", test::side_car_json(1, 1, 0.1).dump());
        items.push_back({{"filename", name}, {"last_updated", ""}, {"needs_sync", false}});
    }
    const auto list = folder.write("list.json", items.dump());

    std::shared_ptr<IPlaylist> playlist;
    ASSERT_EQ(make_playlist(0, nullptr, playlist), Results::Completion);
    // The loader takes a wide path, so the UTF-8 folder path is converted first.
    ASSERT_EQ(playlist->LoadPembrilPlaylist(utf8_to_wide(list.string())), Results::Completion);
    std::int32_t count = 0;
    playlist->GetEntryCount(count);
    // Exactly the two listed stills must have become entries.
    ASSERT_EQ(count, 2);

    ASSERT_EQ(renderer->SetFrameSource(playlist, nullptr), Results::Completion);
    // The colour in the middle of the window, runs folded into one letter.
    // Every still shows at least once however slow the frames are.
    std::string shown;
    // The 20 s bound ends the loop if the colours never change, and the EXPECT below then reports
    // what was seen.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown.size() < 3 && std::chrono::steady_clock::now() < give_up) {
        renderer->RenderOnCallerThread();
        const auto pixels = WindowPixels();
        const std::uint8_t* p = &pixels[(kHeight / 2 * kWidth + kWidth / 2) * 4];
        // A pixel counts as red when R > 150 and G < 100, and as green when G > 150 and R < 100.
        // Anything else, such as a frame between stills, gives 0 and is ignored.
        const char seen = p[0] > 150 && p[1] < 100 ? 'R' : p[1] > 150 && p[0] < 100 ? 'G' : 0;
        // A letter is appended only when the colour changes, so repeated frames of one still add
        // nothing, and the loop stops after three changes.
        if (seen && (shown.empty() || shown.back() != seen)) shown += seen;
    }
    EXPECT_EQ(shown, "RGR") << "red, green, and round again";
    // The playlist must still be the renderer's source afterwards, unlike the lone still above.
    EXPECT_EQ(renderer->CurrentSource(), playlist);
}

}  // namespace
}  // namespace vantle
