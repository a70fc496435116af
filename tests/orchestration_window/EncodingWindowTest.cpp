// Encodings on the OpenGL renderer in windows on the private Xvfb: the encode
// verb's video file and the window it lets go, and a playlist synced into
// videos in the maker display's calibration folder, completed or cancelled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service_engine/core/Service.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/VerbAtlas.h"
#include "service_engine/displays/CalibrationSources.h"
#include "service_engine/displays/MonitorIdentity.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/framesources/Playlist.h"
#include "service_engine/orchestration/OrchestrationVerbs.h"
#include "service_engine/orchestration/ProxiedOrchestration.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/InterRendererDependencies.h"
#include "service_engine/snorvel/opengl/OpenGLRenderer.h"
#include "service_engine/windows/HeadWindows.h"
#include "service_engine/windows/Window.h"
#include "service_engine/windows/WindowInput.h"
#include "tests/framesources/VideoTestSupport.h"
#include "tests/support/ClipMaker.h"
#include "tests/orchestration/OrchestrationFixture.h"
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/support/SideCarJson.h"
#include "tests/support/TempFolder.h"

using namespace vantle;

namespace {

// The maker display's size, small enough for llvmpipe to encode quickly.
constexpr int kWidth = 192, kHeight = 256;

// Display 1 is the maker's, at (0, 0): its calibration is a file in the
// test's folder, which is also where synced files land.
class MakerDisplay : public test::FakeDisplays {
public:
    // Where the calibration file lives and where synced videos and playlist.m3u are expected to
    // land; it is set in SetUp before the displays are handed over.
    std::filesystem::path folder;
    // Only display 1 has a calibration. It is read from visual.json on every call, so a missing or
    // unreadable file gives Failure.
    Results GetCalibration(int index, std::shared_ptr<ICalibration>& calibration, bool) override {
        if (index != 1) return Results::Failure;
        calibration = load_calibration_file((folder / "visual.json").string());
        return calibration ? Results::Completion : Results::Failure;
    }
    // Gives the same folder for display 1, which the sync tests then search for the playlist and
    // the videos.
    Results GetCalibrationFolder(int index, std::wstring& out) override {
        if (index != 1) return Results::Failure;
        out = utf8_to_wide(folder.string());
        return Results::Completion;
    }
    // The width is read from the atomic on every call, so a test can change it mid-run; x and y
    // stay at 0 and the height at kHeight.
    Results GetDisplayRect(int index, int& x, int& y, int& width, int& height, bool) override {
        if (index != 1) return Results::Failure;
        x = y = 0;
        width = this->width;
        height = kHeight;
        return Results::Completion;
    }
    std::atomic<int> width{kWidth};  // the renderer looks at it about once a second
};

// The size a player shows: the stored width at the stream's sample aspect
// (the sink stores subsampled colour twice as wide).
std::pair<int, int> shown_size(const std::string& path) {
    // A file that cannot be opened gives {0, 0}, which no expected size matches.
    const auto video = test::open_video(path);
    if (!video.input) return {0, 0};
    AVStream* stream = video.input->streams[video.stream];
    // av_rescale computes width * num / den with rounding, so a stored width of 96 at an aspect of
    // 2:1 shows as 192; an unknown aspect (num 0) keeps the stored width.
    const AVRational aspect = av_guess_sample_aspect_ratio(video.input.get(), stream, nullptr);
    const int width = stream->codecpar->width;
    return {aspect.num > 0 ? static_cast<int>(av_rescale(width, aspect.num, aspect.den)) : width,
            stream->codecpar->height};
}

// Takes the registry's mutex before reading its size.
std::size_t window_count() {
    std::lock_guard lock(hwnd_windows_mutex());
    return hwnd_windows().size();
}

struct EncodingWindowTest : test::OrchestrationTest {
    void SetUp() override {
        const char* display = std::getenv("VANTLE_TEST_X_DISPLAY");
        // Skips every test when there is no X display; TearDown checks x_display to know whether
        // SetUp got past this point.
        if (!display || !*display) GTEST_SKIP() << "needs the private Xvfb (scripts/test.sh starts one)";
        x_display = display;
        // The old TMPDIR is saved first so that TearDown can put it back, or unset it if there was
        // none.
        if (const char* old = std::getenv("TMPDIR")) old_tmp = old;
        // The sync job stages under the temporary folder: one of the test's.
        ::setenv("TMPDIR", staging_root.path().c_str(), 1);
        // Two displays, with display 0 not holographic; the maker is put into displays_ before the
        // base SetUp runs.
        maker->folder = folder.path();
        maker->SetCount(2);
        maker->SetHolographic(0, false);
        displays_ = maker;
        OrchestrationTest::SetUp();
        service = get_service(0, nullptr, true);

        // The hooks below send windows to the private X display and make real Window objects;
        // TearDown clears each of them again.
        register_opengl_renderer();
        deps->service_provider = [] { return current_service(); };
        // Every request for dependencies returns the same deps, and the stop hook waits up to
        // test::kHang for the render thread.
        set_inter_renderer_dependencies_factory([deps = deps] { return deps; },
                                                [](InterRendererDependencies& d) { d.StopRenderThread(test::kHang); });
        set_native_window_maker([this](int x, int y, int w, int h, window::EventHandler handler, std::string* error) {
            return window::make_x11_window(x_display, x, y, w, h, std::move(handler), error);
        });
        set_display_window_maker([](int head, int x, int y, int w, int h, auto share, auto calibration) {
            return std::static_pointer_cast<IWindow>(
                std::make_shared<Window>(head, x, y, w, h, std::move(share), std::move(calibration)));
        });
        // Takes the window out of the registry that window_count reads, so the count falls back
        // once a head window is let go.
        set_head_window_teardown([](const std::shared_ptr<IWindow>& window) {
            if (auto* w = dynamic_cast<Window*>(window.get())) remove_hwnd_window(w->Handle());
        });
        register_head_windows();
        register_orchestration_verbs();
        register_orchestrations();

        { std::ofstream(folder / "visual.json") << Calibration(kWidth, kHeight); }
        Still("intro.png", 40, 0.3);
        Still("clip.final.png", 200, 0.3);
        // The baseline for window counts: the tests compare against it rather than against zero.
        windows_before = window_count();
    }
    void TearDown() override {
        // A skipped SetUp left nothing to undo.
        if (x_display.empty()) return;
        set_window_factory({});
        OrchestrationTest::TearDown();  // lets the display windows go and stops the render thread
        // Taken before the renderers are forgotten, so that the render thread can still be waited
        // for afterwards.
        const auto last = deps->LastRun();
        test::forget_renderers(*deps);
        if (last) {
            EXPECT_TRUE(test::eventually([&] { return test::render_thread_gone(*last); }));
        }
        set_head_window_teardown({});
        set_display_window_maker({});
        set_native_window_maker({});
        set_inter_renderer_dependencies_factory({});
        register_renderer_type(1, nullptr);
        if (old_tmp) ::setenv("TMPDIR", old_tmp->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

    // The given screen size is spliced into an otherwise fixed calibration text.
    static std::string Calibration(int width, int height) {
        return R"({"pitch":{"value":47.5},"slope":{"value":-5.0},"center":{"value":0.1},"screenW":{"value":)" +
               std::to_string(width) + R"(},"screenH":{"value":)" + std::to_string(height) +
               R"(},"invView":{"value":1.0},"DPI":{"value":324.0},"viewCone":{"value":40.0},)"
               R"("flipSubp":{"value":0.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0}})";
    }
    // A grey still with a side-car that shows it for `seconds`.
    void Still(const std::string& name, std::uint8_t grey, double seconds) {
        Image image(32, 32, kGlRgba);
        // Every fourth byte is alpha and set to 255, and the other three take the grey value: grey
        // 40 gives pixels of 40, 40, 40, 255.
        for (std::size_t i = 0; i < image.GetByteSize(); ++i) image.GetPixels()[i] = i % 4 == 3 ? 255 : grey;
        ASSERT_EQ(image.image_save_to_file_narrow((folder / name).string(), true), Results::Completion);
        std::ofstream(folder / (name + ".json")) << test::side_car_json(1, 1, seconds).dump();
    }
    // Pumps the owner thread's tasks until `done` holds, within the bound.
    template <class Done>
    bool PumpUntil(Done done) {
        // Each attempt first runs the owner thread's pending tasks, so work posted there can
        // finish and make done true.
        return test::eventually([&] {
            service->RunPendingTasks();
            return done();
        });
    }
    Results Invoke(const wchar_t* verb, const std::map<std::wstring, Variant>& values, VariantMap* answer = nullptr) {
        VariantMap params, results;
        // Each value is rebuilt with its key as its name, so callers pass only the values.
        for (const auto& [key, value] : values) params.insert_or_assign(key, Variant(value, key));
        const Results code = get_verb_atlas()->Invoke(verb, params, results);
        // Results are moved out only when asked for; otherwise only the code comes back.
        if (answer) *answer = std::move(results);
        return code;
    }

    // Held by shared_ptr, so the same object serves as displays_ and a test can still change its
    // width later.
    std::shared_ptr<MakerDisplay> maker = std::make_shared<MakerDisplay>();
    std::shared_ptr<InterRendererDependencies> deps = make_inter_renderer_dependencies();
    test::TempFolder folder{"vantle-encoding-gl"};
    // The staging folder the sync job uses through TMPDIR; several tests wait for it to be empty.
    test::TempFolder staging_root{"vantle-encoding-staging"};
    // Left empty when TMPDIR was unset, so TearDown unsets it again.
    std::optional<std::string> old_tmp;
    std::string x_display;
    std::shared_ptr<IService> service;
    std::size_t windows_before = 0;
};

TEST_F(EncodingWindowTest, AnEncodedStillIsAPlayableVideoAndItsWindowIsLetGo) {
    // Both calls write to the same destination; the first is expected to fail before making
    // anything.
    const std::string out = (folder / "out.mp4").string();
    // A source nothing can be made of: the window made goes at once.
    EXPECT_EQ(Invoke(L"encode_frame_source", {{L"calibration_path", Variant((folder / "visual.json").string())},
                                               {L"source_path", Variant((folder / "none.png").string())},
                                               {L"destination_path", Variant(out)}}),
              Results::FileNotFound);
    EXPECT_EQ(window_count(), windows_before);

    // The expected answer is NotImplemented, yet one window stays and the video appears, so the
    // encoding goes on after the verb has returned.
    EXPECT_EQ(Invoke(L"encode_frame_source", {{L"calibration_path", Variant((folder / "visual.json").string())},
                                               {L"source_path", Variant((folder / "intro.png").string())},
                                               {L"destination_path", Variant(out)}}),
              Results::NotImplemented);
    EXPECT_EQ(window_count(), windows_before + 1);
    // The still ends after its time; its window goes on the owner thread.
    ASSERT_TRUE(PumpUntil([&] { return window_count() == windows_before; }));
    // A non-empty decode at the display's shown size shows that the file holds the still, rendered
    // at the maker display's size.
    EXPECT_FALSE(test::reference_decode(out).empty());
    EXPECT_EQ(shown_size(out), std::pair(kWidth, kHeight));
}

struct SyncWindowTest : EncodingWindowTest {
    void SetUp() override {
        EncodingWindowTest::SetUp();
        // Returns early when the base skipped, because GTEST_SKIP in the base SetUp does not stop
        // this one.
        if (x_display.empty()) return;
        // A ProxiedOrchestration named sync, with sink subscribed as client so that every message
        // it sends can be searched.
        orchestration = Register(L"sync", [] { return std::make_shared<ProxiedOrchestration>(); });
        ASSERT_EQ(orchestration->SubscribeClient(L"client", sink), Results::Completion);
    }
    // A playlist of the stills under `name`.
    std::shared_ptr<Playlist> Stills(const std::wstring& name, const std::vector<std::string>& files) {
        auto playlist = std::make_shared<Playlist>();
        for (const auto& file : files) {
            std::shared_ptr<IFrameSource> still;
            // EXPECT rather than ASSERT because the function returns a value; a failed source
            // still goes into the playlist.
            EXPECT_EQ(make_frame_source((folder / file).string(), still), Results::Completion);
            playlist->AppendEntry(still);
        }
        EXPECT_EQ(orchestration->SetPlaylist(name, playlist), Results::Completion);
        // Returned so that tests can set looping or read its GUID, which cancel_pending takes as
        // the id.
        return playlist;
    }
    Results Sync(const std::wstring& name, const char* encoder, VariantMap* answer = nullptr) {
        // Every sync uses head_index -1 and show_window false; the encoder picks the codec, and
        // with it the file extension the tests look for.
        return Invoke(L"sync_overwrite_playlist",
                      {{L"orchestration", Variant(orchestration->GUID())}, {L"name", Variant(name)},
                       {L"head_index", Variant(-1)}, {L"show_window", Variant(false)}, {L"encoder", Variant(encoder)},
                       {L"crf", Variant("20")}, {L"scale_x", Variant(1.f)}, {L"scale_y", Variant(1.f)},
                       {L"pixel_format", Variant("yuv420p")}},
                      answer);
    }
    // The first of the messages from `from` on that holds every one of
    // `parts`; none when no message does.
    std::optional<std::size_t> Position(const std::vector<std::string>& parts, std::size_t from = 0) {
        // A copy of the messages so far; from lets a check skip what earlier steps already heard.
        const auto all = sink->Messages();
        for (std::size_t i = from; i < all.size(); ++i) {
            bool every = true;
            // A message matches only if it holds every part as a substring; parts are usually
            // quoted JSON values, so a part does not match inside longer text.
            for (const auto& part : parts) every = every && all[i].find(part) != std::string::npos;
            if (every) return i;
        }
        return std::nullopt;
    }
    bool Heard(const std::vector<std::string>& parts, std::size_t from = 0) {
        return Position(parts, from).has_value();
    }

    std::shared_ptr<Orchestration> orchestration;
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
};

TEST_F(SyncWindowTest, TwoStillsLandAsVideosOfTheDisplaysSize) {
    // Each encoder round uses its own playlist name and searches only the messages after from, so
    // the first round's completion cannot satisfy the second.
    for (const auto& [encoder, extension] : {std::pair{"h264", ".mp4"}, std::pair{"vp9", ".webm"}}) {
        SCOPED_TRACE(encoder);
        const std::wstring name = utf8_to_wide(encoder);
        Stills(name, {"intro.png", "clip.final.png"});
        const std::size_t from = sink->Messages().size();
        ASSERT_EQ(Sync(name, encoder), Results::Completion);
        ASSERT_TRUE(PumpUntil([&] { return Heard({"syncing playlist complete"}, from); }));
        // The job's start is pending and its completion follows.
        const auto pending = Position({"\"Sync/Play Playlist\"", "\"syncing playlist\"", "\"Pending\""}, from);
        ASSERT_TRUE(pending);
        // Calling value() on the completion's position fails the test if no completion was heard.
        EXPECT_LT(*pending, Position({"\"Sync/Play Playlist Complete\"", "\"Completion\""}, from).value());
        // Expected names drop the inner dot: clip.final.png lands as clipfinal plus the extension.
        const std::string intro = std::string("intro") + extension, clip = std::string("clipfinal") + extension;
        std::ifstream list(folder / "playlist.m3u", std::ios::binary);
        // The playlist file lists the videos in playlist order, with CRLF line endings.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(list), {}), intro + "\r\n" + clip + "\r\n");
        for (const auto& video : {intro, clip}) {
            SCOPED_TRACE(video);
            const std::string path = (folder / video).string();
            EXPECT_FALSE(test::reference_decode(path).empty());
            EXPECT_EQ(shown_size(path), std::pair(kWidth, kHeight));
        }
    }
}

TEST_F(SyncWindowTest, ACancelledSyncEndsItsEncodingAndCopiesNothing) {
    // A still of 10 seconds keeps the encoding running long enough to be cancelled partway
    // through.
    Still("long.png", 90, 10);
    auto playlist = Stills(L"long", {"long.png"});
    ASSERT_EQ(Sync(L"long", "h264"), Results::Completion);
    // Cancelled once the encoding runs: before that no encoding can take it.
    ASSERT_TRUE(PumpUntil([&] { return Heard({"\"Progress Update\"", "\"Sync Progress\""}); }));
    // cancel_pending takes the playlist's GUID as the id of the work.
    ASSERT_EQ(Invoke(L"cancel_pending",
                     {{L"orchestration", Variant(orchestration->GUID())}, {L"id", Variant(playlist->GUID())}}),
              Results::Completion);
    ASSERT_TRUE(PumpUntil([&] { return Heard({"\"Sync/Play Playlist Cancelled\"", "syncing playlist cancelled"}); }));
    // The cancel took the place of completion: nothing lands in the display's folder.
    EXPECT_FALSE(Heard({"syncing playlist complete"}));
    EXPECT_FALSE(std::filesystem::exists(folder / "playlist.m3u"));
    EXPECT_FALSE(std::filesystem::exists(folder / "long.mp4"));
    VariantMap again;
    ASSERT_EQ(Invoke(L"cancel_pending",
                     {{L"orchestration", Variant(orchestration->GUID())}, {L"id", Variant(playlist->GUID())}}, &again),
              Results::Completion);
    // The second cancel still answers Completion as a verb, but its status is UnknownWork because
    // the work had already ended.
    EXPECT_EQ(again.at(L"status").GetWString(), L"UnknownWork");
    // The staging folder goes once the encoding has ended.
    EXPECT_TRUE(PumpUntil([&] { return std::filesystem::is_empty(staging_root.path()); }));
}

TEST_F(SyncWindowTest, ACancelRightAfterTheStartEndsTheEncodingAllTheSame) {
    Still("long.png", 90, 10);
    auto playlist = Stills(L"long", {"long.png"});
    ASSERT_EQ(Sync(L"long", "h264"), Results::Completion);
    // Whether the render thread has begun the encoding or made its net yet
    // is left to chance: the cancel ends it in every case.
    ASSERT_EQ(Invoke(L"cancel_pending",
                     {{L"orchestration", Variant(orchestration->GUID())}, {L"id", Variant(playlist->GUID())}}),
              Results::Completion);
    ASSERT_TRUE(PumpUntil([&] { return Heard({"\"Sync/Play Playlist Cancelled\"", "syncing playlist cancelled"}); }));
    EXPECT_TRUE(PumpUntil([&] { return std::filesystem::is_empty(staging_root.path()); }));
    EXPECT_FALSE(Heard({"syncing playlist complete"}));
    EXPECT_FALSE(std::filesystem::exists(folder / "playlist.m3u"));
}

TEST_F(SyncWindowTest, ALoopingPlaylistIsEncodedOnceThroughAndCompletes) {
    auto playlist = Stills(L"looping", {"intro.png", "clip.final.png"});
    // Loops back to its start after the last entry, so the encoding must end at that point and not
    // run forever.
    ASSERT_EQ(playlist->SetLoop(true), Results::Completion);
    ASSERT_EQ(Sync(L"looping", "h264"), Results::Completion);
    // The end of the last entry ends the job, though the playlist would go
    // round again.
    ASSERT_TRUE(PumpUntil([&] { return Heard({"syncing playlist complete"}); }));
    // Both entries land as videos.
    for (const char* video : {"intro.mp4", "clipfinal.mp4"})
        EXPECT_FALSE(test::reference_decode((folder / video).string()).empty()) << video;
    EXPECT_TRUE(PumpUntil([&] { return std::filesystem::is_empty(staging_root.path()); }));
}

TEST_F(SyncWindowTest, ASyncStartedWhileAnotherEncodesWaitsAndTheDisplayGetsWholeVideos) {
    // Long enough for the second sync to come while the first encodes it.
    constexpr double kSeconds = 1.5;
    Still("long.png", 90, kSeconds);
    Stills(L"list", {"long.png"});
    ASSERT_EQ(Sync(L"list", "h264"), Results::Completion);
    // The second sync starts only after the first reports progress, so it arrives while the first
    // is encoding.
    ASSERT_TRUE(PumpUntil([&] { return Heard({"\"Progress Update\"", "\"Sync Progress\""}); }));
    ASSERT_EQ(Sync(L"list", "h264"), Results::Completion);
    // Waits for two completions, searching for the second only after the position of the first.
    ASSERT_TRUE(PumpUntil([&] {
        const auto first = Position({"syncing playlist complete"});
        return first && Heard({"syncing playlist complete"}, *first + 1);
    }));
    EXPECT_FALSE(Heard({"syncing playlist failed"}));
    EXPECT_FALSE(Heard({"syncing playlist cancelled"}));
    // The whole still at a tenth of the display's rate or more: the first's
    // encoding cut short by the second's start would hold a few frames.
    EXPECT_GE(test::reference_decode((folder / "long.mp4").string()).size(), static_cast<std::size_t>(kSeconds * 6));
    EXPECT_TRUE(PumpUntil([&] { return std::filesystem::is_empty(staging_root.path()); }));
}

TEST_F(SyncWindowTest, AnEncodingCutShortByASizeChangeFailsItsJobAndCopiesNothing) {
    Still("long.png", 90, 10);
    const std::wstring id = Stills(L"long", {"long.png"})->GUID();
    ASSERT_EQ(Sync(L"long", "h264"), Results::Completion);
    ASSERT_TRUE(PumpUntil([&] { return Heard({"\"Progress Update\"", "\"Sync Progress\""}); }));
    // Halved after progress is heard, so the size changes under a running encoding.
    maker->width = kWidth / 2;
    // The failure is expected to carry Failure and the words cut short in one message.
    ASSERT_TRUE(PumpUntil([&] { return Heard({"\"Failure\"", "syncing playlist failed", "cut short"}); }));
    EXPECT_FALSE(Heard({"syncing playlist complete"}));
    // Ended, it is no work that runs.
    VariantMap cancelled;
    ASSERT_EQ(Invoke(L"cancel_pending", {{L"orchestration", Variant(orchestration->GUID())}, {L"id", Variant(id)}},
                     &cancelled),
              Results::Completion);
    // UnknownWork: the failed job was already ended, so the cancel finds nothing and no
    // cancellation is reported.
    EXPECT_EQ(cancelled.at(L"status").GetWString(), L"UnknownWork");
    EXPECT_FALSE(Heard({"syncing playlist cancelled"}));
    EXPECT_FALSE(std::filesystem::exists(folder / "playlist.m3u"));
    EXPECT_FALSE(std::filesystem::exists(folder / "long.mp4"));
    EXPECT_TRUE(PumpUntil([&] { return std::filesystem::is_empty(staging_root.path()); }));
}

// The message of a verb's answer.
std::string answer_message(const VariantMap& results) {
    // Empty when the answer has no payload or its payload has no message.
    if (!results.count(L"payload")) return {};
    const VariantMap& payload = results.at(L"payload").GetMap();
    return payload.count(L"message") ? wide_to_utf8(payload.at(L"message").GetWString()) : std::string();
}

TEST_F(SyncWindowTest, WhenTheWindowCannotBeMadeASyncAndAReadbackFailAtOnceSayingWhy) {
    // An X display that nothing serves.
    set_native_window_maker([](int x, int y, int w, int h, window::EventHandler handler, std::string* error) {
        // Replaces the maker from SetUp for this test only; TearDown clears it.
        return window::make_x11_window(":8765", x, y, w, h, std::move(handler), error);
    });
    Stills(L"list", {"intro.png"});
    VariantMap synced, read;
    // The verb itself still answers Completion; the failure is carried in the status and the
    // message.
    ASSERT_EQ(Sync(L"list", "h264", &synced), Results::Completion);
    EXPECT_EQ(synced.at(L"status").GetWString(), L"Failure");
    EXPECT_NE(answer_message(synced).find("window could not be made: "), std::string::npos) << answer_message(synced);
    ASSERT_EQ(Invoke(L"readback", {{L"orchestration", Variant(orchestration->GUID())}, {L"head_index", Variant(-1)}},
                     &read),
              Results::Completion);
    EXPECT_EQ(read.at(L"status").GetWString(), L"Failure");
    EXPECT_NE(answer_message(read).find("window could not be made: "), std::string::npos) << answer_message(read);
    // The failed sync left nothing staged, which is checked at once without pumping.
    EXPECT_TRUE(std::filesystem::is_empty(staging_root.path()));
}

struct PlayWindowTest : SyncWindowTest {
    // Uses the same head_index -1 as Sync.
    Results Play(const wchar_t* name) {
        return Invoke(L"play_playlist", {{L"orchestration", Variant(orchestration->GUID())},
                                         {L"name", Variant(std::wstring(name))}, {L"head_index", Variant(-1)}});
    }
};

TEST_F(PlayWindowTest, APlaylistReplacedOnTheDisplayEndsItsJobAndIsFreed) {
    std::weak_ptr<Playlist> first;
    std::wstring first_id;
    {
        // Inside a block so that the test's only strong reference drops at its end; first stays as
        // a weak pointer and first_id is kept to find it later.
        auto looping = Stills(L"first", {"intro.png"});
        looping->SetLoop(true);
        first = looping;
        first_id = looping->GUID();
    }
    Stills(L"second", {"clip.final.png"})->SetLoop(true);
    ASSERT_EQ(Play(L"first"), Results::Completion);
    ASSERT_TRUE(PumpUntil([&] { return Heard({"\"New Item Playing\"", "\"first\""}); }));
    ASSERT_EQ(Play(L"second"), Results::Completion);
    // Playing second cancels the job of first, and the message names first by its GUID.
    ASSERT_TRUE(PumpUntil([&] { return Heard({"playing playlist cancelled", wide_to_utf8(first_id)}); }));
    // Deleted, nothing holds it: not its job, not the renderer it played on.
    ASSERT_EQ(orchestration->RemovePlaylist(L"first"), Results::Completion);
    // Expires only when neither the orchestration, nor its job, nor the renderer holds it any
    // more.
    EXPECT_TRUE(PumpUntil([&] { return first.expired(); }));
}

TEST_F(PlayWindowTest, APlaylistPlayedAgainStartsItsVideoFromTheBeginning) {
    test::TempFolder clips{"vantle-replay-clip"};
    const auto clip = clips / "clip.mp4";
    // A half-second clip at 30 frames a second, made outside the display's folder.
    ASSERT_TRUE(test::make_clip(clip, {"-f", "lavfi", "-i", "color=c=0x4080c0:size=96x64:rate=30:duration=0.5",
                                       "-pix_fmt", "yuv420p", "-c:v", "libx264"}));
    auto playlist = std::make_shared<Playlist>();
    std::shared_ptr<IFrameSource> video;
    ASSERT_EQ(make_frame_source(clip.string(), video), Results::Completion);
    playlist->AppendEntry(video);
    ASSERT_EQ(orchestration->SetPlaylist(L"video", playlist), Results::Completion);
    // Played twice to completion; the second round completes only if the clip can play again after
    // reaching its end.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::size_t from = sink->Messages().size();
        ASSERT_EQ(Play(L"video"), Results::Completion);
        ASSERT_TRUE(PumpUntil([&] { return Heard({"play playlist complete"}, from); }));
        EXPECT_TRUE(Heard({"\"New Item Playing\"", "\"video\""}, from));
    }
    // Synced after that, the clip is encoded from its first frame.
    const std::size_t from = sink->Messages().size();
    // Synced after the two plays, the clip must still be encoded from its first frame.
    ASSERT_EQ(Sync(L"video", "h264"), Results::Completion);
    ASSERT_TRUE(PumpUntil([&] { return Heard({"\"Sync/Play Playlist Complete\"", "\"video\""}, from); }));
    EXPECT_TRUE(Heard({"syncing playlist complete"}, from));
    EXPECT_FALSE(test::reference_decode((folder / "clip.mp4").string()).empty());
}

// The brightest channel of what the display shows; -1 without a picture.
int brightest_shown(const VariantMap& results) {
    if (!results.count(L"payload")) return -1;
    const VariantMap& payload = results.at(L"payload").GetMap();
    if (!payload.count(L"readback")) return -1;
    // The readback is a base64 PNG; once decoded into an image, it is scanned for its brightest
    // colour channel, with every fourth byte skipped as alpha.
    const std::vector<std::uint8_t> png = decode_serial_base64(payload.at(L"readback").GetString());
    const auto shown = image_from_memory(-1, png.data(), png.size(), false);
    if (!shown) return -1;
    int brightest = 0;
    for (std::size_t i = 0; i < shown->GetByteSize(); ++i)
        if (i % 4 != 3) brightest = std::max<int>(brightest, shown->GetPixels()[i]);
    return brightest;
}

TEST_F(PlayWindowTest, AfterASyncOfTheShownPlaylistTheDisplayPlaysItOn) {
    // The sync is ended once by completion and once by cancel, each round with its own playlist
    // name, so the first round's messages do not match the second's.
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "complete");
        const std::wstring name = cancel ? L"cancelled" : L"complete";
        Still("long.png", 90, 10);
        // The cancel round uses the 10-second still, so the encoding is still running when the
        // cancel comes.
        auto playlist = Stills(name, cancel ? std::vector<std::string>{"long.png"}
                                            : std::vector<std::string>{"intro.png", "clip.final.png"});
        playlist->SetLoop(true);
        ASSERT_EQ(Play(name.c_str()), Results::Completion);
        ASSERT_TRUE(PumpUntil([&] { return Heard({"\"New Item Playing\"", wide_to_utf8(name)}); }));
        const std::size_t from = sink->Messages().size();
        ASSERT_EQ(Sync(name, "h264"), Results::Completion);
        if (cancel) {
            ASSERT_TRUE(PumpUntil([&] { return Heard({"\"Progress Update\"", "\"Sync Progress\""}, from); }));
            ASSERT_EQ(Invoke(L"cancel_pending",
                             {{L"orchestration", Variant(orchestration->GUID())}, {L"id", Variant(playlist->GUID())}}),
                      Results::Completion);
        }
        const char* end = cancel ? "syncing playlist cancelled" : "syncing playlist complete";
        ASSERT_TRUE(PumpUntil([&] { return Heard({end}, from); }));
        // The playlist is the display's again: it reports its progress and
        // its picture is on the display.
        const std::size_t ended = *Position({end}, from);
        EXPECT_TRUE(PumpUntil([&] { return Heard({"\"Progress Update\"", "\"Playlist Progress\""}, ended + 1); }));
        int brightest = -1;
        EXPECT_TRUE(PumpUntil([&] {
            VariantMap shown;
            Invoke(L"readback", {{L"orchestration", Variant(orchestration->GUID())}, {L"head_index", Variant(-1)}},
                   &shown);
            brightest = brightest_shown(shown);
            // A readback with no picture gives -1 and fails this, and so does a display near
            // black.
            return brightest > 30;
        })) << "brightest " << brightest;
    }
}

