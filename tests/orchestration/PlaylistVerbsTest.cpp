// The playlist and transport-control verbs as clients call them: one scripted
// sequence through the verb table, the render commands pumped by hand with a
// renderer that records what it is told.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service_engine/core/Service.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/VerbAtlas.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/framesources/Playlist.h"
#include "service_engine/orchestration/OrchestrationVerbs.h"
#include "service_engine/orchestration/ProxiedOrchestration.h"
#include "service_engine/orchestration/RenderCommands.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/InterRendererDependencies.h"
#include "tests/orchestration/OrchestrationFixture.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/TempFolder.h"

using namespace vantle;

namespace {

class RecordingRenderer : public test::StubRenderer {
public:
    RecordingRenderer() : StubRenderer(make_inter_renderer_dependencies()) {}
    std::vector<std::string> calls;
    Results Play() override { return Note("Play", Renderer::Play()); }
    Results Pause() override { return Note("Pause", Renderer::Pause()); }
    Results Next() override { return Note("Next", Renderer::Next()); }
    Results Previous() override { return Note("Previous", Renderer::Previous()); }
    Results SeekToIndex(int i) override { return Note("SeekToIndex " + std::to_string(i), Renderer::SeekToIndex(i)); }
    Results SetLoopSingle(bool on) override {
        return Note(std::string("SetLoopSingle ") + (on ? "1" : "0"), Renderer::SetLoopSingle(on));
    }
    Results FinishSource(std::shared_ptr<IFrameSource> source) override {
        return Note("FinishSource", Renderer::FinishSource(std::move(source)));
    }
    // Makes the source the current one, as a frame would.
    void Show(std::shared_ptr<IFrameSource> source) {
        ApplyFrameSource(std::move(source), nullptr);
        PrepareFrame();
    }

private:
    Results Note(std::string call, Results r) {
        calls.push_back(std::move(call));
        return r;
    }
};

std::string member(const std::string& key, const char* type, const std::string& value) {
    return "\"" + key + "\":{\"name\":\"" + key + "\",\"type\":\"" + type + "\",\"value\":" + value + "}";
}
std::string W(const std::string& key, const std::string& text) { return member(key, "WSTRING", "\"" + text + "\""); }
std::string U(const std::string& key, const std::string& n) { return member(key, "UNSIGNED_INT", n); }
std::string payload(const std::vector<std::string>& members) {
    std::string inner;
    for (const auto& m : members) inner += (inner.empty() ? "" : ",") + m;
    return member("payload", "VARIANT_MAP", "{" + inner + "}");
}
// A results map or a broadcast: "value", the GUID, the payload, the status.
std::string reply(const char* status, const std::vector<std::string>& members = {}, bool has_payload = true,
                  bool has_guid = true) {
    return "{\"name\":\"value\"," + (has_guid ? W("orchestration", "<GUID>") + "," : std::string()) +
           (has_payload ? payload(members) + "," : std::string()) + W("status", status) + "}";
}
std::string event(const std::vector<std::string>& members) { return reply("Completion", members); }

struct Row {
    const char* verb;
    std::function<VariantMap()> params;
    Results returned;
    std::string results;                 // exact JSON, "<GUID>" for the orchestration's
    std::vector<std::string> calls;      // the renderer's, at the next pump
    std::vector<std::string> broadcasts; // exact messages after the pump
    bool pump = true;
};

struct PlaylistVerbsTest : test::OrchestrationTest {
    void SetUp() override {
        OrchestrationTest::SetUp();
        service = get_service(0, nullptr, true);
        register_orchestration_verbs();
    }
    std::shared_ptr<IService> service;
    std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
    test::TempFolder media{"vantle-verbs"};

    std::string Still(const std::string& name) {
        const std::string path = (media / name).string();
        Image image(8, 8, kGlRgba);
        EXPECT_EQ(image.image_save_to_file_narrow(path, true), Results::Completion);
        return path;
    }
    static std::string Subst(std::string text, const std::string& guid) {
        for (auto at = text.find("<GUID>"); at != std::string::npos; at = text.find("<GUID>"))
            text.replace(at, 6, guid);
        return text;
    }
    void Run(const std::vector<Row>& rows, const std::string& guid, test::RecordingSink& sink) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.verb);
            const std::size_t before = sink.Messages().size();
            renderer->calls.clear();
            VariantMap results;
            EXPECT_EQ(get_verb_atlas()->Invoke(utf8_to_wide(row.verb), row.params(), results), row.returned);
            std::wstring text;
            if (!results.empty()) Variant(results, L"value").ToJsonText(text);
            EXPECT_EQ(results.empty() ? std::string() : wide_to_utf8(text), Subst(row.results, guid));
            if (row.pump) service->RunTaggedCommands(renderer);
            EXPECT_EQ(renderer->calls, row.calls);
            ASSERT_TRUE(sink.WaitFor(before + row.broadcasts.size()));
            auto got = sink.Messages();
            std::vector<std::string> fresh(got.begin() + static_cast<long>(before), got.end());
            std::vector<std::string> expected;
            for (const auto& b : row.broadcasts) expected.push_back(Subst(b, guid));
            EXPECT_EQ(fresh, expected);
        }
    }
};

