// The playlist and transport-control verbs as clients call them: one scripted
// sequence through the verb table, the render commands pumped by hand with a
// renderer that records what it is told.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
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
#include "tests/snorvel/RenderThreadFixture.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/TempFolder.h"

using namespace vantle;

namespace {

// Logs the name of each transport call after the base Renderer has run it, and hands back the base
// result unchanged; Run clears the log before each row.
class RecordingRenderer : public test::StubRenderer {
public:
    // Given fresh dependencies and never started: its commands run only when the test pumps them
    // on its own thread.
    RecordingRenderer() : StubRenderer(make_inter_renderer_dependencies()) {}
    std::vector<std::string> calls;
    Results Play() override { return Note("Play", Renderer::Play()); }
    Results Pause() override { return Note("Pause", Renderer::Pause()); }
    Results Next() override { return Note("Next", Renderer::Next()); }
    Results Previous() override { return Note("Previous", Renderer::Previous()); }
    // The index goes into the log, so a row can check the argument, as in "SeekToIndex 9".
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

// One JSON member in the form the Variant text uses; U("index", "7") gives
// "index":{"name":"index","type":"UNSIGNED_INT","value":7}.
std::string member(const std::string& key, const char* type, const std::string& value) {
    return "\"" + key + "\":{\"name\":\"" + key + "\",\"type\":\"" + type + "\",\"value\":" + value + "}";
}
// The text is quoted but not escaped, so callers pass it already escaped, as with broken_json.
std::string W(const std::string& key, const std::string& text) { return member(key, "WSTRING", "\"" + text + "\""); }
std::string U(const std::string& key, const std::string& n) { return member(key, "UNSIGNED_INT", n); }
std::string payload(const std::vector<std::string>& members) {
    std::string inner;
    // Joined with commas and no trailing one, as the VARIANT_MAP text has them.
    for (const auto& m : members) inner += (inner.empty() ? "" : ",") + m;
    return member("payload", "VARIANT_MAP", "{" + inner + "}");
}
// A results map or a broadcast: "value", the GUID, the payload, the status.
std::string reply(const char* status, const std::vector<std::string>& members = {}, bool has_payload = true,
                  bool has_guid = true) {
    // Run compares whole strings, so the member order here, and the order callers list payload
    // members in, must be the order ToJsonText writes.
    return "{\"name\":\"value\"," + (has_guid ? W("orchestration", "<GUID>") + "," : std::string()) +
           (has_payload ? payload(members) + "," : std::string()) + W("status", status) + "}";
}
// Broadcasts carry the orchestration's GUID and a Completion status.
std::string event(const std::vector<std::string>& members) { return reply("Completion", members); }

// A renderer that asks its current source for a frame every cycle, as
// playing does. Without textures a still has none to give and ends, so the
// playlist steps on to its next entry each time.
class PlayingRenderer : public test::StubRenderer {
public:
    using StubRenderer::StubRenderer;
    std::atomic<int> frames{0};
    // Each cycle asks the current source for a frame and counts the ask, whether or not a frame
    // came back.
    Results RenderFrame() override {
        if (auto source = CurrentSource()) {
            std::shared_ptr<Frame> frame;
            // The renderer passes itself as the one asking for the frame.
            source->GetFrame(weak_from_this().lock(), frame);
            ++frames;
        }
        return StubRenderer::RenderFrame();
    }
};

// The side-car beside a still: a 5 × 9 quilt of aspect 1.78.
const char* const kSideCar =
    R"({"mediaType":"quilt","quilt_settings":{"viewX":5,"viewY":9,"viewTotal":45,"invertViews":false,)"
    R"("aspect":1.78},"zoom":1,"position_x":0,"position_y":0,"duration":1,"depthiness":0,)"
    R"("depthInversion":false,"chromaDepth":false,"depthPosition":"bottom","focus":0,)"
    R"("viewOrderReversed":false,"movie":false})";

// What a getter reports, as text; "-" when it has no value.
template <class T>
std::string shown(Playlist& playlist, Results (Playlist::*get)(T&)) {
    // Value-initialized; a getter that does not complete is shown as "-".
    T value{};
    if ((playlist.*get)(value) != Results::Completion) return "-";
    std::ostringstream out;
    // Streamed, so the 1.78f aspect prints as "1.78" at the default precision.
    out << value;
    return out.str();
}

struct Row {
    const char* verb;
    // Built when the row runs, not when the table is made, so values set by earlier rows' hooks
    // are taken up.
    std::function<VariantMap()> params;
    // What Invoke itself returns; the verb's own outcome is the status inside the results.
    Results returned;
    std::string results;                 // exact JSON, "<GUID>" for the orchestration's
    std::vector<std::string> calls;      // the renderer's, at the next pump
    std::vector<std::string> broadcasts; // exact messages after the pump
    // When false, the row's commands stay queued and its calls and broadcasts are expected at the
    // next pumped row.
    bool pump = true;
    std::function<void()> after = {};    // checks once the row has run
};

struct PlaylistVerbsTest : test::OrchestrationTest {
    void SetUp() override {
        // The base SetUp comes first, so the fake displays are installed before the service is
        // made.
        OrchestrationTest::SetUp();
        service = get_service(0, nullptr, true);
        // Without this the verb atlas has none of the playlist or transport verbs to invoke.
        register_orchestration_verbs();
    }
    std::shared_ptr<IService> service;
    std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
    test::TempFolder media{"vantle-verbs"};