// A native window whose output refreshes at the rate the test gives: the
// window draws that often, slower or faster than a stream's rate.
class RatedWindow final : public window::NativeWindow {
public:
    // Wraps a window that was made and passes every call to it, except RefreshRate, which answers
    // the rate given here.
    RatedWindow(std::unique_ptr<window::NativeWindow> window, float rate) : window_(std::move(window)), rate_(rate) {}
    std::uintptr_t Handle() const override { return window_->Handle(); }
    bool IsHeadless() const override { return window_->IsHeadless(); }
    gl::GLPlatform* GLPlatform() override { return window_->GLPlatform(); }
    gl::NativeWindow GLWindow() const override { return window_->GLWindow(); }
    bool Show(int x, int y, int width, int height) override { return window_->Show(x, y, width, height); }
    bool Hide() override { return window_->Hide(); }
    bool IsMapped() override { return window_->IsMapped(); }
    void Focus() override { window_->Focus(); }
    void ClientSize(int& width, int& height) override { window_->ClientSize(width, height); }
    bool ScreenSize(int& width, int& height) override { return window_->ScreenSize(width, height); }
    float RefreshRate() override { return rate_; }
    bool PutImage(const std::uint8_t* rgba, int width, int height) override {
        return window_->PutImage(rgba, width, height);
    }
    bool ReadBack(std::vector<std::uint32_t>& rgb, int& width, int& height) override {
        return window_->ReadBack(rgb, width, height);
    }

private:
    std::unique_ptr<window::NativeWindow> window_;
    float rate_;
};

