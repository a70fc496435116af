// The quilt layout each kind of playlist entry is drawn with on llvmpipe:
// the lens pass's columns, rows and view aspect, every time the entry comes
// round in a looping playlist (unloaded in between and loaded again), and
// after an update of the entry. A request that says "isRGBD" (as every REST
// insert does) lays the entry out as it says; one that does not keeps what
// the file's name or side-car says.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service_engine/core/StringHelpers.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/framesources/Playlist.h"
#include "service_engine/framesources/QuiltRequest.h"
#include "service_engine/pictures/Image.h"
#include "tests/snorvel/GLTestSupport.h"
#include "tests/snorvel/LenticularReference.h"
#include "tests/snorvel/ProbeRenderer.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/ClipMaker.h"
#include "tests/support/SideCarJson.h"
#include "tests/support/TempFolder.h"

namespace vantle {
namespace {

struct Layout {
    int columns = 0, rows = 0;
    float aspect = 0;
    bool operator==(const Layout& o) const {
        return columns == o.columns && rows == o.rows && std::fabs(aspect - o.aspect) < 1e-4f;
    }
};

std::ostream& operator<<(std::ostream& os, const Layout& l) {
    return os << l.columns << "x" << l.rows << " a" << l.aspect;
}

enum class Kind { Still, Rgbd, Video };
enum class Naming { Plain, InName, SideCar };

struct Case {
    const char* name;
    Kind kind;
    Naming naming;
    bool request;
    Layout shown;
};

// The file's own layout, in its name or its side-car: 4 × 6 views of 0.75.
constexpr Layout kFiles{4, 6, 0.75f};
// What a file without one is laid out as.
constexpr Layout kUnnamed{5, 9, 1.0f};
// What the requests ask for.
constexpr Layout kAsked{3, 2, 1.5f};
// What the updates ask for.
constexpr Layout kUpdated{2, 2, 2.0f};

Variant number(unsigned value, const wchar_t* key) { return Variant(value, key); }
Variant number(float value, const wchar_t* key) { return Variant(value, key); }

struct EntryQuiltLayoutGLTest : test::RenderThreadFixture {
    // Fast frames on a small panel: a round of the playlist takes a few.
    std::shared_ptr<Clock> clock = std::make_shared<Clock>(Clock::Make(200.0f, performance_counter_ns()));
    std::shared_ptr<test::ProbeRenderer> renderer;
    test::TempFolder folder{"vantle-entry-layout"};

    void SetUp() override {
        ASSERT_NE(test::headless_platform(), nullptr);
        const auto block =
            test::PassCase{"plain", 1, 1, 8, 4, 9.1f, -0.19f, 0.3f, std::nullopt, false, 0, 0, 0.0f, std::nullopt}
                .Block();
        renderer = std::make_shared<test::ProbeRenderer>(deps, std::make_shared<test::NullWindow>(), true);
        renderer->SetDisplaySizeSource([](int, int&, int&) { return Results::Failure; });
        ASSERT_EQ(renderer->Start(test::panel_start_record(block, clock)), Results::Completion);
    }
    void TearDown() override {
        if (renderer) {
            EXPECT_EQ(renderer->Shutdown(), Results::Completion);
        }
    }

    std::filesystem::path Picture(const std::string& name, int width, int height) {
        Image picture(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), kGlRgba);
        for (std::size_t i = 0; i < picture.GetByteSize(); ++i)
            picture.GetPixels()[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i * 7) % 251);
        const auto path = folder / name;
        EXPECT_EQ(picture.image_save_to_file_narrow(path.string(), true), Results::Completion);
        return path;
    }
    std::filesystem::path Media(Kind kind, Naming naming) {
        const std::string stem = kind == Kind::Video ? "clip" : kind == Kind::Rgbd ? "rgbd" : "tiles";
        const std::string extension = kind == Kind::Video ? ".mp4" : ".png";
        const std::string marks = naming == Naming::InName ? "_qs4x6a0.75" : naming == Naming::SideCar ? "_described" : "";
        const std::string name = stem + marks + extension;
        const auto path = folder / name;
        if (!std::filesystem::exists(path)) {
            // One clip, under each name.
            const auto clip = folder / "clip.mp4";
            if (kind == Kind::Video && !std::filesystem::exists(clip)) {
                EXPECT_TRUE(test::make_clip(clip, test::pattern("48x32", 30, 2)));
            }
            if (kind == Kind::Video && path != clip) std::filesystem::copy_file(clip, path);
            if (kind != Kind::Video) Picture(name, 48, 32);
        }
        if (naming == Naming::SideCar) {
            auto side_car = test::side_car_json(kFiles.columns, kFiles.rows, 0.06);
            side_car["quilt_settings"]["aspect"] = kFiles.aspect;
            folder.write(name + ".json", side_car.dump());
        }
        return path;
    }
    // What a client's insert carries: a REST one always says "isRGBD".
    static VariantMap Request(const Case& c) {
        VariantMap request;
        request.emplace(L"durationMS", number(60u, L"durationMS"));
        if (!c.request && c.kind != Kind::Rgbd) return request;
        request.emplace(L"isRGBD", number(c.kind == Kind::Rgbd ? 1u : 0u, L"isRGBD"));
        request.emplace(L"cols", number(static_cast<unsigned>(kAsked.columns), L"cols"));
        request.emplace(L"rows", number(static_cast<unsigned>(kAsked.rows), L"rows"));
        request.emplace(L"view_count", number(static_cast<unsigned>(kAsked.columns * kAsked.rows), L"view_count"));
        request.emplace(L"aspect", number(kAsked.aspect, L"aspect"));
        request.emplace(L"quilt_size_x", number(96.0f, L"quilt_size_x"));
        request.emplace(L"quilt_size_y", number(64.0f, L"quilt_size_y"));
        request.emplace(L"depth_loc", number(2u, L"depth_loc"));
        return request;
    }
    // As the insert verb makes an entry of the request.
    static std::shared_ptr<IFrameSource> Entry(const std::filesystem::path& path, const VariantMap& request) {
        std::shared_ptr<IFrameSource> source;
        EXPECT_EQ(make_frame_source(path.string(), source), Results::Completion);
        if (!source) return nullptr;
        apply_quilt_request(request, request.count(L"isRGBD") != 0, *source);
        std::shared_ptr<VariantMap> own;
        if (source->GetMetadata(own) != Results::Completion || !own)
            source->SetMetadata(std::make_shared<VariantMap>(request));
        return source;
    }
    Layout Drawn() const {
        return {renderer->GetTileColumns(), renderer->GetTileRows(), renderer->GetQuiltAspect()};
    }
    // The layout the last frame of each round of entry 0 was drawn with,
    // for `rounds` rounds; the spacer's frames in between are left out.
    std::vector<Layout> Rounds(Playlist& playlist, int rounds) {
        std::vector<Layout> seen;
        std::optional<Layout> round;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (static_cast<int>(seen.size()) < rounds && std::chrono::steady_clock::now() < give_up) {
            std::int32_t before = -1, after = -1;
            playlist.GetCurrentIndex(before);
            renderer->RenderOnCallerThread();
            playlist.GetCurrentIndex(after);
            if (before == 0 && after == 0) round = Drawn();
            if (after == 1 && round) seen.push_back(*std::exchange(round, std::nullopt));
        }
        return seen;
    }
};

