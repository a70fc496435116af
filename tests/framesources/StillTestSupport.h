/*
 * Provides the shared fixtures for still and video source tests. StillRenderer overrides
 * StubRenderer's initialization, clock, texture and filter-net calls: it counts each call and
 * answers with fake pointers. FakeFileCache answers every URI with one fixed path. MediaFolder
 * installs the process-wide still texture hooks in SetUp and clears them, along with the file
 * cache, in TearDown. Until StartStepped runs, GetInitialization and GetClock both fail.
 */
#pragma once
// A renderer whose textures and lens passes are only counted, and picture
// files written into a folder of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/IFileCache.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/framesources/SourceFileCache.h"
#include "service_engine/framesources/StillFrameSource.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/TempFolder.h"

namespace vantle::test {

class StillRenderer : public StubRenderer {
public:
    StillRenderer() : StubRenderer(make_inter_renderer_dependencies()) {}

    // A stepped clock: time moves only when the test raises its ticks.
    std::shared_ptr<Clock> StartStepped(float rate) {
        auto clock = std::make_shared<Clock>(Clock::Make(rate, 0));
        clock->mode = 1;
        stepped = record(false, clock);
        return clock;
    }
    // The stepped record stands for a started renderer's, without a start.
    Results GetInitialization(std::shared_ptr<Initialization>& initialization) override {
        // The record made by StartStepped is returned in place of a real start. Before that it is
        // null, and the call fails.
        initialization = stepped;
        return stepped ? Results::Completion : Results::Failure;
    }
    Results GetClock(std::shared_ptr<Clock>& clock) override {
        clock = stepped ? stepped->clock : nullptr;
        return clock ? Results::Completion : Results::Failure;
    }

    // Records the arguments of the latest call so tests can check the quilt settings and size.
    // Every call counts, and each returns a fake pointer.
    std::shared_ptr<Texture> CreateTexture(int width, int height, int, int columns, int rows, float aspect,
                                           int) override {
        ++textures;
        last_width = width;
        last_height = height;
        last_columns = columns;
        last_rows = rows;
        last_aspect = aspect;
        return fake_pointer<Texture>();
    }
    // Each call counts as one conversion pass and returns a fake render target.
    Results BuildConversionFilterNet(std::shared_ptr<Frame>, std::shared_ptr<RenderTarget>& target) override {
        ++conversions;
        target = fake_pointer<RenderTarget>();
        return Results::Completion;
    }
    Results BuildQuiltFilterNet(std::shared_ptr<IFrameSource>, std::shared_ptr<Frame>,
                                std::shared_ptr<RenderTarget>& target) override {
        ++quilt_nets;
        target = fake_pointer<RenderTarget>();
        return Results::Completion;
    }

    std::shared_ptr<Initialization> stepped;
    // Counters are never reset, so one renderer's counts add up across every source played on it.
    int textures = 0, conversions = 0, quilt_nets = 0;
    int last_width = 0, last_height = 0, last_columns = 0, last_rows = 0;
    float last_aspect = 0;
};

// Hands out one local file for every URI it is asked for.
class FakeFileCache : public IFileCache {
public:
    explicit FakeFileCache(std::wstring local) : local_(std::move(local)) {}
    std::wstring GetCacheFolder() override { return L"/"; }
    Results Initialize() override { return Results::Completion; }
    // Every URI is recorded in call order, even when the call fails. An empty local path makes the
    // call fail.
    Results CacheFile(std::wstring uri, std::wstring& local_path) override {
        asked.push_back(std::move(uri));
        local_path = local_;
        return local_.empty() ? Results::Failure : Results::Completion;
    }
    std::vector<std::wstring> asked;

private:
    std::wstring local_;
};

// Counts uploads for the whole process; installed by MediaFolder.
inline std::atomic<int>& uploads() {
    // A single counter for the whole process, shared by all tests. SetUp sets it back to zero.
    static std::atomic<int> n{0};
    return n;
}

class MediaFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = folder_.path();
        uploads() = 0;
        // The first hook counts each upload and reports success. The second stands in for reading
        // a texture back from a render target.
        set_still_texture_ops({[](Texture&, Image&, int, int, float) {
                                   ++uploads();
                                   return Results::Completion;
                               },
                               [](const std::shared_ptr<RenderTarget>&) { return fake_pointer<Texture>(); }});
    }
    // Clearing both hooks keeps this test's ops and cache from reaching later tests.
    void TearDown() override {
        set_still_texture_ops({});
        set_source_file_cache({});
    }

    // A small RGBA picture saved under the name (UTF-8); returns its path.
    std::string Picture(const std::string& name, std::uint32_t w = 8, std::uint32_t h = 8) {
        // A file already under that name in the folder is written over. On failure the EXPECT
        // reports the path.
        const std::string path = (dir_ / name).string();
        Image image(w, h, kGlRgba);
        EXPECT_EQ(image.image_save_to_file_narrow(path, true), Results::Completion) << path;
        return path;
    }
    void WriteText(const std::string& path, const std::string& bytes) {
        // The UTF-8 path goes through a wide string, so non-ASCII names open the same file that
        // Picture wrote.
        std::ofstream(path_from_wide(utf8_to_wide(path)), std::ios::binary) << bytes;
    }
    std::string Dir() const { return dir_.string(); }

    const test::TempFolder folder_{"vantle-media"};
    // dir_ is set in SetUp from folder_, which is created with the fixture.
    std::filesystem::path dir_;
};

}  // namespace vantle::test
