#include "service_engine/framesources/FrameSourceFactory.h"

#include <gtest/gtest.h>

#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/framesources/StillFrameSource.h"
#include "tests/framesources/StillTestSupport.h"

namespace vantle {
namespace {

struct FactoryCase {
    const char* name;
    const char* path;  // "@" stands for the test's media folder
    bool make_file;
    Results expected;
    bool still;
};

class FrameSourceFactory : public test::MediaFolder, public ::testing::WithParamInterface<FactoryCase> {};

TEST_P(FrameSourceFactory, ChoosesASourceByKind) {
    const FactoryCase& c = GetParam();
    std::string path = c.path;
    if (!path.empty() && path.front() == '@') path = Dir() + path.substr(1);
    if (c.make_file) {
        // Every name gets a real picture, so only the name decides.
        Image image(4, 4, kGlRgba);
        ASSERT_EQ(image.image_save_to_file_narrow(path + ".png", true), Results::Completion);
        std::filesystem::rename(path + ".png", path);
    }
    auto marker = test::fake_pointer<IFrameSource>();
    std::shared_ptr<IFrameSource> out = marker;
    EXPECT_EQ(make_frame_source(path, out), c.expected);
    EXPECT_EQ(out != nullptr, c.still);
    if (c.still) {
        EXPECT_NE(std::dynamic_pointer_cast<StillFrameSource>(out), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameSourceFactory,
    ::testing::Values(FactoryCase{"Png", "@/a.png", true, Results::Completion, true},
                      FactoryCase{"UpperCaseJpg", "@/photo.JPG", true, Results::Completion, true},
                      FactoryCase{"Jpeg", "@/photo.jpeg", true, Results::Completion, true},
                      FactoryCase{"Tiff", "@/scan.tiff", true, Results::Completion, true},
                      FactoryCase{"QuiltName", "@/q_qs5x9a1.78.bmp", true, Results::Completion, true},
                      // Only the text after the last full stop counts.
                      FactoryCase{"ImageThenText", "@/photo.jpeg.txt", true, Results::Failure, false},
                      FactoryCase{"Video", "@/clip.mp4", true, Results::Failure, false},
                      FactoryCase{"UpperCaseVideo", "@/clip.MP4", true, Results::Failure, false},
                      FactoryCase{"NoExtension", "@/movie", true, Results::Failure, false},
                      // A missing picture falls through to video, which nothing plays yet.
                      FactoryCase{"MissingImage", "@/gone.png", false, Results::FileNotFound, false},
                      FactoryCase{"RemoteImageWithoutCache", "https://example.invalid/a.png", false,
                                  Results::FileNotFound, false},
                      FactoryCase{"RemoteVideo", "rtsp://example.invalid/live", false, Results::Failure, false},
                      FactoryCase{"Ndi", "ndi://CAMERA (Stage 1)", false, Results::Failure, false},
                      FactoryCase{"NdiSchemeIsCaseSensitive", "NDI://CAMERA (Stage 1).png", false,
                                  Results::FileNotFound, false},
                      FactoryCase{"Empty", "", false, Results::Failure, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameSourceKinds, StillImageKindsAreExactLowerCaseNames) {
    for (const char* kind : {"png", "jpg", "jpeg", "bmp", "gif", "tga", "tif", "tiff"})
        EXPECT_TRUE(is_still_image_kind(kind)) << kind;
    for (const char* kind : {"PNG", "mp4", "uri", "", "pn"}) EXPECT_FALSE(is_still_image_kind(kind)) << kind;
}

}  // namespace
}  // namespace vantle