    // Writes an 8 × 8 RGBA image into the temp folder and returns its path.
    std::string Still(const std::string& name) {
        const std::string path = (media / name).string();
        Image image(8, 8, kGlRgba);
        EXPECT_EQ(image.image_save_to_file_narrow(path, true), Results::Completion);
        return path;
    }
    // Replaces each "<GUID>" with the orchestration's GUID, as it appears in results and
    // broadcasts.
    static std::string Subst(std::string text, const std::string& guid) {
        for (auto at = text.find("<GUID>"); at != std::string::npos; at = text.find("<GUID>"))
            text.replace(at, 6, guid);
        return text;
    }
    // The orchestration's GUID as "orchestration", with the other parameters.
    static std::function<VariantMap()> With(const std::wstring& guid, VariantMap params) {
        // insert_or_assign overwrites a GUID already present; the captured copy persists between
        // calls, and repeated calls give the same map.
        return [guid, params]() mutable {
            params.insert_or_assign(L"orchestration", Variant(guid, L"orchestration"));
            return params;
        };
    }
    // Invokes the verb; the status it wrote ("" for none).
    static std::wstring Status(const wchar_t* verb, const VariantMap& params) {
        VariantMap results;
        // Invoke is expected to succeed; the verb's outcome is read from the status it wrote.
        EXPECT_EQ(get_verb_atlas()->Invoke(verb, params, results), Results::Completion);
        return results.count(L"status") ? results.at(L"status").GetWString() : std::wstring();
    }
    std::shared_ptr<Playlist> Named(Orchestration& orchestration, const std::wstring& name) {
        // Null when no playlist holds the name or the one held is not a Playlist.
        return std::dynamic_pointer_cast<Playlist>(orchestration.GetPlaylist(name));
    }
    void Run(const std::vector<Row>& rows, const std::string& guid, test::RecordingSink& sink) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.verb);
            // The sink's count before the row, so only messages this row caused are compared.
            const std::size_t before = sink.Messages().size();
            renderer->calls.clear();
            VariantMap results;
            EXPECT_EQ(get_verb_atlas()->Invoke(utf8_to_wide(row.verb), row.params(), results), row.returned);
            std::wstring text;
            // Wrapped in a Variant named "value", which is why each expected reply opens with
            // {"name":"value",.
            if (!results.empty()) Variant(results, L"value").ToJsonText(text);
            // Rows that expect no results give "", and empty results are compared as "".
            EXPECT_EQ(results.empty() ? std::string() : wide_to_utf8(text), Subst(row.results, guid));
            // Runs the queued render commands on the test thread, so the renderer's calls appear
            // only here.
            if (row.pump) service->RunTaggedCommands(renderer);
            EXPECT_EQ(renderer->calls, row.calls);
            // Waits, up to the bound, for the expected number of new messages; an ASSERT failure
            // here ends the whole Run.
            ASSERT_TRUE(sink.WaitFor(before + row.broadcasts.size()));
            auto got = sink.Messages();
            // Only the messages that arrived since before, in order.
            std::vector<std::string> fresh(got.begin() + static_cast<long>(before), got.end());
            std::vector<std::string> expected;
            for (const auto& b : row.broadcasts) expected.push_back(Subst(b, guid));
            EXPECT_EQ(fresh, expected);
            if (row.after) row.after();
        }
    }
};

