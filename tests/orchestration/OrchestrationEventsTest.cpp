/*
 * Tests that each orchestration broadcaster sends one exact compact JSON message to a subscribed
 * client and leaves that same text as its channel's stored state, and that monitor validation
 * turns each failed check into one named child. The helpers in the anonymous namespace rebuild the
 * expected text from Variant-style members, so each row states only its payload. One row is
 * written out literally, which pins the helpers' format. The first test runs a table of rows in
 * order through one ProxiedOrchestration, counts messages on a RecordingSink and puts the
 * instance's GUID into each expected string before comparing. The second test changes one field at
 * a time on a matching baseline display and checks which problem keys display_problems reports.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "service_engine/core/StringHelpers.h"
#include "service_engine/orchestration/ProxiedOrchestration.h"
#include "tests/orchestration/OrchestrationFixture.h"

using namespace vantle;
using test::OrchestrationTest;
using test::RecordingSink;

namespace {

// The compact JSON of one Variant object, keyed by its name.
std::string member(const std::string& key, const char* type, const std::string& value) {
    // Produces one member whose key is repeated as the inner name. For example, member("x", "INT",
    // "-1920") gives "x":{"name":"x","type":"INT","value":-1920}. The value is pasted in raw, so
    // string values must arrive already quoted.
    return "\"" + key + "\":{\"name\":\"" + key + "\",\"type\":\"" + type + "\",\"value\":" + value + "}";
}
// W and S differ only in the type tag; both wrap the text in quotes without escaping, so the text
// must not contain quotes or backslashes.
std::string W(const std::string& key, const std::string& text) { return member(key, "WSTRING", "\"" + text + "\""); }
std::string S(const std::string& key, const std::string& text) { return member(key, "STRING", "\"" + text + "\""); }
// Numeric helpers take their value as text, so a row can write the exact wire form, such as
// 4294967295 or null.
std::string U(const std::string& key, const std::string& n) { return member(key, "UNSIGNED_INT", n); }
std::string I(const std::string& key, const std::string& n) { return member(key, "INT", n); }
std::string F(const std::string& key, const std::string& n) { return member(key, "FLOAT", n); }
std::string B(const std::string& key, bool on) { return member(key, "BOOLEAN", on ? "true" : "false"); }
std::string map(const std::string& key, const std::vector<std::string>& members) {
    std::string inner;
    // Joins members with commas and puts none before the first; an empty list yields an empty
    // object {}.
    for (const std::string& m : members) inner += (inner.empty() ? "" : ",") + m;
    return member(key, "VARIANT_MAP", "{" + inner + "}");
}

// The whole message; payload members as the test lists them, in key order.
std::string message(const char* status, const std::vector<std::string>& payload, const std::string& problems = "") {
    // Problems, when given, go first because "Display Problems" starts with an uppercase letter,
    // which sorts before the lowercase keys that follow. The orchestration value stays the literal
    // <GUID> until the test loop swaps in the instance's GUID.
    return "{" + (problems.empty() ? "" : problems + ",") + "\"name\":\"value\"," + W("orchestration", "<GUID>") +
           "," + map("payload", payload) + "," + W("status", status) + "}";
}

// Builds a Completion monitor event where only event, hw, names, head and message vary. The fixed
// geometry 1920x1080 at (-1920, 0), the name Panel and made_by_tavrix true match every connect and
// disconnect call in the table. head is text so a caller can pass 4294967295 for -1.
std::string monitor(const char* event, const char* hw, const char* long_name, const char* short_name,
                    const char* head, const char* text, const std::string& problems = "") {
    return message("Completion",
                   {W("event", event), U("head_index", head), U("height", "1080"), U("hw", hw),
                    S("hw_long_name", long_name), S("hw_short_name", short_name), B("made_by_tavrix", true),
                    W("message", text), W("name", "Panel"), U("width", "1920"), I("x", "-1920"), I("y", "0")},
                   problems);
}

// Observed equals expected on every checked field, so display_problems reports nothing for this
// display; each case below changes from here.
MonitorValidation valid_display() {
    MonitorValidation v;
    v.observed_width = v.expected_width = 1536;
    v.observed_height = v.expected_height = 2048;
    v.observed_scale_x = v.observed_scale_y = v.expected_scale_x = v.expected_scale_y = 1;
    v.observed_orientation = v.expected_orientation = 1;
    v.observed_bit_depth = v.expected_bit_depth = 32;
    return v;
}

// One table entry. name labels failures through SCOPED_TRACE, post makes exactly one broadcast,
// channel is where the state is read back, and expected is the full message with a <GUID>
// placeholder.
struct Row {
    const char* name;
    std::function<void(Orchestration&)> post;
    const char* channel;
    std::string expected;
};

TEST_F(OrchestrationTest, EveryPosterSendsItsExactMessageAndStoresItUnderItsChannel) {
    MonitorValidation wrong_mode = valid_display();
    wrong_mode.observed_width = 1920;
    wrong_mode.observed_height = 1080;
    wrong_mode.observed_orientation = 0;
    // The fixture's validations map head index to a result. Head 1 observes 1920x1080 at
    // orientation 0 against an expected 1536x2048 at 1.
    displays_->validations = {{0, valid_display()}, {1, wrong_mode}};  // display 2 cannot be validated

    // Children are in key order, Orientation before Resolution, and each lists expected before
    // observed. Scale and bit depth still match, so they get no child.
    const std::string wrong_mode_problems =
        map("Display Problems",
            {map("Invalid Orientation", {W("errorType", "Invalid Orientation"), I("expectedOrientation", "1"),
                                         I("observedOrientation", "0")}),
             map("Invalid Resolution", {W("errorType", "Invalid Resolution"), U("expectedHeight", "2048"),
                                        U("expectedWidth", "1536"), U("observedHeight", "1080"),
                                        U("observedWidth", "1920")})});
    const char* poll = "monitor connect detected during status poll";
    // Returns a poster for the given head; every connect row sends hw 7, which the expected text
    // maps to the names Third-Party Non-Tavrix and thirdparty. Only head 1 carries problems; head
    // 0 is valid and head 2, with no validation, adds no problems member.
    auto connect = [poll](int head) {
        return [=](Orchestration& o) { o.BroadcastMonitorConnect(7, head, L"Panel", -1920, 0, 1920, 1080, true,
                                                                 utf8_to_wide(poll)); };
    };
    // Shared by the three sync rows; it sits between head_index and name because id and message
    // sort between those keys.
    const std::string sync_payload_tail = W("id", "{JOB}") + "," + W("message", "playing playlist");

    // Rows run in this order against one instance. The first row is a literal, so a fault in the
    // helpers shows up as a mismatch there. Any index or head of -1 is expected as 4294967295, the
    // same 32 bits read as unsigned.
    const Row rows[] = {
        {"playlist delete",
         [](Orchestration& o) { o.BroadcastPlaylistDelete(L"demo", L"deleted playlist"); },
         "broadcast_playlist_delete",
         R"({"name":"value","orchestration":{"name":"orchestration","type":"WSTRING","value":"<GUID>"},)"
         R"("payload":{"name":"payload","type":"VARIANT_MAP","value":{"event":{"name":"event","type":"WSTRING",)"
         R"("value":"Playlist Delete"},"message":{"name":"message","type":"WSTRING","value":"deleted playlist"},)"
         R"("name":{"name":"name","type":"WSTRING","value":"demo"}}},)"
         R"("status":{"name":"status","type":"WSTRING","value":"Completion"}})"},
        {"monitor connect of a valid display", connect(0), "broadcast_monitor_connect",
         monitor("Monitor Connect", "7", "Third-Party Non-Tavrix", "thirdparty", "0", poll)},
        {"monitor connect of a display in the wrong mode", connect(1), "broadcast_monitor_connect",
         monitor("Monitor Connect", "7", "Third-Party Non-Tavrix", "thirdparty", "1", poll, wrong_mode_problems)},
        {"monitor connect whose validation fails", connect(2), "broadcast_monitor_connect",
         monitor("Monitor Connect", "7", "Third-Party Non-Tavrix", "thirdparty", "2", poll)},
        {"monitor disconnect of an unknown device type",
         [](Orchestration& o) {
             // hw 40 is expected with empty long and short names, unlike hw 7 in the connect rows.
             o.BroadcastMonitorDisconnect(40, -1, L"Panel", -1920, 0, 1920, 1080, true,
                                          L"monitor disconnect detected during status poll");
         },
         "broadcast_monitor_disconnect",
         monitor("Monitor Disconnect", "40", "", "", "4294967295", "monitor disconnect detected during status poll")},
        {"new item playing without a tag",
         [](Orchestration& o) { o.BroadcastNewItemPlaying(L"demo", 3, L""); },
         "broadcast_new_item_playing",
         message("Pending", {W("event", "New Item Playing"), U("index", "3"), W("playlist_name", "demo"), W("tag", "")})},
        {"playlist insert at -1 without a tag",
         [](Orchestration& o) { o.BroadcastPlaylistInsert(-1, L"", L"file:///a.png", L"inserted into playlist"); },
         "broadcast_playlist_insert",
         message("Completion", {W("event", "Playlist Insert"), U("index", "4294967295"),
                                W("message", "inserted into playlist"), W("tag", ""), W("uri", "file:///a.png")})},
        {"playlist instance",
         [](Orchestration& o) { o.BroadcastPlaylistInstance(L"demo", L"created playlist"); },
         "broadcast_playlist_instance",
         message("Completion", {W("event", "Playlist Instance"), W("message", "created playlist"), W("name", "demo")})},
        {"playlist parameters updated",
         [](Orchestration& o) { o.BroadcastPlaylistParametersUpdate(); },
         "broadcast_playlist_parameters_update",
         message("Completion", {W("event", "Playlist Parameters Updated")})},
        {"progress completion",
         [](Orchestration& o) { o.BroadcastProgressEnd(L"Sync Progress", L"done"); },
         "broadcast_progress_end",
         message("Completion", {W("event", "Progress Completion"), W("message", "done"),
                                W("progress_type", "Sync Progress")})},
        {"progress start",
         [](Orchestration& o) { o.BroadcastProgressStart(L"Playlist Progress", L"Playlist on SetFrameSource"); },
         "broadcast_progress_start",
         message("Pending", {W("event", "Progress Start"), W("message", "Playlist on SetFrameSource"),
                             W("progress_type", "Playlist Progress")})},
        {"progress update",
         [](Orchestration& o) { o.BroadcastProgressUpdate(L"Playlist Progress", 0.25f, L"frame update"); },
         "broadcast_progress_update",
         message("Completion", {W("event", "Progress Update"), W("message", "frame update"), F("progress", "0.25"),
                                W("progress_type", "Playlist Progress")})},
        {"progress update of NaN",
         [](Orchestration& o) {
             // NaN has no JSON number form, so the expected progress value is JSON null while the
             // FLOAT type tag is kept.
             o.BroadcastProgressUpdate(L"Playlist Progress", std::numeric_limits<float>::quiet_NaN(), L"frame update");
         },
         "broadcast_progress_update",
         message("Completion", {W("event", "Progress Update"), W("message", "frame update"), F("progress", "null"),
                                W("progress_type", "Playlist Progress")})},
        {"sync/play playlist on display -1",
         [](Orchestration& o) { o.BroadcastSyncPlaylist(L"{JOB}", -1, L"demo", L"playing playlist"); },
         "broadcast_sync_playlist",
         message("Pending", {W("event", "Sync/Play Playlist"), U("head_index", "4294967295"), sync_payload_tail,
                             W("name", "demo")})},
        {"sync/play playlist cancelled",
         [](Orchestration& o) { o.BroadcastSyncPlaylistCancelled(L"{JOB}", 1, L"demo", L"playing playlist"); },
         "broadcast_sync_playlist_cancelled",
         message("Completion", {W("event", "Sync/Play Playlist Cancelled"), U("head_index", "1"), sync_payload_tail,
                                W("name", "demo")})},
        {"sync/play playlist complete",
         [](Orchestration& o) { o.BroadcastSyncPlaylistComplete(L"{JOB}", 0, L"demo", L"playing playlist"); },
         "broadcast_sync_playlist_complete",
         message("Completion", {W("event", "Sync/Play Playlist Complete"), U("head_index", "0"), sync_payload_tail,
                                W("name", "demo")})},
        {"test create asset",
         [](Orchestration& o) { o.BroadcastTestCreateAsset(L"/tmp/ref.png", L"Known good asset missing. Creating new."); },
         "broadcast_test_create_asset",
         message("Completion", {W("event", "Test Create Asset"), W("message", "Known good asset missing. Creating new."),
                                W("name", "/tmp/ref.png")})},
        {"test result with its own boolean status",
         [](Orchestration& o) { o.BroadcastTestResult(L"/tmp/ref.png", true, 0.5f, L"Test passed!"); },
         "broadcast_test_result",
         message("Completion", {W("event", "Test Result"), W("message", "Test passed!"), W("name", "/tmp/ref.png"),
                                F("percent_different", "0.5"), B("status", true)})},
        {"loop single",
         [](Orchestration& o) { o.BroadcastTransportControlLoopSingle(false); },
         "broadcast_transport_control_loop_single",
         message("Completion", {W("event", "Transport Control Loop Single"), B("value", false)})},
        {"next", [](Orchestration& o) { o.BroadcastTransportControlNext(); }, "broadcast_transport_control_next",
         message("Completion", {W("event", "Transport Control Next")})},
        {"pause", [](Orchestration& o) { o.BroadcastTransportControlPause(); }, "broadcast_transport_control_pause",
         message("Completion", {W("event", "Transport Control Pause")})},
        {"play", [](Orchestration& o) { o.BroadcastTransportControlPlay(); }, "broadcast_transport_control_play",
         message("Completion", {W("event", "Transport Control Play")})},
        {"previous", [](Orchestration& o) { o.BroadcastTransportControlPrevious(); },
         "broadcast_transport_control_previous", message("Completion", {W("event", "Transport Control Previous")})},
        {"seek to index -1", [](Orchestration& o) { o.BroadcastTransportControlSeekToIndex(-1); },
         "broadcast_transport_control_seek_to_next",
         message("Completion", {W("event", "Transport Control Seek To Index"), U("index", "4294967295")})},
    };

    auto o = std::make_shared<ProxiedOrchestration>();
    auto sink = std::make_shared<RecordingSink>();
    // Subscribing must succeed before anything is posted; otherwise the sink would receive nothing
    // to count.
    ASSERT_EQ(o->SubscribeClient(L"client", sink), Results::Completion);
    // Every row's expected text uses this one value, so the instance's GUID must stay the same
    // across all broadcasts.
    const std::string guid = wide_to_utf8(o->GUID());
    std::set<std::string> channels;
    std::size_t sent = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string expected = row.expected;
        // Replaces the 6-character placeholder; each expected string holds it exactly once,
        // through message() or the literal.
        expected.replace(expected.find("<GUID>"), 6, guid);
        row.post(*o);
        // sent counts every message so far, so WaitFor gets a running total, such as 3 after the
        // third row. back() is then the message this row caused.
        ASSERT_TRUE(sink->WaitFor(++sent));
        const std::string text = sink->Messages().back();
        EXPECT_EQ(text, expected);
        // Equality pins the exact text; accept also requires that the text parses as JSON.
        EXPECT_TRUE(nlohmann::json::accept(text));
        // Stored once every client has been sent it.
        std::string stored;
        // Polls, yielding, until the channel returns Completion with this exact text or
        // test::kBound passes. A stale value on a shared channel keeps it looping, such as the
        // first progress update while the NaN row runs.
        const auto until = std::chrono::steady_clock::now() + test::kBound;
        while ((o->GetChannelState(row.channel, stored) != Results::Completion || stored != text) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        EXPECT_EQ(stored, text);
        channels.insert(row.channel);
    }
    // The table has 24 rows. The three monitor connect rows share one channel and the two progress
    // update rows share another, which leaves 21 distinct channels.
    EXPECT_EQ(channels.size(), 21u);  // one channel per event
}

// Checks display_problems directly: each failed check yields one child keyed by its error name,
// and both the child's Name and its errorType repeat that key.
TEST(DisplayProblems, OneChildPerFailedCheck) {
    struct Case {
        const char* name;
        std::function<void(MonitorValidation&)> change;
        std::vector<std::wstring> problems;
    };
    // Comparisons are exact, so a scale one float step away is a problem. Only fewer observed bits
    // than expected counts as a bit depth problem; more bits are accepted.
    const Case cases[] = {
        {"valid", [](MonitorValidation&) {}, {}},
        {"height", [](MonitorValidation& v) { v.observed_height = 1024; }, {L"Invalid Resolution"}},
        {"scale by one float step", [](MonitorValidation& v) { v.observed_scale_y = std::nextafter(1.0f, 2.0f); },
         {L"Invalid Scale"}},
        {"orientation", [](MonitorValidation& v) { v.observed_orientation = 2; }, {L"Invalid Orientation"}},
        {"fewer bits", [](MonitorValidation& v) { v.observed_bit_depth = 24; }, {L"Invalid Bit Depth"}},
        {"more bits", [](MonitorValidation& v) { v.observed_bit_depth = 64; }, {}},
        // Compared unsigned: -1 is the most bits there are.
        {"bit depth -1", [](MonitorValidation& v) { v.observed_bit_depth = -1; }, {}},
        {"everything",
         [](MonitorValidation& v) {
             // Width 1 against 1536 gives Invalid Resolution.
             v.observed_width = 1;
             // Changing the expected side also counts: expected_scale_x 2 against observed 1 gives
             // Invalid Scale.
             v.expected_scale_x = 2;
             v.observed_orientation = 0;
             v.observed_bit_depth = 8;
         },
         {L"Invalid Bit Depth", L"Invalid Orientation", L"Invalid Resolution", L"Invalid Scale"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorValidation v = valid_display();
        c.change(v);
        std::vector<std::wstring> found;
        // found keeps iteration order and the expected lists are alphabetical, so the problems
        // must also come back sorted by key.
        for (const auto& [key, child] : display_problems(v)) {
            found.push_back(key);
            EXPECT_EQ(child.Name(), key);
            EXPECT_EQ(child.GetMap().at(L"errorType").GetWString(), key);
        }
        EXPECT_EQ(found, c.problems);
    }
}

}  // namespace
