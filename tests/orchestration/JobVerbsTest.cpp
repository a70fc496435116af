// The job verbs as clients call them: exact replies for every refusal, the
// synced-file hash, and the play job's cancellation events.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service_engine/core/Service.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/VerbAtlas.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/SystemInformation.h"
#include "service_engine/framesources/Playlist.h"
#include "service_engine/orchestration/OrchestrationVerbs.h"
#include "service_engine/orchestration/ProxiedOrchestration.h"
#include "tests/orchestration/OrchestrationFixture.h"
#include "tests/pictures/FrameSourceTestSupport.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/TempFolder.h"

using namespace vantle;

namespace {

// Display 1 is the maker's, with a calibration and a folder in a temp
// folder, whose files it hashes as the system information does; display 0 is
// a third-party one without either.
class CalibratedDisplays : public test::FakeDisplays {
public:
    // The folder holding display 1's synced files; SetUp points it at the test's temp folder.
    std::filesystem::path folder;
    // Only display 1 has a calibration; every other index fails, which the verbs report as "unable
    // to load calibration".
    Results GetCalibration(int index, std::shared_ptr<ICalibration>& calibration, bool) override {
        if (index != 1) return Results::Failure;
        calibration = std::make_shared<Calibration>(0.f, 50.f, -7.f, 1536, 2048, 324.f, 0.f, 0, 0, nullptr);
        return Results::Completion;
    }
    bool on_drive = true;  // its calibration is a file on a drive
    // Only display 1 has a folder, and only while on_drive is set; otherwise sync is refused
    // before anything is encoded.
    Results GetCalibrationFolder(int index, std::wstring& out) override {
        if (index != 1 || !on_drive) return Results::Failure;
        out = utf8_to_wide(folder.string());
        return Results::Completion;
    }
    Results HashSyncedFile(int index, const std::wstring& name, std::string& hash) override {
        // A name holding '/' or equal to ".." is a parameter error, which the hash verb reports as
        // "invalid filename"; for "../x" the slash alone decides.
        if (name.find(L'/') != std::wstring::npos || name == L"..") return Results::ErrorInParams;
        // A missing file yields FileNotFound, which the verb answers with Completion and an empty
        // payload.
        if (index != 1 || !std::filesystem::exists(folder / wide_to_utf8(name))) return Results::FileNotFound;
        return sha256_of_file(folder / wide_to_utf8(name), hash);
    }
};

// Keeps the sources it is handed (on the test's thread, which pumps).
class SourceRecorder : public test::StubRenderer {
public:
    using StubRenderer::StubRenderer;
    // Every source handed over, in order, including repeats of the same playlist.
    std::vector<std::shared_ptr<IFrameSource>> handed;
    Results SetFrameSource(std::shared_ptr<IFrameSource> source, std::shared_ptr<Orchestration> o) override {
        handed.push_back(source);
        return StubRenderer::SetFrameSource(std::move(source), std::move(o));
    }
    // Counts finishes, which only happen when the playing playlist is deleted.
    Results FinishSource(std::shared_ptr<IFrameSource> source) override {
        ++finished;
        return StubRenderer::FinishSource(std::move(source));
    }
    int finished = 0;
};

// Keeps the encode jobs it is handed instead of starting them.
class JobWindow : public test::FakeWindow {
public:
    using FakeWindow::FakeWindow;
    struct Job {
        std::shared_ptr<IFrameSource> source;
        std::size_t sinks;
        std::wstring name, owner;
    };
    std::vector<Job> jobs;
    // Keeps the source, the number of sinks, the job name and the owner's GUID without starting
    // the encode, so the test can play the encoder by writing files itself.
    Results SetEncodeJob(std::shared_ptr<IFrameSource> source, std::vector<std::shared_ptr<IFrameSink>> sinks,
                         const std::wstring& name, const std::wstring& owner) override {
        jobs.push_back({std::move(source), sinks.size(), name, owner});
        return Results::Completion;
    }
};

// For member("id", "WSTRING", "\"x\"") this gives "id":{"name":"id","type":"WSTRING","value":"x"},
// the form Variant uses in JSON.
std::string member(const std::string& key, const char* type, const std::string& value) {
    return "\"" + key + "\":{\"name\":\"" + key + "\",\"type\":\"" + type + "\",\"value\":" + value + "}";
}
std::string W(const std::string& key, const std::string& text) { return member(key, "WSTRING", "\"" + text + "\""); }
std::string S(const std::string& key, const std::string& text) { return member(key, "STRING", "\"" + text + "\""); }
// A results map: the echoed GUID, the payload when there is one, the status.
std::string reply(const char* status, const std::vector<std::string>& members, bool has_payload = true,
                  const std::string& guid = "<GUID>") {
    // Joins the members with commas and no separator before the first.
    std::string inner;
    for (const auto& m : members) inner += (inner.empty() ? "" : ",") + m;
    // For example, reply("UnknownWork", {W("id","job-1")}) gives
    // {"name":"value","orchestration":{…"<GUID>"…},"payload":{…"id"…},"status":{…"UnknownWork"}};
    // the caller swaps in the real GUID for "<GUID>".
    return "{\"name\":\"value\"," + W("orchestration", guid) + "," +
           (has_payload ? member("payload", "VARIANT_MAP", "{" + inner + "}") + "," : std::string()) +
           W("status", status) + "}";
}

struct JobVerbsTest : test::OrchestrationTest {
    void SetUp() override {
        // The displays are put in place before the base SetUp, which runs with `displays_`.
        displays_ = calibrated;
        calibrated->folder = folder.path();
        // Two displays, with display 0 not the maker's, so head -1 and head 1 both mean display 1.
        calibrated->SetCount(2);
        calibrated->SetHolographic(0, false);
        calibrated->SetHolographic(2, false);
        OrchestrationTest::SetUp();
        service = get_service(0, nullptr, true);
        register_renderer_type(1, [](auto dependencies, auto, bool visible) {
            return std::make_shared<SourceRecorder>(std::move(dependencies), visible);
        });
        // Unlike the autostart fixture, the index is stored as given, so head -1 windows are found
        // under -1, and each new window for an index replaces the previous entry.
        set_window_factory([this](int& index, std::shared_ptr<WindowShareParams>) -> std::shared_ptr<IWindow> {
            auto window = std::make_shared<JobWindow>(false, index);
            window->Create();
            std::lock_guard lock(mutex);
            windows[index] = window;
            return window;
        });
        // Verbs are registered before orchestrations, and then "show" is registered with the GUID
        // every request uses.
        register_orchestration_verbs();
        register_orchestrations();
        orchestration = Register(L"show", [] { return std::make_shared<ProxiedOrchestration>(); });
        guid = orchestration->GUID();
        // The recording sink gets this orchestration's events, where the cancellation and
        // completion messages are looked for.
        ASSERT_EQ(orchestration->SubscribeClient(L"client", sink), Results::Completion);
        // "list" holds one entry whose file name has an inner dot.
        auto playlist = std::make_shared<Playlist>();
        playlist->AppendEntry(std::make_shared<PathEntry>(L"/media/clip.final.mov"));
        ASSERT_EQ(orchestration->SetPlaylist(L"list", playlist), Results::Completion);
        list_guid = playlist->GUID();
    }
    void TearDown() override {
        set_window_factory({});
        // As the teardown does for display windows.
        for (auto& [index, window] : windows) window->ReleaseRenderer();
        OrchestrationTest::TearDown();
        register_renderer_type(1, nullptr);
    }
    // Invokes the verb; its code and the results as JSON ("" when empty).
    std::pair<Results, std::string> Call(const wchar_t* verb, VariantMap params) {
        VariantMap results;
        // Results are wrapped as a Variant named "value" before being written as JSON, which is
        // why every expected reply starts with "name":"value".
        const Results code = get_verb_atlas()->Invoke(verb, params, results);
        std::wstring text;
        if (!results.empty()) Variant(results, L"value").ToJsonText(text);
        return {code, results.empty() ? std::string() : wide_to_utf8(text)};
    }
    VariantMap Params(std::map<std::wstring, Variant> values, bool with_guid = true) {
        VariantMap params;
        // The fixture's orchestration GUID is added unless with_guid is false, and each value is
        // renamed with its own key.
        if (with_guid) params.insert_or_assign(L"orchestration", Variant(guid, L"orchestration"));
        for (auto& [key, value] : values) params.insert_or_assign(key, Variant(value, key));
        return params;
    }
    // The cancellation events received, once `expected` have come (or the
    // bound passed).
    int Cancelled(int expected) {
        // Pending tasks run first, since some cancellations are sent from them.
        service->RunPendingTasks();
        auto count = [](const std::vector<test::RecordingSink::Received>& all) {
            int n = 0;
            for (const auto& r : all) n += r.message.find("playing playlist cancelled") != std::string::npos;
            return n;
        };
        sink->WaitUntil([&](const auto& all) { return count(all) >= expected; });
        // Returns the count actually seen, not just whether `expected` was reached, so one event
        // too many also fails the check.
        return count(sink->All());
    }