TEST_F(PlaylistVerbsTest, AScriptedSessionAnswersStepsAndBroadcastsExactly) {
    register_orchestrations();
    // A proxied orchestration sends its broadcasts from its worker thread, which is why Run waits
    // for them.
    auto orchestration = Register(L"show", [] { return std::make_shared<ProxiedOrchestration>(); });
    const std::wstring wguid = orchestration->GUID();
    const std::string guid = wide_to_utf8(wguid);
    auto sink = std::make_shared<test::RecordingSink>();
    ASSERT_EQ(orchestration->SubscribeClient(L"client", sink), Results::Completion);

    const std::string a = Still("a.png"), quilt = Still("b_qs5x9a1.78.png"), c = Still("c.png");
    // A saved playlist holds one name a line: a name with a line feed cannot be an entry.
    const std::string broken = Still("d\ne.png"), missing = (media / "absent.png").string();
    std::string broken_json = broken;
    // Results report the path with its line feed escaped as \n, so the expected text uses that
    // form.
    broken_json.replace(broken_json.find('\n'), 1, "\\n");
    // emplace keeps an orchestration key the map already has.
    auto G = [&](VariantMap extra) {
        extra.emplace(L"orchestration", Variant(wguid, L"orchestration"));
        return extra;
    };
    // Every insert asks for 2 rows and 3 columns; isRGBD, with value 0, is added only when rgbd is
    // set.
    auto insert = [&](const std::string& uri, int index, bool rgbd) {
        return [=] {
            VariantMap p = G({{L"name", Variant(L"list", L"name")}, {L"index", Variant(index, L"index")},
                              {L"uri", Variant(utf8_to_wide(uri), L"uri")},
                              {L"rows", Variant(2u, L"rows")}, {L"cols", Variant(3u, L"cols")}});
            if (rgbd) p.emplace(L"isRGBD", Variant(0u, L"isRGBD"));
            return p;
        };
    };
    // An insert's reply echoes the index and uri it was given.
    auto inserted = [](const std::string& uri, const char* index, const char* status = "Completion") {
        return reply(status, {U("index", index), W("uri", uri)});
    };
    auto insert_event = [](const std::string& uri, const char* index) {
        return event({W("event", "Playlist Insert"), U("index", index), W("message", "inserted into playlist"),
                      W("tag", ""), W("uri", uri)});
    };
    // Transport verbs answer Pending at once, then broadcast the event with Completion once the
    // pump has run them.
    auto transport = [](const char* text) { return reply("Pending", {W("event", text)}); };
    auto done = [](const char* text, std::vector<std::string> more = {}) {
        more.insert(more.begin(), W("event", text));
        return event(more);
    };

    // An index of -1 is reported as 4294967295, since the index is sent back as an unsigned 32-bit
    // value and -1 wraps to 2^32 − 1. The broken entry is answered Failure with its index and uri
    // echoed; the missing file is answered FileNotFound with its path in the message.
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
        // Refused entries are answered so and never announced.
        {"insert_playlist_entry", insert(broken, 1, false), Results::Completion,
         inserted(broken_json, "1", "Failure"), {}, {}},
        {"insert_playlist_entry", insert(missing, 1, false), Results::Completion,
         reply("FileNotFound", {W("message", "unable to load uri (" + missing + ")")}), {}, {}},
    };
    Run(rows, guid, *sink);

    // Three entries, since the broken and missing ones were never added.
    auto playlist = std::dynamic_pointer_cast<Playlist>(orchestration->GetPlaylist(L"list"));
    ASSERT_NE(playlist, nullptr);
    std::int32_t count = 0;
    // The return is not checked; count stays 0 on failure, which the assert catches.
    playlist->GetEntryCount(count);
    ASSERT_EQ(count, 3);
    // In the order the positions put them (the quilt rule has a test of its own).
    std::vector<std::wstring> paths(3);
    for (std::uint32_t i = 0; i < 3; ++i) playlist->GetEntryPath(i, paths[i]);
    EXPECT_EQ(paths, (std::vector<std::wstring>{utf8_to_wide(a), utf8_to_wide(quilt), utf8_to_wide(c)}));

    // The first entry had no quilt settings of its own: the request's fill in.
    std::uint32_t rows_got = 0, cols_got = 0;
    // The 2 and 3 asked for by every insert; the first entry was the plain still a.png.
    playlist->GetQuiltRows(rows_got);
    playlist->GetQuiltColumns(cols_got);
    EXPECT_EQ(rows_got, 2u);
    EXPECT_EQ(cols_got, 3u);

    // Made current on the renderer so the transport commands act on this playlist.
    renderer->Show(playlist);
    // Each transport call reaches the renderer only at its row's pump, and its Completion
    // broadcast comes after. A request without an orchestration key gets no results at all; a seek
    // without an index makes Invoke itself return ErrorInParams; an unknown orchestration is
    // answered with neither GUID nor payload. Deleting the current playlist makes the renderer
    // finish it before the delete is broadcast.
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
        // Not pumped yet: nothing ran and nothing was broadcast; the next pump
        // runs both commands in order.
        {"transport_control_loop_single", [&] { return G({{L"value", Variant(false, L"value")}}); },
         Results::Completion, transport("Transport Control Loop Single"), {}, {}, false},
        {"transport_control_play", [&] { return G({}); }, Results::Completion, transport("Transport Control Play"),
         {"SetLoopSingle 0", "Play"},
         {done("Transport Control Loop Single", {member("value", "BOOLEAN", "false")}), done("Transport Control Play")}},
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
    // The delete row's pump removed the name as well.
    EXPECT_EQ(orchestration->GetPlaylist(L"list"), nullptr);
}