struct SyncRateTest : SyncWindowTest, ::testing::WithParamInterface<float> {};

// Frames per second the stream states, and the frames it holds.
std::pair<double, std::size_t> stream_rate_and_frames(const std::string& path) {
    const auto video = test::open_video(path);
    if (!video.input) return {0, 0};
    // r_frame_rate is the rate the stream states; a zero denominator gives 0.
    const AVRational rate = video.input->streams[video.stream]->r_frame_rate;
    // Frames are counted by a full decode.
    return {rate.den > 0 ? av_q2d(rate) : 0, test::reference_decode(path).size()};
}

TEST_P(SyncRateTest, EachVideoLastsAsLongAsItsEntryWhateverTheDisplaysRate) {
    const float display_rate = GetParam();
    set_native_window_maker([this, display_rate](int x, int y, int w, int h, window::EventHandler handler,
                                                 std::string* error) -> std::unique_ptr<window::NativeWindow> {
        // A failed X window stays a failure; only a window that was made gets wrapped.
        auto made = window::make_x11_window(x_display, x, y, w, h, std::move(handler), error);
        if (!made) return nullptr;
        return std::make_unique<RatedWindow>(std::move(made), display_rate);
    });
    // Short: a sanitized encoder at the fast display's rate is slow.
    constexpr double kSeconds = 0.2;
    constexpr int kClipRate = 30;
    Still("hold.png", 120, kSeconds);
    test::TempFolder clips{"vantle-sync-rate"};
    // Not in the display's folder, where the synced video of it lands.
    ASSERT_TRUE(test::make_clip(clips / "moving.mp4",
                                test::pattern("48x32", kClipRate, static_cast<int>(std::lround(kSeconds * kClipRate)))));
    auto playlist = Stills(L"timed", {"hold.png"});
    std::shared_ptr<IFrameSource> clip;
    ASSERT_EQ(make_frame_source((clips / "moving.mp4").string(), clip), Results::Completion);
    // The playlist is a still of 0.2 seconds followed by the clip of the same length.
    playlist->AppendEntry(clip);
    ASSERT_EQ(Sync(L"timed", "h264"), Results::Completion);
    // A thread-sanitized encoder takes its time over every written frame.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // PumpUntil has its own bound, so it is called again until the completion is heard or 90
    // seconds have passed.
    while (!Heard({"syncing playlist complete"}) && std::chrono::steady_clock::now() < give_up)
        PumpUntil([&] { return Heard({"syncing playlist complete"}); });
    ASSERT_TRUE(Heard({"syncing playlist complete"}));

    // The still at the display's rate, the clip at its own, each as long as
    // its entry within a frame.
    const auto [still_rate, still_frames] = stream_rate_and_frames((folder / "hold.mp4").string());
    // The still is encoded at the window's rate, 10 or 120.
    EXPECT_NEAR(still_rate, display_rate, 0.01);
    ASSERT_GT(still_rate, 0);
    // Frames divided by rate must be within one frame of 0.2 seconds: at 10 frames a second that
    // allows 1 to 3 frames, and at 120 it allows 23 to 25.
    EXPECT_NEAR(static_cast<double>(still_frames) / still_rate, kSeconds, 1.0 / still_rate) << still_frames;
    const auto [clip_rate, clip_frames] = stream_rate_and_frames((folder / "moving.mp4").string());
    EXPECT_NEAR(clip_rate, kClipRate, 0.01);
    // The clip keeps its own 30 frames a second and all 6 of its frames, whatever the display's
    // rate.
    EXPECT_EQ(clip_frames, static_cast<std::size_t>(std::lround(kSeconds * kClipRate)));
}

// The window draws 10 frames a second, below the clip's rate, or 120.
INSTANTIATE_TEST_SUITE_P(SlowAndFastDisplays, SyncRateTest, ::testing::Values(10.0f, 120.0f));

}  // namespace