    std::shared_ptr<CalibratedDisplays> calibrated = std::make_shared<CalibratedDisplays>();
    test::TempFolder folder{"vantle-job-verbs"};
    std::shared_ptr<IService> service;
    std::shared_ptr<Orchestration> orchestration;
    std::wstring guid, list_guid;
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    std::mutex mutex;
    std::map<int, std::shared_ptr<JobWindow>> windows;
};

TEST_F(JobVerbsTest, EveryRefusalAndTheHashAnswerExactly) {
    { std::ofstream(folder / "quilt.png") << "test"; }
    // An orchestration GUID that the verb answers as unknown.
    const std::wstring unknown = L"{00000000-0000-0000-0000-000000000000}";
    // A full, valid set of sync keys; each row overrides only what it tests.
    const std::map<std::wstring, Variant> sync_keys{
        {L"name", Variant(L"list")},        {L"head_index", Variant(-1)},  {L"show_window", Variant(false)},
        {L"encoder", Variant("h264")},      {L"crf", Variant("20")},       {L"scale_x", Variant(1.f)},
        {L"scale_y", Variant(1.f)},         {L"pixel_format", Variant("yuv420p")}};
    auto sync_with = [&](std::map<std::wstring, Variant> changes) {
        auto keys = sync_keys;
        for (auto& [k, v] : changes) keys.insert_or_assign(k, v);
        return keys;
    };
    const struct {
        const wchar_t* verb;
        VariantMap params;
        Results code;
        std::string results;
    } rows[] = {
        // Missing keys: nothing written.
        {L"play_playlist", Params({{L"name", Variant(L"list")}}), Results::ErrorInParams, ""},
        {L"sync_overwrite_playlist", Params({{L"name", Variant(L"list")}, {L"head_index", Variant(1)}}),
         Results::ErrorInParams, ""},
        {L"synced_file_hash", Params({{L"head_index", Variant(1)}}), Results::ErrorInParams, ""},
        {L"cancel_pending", Params({}), Results::ErrorInParams, ""},
        {L"cancel_pending", Params({{L"id", Variant(L"x")}}, false), Results::ErrorInParams, ""},
        // An unknown orchestration.
        {L"cancel_pending", [&] {
             // Built without the fixture's GUID, then given the unknown one, so only the
             // orchestration is wrong.
             auto p = Params({{L"id", Variant(L"x")}}, false);
             p.insert_or_assign(L"orchestration", Variant(unknown, L"orchestration"));
             return p;
         }(),
         Results::Completion, "{\"name\":\"value\"," + W("orchestration", wide_to_utf8(unknown)) + "," +
                                  W("status", "UnknownOrchestration") + "}"},
        // Playlist, head and calibration.
        {L"play_playlist", Params({{L"name", Variant(L"none")}, {L"head_index", Variant(1)}}), Results::Completion,
         reply("UnknownPlaylist", {W("message", "playlist not found")})},
        {L"sync_overwrite_playlist", Params(sync_with({{L"name", Variant(L"none")}})), Results::Completion,
         reply("UnknownPlaylist", {W("message", "playlist not found")})},
        {L"play_playlist", Params({{L"name", Variant(L"list")}, {L"head_index", Variant(0)}}), Results::Completion,
         reply("Failure", {W("message", "unable to load calibration")})},
        {L"sync_overwrite_playlist", Params(sync_with({{L"head_index", Variant(0)}})), Results::Completion,
         reply("Failure", {W("message", "unable to load calibration")})},
        {L"cancel_pending", Params({{L"id", Variant(L"job-1")}}), Results::Completion,
         reply("UnknownWork", {W("id", "job-1")})},
        // Settings no sink could open with.
        {L"sync_overwrite_playlist", Params(sync_with({{L"encoder", Variant("bogus")}})), Results::Completion,
         reply("ErrorInParams", {W("message", "unknown encoder: bogus")})},
        {L"sync_overwrite_playlist", Params(sync_with({{L"pixel_format", Variant("nonsense")}})), Results::Completion,
         reply("ErrorInParams", {W("message", "unsupported pixel_format: nonsense")})},
        // The hash: a file there (SHA-256 of "test"), one missing, a name
        // reaching outside.
        {L"synced_file_hash", Params({{L"filename", Variant(L"quilt.png")}, {L"head_index", Variant(-1)}}),
         Results::Completion,
         reply("Completion", {S("hash", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08")})},
        {L"synced_file_hash", Params({{L"filename", Variant(L"gone.png")}, {L"head_index", Variant(1)}}),
         Results::Completion, reply("Completion", {})},
        {L"synced_file_hash", Params({{L"filename", Variant(L"../x")}, {L"head_index", Variant(1)}}),
         Results::Completion, reply("Failure", {W("message", "invalid filename")})},
    };
    // The fixture's GUID in UTF-8, for the "<GUID>" placeholders in expected replies.
    const std::string g = wide_to_utf8(guid);
    for (const auto& row : rows) {
        SCOPED_TRACE(wide_to_utf8(row.verb) + " " + row.results);
        auto [code, results] = Call(row.verb, row.params);
        EXPECT_EQ(code, row.code);
        std::string expected = row.results;
        // Every placeholder is replaced, six characters each, since a reply could hold more than
        // one.
        for (auto at = expected.find("<GUID>"); at != std::string::npos; at = expected.find("<GUID>"))
            expected.replace(at, 6, g);
        EXPECT_EQ(results, expected);
    }

    // -1 with none of the maker's displays.
    calibrated->SetHolographic(1, false);
    // Once display 1 is no longer the maker's, head -1 finds no display, so play and hash both
    // give "invalid head_index"; the extra keys let one params map serve both verbs.
    for (const wchar_t* verb : {L"play_playlist", L"synced_file_hash"}) {
        auto [code, results] = Call(verb, Params({{L"name", Variant(L"list")}, {L"head_index", Variant(-1)},
                                                  {L"filename", Variant(L"quilt.png")}}));
        EXPECT_EQ(results, [&] {
            std::string r = reply("Failure", {W("message", "invalid head_index")});
            r.replace(r.find("<GUID>"), 6, g);
            return r;
        }());
    }
}

TEST_F(JobVerbsTest, CancellingPlayJobsRaisesOneEventEachAndPlaybackGoesOn) {
    const VariantMap play = Params({{L"name", Variant(L"list")}, {L"head_index", Variant(-1)}});
    // Head -1 resolves to display 1; the reply carries the playlist's GUID as the job id.
    auto [code, results] = Call(L"play_playlist", play);
    EXPECT_EQ(results, [&] {
        std::string r = reply("Completion", {W("id", wide_to_utf8(list_guid)), W("message", "playing playlist")});
        r.replace(r.find("<GUID>"), 6, wide_to_utf8(guid));
        return r;
    }());
    // The owner thread shows the window and hands the playlist to its renderer.
    service->RunPendingTasks();
    ASSERT_TRUE(windows.count(1));
    EXPECT_EQ(windows[1]->Shows(), std::vector<bool>{true});
    std::shared_ptr<Renderer> renderer;
    ASSERT_EQ(windows[1]->GetRenderer(&renderer), Results::Completion);
    // The renderer's own tagged commands hand it the playlist.
    service->RunTaggedCommands(renderer);

    const VariantMap cancel = Params({{L"id", Variant(list_guid)}});
    // The first cancel of the job id succeeds and raises one event; the second finds no work under
    // that id.
    EXPECT_EQ(Call(L"cancel_pending", cancel).second.find("\"Completion\"") != std::string::npos, true);
    EXPECT_EQ(Cancelled(1), 1);
    EXPECT_EQ(Call(L"cancel_pending", cancel).second.find("UnknownWork") != std::string::npos, true);

    Call(L"play_playlist", play);
    Call(L"play_playlist", play);
    service->RunPendingTasks();
    service->RunTaggedCommands(renderer);
    // One cancel by the playlist id ends both pending play jobs, giving two new events on top of
    // the first.
    Call(L"cancel_pending", cancel);
    EXPECT_EQ(Cancelled(3), 3);
    // Each play reached the shown window's renderer; no cancel stopped one.
    auto recorder = std::dynamic_pointer_cast<SourceRecorder>(renderer);
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->handed.size(), 3u);
    // Each of the three sources handed over is the same playlist object, and none was finished by
    // a cancel.
    for (const auto& source : recorder->handed) EXPECT_EQ(source, orchestration->GetPlaylist(L"list"));
    EXPECT_EQ(recorder->finished, 0);

    // Deleting the playing playlist finishes it on the renderer, which
    // cancels its job.
    Call(L"play_playlist", play);
    service->RunPendingTasks();
    service->RunTaggedCommands(renderer);
    // Only after PrepareFrame is the playlist the renderer's shown source, so deleting it makes
    // the renderer finish it.
    renderer->PrepareFrame();  // the playlist becomes the shown source
    EXPECT_NE(Call(L"delete_playlist", Params({{L"name", Variant(L"list")}})).second.find("\"Completion\""),
              std::string::npos);
    service->RunTaggedCommands(renderer);
    EXPECT_EQ(recorder->finished, 1);
    // Finishing the playlist on the renderer cancels its job, which is the fourth event.
    EXPECT_EQ(Cancelled(4), 4);
    EXPECT_EQ(orchestration->GetPlaylist(L"list"), nullptr);
}

}  // namespace

namespace {

std::string read_file(const std::filesystem::path& path) {
    // Reads the whole file in binary, so CRLF line ends stay as written; a missing file reads as
    // "".
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The staging folders are made under $TMPDIR, which points into a temp
// folder of the test while it runs.
struct SyncTest : JobVerbsTest {
    void SetUp() override {
        // Any previous TMPDIR is kept so TearDown can put it back, or unset it if there was none.
        if (const char* old = std::getenv("TMPDIR")) old_tmp = old;
        ::setenv("TMPDIR", staging_root.path().c_str(), 1);
        JobVerbsTest::SetUp();
    }
    void TearDown() override {
        JobVerbsTest::TearDown();
        if (old_tmp) ::setenv("TMPDIR", old_tmp->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    // The same valid sync keys as EveryRefusalAndTheHashAnswerExactly, with head -1 and the
    // encoder chosen by the caller.
    VariantMap Sync(const wchar_t* name, const char* encoder) {
        return Params({{L"name", Variant(name)}, {L"head_index", Variant(-1)}, {L"show_window", Variant(false)},
                       {L"encoder", Variant(encoder)}, {L"crf", Variant("20")}, {L"scale_x", Variant(1.f)},
                       {L"scale_y", Variant(1.f)}, {L"pixel_format", Variant("yuv420p")}});
    }
    // Every entry directly under the staging root, one per sync job still holding its folder.
    std::vector<std::filesystem::path> StagingFolders() {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(staging_root.path())) out.push_back(entry.path());
        return out;
    }
    test::TempFolder staging_root{"vantle-staging"};
    std::optional<std::string> old_tmp;
};

TEST_F(SyncTest, EntriesAreStagedUnderDistinctNamesAndCopiedOnCompletion) {
    // Both encoders are run, the extension following the encoder.
    for (const auto& [encoder, ext] : {std::pair{"h264", ".mp4"}, std::pair{"VP9", ".webm"}}) {
        SCOPED_TRACE(encoder);
        auto playlist = std::make_shared<Playlist>();
        // Names are derived from each entry's stem with the dots taken out: "clip.final.mov"
        // becomes "clipfinal", "intro" has no extension, and "clipfinal.mp4" clashes with the
        // first and becomes "clipfinal_2".
        for (const wchar_t* path : {L"/media/clip.final.mov", L"/media/intro", L"/media/clipfinal.mp4"})
            playlist->AppendEntry(std::make_shared<PathEntry>(path));
        ASSERT_EQ(orchestration->SetPlaylist(L"sync", playlist), Results::Completion);
        { std::ofstream(folder / "playlist.m3u") << "old"; }
        { std::ofstream(folder / (std::string("clipfinal") + ext)) << "kept"; }

        auto [code, results] = Call(L"sync_overwrite_playlist", Sync(L"sync", encoder));
        EXPECT_EQ(code, Results::Completion);
        EXPECT_NE(results.find(W("id", wide_to_utf8(playlist->GUID())) + "," + W("message", "syncing playlist")),
                  std::string::npos);
        // The reply comes before any encoding; the hand-over to the window is queued as a command.
        EXPECT_TRUE(service->HasPendingCommands());
        const auto staging = StagingFolders();
        ASSERT_EQ(staging.size(), 1u);
        const std::string a = std::string("clipfinal") + ext, b = std::string("intro") + ext,
                          c = std::string("clipfinal_2") + ext;
        // The staged playlist lists the three names in entry order, each ending in CRLF.
        const std::string list = a + "\r\n" + b + "\r\n" + c + "\r\n";
        EXPECT_EQ(read_file(staging[0] / "playlist.m3u"), list);
        // The queued command hands the window the playlist and its sinks.
        service->RunTaggedCommands(nullptr);
        ASSERT_EQ(windows.count(-1), 1u);
        auto& jobs = windows[-1]->jobs;
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].source, playlist);
        // One sink per entry, and the owner is the requesting orchestration's GUID.
        EXPECT_EQ(jobs[0].sinks, 3u);
        EXPECT_EQ(jobs[0].name, L"sync");
        EXPECT_EQ(jobs[0].owner, guid);
        jobs.clear();
        // What the encoding would have written.
        for (const auto& name : {a, b, c}) std::ofstream(staging[0] / name) << "new " << name;

        // Only messages after this point are searched for the completion.
        const std::size_t before = sink->Messages().size();
        // Detaching the playlist's work ends the job: the staged files are copied into the
        // display's folder and the staging folder is removed.
        ASSERT_EQ(orchestration->DetachHostWork(playlist), Results::Completion);
        EXPECT_TRUE(StagingFolders().empty()) << "the staging folder goes with the job";
        EXPECT_EQ(read_file(folder / "playlist.m3u"), list);
        // The display's existing file with the first name keeps its content.
        EXPECT_EQ(read_file(folder / a), "kept");
        EXPECT_EQ(read_file(folder / b), "new " + b);
        EXPECT_EQ(read_file(folder / c), "new " + c);
        ASSERT_TRUE(sink->WaitUntil([&](const auto& all) {
            for (std::size_t i = before; i < all.size(); ++i)
                if (all[i].message.find("syncing playlist complete") != std::string::npos) return true;
            return false;
        }));
    }
}

// Heard from `from` on: a message holding every one of `parts`.
bool heard(test::RecordingSink& sink, const std::vector<std::string>& parts, std::size_t from = 0) {
    return sink.WaitUntil([&](const auto& all) {
        for (std::size_t i = from; i < all.size(); ++i) {
            bool every = true;
            for (const auto& part : parts) every = every && all[i].message.find(part) != std::string::npos;
            if (every) return true;
        }
        return false;
    });
}

TEST_F(SyncTest, EmptyPlaylistsCompleteAtOnce) {
    ASSERT_EQ(orchestration->SetPlaylist(L"empty", std::make_shared<Playlist>()), Results::Completion);
    { std::ofstream(folder / "playlist.m3u") << "old"; }
    EXPECT_NE(Call(L"sync_overwrite_playlist", Sync(L"empty", "h264")).second.find("syncing playlist"),
              std::string::npos);
    EXPECT_FALSE(service->HasPendingCommands());
    // Nothing to encode, so no command is queued and the completion arrives at once.
    EXPECT_TRUE(heard(*sink, {"\"Sync/Play Playlist Complete\"", "syncing playlist complete", "\"Completion\""}));
    // The empty playlist still overwrites the display's playlist.m3u, leaving it empty.
    EXPECT_EQ(read_file(folder / "playlist.m3u"), "") << "the display's playlist is the empty one";
    EXPECT_TRUE(StagingFolders().empty());

    Call(L"play_playlist", Params({{L"name", Variant(L"empty")}, {L"head_index", Variant(-1)}}));
    service->RunPendingTasks();
    // A play of the empty playlist completes as soon as its pending task runs.
    EXPECT_TRUE(heard(*sink, {"\"Sync/Play Playlist Complete\"", "play playlist complete"}));
    // Both jobs are over: nothing is left to cancel.
    EXPECT_NE(Call(L"cancel_pending", Params({{L"id", Variant(orchestration->GetPlaylist(L"empty")->GUID())}}))
                  .second.find("UnknownWork"),
              std::string::npos);
}

TEST_F(SyncTest, AnEntryNotWrittenFailsTheJobAndTheDisplaysFilesStay) {
    { std::ofstream(folder / "playlist.m3u") << "old"; }
    ASSERT_EQ(Call(L"sync_overwrite_playlist", Sync(L"list", "h264")).first, Results::Completion);
    ASSERT_EQ(StagingFolders().size(), 1u);
    service->RunTaggedCommands(nullptr);
    // The encoding ended without writing clipfinal.mp4.
    ASSERT_EQ(orchestration->DetachHostWork(orchestration->GetPlaylist(L"list")), Results::Completion);
    // The failure message names the entry that was not written.
    EXPECT_TRUE(heard(*sink, {"\"Sync/Play Playlist Complete\"", "\"Failure\"", "clipfinal.mp4"}));
    for (const auto& message : sink->Messages()) EXPECT_EQ(message.find("syncing playlist complete"), std::string::npos);
    // Nothing is copied on failure: the old playlist stays and the missing video is not created.
    EXPECT_EQ(read_file(folder / "playlist.m3u"), "old");
    EXPECT_FALSE(std::filesystem::exists(folder / "clipfinal.mp4"));
    EXPECT_TRUE(StagingFolders().empty());
}

TEST_F(SyncTest, ACalibrationWithoutAFileOnADriveIsRefusedBeforeAnythingIsEncoded) {
    calibrated->on_drive = false;
    auto [code, results] = Call(L"sync_overwrite_playlist", Sync(L"list", "h264"));
    EXPECT_EQ(code, Results::Completion);
    // The refusal comes in the verb's own reply, so no job exists and nothing is queued or staged.
    std::string expected = reply(
        "Failure", {W("message", "the display's calibration is not a file on a drive: there is no folder to sync into")});
    expected.replace(expected.find("<GUID>"), 6, wide_to_utf8(guid));
    EXPECT_EQ(results, expected);
    EXPECT_FALSE(service->HasPendingCommands());
    EXPECT_TRUE(StagingFolders().empty());
    EXPECT_NE(Call(L"cancel_pending", Params({{L"id", Variant(list_guid)}})).second.find("UnknownWork"),
              std::string::npos);
}

TEST_F(SyncTest, ASyncOfABusyDisplayWaitsAndOnlyItsOwnEncodingEndsIt) {
    auto playlist = orchestration->GetPlaylist(L"list");
    auto write_videos = [&] {
        // Writes the one expected video into every staging folder there is now.
        for (const auto& staging : StagingFolders()) std::ofstream(staging / "clipfinal.mp4") << "new";
    };
    auto completions = [](const std::vector<test::RecordingSink::Received>& all) {
        int n = 0;
        for (const auto& r : all) n += r.message.find("syncing playlist complete") != std::string::npos;
        return n;
    };
    // Each sync of head -1 is handed a window of its own here, both of display 1.
    ASSERT_EQ(Call(L"sync_overwrite_playlist", Sync(L"list", "h264")).first, Results::Completion);
    service->RunTaggedCommands(nullptr);
    ASSERT_EQ(windows.count(-1), 1u);
    EXPECT_EQ(windows[-1]->jobs.size(), 1u);
    // The second sync for the same display gets a window of its own, which replaces the first
    // under -1; `jobs` below is that second window's.
    ASSERT_EQ(Call(L"sync_overwrite_playlist", Sync(L"list", "h264")).first, Results::Completion);
    service->RunTaggedCommands(nullptr);
    auto& jobs = windows[-1]->jobs;
    EXPECT_TRUE(jobs.empty()) << "the second waits for the display";
    ASSERT_EQ(StagingFolders().size(), 2u);

    // The first's end detaches the playlist's work: the second's encoding is
    // still to come, so it goes on waiting.
    write_videos();
    // The first job's end copies its files and frees its staging folder, while the second job
    // keeps waiting for its encoding.
    ASSERT_EQ(orchestration->DetachHostWork(playlist), Results::Completion);
    EXPECT_TRUE(heard(*sink, {"syncing playlist complete"}));
    EXPECT_EQ(StagingFolders().size(), 1u);
    service->RunTaggedCommands(nullptr);
    // Once the display is free, the queued command hands the second window its job.
    EXPECT_EQ(jobs.size(), 1u) << "the display is free for the second";

    write_videos();
    ASSERT_EQ(orchestration->DetachHostWork(playlist), Results::Completion);
    // Both jobs complete and neither fails.
    EXPECT_TRUE(sink->WaitUntil([&](const auto& all) { return completions(all) == 2; }));
    for (const auto& message : sink->Messages()) EXPECT_EQ(message.find("syncing playlist failed"), std::string::npos);
    EXPECT_TRUE(StagingFolders().empty());
}

TEST_F(SyncTest, ACancelBeforeTheEncodingBeganKeepsItFromBeginning) {
    ASSERT_EQ(Call(L"sync_overwrite_playlist", Sync(L"list", "h264")).first, Results::Completion);
    const VariantMap cancel = Params({{L"id", Variant(list_guid)}});
    // The cancel removes the job and its staging folder before the queued command has run.
    EXPECT_NE(Call(L"cancel_pending", cancel).second.find("\"Completion\""), std::string::npos);
    EXPECT_TRUE(heard(*sink, {"\"Sync/Play Playlist Cancelled\"", "syncing playlist cancelled"}));
    EXPECT_TRUE(StagingFolders().empty());
    // The queued command finds the job cancelled and hands the window nothing.
    service->RunTaggedCommands(nullptr);
    ASSERT_EQ(windows.count(-1), 1u);
    EXPECT_TRUE(windows[-1]->jobs.empty());
    EXPECT_NE(Call(L"cancel_pending", cancel).second.find("UnknownWork"), std::string::npos);
}

TEST_F(SyncTest, AnOrchestrationThatExitsEndsItsJobsAndFreesTheirPlaylists) {
    ASSERT_EQ(Call(L"enter_orchestration", Params({{L"name", Variant(L"leaving")}}, false)).first,
              Results::Completion);
    // Weak pointers, so the test itself keeps neither the orchestration nor, below, its playlist
    // alive.
    std::weak_ptr<Orchestration> leaving = get_orchestration(L"leaving", 0);
    const std::wstring leaving_guid = leaving.lock()->GUID();
    std::weak_ptr<IPlaylist> playlist;
    {
        auto list = std::make_shared<Playlist>();
        list->AppendEntry(std::make_shared<PathEntry>(L"/media/clip.mov"));
        ASSERT_EQ(leaving.lock()->SetPlaylist(L"list", list), Results::Completion);
        playlist = list;
    }
    auto in_leaving = [&](VariantMap params) {
        params.insert_or_assign(L"orchestration", Variant(leaving_guid, L"orchestration"));
        return params;
    };
    ASSERT_EQ(Call(L"sync_overwrite_playlist", in_leaving(Sync(L"list", "h264"))).first, Results::Completion);
    ASSERT_EQ(StagingFolders().size(), 1u);

    // Exiting the orchestration ends its sync job before the encoding was handed to a window.
    ASSERT_EQ(Call(L"exit_orchestration", in_leaving({})).first, Results::Completion);
    // The encoding queued for the job runs, finds it cancelled and lets go.
    service->RunTaggedCommands(nullptr);
    EXPECT_TRUE(windows[-1]->jobs.empty());
    EXPECT_TRUE(StagingFolders().empty());
    // Once the queued command has let go, nothing holds the playlist or the orchestration any
    // more.
    EXPECT_TRUE(playlist.expired());
    EXPECT_TRUE(leaving.expired());
}

}  // namespace