TEST_F(PlaylistVerbsTest, CommandsWaitForThePumpAndTheRemovalWaitIsBounded) {
    // A plain orchestration, not a proxied one; no client is subscribed here.
    auto orchestration = Register(L"wait", [] { return std::make_shared<Orchestration>(); });
    std::shared_ptr<IPlaylist> playlist;
    ASSERT_EQ(make_playlist(0, nullptr, playlist), Results::Completion);
    orchestration->SetPlaylist(L"gone", playlist);
    VariantMap results;
    VariantMap params{{L"orchestration", Variant(orchestration->GUID(), L"orchestration")},
                      {L"name", Variant(L"gone", L"name")}};
    // The verb answers at once, but the removal waits for the pump.
    ASSERT_EQ(get_verb_atlas()->Invoke(L"delete_playlist", params, results), Results::Completion);
    // Not current on the renderer: only the name goes, and only at the pump.
    EXPECT_EQ(orchestration->GetPlaylist(L"gone"), playlist);
    service->RunTaggedCommands(renderer);
    EXPECT_EQ(orchestration->GetPlaylist(L"gone"), nullptr);
    // FinishSource is called even though the playlist was not current on the renderer.
    EXPECT_EQ(renderer->calls, std::vector<std::string>{"FinishSource"});

    // Nobody pumps: the wait ends at its bound, and the late run still works.
    orchestration->SetPlaylist(L"late", playlist);
    // No pump runs within the 20 ms bound, so the wait gives up with Aborted and the command stays
    // queued.
    EXPECT_EQ(remove_playlist_and_wait(*service, orchestration, L"late", playlist, std::chrono::milliseconds(20)),
              Results::Aborted);
    // The late run still removes the name, as the next line checks.
    service->RunTaggedCommands(renderer);
    EXPECT_EQ(orchestration->GetPlaylist(L"late"), nullptr);
    // Pumped meanwhile: Completion.
    orchestration->SetPlaylist(L"soon", playlist);
    // Spins until a command is queued, then runs the queue once, while the main thread waits.
    std::thread pump([&] {
        while (!service->HasPendingCommands()) std::this_thread::yield();
        service->RunTaggedCommands(renderer);
    });
    // The pump runs well within the 10 s bound, so the wait sees the removal done.
    EXPECT_EQ(remove_playlist_and_wait(*service, orchestration, L"soon", playlist, std::chrono::seconds(10)),
              Results::Completion);
    pump.join();
    EXPECT_EQ(orchestration->GetPlaylist(L"soon"), nullptr);
}