TEST_F(EntryQuiltLayoutGLTest, EachEntryIsDrawnWithTheLayoutItsRequestOrFileGivesEveryRound) {
    const std::vector<Case> cases{
        {"still, plain name, request", Kind::Still, Naming::Plain, true, kAsked},
        {"still, plain name, no request", Kind::Still, Naming::Plain, false, kUnnamed},
        {"still, qs name, request", Kind::Still, Naming::InName, true, kAsked},
        {"still, qs name, no request", Kind::Still, Naming::InName, false, kFiles},
        {"still, side-car, request", Kind::Still, Naming::SideCar, true, kAsked},
        {"still, side-car, no request", Kind::Still, Naming::SideCar, false, kFiles},
        // Colour plus depth is always asked for by "isRGBD": the request lays
        // out the quilt made of it.
        {"colour+depth, qs name", Kind::Rgbd, Naming::InName, true, kAsked},
        {"video, plain name, request", Kind::Video, Naming::Plain, true, kAsked},
        {"video, plain name, no request", Kind::Video, Naming::Plain, false, kUnnamed},
        {"video, qs name, request", Kind::Video, Naming::InName, true, kAsked},
        {"video, qs name, no request", Kind::Video, Naming::InName, false, kFiles},
        {"video, side-car, request", Kind::Video, Naming::SideCar, true, kAsked},
        {"video, side-car, no request", Kind::Video, Naming::SideCar, false, kFiles},
    };
    // A 1 × 1 still between the rounds resets what the lens pass was given.
    const auto spacer_path = Picture("spacer.png", 8, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VariantMap request = Request(c);
        auto playlist = std::make_shared<Playlist>();
        playlist->AppendEntry(Entry(Media(c.kind, c.naming), request));
        VariantMap spacer_request;
        spacer_request.emplace(L"isRGBD", number(0u, L"isRGBD"));
        spacer_request.emplace(L"cols", number(1u, L"cols"));
        spacer_request.emplace(L"rows", number(1u, L"rows"));
        spacer_request.emplace(L"aspect", number(1.0f, L"aspect"));
        spacer_request.emplace(L"durationMS", number(15u, L"durationMS"));
        playlist->AppendEntry(Entry(spacer_path, spacer_request));
        playlist->SetLoop(true);
        ASSERT_EQ(renderer->SetFrameSource(playlist, nullptr), Results::Completion);

        const auto rounds = Rounds(*playlist, 2);
        ASSERT_EQ(rounds.size(), 2u);
        EXPECT_EQ(rounds[0], c.shown) << "first round";
        EXPECT_EQ(rounds[1], c.shown) << "loaded again";

        // An update of the entry lays it out anew, as its client asked.
        VariantMap update;
        update.emplace(L"cols", number(static_cast<unsigned>(kUpdated.columns), L"cols"));
        update.emplace(L"rows", number(static_cast<unsigned>(kUpdated.rows), L"rows"));
        update.emplace(L"aspect", number(kUpdated.aspect, L"aspect"));
        update.emplace(L"updateRequested", Variant(1, L"updateRequested"));
        // The spacer plays: the entry is one on from it.
        std::int32_t current = -1;
        playlist->GetCurrentIndex(current);
        ASSERT_EQ(current, 1);
        ASSERT_EQ(playlist->UpdateEntryMetadata(1, std::make_shared<VariantMap>(update)), Results::Completion);
        // It comes round again loaded anew.
        const auto updated = Rounds(*playlist, 1);
        ASSERT_EQ(updated.size(), 1u);
        EXPECT_EQ(updated[0], kUpdated) << "after the update";

        renderer->SetFrameSource(nullptr, nullptr);
        renderer->RenderOnCallerThread();
    }
}

}  // namespace
}  // namespace vantle