TEST_F(PlaylistVerbsTest, AScriptedSessionAnswersStepsAndBroadcastsExactly) {
    register_orchestrations();
    auto orchestration = Register(L"show", [] { return std::make_shared<ProxiedOrchestration>(); });
    const std::wstring wguid = orchestration->GUID();
    const std::string guid = wide_to_utf8(wguid);
    auto sink = std::make_shared<test::RecordingSink>();
    ASSERT_EQ(orchestration->SubscribeClient(L"client", sink), Results::Completion);

    const std::string a = Still("a.png"), quilt = Still("b_qs5x9a1.78.png"), c = Still("c.png");
    auto G = [&](VariantMap extra) {
        extra.emplace(L"orchestration", Variant(wguid, L"orchestration"));
        return extra;
    };
    auto insert = [&](const std::string& uri, int index, bool rgbd) {
        return [=] {
            VariantMap p = G({{L"name", Variant(L"list", L"name")}, {L"index", Variant(index, L"index")},
                              {L"uri", Variant(utf8_to_wide(uri), L"uri")},
                              {L"rows", Variant(2u, L"rows")}, {L"cols", Variant(3u, L"cols")}});
            if (rgbd) p.emplace(L"isRGBD", Variant(0u, L"isRGBD"));
            return p;
        };
    };
    auto inserted = [](const std::string& uri, const char* index, const char* status = "Completion") {
        return reply(status, {U("index", index), W("uri", uri)});
    };
    auto insert_event = [](const std::string& uri, const char* index) {
        return event({W("event", "Playlist Insert"), U("index", index), W("message", "inserted into playlist"),
                      W("tag", ""), W("uri", uri)});
    };
    auto transport = [](const char* text) { return reply("Pending", {W("event", text)}); };
    auto done = [](const char* text, std::vector<std::string> more = {}) {
        more.insert(more.begin(), W("event", text));
        return event(more);
    };

    std::vector<Row> rows = {
        {"instance_playlist",
         [&] { return G({{L"name", Variant(L"list", L"name")}, {L"loop", Variant(false, L"loop")},
                         {L"perform_test", Variant(false, L"perform_test")}}); },
         Results::Completion, reply("Completion", {W("name", "list")}), {},
         {event({W("event", "Playlist Instance"), W("message", "created playlist"), W("name", "list")})}},
        // Empty playlist: prepended whatever the index; then 2 entries at 9 and -1 append.
        {"insert_playlist_entry", insert(a, 7, false), Results::Completion, inserted(a, "7"), {}, {insert_event(a, "7")}},
        {"insert_playlist_entry", insert(quilt, 9, false), Results::Completion, inserted(quilt, "9"), {},
         {insert_event(quilt, "9")}},
        {"insert_playlist_entry", insert(c, -1, true), Results::Completion, inserted(c, "4294967295"), {},
         {insert_event(c, "4294967295")}},
    };
    Run(rows, guid, *sink);

    auto playlist = std::dynamic_pointer_cast<Playlist>(orchestration->GetPlaylist(L"list"));
    ASSERT_NE(playlist, nullptr);
    std::int32_t count = 0;
    playlist->GetEntryCount(count);
    ASSERT_EQ(count, 3);
    // Without "isRGBD" the file name's quilt wins and the missing rows are
    // not taken over it; with it the request wins.
    std::vector<std::wstring> paths(3);
    for (std::uint32_t i = 0; i < 3; ++i) playlist->GetEntryPath(i, paths[i]);
    EXPECT_EQ(paths, (std::vector<std::wstring>{utf8_to_wide(a), utf8_to_wide(quilt), utf8_to_wide(c)}));

    // The first entry had no quilt settings of its own: the request's fill in.
    std::uint32_t rows_got = 0, cols_got = 0;
    playlist->GetQuiltRows(rows_got);
    playlist->GetQuiltColumns(cols_got);
    EXPECT_EQ(rows_got, 2u);
    EXPECT_EQ(cols_got, 3u);

    renderer->Show(playlist);
    std::vector<Row> steps = {
        {"transport_control_next", [&] { return G({}); }, Results::Completion, transport("Transport Control Nexy"),
         {"Next"}, {done("Transport Control Next")}},
        {"transport_control_previous", [&] { return G({}); }, Results::Completion,
         transport("Transport Control Previous"), {"Previous"}, {done("Transport Control Previous")}},
        // Past the end: refused by the playlist, broadcast all the same.
        {"transport_control_seek_to_index", [&] { return G({{L"index", Variant(9, L"index")}}); },
         Results::Completion, transport("Transport Control Seek To Index"), {"SeekToIndex 9"},
         {done("Transport Control Seek To Index", {U("index", "9")})}},
        {"transport_control_loop_single", [&] { return G({{L"value", Variant(true, L"value")}}); },
         Results::Completion, transport("Transport Control Loop Single"), {"SetLoopSingle 1"},
         {done("Transport Control Loop Single", {member("value", "BOOLEAN", "true")})}},
        {"update_playlist_entry",
         [&] { return G({{L"name", Variant(L"list", L"name")}, {L"index", Variant(0, L"index")}}); },
         Results::Completion, reply("Pending", {}, false), {}, {done("Playlist Parameters Updated")}},
        {"update_current_entry", [&] { return G({{L"name", Variant(L"list", L"name")}}); }, Results::Completion,
         reply("Pending", {}, false), {}, {done("Playlist Parameters Updated")}},
        // Edge rows.
        {"transport_control_play", [] { return VariantMap{}; }, Results::Completion, "", {}, {}},
        {"transport_control_seek_to_index", [&] { return G({}); }, Results::ErrorInParams, "", {}, {}},
        {"transport_control_pause",
         [] { return VariantMap{{L"orchestration", Variant(L"{00000000-0000-0000-0000-000000000000}", L"o")}}; },
         Results::Completion, reply("UnknownOrchestration", {}, false, false), {}, {}},
        {"delete_playlist", [&] { return G({{L"name", Variant(L"none", L"name")}}); }, Results::Completion,
         reply("UnknownPlaylist", {W("name", "none")}), {}, {}},
        {"update_current_entry", [&] { return G({{L"name", Variant(L"none", L"name")}}); }, Results::Completion,
         reply("Failure", {W("message", "playlist not found")}), {}, {}},
        {"delete_playlist", [&] { return G({{L"name", Variant(L"list", L"name")}}); }, Results::Completion,
         reply("Completion", {W("name", "list")}), {"FinishSource"},
         {done("Playlist Delete", {W("message", "deleted playlist"), W("name", "list")})}},
    };
    Run(steps, guid, *sink);
    EXPECT_EQ(orchestration->GetPlaylist(L"list"), nullptr);
}