TEST_F(PlaylistVerbsTest, InstanceVerbsKeepOrReplaceAPlaylist) {
    register_orchestrations();
    auto orchestration = Register(L"instances", [] { return std::make_shared<ProxiedOrchestration>(); });
    const std::wstring wguid = orchestration->GUID();
    auto sink = std::make_shared<test::RecordingSink>();
    ASSERT_EQ(orchestration->SubscribeClient(L"client", sink), Results::Completion);
    // Every request uses the name "kept"; only the two flags vary.
    auto flags = [](bool loop, bool test) {
        return VariantMap{{L"name", Variant(L"kept", L"name")}, {L"loop", Variant(loop, L"loop")},
                          {L"perform_test", Variant(test, L"perform_test")}};
    };
    auto standalone = [&](int head) {
        VariantMap p = flags(false, false);
        p.emplace(L"head_index", Variant(head, L"head_index"));
        return With(wguid, p);
    };
    auto pembril = [&](const wchar_t* name, const std::wstring& path) {
        return With(wguid, {{L"name", Variant(name, L"name")}, {L"playlist_path", Variant(path, L"playlist_path")},
                            {L"loop", Variant(false, L"loop")}, {L"perform_test", Variant(false, L"perform_test")}});
    };
    const std::string instance_event =
        event({W("event", "Playlist Instance"), W("message", "created playlist"), W("name", "kept")});
    // Starts each value opposite to the expected one, so a getter that leaves it untouched fails
    // the check.
    auto expect_flags = [&](bool loop, bool test) {
        auto playlist = Named(*orchestration, L"kept");
        ASSERT_NE(playlist, nullptr);
        bool got_loop = !loop, got_test = !test;
        playlist->GetLoop(got_loop);
        playlist->GetPerformTest(got_test);
        EXPECT_EQ(got_loop, loop);
        EXPECT_EQ(got_test, test);
    };

    const std::string a = Still("a.png");
    Still("b.png");
    // The calibration folder as the displays report it: "<folder>/../".
    std::filesystem::create_directories(media / "cal");
    // The path the displays report ends in "/../", and the expected message is that folder with
    // "playlist.m3u" appended as it stands.
    const std::string folder = (media / "cal").string() + "/../", authored = (media / "show.json").string();
    // Only head 1 has a calibration folder; for head 0 the fake answers Failure.
    displays_->calibration_folders[1] = utf8_to_wide(folder);
    std::shared_ptr<Playlist> first;
    // Rows run in order, and each row's hook sets up files or state the following rows depend on.
    // An unknown orchestration gets a reply with neither GUID nor payload; a playlist file that is
    // not there makes Invoke itself return FileNotFound; a name already held is answered
    // Completion with no payload and no broadcast.
    const std::vector<Row> rows = {
        {"instance_playlist", With(wguid, flags(true, true)), Results::Completion, reply("Completion", {W("name", "kept")}),
         {}, {instance_event}, true, [&] { first = Named(*orchestration, L"kept"); }},
        // An existing name: answered and broadcast, but the flags stay.
        {"instance_playlist", With(wguid, flags(false, false)), Results::Completion,
         reply("Completion", {W("name", "kept")}), {}, {instance_event}, true, [&] {
             // The second instance request kept the first object, whose flags are checked next.
             EXPECT_EQ(Named(*orchestration, L"kept"), first);
             expect_flags(true, true);
         }},
        // Head 0 has no calibration: the file is looked for at the root.
        {"instance_standalone_playlist", standalone(0), Results::Completion,
         reply("Failure", {W("message", "/playlist.m3u not found")}), {}, {}},
        {"instance_standalone_playlist", standalone(1), Results::Completion,
         reply("Failure", {W("message", folder + "playlist.m3u not found")}), {}, {}, true, [&] {
             EXPECT_EQ(Named(*orchestration, L"kept"), first);
             // Written into the media folder itself, which is the parent of "cal", so the
             // "<media>/cal/../" folder of head 1 now holds it.
             media.write("playlist.m3u", "a.png\r\nb.png\r\n");
         }},
        // Replaces the playlist of that name; loading turns looping on, and
        // every entry plays as one view.
        {"instance_standalone_playlist", standalone(1), Results::Completion, reply("Completion", {W("name", "kept")}),
         {}, {instance_event}, true, [&] {
             // Named after the standalone load, so it must be a different object from the one kept
             // before.
             auto playlist = Named(*orchestration, L"kept");
             ASSERT_NE(playlist, nullptr);
             EXPECT_NE(playlist, first);
             expect_flags(true, false);
             std::int32_t count = 0;
             playlist->GetEntryCount(count);
             EXPECT_EQ(count, 2);
             std::uint32_t rows = 0, cols = 0;
             float aspect = 0;
             playlist->GetQuiltRows(rows);
             playlist->GetQuiltColumns(cols);
             playlist->GetQuiltAspect(aspect);
             // Every entry plays as one view: one row, one column, aspect 1.
             EXPECT_EQ(std::make_tuple(rows, cols, aspect), std::make_tuple(1u, 1u, 1.0f));
             displays_->SetCount(0);
         }},
        {"instance_standalone_playlist", standalone(-1), Results::Completion,
         reply("Failure", {W("message", "invalid head_index")}), {}, {}},
        // The authoring application's playlists.
        {"instance_pembril_playlist",
         [&] {
             // Built as a valid request first, then given an orchestration GUID that matches none
             // registered.
             auto p = pembril(L"authored", utf8_to_wide(a))();
             p.insert_or_assign(L"orchestration", Variant(L"{00000000-0000-0000-0000-000000000000}", L"o"));
             return p;
         },
         Results::Completion, reply("UnknownOrchestration", {}, false, false), {}, {}},
        {"instance_pembril_playlist", pembril(L"authored", utf8_to_wide((media / "none.json").string())),
         Results::FileNotFound, reply("FileNotFound", {}, false), {}, {}},
        {"instance_pembril_playlist", pembril(L"kept", utf8_to_wide(a)), Results::Completion,
         reply("Completion", {}, false), {}, {}},
        {"instance_pembril_playlist", pembril(L"authored", utf8_to_wide(a)), Results::Completion,
         reply("Failure", {W("message", "unable to load pembril playlist")}), {}, {}, true, [&] {
             // The failed load stored nothing under the name; the hook then writes a side-car for
             // a.png and a playlist file that lists a.png and b.png.
             EXPECT_EQ(orchestration->GetPlaylist(L"authored"), nullptr);
             media.write("a.png.json", kSideCar);
             media.write("show.json", R"([{"filename":"a.png","last_updated":"","needs_sync":false},)"
                                      R"({"filename":"b.png","last_updated":"","needs_sync":false}])");
         }},
        // b.png has no side-car and is left out; loading turns looping on.
        {"instance_pembril_playlist", pembril(L"authored", utf8_to_wide(authored)), Results::Completion,
         reply("Completion", {W("name", "authored"), W("playlist_path", authored)}), {},
         {event({W("event", "Playlist Instance"), W("message", "created playlist"), W("name", "authored")})}, true,
         [&] {
             auto playlist = Named(*orchestration, L"authored");
             ASSERT_NE(playlist, nullptr);
             bool loop = false;
             std::int32_t count = 0;
             std::wstring path;
             playlist->GetLoop(loop);
             playlist->GetEntryCount(count);
             playlist->GetEntryPath(0, path);
             EXPECT_TRUE(loop);
             // Only a.png, the one with a side-car, made it into the playlist.
             EXPECT_EQ(count, 1);
             EXPECT_EQ(path, utf8_to_wide(a));
         }},
    };
    Run(rows, wide_to_utf8(wguid), *sink);
}

