// Read-back requests, saved client pixels and the encoding's entry codes on a
// renderer without GPU work; cycles run one at a time on the test thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/RenderLoop.h"
#include "tests/snorvel/FrameSourceFakes.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/TempFolder.h"

namespace vantle {
namespace {

struct ReadbackTest : test::RenderThreadFixture {
    std::shared_ptr<test::StubRenderer> r = std::make_shared<test::StubRenderer>(deps);
    ReadbackTest() { EXPECT_EQ(r->Start(test::record(false)), Results::Completion); }
    void Cycle() { render_loop(*deps, r, r); }
};

TEST_F(ReadbackTest, RequestsAreServedOnceInOrderAndEndEvenWithoutAPicture) {
    std::vector<int> delivered;
    bool asked_again = false;
    ASSERT_EQ(r->RequestReadback([&](std::shared_ptr<Image> image) {
        // No net and no window pixels: the request still ends, empty.
        EXPECT_EQ(image, nullptr);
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
    Cycle();
    Cycle();
    EXPECT_EQ(delivered, (std::vector<int>{1, 3}));
}

TEST_F(ReadbackTest, SaveImageToFileTakesOnlyRgbaPixels) {
    test::TempFolder folder;
    const std::vector<std::uint8_t> pixels(4 * 3 * 4, 200);
    const auto bgra = folder / "bgra.png";
    EXPECT_EQ(r->SaveImageToFile(bgra.wstring(), pixels.data(), 0x80E1, 4, 3), Results::Failure);
    EXPECT_FALSE(std::filesystem::exists(bgra));
    EXPECT_EQ(r->SaveImageToFile(bgra.wstring(), nullptr, kGlRgba, 4, 3), Results::Failure);
    const auto rgba = folder / "rgba.png";
    EXPECT_EQ(r->SaveImageToFile(rgba.wstring(), pixels.data(), kGlRgba, 4, 3), Results::Completion);
    const auto back = image_from_file_wide(rgba.wstring(), false);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetWidth(), 4u);
    EXPECT_EQ(back->GetHeight(), 3u);
}

TEST_F(ReadbackTest, EncodingEntryCodes) {
    set_orchestration_factory([] { return std::make_shared<test::RecordingOrchestration>(); });
    const auto known = get_orchestration(L"readback-known", 0);
    ASSERT_NE(known, nullptr);
    const std::wstring guid = known->GUID();
    EXPECT_EQ(r->SetEncodeJob(std::make_shared<test::FakeSource>(), {}, L"name", guid),
              Results::ErrorInParams);
    EXPECT_EQ(r->AddEncodeCallback(L"readback-unknown", [] {}), Results::UnknownOrchestration);
    EXPECT_EQ(r->StartEncoding(std::make_shared<test::FakeSource>(), nullptr, L"name", L"readback-unknown"),
              Results::UnknownOrchestration);
    EXPECT_EQ(r->AddEncodeCallback(guid, [] {}), Results::Aborted);
    remove_orchestration(L"readback-known", 0);
    set_orchestration_factory({});
}

}  // namespace
}  // namespace vantle