TEST_F(PlaylistVerbsTest, CommandsWaitForThePumpAndTheRemovalWaitIsBounded) {
    auto orchestration = Register(L"wait", [] { return std::make_shared<Orchestration>(); });
    std::shared_ptr<IPlaylist> playlist;
    ASSERT_EQ(make_playlist(0, nullptr, playlist), Results::Completion);
    orchestration->SetPlaylist(L"gone", playlist);
    VariantMap results;
    VariantMap params{{L"orchestration", Variant(orchestration->GUID(), L"orchestration")},
                      {L"name", Variant(L"gone", L"name")}};
    ASSERT_EQ(get_verb_atlas()->Invoke(L"delete_playlist", params, results), Results::Completion);
    // Not current on the renderer: only the name goes, and only at the pump.
    EXPECT_EQ(orchestration->GetPlaylist(L"gone"), playlist);
    service->RunTaggedCommands(renderer);
    EXPECT_EQ(orchestration->GetPlaylist(L"gone"), nullptr);
    EXPECT_EQ(renderer->calls, std::vector<std::string>{"FinishSource"});

    // Nobody pumps: the wait ends at its bound, and the late run still works.
    orchestration->SetPlaylist(L"late", playlist);
    EXPECT_EQ(remove_playlist_and_wait(*service, orchestration, L"late", playlist, std::chrono::milliseconds(20)),
              Results::Aborted);
    service->RunTaggedCommands(renderer);
    EXPECT_EQ(orchestration->GetPlaylist(L"late"), nullptr);
    // Pumped meanwhile: Completion.
    orchestration->SetPlaylist(L"soon", playlist);
    std::thread pump([&] {
        while (!service->HasPendingCommands()) std::this_thread::yield();
        service->RunTaggedCommands(renderer);
    });
    EXPECT_EQ(remove_playlist_and_wait(*service, orchestration, L"soon", playlist, std::chrono::seconds(10)),
              Results::Completion);
    pump.join();
    EXPECT_EQ(orchestration->GetPlaylist(L"soon"), nullptr);
}

}  // namespace