TEST_F(PlaylistVerbsTest, AnInsertGoesBeforeItsIndexAndPastTheEndAppends) {
    auto orchestration = Register(L"positions", [] { return std::make_shared<Orchestration>(); });
    const std::wstring guid = orchestration->GUID();
    std::map<std::string, std::wstring> uri;
    for (const char* name : {"a", "b", "c", "d"}) uri[name] = utf8_to_wide(Still(std::string(name) + ".png"));
    // Each insert sends only name, index and uri, with no quilt values.
    auto insert = [&](const wchar_t* list, int index, const char* name) {
        return Status(L"insert_playlist_entry",
                      With(guid, {{L"name", Variant(list, L"name")}, {L"index", Variant(index, L"index")},
                                  {L"uri", Variant(uri[name], L"uri")}})());
    };
    // After a, b and c the list is "abc"; d at index i goes before position i, so 1 gives "adbc",
    // and 3, which equals the size, as well as 9 and -1 all append.
    const struct {
        int index;
        const char* order;
    } cases[] = {{0, "dabc"}, {1, "adbc"}, {2, "abdc"}, {3, "abcd"}, {9, "abcd"}, {-1, "abcd"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const std::wstring list = L"list" + std::to_wstring(c.index);
        ASSERT_EQ(Status(L"instance_playlist", With(guid, {{L"name", Variant(list, L"name")},
                                                           {L"loop", Variant(true, L"loop")},
                                                           {L"perform_test", Variant(false, L"perform_test")}})()),
                  L"Completion");
        // An empty list takes the first whatever its index.
        EXPECT_EQ(insert(list.c_str(), 5, "a"), L"Completion");
        // Index 1 on a one-entry list equals its size, so b appends, and c at 2 does likewise,
        // giving "abc".
        EXPECT_EQ(insert(list.c_str(), 1, "b"), L"Completion");
        EXPECT_EQ(insert(list.c_str(), 2, "c"), L"Completion");
        EXPECT_EQ(insert(list.c_str(), c.index, "d"), L"Completion");
        auto playlist = Named(*orchestration, list);
        ASSERT_NE(playlist, nullptr);
        std::string order;
        for (std::uint32_t i = 0; i < 4; ++i) {
            std::wstring path;
            playlist->GetEntryPath(i, path);
            // Maps each entry's path back to its letter to spell the order.
            for (const auto& [name, u] : uri)
                if (u == path) order += name;
        }
        EXPECT_EQ(order, c.order);
    }
}

TEST_F(PlaylistVerbsTest, TheRequestsQuiltWinsWithIsRGBDOrWhereTheSourceHasNone) {
    auto orchestration = Register(L"quilts", [] { return std::make_shared<Orchestration>(); });
    const std::wstring guid = orchestration->GUID();
    // A still takes its own quilt settings from a side-car file.
    const std::wstring named = utf8_to_wide(Still("quilt.png")), plain = utf8_to_wide(Still("p.png"));
    media.write("quilt.png.json", kSideCar);
    // Rows 2, columns 3, aspect 0.5 and 6 views, unless a case drops some of them.
    const VariantMap request{{L"rows", Variant(2u, L"rows")}, {L"cols", Variant(3u, L"cols")},
                             {L"aspect", Variant(0.5f, L"aspect")}, {L"view_count", Variant(6u, L"view_count")}};
    // What the entry ends with: rows, columns, aspect, views; "-" for unset.
    const struct {
        const char* what;
        const std::wstring& uri;
        // isRGBD is added with value 0: its presence, not its value, is what the cases test.
        bool rgbd;
        std::vector<const wchar_t*> dropped;  // keys left out of the request
        // First case, traced: the side-car gives 9 rows, 5 columns and aspect 1.78 but no view
        // count, so the request fills in 6. With rows and aspect dropped and isRGBD sent, columns
        // 3 come from the request while rows 9 and aspect 1.78 stay the source's.
        std::string quilt;
    } cases[] = {
        {"the source's own quilt stays; what it lacks is filled", named, false, {}, "9 5 1.78 6"},
        {"isRGBD, even 0, overrides it", named, true, {}, "2 3 0.5 6"},
        {"a key not sent leaves the source's value", named, true, {L"rows", L"aspect"}, "9 3 1.78 6"},
        {"a source without settings takes the request", plain, false, {}, "2 3 0.5 6"},
        {"nothing sent, nothing set", plain, true, {L"rows", L"cols", L"aspect", L"view_count"}, "- - - -"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring list = L"quilt" + std::to_wstring(n++);
        // Each case gets a fresh empty playlist under its own name, so entries never pile up
        // across cases.
        orchestration->SetPlaylist(list, std::make_shared<Playlist>());
        VariantMap params = request;
        for (const wchar_t* key : c.dropped) params.erase(key);
        if (c.rgbd) params.emplace(L"isRGBD", Variant(0u, L"isRGBD"));
        params.emplace(L"name", Variant(list, L"name"));
        params.emplace(L"index", Variant(0, L"index"));
        params.emplace(L"uri", Variant(c.uri, L"uri"));
        ASSERT_EQ(Status(L"insert_playlist_entry", With(guid, params)()), L"Completion");
        auto playlist = Named(*orchestration, list);
        EXPECT_EQ(shown(*playlist, &Playlist::GetQuiltRows) + " " + shown(*playlist, &Playlist::GetQuiltColumns) + " " +
                      shown(*playlist, &Playlist::GetQuiltAspect) + " " + shown(*playlist, &Playlist::GetViewCount),
                  c.quilt);
    }
}

// Run under the thread sanitizer: the verb thread changes the list while the
// render thread takes frames from it and steps through it.
TEST_F(PlaylistVerbsTest, InsertsOnTheVerbThreadWhileTheRenderThreadPlays) {
    auto deps = make_inter_renderer_dependencies();
    std::weak_ptr<IService> weak = service;
    // The dependencies reach the service through a weak pointer, which keeps no ownership; lock
    // yields null once the service is gone.
    deps->service_provider = [weak] { return weak.lock(); };
    auto player = std::make_shared<PlayingRenderer>(deps);
    // Its destructor runs when the test leaves scope, even after a failed ASSERT, shutting the
    // player and its render thread down before the fixture's teardown.
    struct Stop {
        std::shared_ptr<InterRendererDependencies> deps;
        std::shared_ptr<PlayingRenderer> player;
        ~Stop() {
            // Taken before stopping, so the wait below can follow that run until its thread is
            // gone.
            const auto last = deps->LastRun();
            player->Shutdown();
            deps->StopRenderThread(test::kHang);
            test::forget_renderers(*deps);
            if (last) test::eventually([&] { return test::render_thread_gone(*last); });
        }
    } stop{deps, player};

    auto orchestration = Register(L"live", [] { return std::make_shared<ProxiedOrchestration>(); });
    const std::wstring guid = orchestration->GUID();
    const std::wstring a = utf8_to_wide(Still("a.png")), b = utf8_to_wide(Still("b.png"));
    auto insert = [&](int index, const std::wstring& uri) {
        return Status(L"insert_playlist_entry", With(guid, {{L"name", Variant(L"live", L"name")},
                                                            {L"index", Variant(index, L"index")},
                                                            {L"uri", Variant(uri, L"uri")}})());
    };
    ASSERT_EQ(Status(L"instance_playlist", With(guid, {{L"name", Variant(L"live", L"name")},
                                                       {L"loop", Variant(true, L"loop")},
                                                       {L"perform_test", Variant(false, L"perform_test")}})()),
              L"Completion");
    ASSERT_EQ(insert(0, a), L"Completion");
    auto playlist = orchestration->GetPlaylist(L"live");
    ASSERT_EQ(player->Start(test::record(true)), Results::Completion);
    ASSERT_EQ(player->SetFrameSource(playlist, orchestration), Results::Completion);
    // At least one frame, so the render thread is playing before the inserts start.
    ASSERT_TRUE(test::eventually([&] { return player->frames > 0; }));

    constexpr int kInserts = 40;
    for (int i = 0; i < kInserts; ++i) {
        // A multiple of 3 appends with -1; other steps use i % 5, which early on can be past the
        // end and then appends too. Paths alternate between b.png and a.png.
        EXPECT_EQ(insert(i % 3 == 0 ? -1 : i % 5, i % 2 ? a : b), L"Completion");
        if (i % 8 == 0) {
            // On every eighth insert, i = 0, 8, 16, 24 and 32, a Next is queued as well; it
            // answers Pending until the command runs.
            EXPECT_EQ(Status(L"transport_control_next", With(guid, {})()), L"Pending");
        }
    }
    const int seen = player->frames;
    // Waits until a few more frames have been asked for and every queued command has run.
    EXPECT_TRUE(test::eventually([&] { return player->frames > seen + 2 && !service->HasPendingCommands(); }));
    std::int32_t count = 0;
    playlist->GetEntryCount(count);
    // The first entry plus all 40 inserts, 41 in all.
    EXPECT_EQ(count, kInserts + 1);
}

}  // namespace
