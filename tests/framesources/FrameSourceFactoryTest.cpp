#include "service_engine/framesources/FrameSourceFactory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/os/Os.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/framesources/FrameSource.h"
#include "service_engine/framesources/StillFrameSource.h"
#include "tests/framesources/StillTestSupport.h"
#include "tests/framesources/VideoTestSupport.h"

namespace vantle {
namespace {

enum class Made { Nothing, Still, Video };

struct FactoryCase {
    const char* name;
    const char* path;  // "@" stands for the test's media folder
    bool make_file;
    Results expected;
    Made made;
};

class FrameSourceFactory : public test::MediaFolder, public ::testing::WithParamInterface<FactoryCase> {};

TEST_P(FrameSourceFactory, ChoosesASourceByKind) {
    const FactoryCase& c = GetParam();
    std::string path = c.path;
    if (!path.empty() && path.front() == '@') path = Dir() + path.substr(1);
    if (c.make_file) {
        // Every name gets a real picture, so only the name decides; FFmpeg
        // plays a picture as a video of one frame.
        Image image(4, 4, kGlRgba);
        ASSERT_EQ(image.image_save_to_file_narrow(path + ".png", true), Results::Completion);
        std::filesystem::rename(path + ".png", path);
    }
    auto marker = test::fake_pointer<IFrameSource>();
    std::shared_ptr<IFrameSource> out = marker;
    EXPECT_EQ(make_frame_source(path, out), c.expected);
    EXPECT_EQ(out != nullptr, c.made != Made::Nothing);
    EXPECT_EQ(std::dynamic_pointer_cast<StillFrameSource>(out) != nullptr, c.made == Made::Still);
    EXPECT_EQ(std::dynamic_pointer_cast<FrameSource>(out) != nullptr, c.made == Made::Video);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameSourceFactory,
    ::testing::Values(FactoryCase{"Png", "@/a.png", true, Results::Completion, Made::Still},
                      FactoryCase{"UpperCaseJpg", "@/photo.JPG", true, Results::Completion, Made::Still},
                      FactoryCase{"Jpeg", "@/photo.jpeg", true, Results::Completion, Made::Still},
                      FactoryCase{"Tiff", "@/scan.tiff", true, Results::Completion, Made::Still},
                      FactoryCase{"QuiltName", "@/q_qs5x9a1.78.bmp", true, Results::Completion, Made::Still},
                      // Only the text after the last full stop counts.
                      FactoryCase{"ImageThenText", "@/photo.jpeg.txt", true, Results::Completion, Made::Video},
                      FactoryCase{"Video", "@/clip.mp4", true, Results::Completion, Made::Video},
                      FactoryCase{"UpperCaseVideo", "@/clip.MP4", true, Results::Completion, Made::Video},
                      FactoryCase{"NoExtension", "@/movie", true, Results::Completion, Made::Video},
                      // A missing picture falls through to video, which finds no file either.
                      FactoryCase{"MissingImage", "@/gone.png", false, Results::FileNotFound, Made::Nothing},
                      // Remote media the file cache cannot fetch fail to load as video.
                      FactoryCase{"RemoteImageWithoutCache", "https://example.invalid/a.png", false,
                                  Results::Failure, Made::Nothing},
                      FactoryCase{"RemoteVideo", "rtsp://example.invalid/live", false, Results::Failure,
                                  Made::Nothing},
                      FactoryCase{"Ndi", "ndi://CAMERA (Stage 1)", false, Results::Failure, Made::Nothing},
                      FactoryCase{"NdiSchemeIsCaseSensitive", "NDI://CAMERA (Stage 1).png", false,
                                  Results::Failure, Made::Nothing},
                      FactoryCase{"Empty", "", false, Results::FileNotFound, Made::Nothing}),
    [](const auto& info) { return std::string(info.param.name); });

// Names that would open another file (cut at a NUL) or block the reader (a
// FIFO, a device) fail at once and make nothing.
class FactoryRefusals : public test::MediaFolder {};

TEST_F(FactoryRefusals, PathsNamingNoRegularFileMakeNothing) {
    const std::string picture = Picture("a.png");
    for (const char* name : {"fifo.png", "fifo.mp4"}) ASSERT_EQ(mkfifo((dir_ / name).c_str(), 0600), 0) << name;
    const std::string cut = picture + std::string(1, '\0') + ".mp4";
    for (const std::string& path : {cut, Dir() + "/fifo.png", Dir() + "/fifo.mp4", std::string("/dev/zero")}) {
        std::shared_ptr<IFrameSource> out = test::fake_pointer<IFrameSource>();
        EXPECT_EQ(make_frame_source(path, out), Results::Failure) << path;
        EXPECT_EQ(out, nullptr) << path;
    }
}

TEST(FrameSourceKinds, StillImageKindsAreExactLowerCaseNames) {
    for (const char* kind : {"png", "jpg", "jpeg", "bmp", "gif", "tga", "tif", "tiff"})
        EXPECT_TRUE(is_still_image_kind(kind)) << kind;
    for (const char* kind : {"PNG", "mp4", "uri", "", "pn"}) EXPECT_FALSE(is_still_image_kind(kind)) << kind;
}

// The video plug-in as the factory finds it in a folder of the test's
// choosing: missing, without its export, or the stand-in whose sources load
// only names holding "gpu-ok".
class VideoPluginBinding : public test::MediaFolder {
protected:
    void SetUp() override {
        MediaFolder::SetUp();
        forget_video_plugin();
        auto args = test::pattern("32x24", 25, 3);
        args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
        ASSERT_TRUE(test::make_clip(dir_ / "clip.mp4", args));
        std::filesystem::copy_file(dir_ / "clip.mp4", dir_ / "clip-gpu-ok.mp4");
    }
    void TearDown() override {
        forget_video_plugin();
        unsetenv("VANTLE_NVVANTLE_PATH");
        MediaFolder::TearDown();
    }
    void UsePluginFolder(const std::string& folder) { setenv("VANTLE_NVVANTLE_PATH", folder.c_str(), 1); }
    std::shared_ptr<IFrameSource> Video(const std::string& name) {
        std::shared_ptr<IFrameSource> out;
        EXPECT_EQ(make_frame_source(Dir() + "/" + name, out), Results::Completion) << name;
        return out;
    }
    static bool IsFfmpeg(const std::shared_ptr<IFrameSource>& s) {
        return std::dynamic_pointer_cast<FrameSource>(s) != nullptr;
    }
};

TEST_F(VideoPluginBinding, MissingPluginIsLookedForOnEveryVideo) {
    UsePluginFolder(Dir() + "/no-plugin-here");
    EXPECT_TRUE(IsFfmpeg(Video("clip.mp4")));
    EXPECT_TRUE(IsFfmpeg(Video("clip-gpu-ok.mp4")));
    EXPECT_EQ(video_plugin_load_attempts(), 2u);
    std::shared_ptr<IFrameSource> still;
    ASSERT_EQ(make_frame_source(Picture("a.png"), still), Results::Completion);
    EXPECT_EQ(video_plugin_load_attempts(), 2u) << "a still image needs no plug-in";
}

TEST_F(VideoPluginBinding, PluginWithoutItsExportIsNotAskedAgain) {
    UsePluginFolder(VANTLE_TEST_NV_NO_EXPORT_DIR);
    EXPECT_TRUE(IsFfmpeg(Video("clip-gpu-ok.mp4")));
    EXPECT_TRUE(IsFfmpeg(Video("clip-gpu-ok.mp4")));
    EXPECT_EQ(video_plugin_load_attempts(), 1u);
}

// A source the plug-in cannot load is destroyed at once (through its own
// destructor) and FFmpeg plays the file; one it loads is handed out and
// destroyed when its last holder lets go.
TEST_F(VideoPluginBinding, PluginSourcesAreUsedOrDestroyed) {
    UsePluginFolder(VANTLE_TEST_NV_DIR);
    auto module = os::DynamicLibrary::Open(std::filesystem::path(VANTLE_TEST_NV_DIR) / kVideoPluginLibrary);
    ASSERT_NE(module, nullptr);
    auto destroyed = reinterpret_cast<int (*)()>(module->Symbol("nv_test_sources_destroyed"));
    ASSERT_NE(destroyed, nullptr);
    const int before = destroyed();

    auto refused = Video("clip.mp4");
    EXPECT_TRUE(IsFfmpeg(refused));
    EXPECT_EQ(destroyed(), before + 1) << "the refused plug-in source is gone";

    auto taken = Video("clip-gpu-ok.mp4");
    ASSERT_NE(taken, nullptr);
    EXPECT_FALSE(IsFfmpeg(taken));
    std::wstring path;
    taken->GetPath(path);
    EXPECT_EQ(path, utf8_to_wide(Dir() + "/clip-gpu-ok.mp4"));
    EXPECT_EQ(taken->shared_from_this(), taken) << "its shared-from-this reference is bound";
    EXPECT_EQ(destroyed(), before + 1);
    taken.reset();
    EXPECT_EQ(destroyed(), before + 2);
    EXPECT_EQ(video_plugin_load_attempts(), 1u);
}

// The sources tried in turn for one remote path share one fetch: a slow or
// stalled server is asked once, and the later sources take the copy or the
// failure the first fetch gave.
TEST_F(VideoPluginBinding, OneRemotePathIsFetchedOnceWhicheverSourcesTryIt) {
    UsePluginFolder(VANTLE_TEST_NV_DIR);
    auto failing = std::make_shared<test::FakeFileCache>(L"");
    set_source_file_cache([failing] { return failing; });
    for (const std::wstring uri : {L"https://example.invalid/stall.png", L"https://example.invalid/stall.mp4"}) {
        failing->asked.clear();
        std::shared_ptr<IFrameSource> out;
        EXPECT_NE(make_frame_source(wide_to_utf8(uri), out), Results::Completion);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(failing->asked, std::vector<std::wstring>{uri});
    }

    // A clip behind a picture's name: the still source cannot take the copy,
    // a video source plays that same copy.
    auto copy = std::make_shared<test::FakeFileCache>(utf8_to_wide((dir_ / "clip.mp4").string()));
    set_source_file_cache([copy] { return copy; });
    std::shared_ptr<IFrameSource> out;
    EXPECT_EQ(make_frame_source("https://example.invalid/clip.png", out), Results::Completion);
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(copy->asked, std::vector<std::wstring>{L"https://example.invalid/clip.png"});
}

}  // namespace
}  // namespace vantle
