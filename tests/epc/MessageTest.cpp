// Legacy requests: what each one does to the first window, to the
// connection's client record, and what it is answered.
#include <gtest/gtest.h>

#include <sstream>

#include "service_engine/snorvel/InterRendererDependencies.h"
#include "tests/epc/LegacyFixture.h"
#include "tests/snorvel/StubRenderer.h"

namespace vantle {
namespace {

using nlohmann::json;

// Flattens the six client fields into one line so that a single comparison shows which field a
// request changed. Bools stream as 0 or 1. The init cases show how onclose is stored: "wipe" gives
// 0, "hide" gives 1 and "none" gives 2.
std::string client_record(const NNGClient& c) {
    std::ostringstream out;
    out << "appid=" << c.appid << " greedy=" << c.greedy << " onclose=" << c.onclose << " first=" << c.first_message
        << " initialised=" << c.initialised << " debug=" << c.debug;
    return out.str();
}
// This is the record of a default-constructed client. Cases keep it as their expected record when
// the request must leave the client untouched. Because the rejected init in "init after another
// message" leaves its record unchanged, that record shows the default onclose is 2.
const std::string kFreshClient = client_record(NNGClient{});

// What a request left in the decoded message that the window does not show.
std::string message_fields(const Message& m) {
    std::ostringstream out;
    out << "name=" << m.name << " source=" << m.source;
    // The image part is written only when the decoded message holds a picture, as columns x rows /
    // aspect. For example, vx 4 and vy 8 with no aspect give "image=4x8/1".
    if (m.image) out << " image=" << m.image->GetColumns() << "x" << m.image->GetRows() << "/" << m.image->GetAspect();
    // Each transition is written as target:from>to, with "q" added when out_quint is set. In
    // "transitions recorded", three entries are sent but only two are written, and only the eased
    // one carries the "q".
    for (const auto& t : m.transitions)
        out << " transition=" << t.target << ":" << t.from << ">" << t.to << (t.out_quint ? "q" : "");
    return out.str();
}

// The bytes go in as a nlohmann binary value, so the CBOR has a byte string under "bin" beside
// "cmd" and not an array of integers. The "bin as text" case shows that a text value there is
// refused with error 2.
json with_bin(json request, std::vector<std::uint8_t> bin) {
    request["bin"] = json::binary(std::move(bin));
    return request;
}
// Builds {"cmd": {name: parameters}}, which is the one-member command map that every accepted
// request in the table uses.
json command(const char* name, json parameters) { return {{"cmd", {{name, std::move(parameters)}}}}; }
// Puts "debug" as a second member of the same cmd map. nlohmann::json keeps object keys sorted, so
// the encoded member order follows the names and not the order they were written here. The table
// shows that exactly one command plus "debug" is accepted, while two commands or three members
// give error 2.
json debug_command(const char* name, json parameters, json debug) {
    return {{"cmd", {{name, std::move(parameters)}, {"debug", std::move(debug)}}}};
}

// One row of the table. Every field after calls has a default, so short rows only state the code,
// the reply and the window calls.
struct Case {
    const char* name;
    std::vector<std::uint8_t> request;
    // This is the exchange's code. In every row it matches the "error" member of the reply.
    int code;
    std::string reply;  // decoded, members in the order of the bytes
    // These are the window calls RecordingWindow recorded, in order. An empty list means the
    // request never reached the window.
    std::vector<std::string> calls;
    std::string client = kFreshClient;  // the record afterwards
    NNGClient before = {};              // the record the request arrives with
    std::string fields = {};            // message_fields; empty: not looked at
    bool window = true;                 // false: no window can be had
};

// This is the call sequence for showing a freshly decoded picture: the renderer is fetched, a
// "bindata" playlist is added and activated, the shown state is asked for and the window is shown.
// "show twice activates the quilt's name" differs from it only in activating "q".
const std::vector<std::string> kShowBindata = {"GetRenderer", "AddPlaylist(bindata: 1 looping)",
                                               "ActivatePlaylist(bindata)", "IsShown", "Show(true)"};

// This client has already sent a message but never sent init. An init arriving on it must get code
// 6 with no errmsg and leave the record as it was.
NNGClient first_message_gone() {
    NNGClient c;
    c.first_message = false;
    return c;
}

// This record is what a successful init with appid "app" and onclose 0 would leave behind. With
// debug set, the table shows every reply gains errmsg. Even a float "debug", which alone gives a
// bare error 2, is then answered with "bad-command".
NNGClient initialised_client(bool debug) {
    NNGClient c;
    c.appid = "app";
    c.first_message = false;
    c.initialised = true;
    c.onclose = 0;
    c.debug = debug;
    return c;
}

TEST_F(LegacyTest, RequestsActAndAreAnswered) {
    // A valid picture. The expected fields show it decodes to a 1x1 image with aspect 1 when no
    // settings override it.
    const auto png = png_bytes();
    const json bindata = {{"source", "bindata"}};
    // The info reply is pinned to exact bytes, including the version string. The debug form below
    // differs only by the errmsg member that comes before "error".
    const std::string info_reply = R"({"devices":[],"error":0,"version":"2.4.7"})";
    const std::string info_debug_reply = R"({"devices":[],"errmsg":"none","error":0,"version":"2.4.7"})";
    // The cases run in order against shared fixture state, and that state is reset per case in the
    // loop below. Some rows pin less obvious rules. A "debug" of true, "true" in any case, or an
    // integer counts, while other text and 0 count as false. A float or null "debug" is error 2.
    // Malformed transitions give error 2 even though the picture was already shown. With no
    // window, the request is still answered with 0 and its message is still decoded.
    const std::vector<Case> cases = {
        // Commands and "debug".
        {"hide takes any parameter value", cbor(command("hide", true)), 0, R"({"error":0})", {"Show(false)"}},
        {"wipe hides too", cbor(command("wipe", json::object())), 0, R"({"error":0})", {"Show(false)"}},
        {"debug adds errmsg before error", cbor(debug_command("hide", true, true)), 0,
         R"({"errmsg":"none","error":0})", {"Show(false)"}},
        {"debug text in any case", cbor(debug_command("hide", true, "TrUe")), 0, R"({"errmsg":"none","error":0})",
         {"Show(false)"}},
        {"debug other text is false", cbor(debug_command("hide", true, "yes")), 0, R"({"error":0})", {"Show(false)"}},
        {"debug integer 0 is false", cbor(debug_command("hide", true, 0)), 0, R"({"error":0})", {"Show(false)"}},
        {"debug float is no bool", cbor(debug_command("info", json::object(), 1.5)), 2, R"({"error":2})", {}},
        {"debug null is no bool", cbor(debug_command("hide", true, nullptr)), 2, R"({"error":2})", {}},
        {"debug with info", cbor(debug_command("info", json::object(), true)), 0, info_debug_reply, {}},
        {"two commands", cbor(json{{"cmd", {{"show", json::object()}, {"hide", true}}}}), 2, R"({"error":2})", {}},
        {"debug and no command", cbor(debug_command("bogus", json::object(), true)), 2,
         R"({"errmsg":"bad-command","error":2})", {}},
        {"debug alone", cbor(json{{"cmd", {{"debug", true}}}}), 2, R"({"error":2})", {}},
        {"three members", cbor(json{{"cmd", {{"hide", 1}, {"debug", true}, {"info", 1}}}}), 2, R"({"error":2})", {}},
        {"cmd as text", cbor(json{{"cmd", "hide"}}), 2, R"({"error":2})", {}},
        {"cmd as an array of two", cbor(json{{"cmd", {"hide", "debug"}}}), 2, R"({"error":2})", {}},
        {"no cmd", cbor(json{{"hide", true}}), 2, R"({"error":2})", {}},
        {"item not a map", cbor(json::array({1})), 2, R"({"error":2})", {}},
        {"item null", cbor(nullptr), 2, R"({"error":2})", {}},
        {"info", cbor(command("info", nullptr)), 0, info_reply, {}},
        {"optout", cbor(command("optout", nullptr)), 0, R"({"error":0,"optout":false})", {}},
        {"check reads the name", cbor(command("check", {{"name", "a"}})), 0, R"({"error":0})", {}, kFreshClient, {},
         "name=a source=2"},
        {"check name of another kind as its text", cbor(command("check", {{"name", 7}})), 0, R"({"error":0})", {},
         kFreshClient, {}, "name=7 source=2"},
        {"check without name", cbor(command("check", json::object())), 2, R"({"error":2})", {}},
        {"check on no map", cbor(command("check", 5)), 2, R"({"error":2})", {}},
        {"delete without name", cbor(command("delete", nullptr)), 2, R"({"error":2})", {}},

        // Init and the client record.
        {"init as first message",
         cbor(command("init", {{"appid", "app"}, {"greedy", 1}, {"debug", "true"}, {"onclose", "wipe"}})), 0,
         info_debug_reply, {}, "appid=app greedy=1 onclose=0 first=1 initialised=1 debug=1"},
        {"init without onclose and show hides", cbor(command("init", json::object())), 0, info_reply, {},
         "appid= greedy=0 onclose=1 first=1 initialised=1 debug=0"},
        {"init with show false keeps none", cbor(command("init", {{"show", false}})), 0, info_reply, {},
         "appid= greedy=0 onclose=2 first=1 initialised=1 debug=0"},
        {"init onclose none", cbor(command("init", {{"onclose", "none"}})), 0, info_reply, {},
         "appid= greedy=0 onclose=2 first=1 initialised=1 debug=0"},
        {"init onclose hide with show false", cbor(command("init", {{"onclose", "hide"}, {"show", false}})), 0,
         info_reply, {}, "appid= greedy=0 onclose=1 first=1 initialised=1 debug=0"},
        {"second init is too late", cbor(command("init", {{"appid", "other"}, {"onclose", "none"}})), 6,
         R"({"errmsg":"init-too-late","error":6})", {}, client_record(initialised_client(true)),
         initialised_client(true)},
        {"init after another message", cbor(command("init", {{"debug", true}})), 6, R"({"error":6})", {},
         "appid= greedy=0 onclose=2 first=0 initialised=0 debug=0", first_message_gone()},
        {"client debug from init marks every reply", cbor(command("hide", true)), 0, R"({"errmsg":"none","error":0})",
         {"Show(false)"}, client_record(initialised_client(true)), initialised_client(true)},
        {"float debug with client debug", cbor(debug_command("info", json::object(), 1.5)), 2,
         R"({"errmsg":"bad-command","error":2})", {}, client_record(initialised_client(true)),
         initialised_client(true)},

        // Show and cache.
        {"show bindata", cbor(with_bin(command("show", {{"source", "bindata"}, {"quilt", {{"type", "image"}}}}), png)),
         0, R"({"error":0})", kShowBindata, kFreshClient, {}, "name= source=0 image=1x1/1"},
        {"settings without aspect give 1", cbor(with_bin(command("show", {{"source", "bindata"},
                                                                            {"quilt", {{"settings", {{"vx", 4}, {"vy", 8}}}}}}),
                                                         png)),
         0, R"({"error":0})", kShowBindata, kFreshClient, {}, "name= source=0 image=4x8/1"},
        {"negative aspect taken as its size",
         cbor(with_bin(command("show", {{"source", "bindata"}, {"quilt", {{"settings", {{"aspect", -0.5}}}}}}), png)),
         0, R"({"error":0})", kShowBindata, kFreshClient, {}, "name= source=0 image=1x1/0.5"},
        {"full settings", cbor(with_bin(command("show", {{"source", "bindata"},
                                                         {"quilt", {{"settings", {{"vx", 5},
                                                                                  {"vy", 9},
                                                                                  {"aspect", 0.75},
                                                                                  {"overscan", "TRUE"},
                                                                                  {"corner", {0.5, 0.25}},
                                                                                  {"focus", {{"offset", 0.1}}},
                                                                                  {"toein", {{"fov", 14}}},
                                                                                  {"blackIsTransparent", 1}}}}}}),
                                        png)),
         0, R"({"error":0})", kShowBindata, kFreshClient, {}, "name= source=0 image=5x9/0.75"},
        {"show twice activates the quilt's name",
         cbor(with_bin(command("show", {{"source", "bindata"}, {"show", true}, {"quilt", {{"name", "q"}}}}), png)), 0,
         R"({"error":0})",
         {"GetRenderer", "AddPlaylist(bindata: 1 looping)", "ActivatePlaylist(q)", "IsShown", "Show(true)"},
         kFreshClient, {}, "name= source=0 image=1x1/1"},
        {"show from the cache", cbor(command("show", {{"source", "cache"}, {"quilt", {{"name", "q"}}}})), 0,
         R"({"error":0})", {"ActivatePlaylist(q)", "IsShown", "Show(true)"}, kFreshClient, {}, "name=q source=1"},
        {"show from the cache twice",
         cbor(command("show", {{"source", "cache"}, {"show", "true"}, {"quilt", {{"name", "q"}}}})), 0,
         R"({"error":0})", {"ActivatePlaylist(q)", "IsShown", "Show(true)", "ActivatePlaylist(q)", "IsShown"}},
        {"show without quilt does nothing", cbor(with_bin(command("show", bindata), png)), 0, R"({"error":0})", {}},
        {"show without source", cbor(with_bin(command("show", {{"quilt", {{"name", "q"}}}}), png)), 2,
         R"({"error":2})", {}},
        {"show with unknown source", cbor(with_bin(command("show", {{"source", "disk"}, {"quilt", json::object()}}), png)),
         2, R"({"error":2})", {}},
        {"show from the cache without name", cbor(command("show", {{"source", "cache"}, {"quilt", json::object()}})), 2,
         R"({"error":2})", {}},
        {"second pass without name",
         cbor(with_bin(command("show", {{"source", "bindata"}, {"show", true}, {"quilt", json::object()}}), png)), 2,
         R"({"error":2})", {}},
        {"show on no map", cbor(with_bin(command("show", true), png)), 2, R"({"error":2})", {}},
        {"cache without quilt has an empty name", cbor(with_bin(command("cache", json::object()), png)), 0,
         R"({"error":0})", {"GetRenderer", "AddPlaylist(: 1 looping)"}},
        {"cache and show",
         cbor(with_bin(command("cache", {{"show", true}, {"quilt", {{"name", "q"}}}}), png)), 0, R"({"error":0})",
         {"GetRenderer", "AddPlaylist(q: 1 looping)", "ActivatePlaylist(q)", "IsShown", "Show(true)"}, kFreshClient, {},
         "name=q source=2 image=1x1/1"},
        {"cache without name", cbor(with_bin(command("cache", {{"quilt", json::object()}}), png)), 2,
         R"({"error":2})", {}},
        {"cache without bin", cbor(command("cache", json::object())), 2, R"({"error":2})", {}},
        {"bin as text", cbor(json{{"cmd", {{"cache", json::object()}}}, {"bin", "png"}}), 2, R"({"error":2})", {}},
        {"bin empty", cbor(with_bin(command("cache", json::object()), {})), 3, R"({"error":3})", {}},
        {"bin no picture", cbor(with_bin(command("cache", json::object()), {1, 2, 3, 4})), 3, R"({"error":3})", {}},
        {"bin tagged 64", join({{0xA2}, text("cmd"), {0xA1}, text("cache"), {0xA0}, text("bin"), {0xD8, 0x40},
                                byte_string_head(png.size()), png}),
         0, R"({"error":0})", {"GetRenderer", "AddPlaylist(: 1 looping)"}},
        {"tags without a handler of the library are dropped too",
         join({{0xA1}, text("cmd"), {0xC0, 0xA1}, text("hide"), {0xD5, 0xF5}}), 0, R"({"error":0})", {"Show(false)"}},
        {"corner not an array",
         cbor(with_bin(command("show", {{"source", "bindata"}, {"quilt", {{"settings", {{"corner", 1}}}}}}), png)), 2,
         R"({"error":2})", {}},
        {"corner of one number",
         cbor(with_bin(command("show", {{"source", "bindata"}, {"quilt", {{"settings", {{"corner", {1}}}}}}}), png)), 2,
         R"({"error":2})", {}},
        {"settings no map",
         cbor(with_bin(command("show", {{"source", "bindata"}, {"quilt", {{"settings", 3}}}}), png)), 2,
         R"({"error":2})", {}},
        {"focus no map",
         cbor(with_bin(command("show", {{"source", "bindata"}, {"quilt", {{"settings", {{"focus", 3}}}}}}), png)), 2,
         R"({"error":2})", {}},
        {"vx as text", cbor(with_bin(command("show", {{"source", "bindata"}, {"quilt", {{"settings", {{"vx", "4"}}}}}}),
                                     png)),
         2, R"({"error":2})", {}},
        {"vx beyond any integer",
         cbor(with_bin(command("show", {{"source", "bindata"}, {"quilt", {{"settings", {{"vx", 1e300}}}}}}), png)), 2,
         R"({"error":2})", {}},
        {"bool setting of another kind",
         cbor(with_bin(command("show", {{"source", "bindata"}, {"quilt", {{"settings", {{"alpha", 0.5}}}}}}), png)), 2,
         R"({"error":2})", {}},
        {"transitions recorded",
         cbor(with_bin(command("show", {{"source", "bindata"},
                                        {"quilt", json::object()},
                                        {"transitions", {{"zoom", json::object()},
                                                         {"alpha", {{"ease", "outQuint"}, {"from", 0}, {"to", 1}}},
                                                         {"offset", nullptr}}}}),
                       png)),
         0, R"({"error":0})", kShowBindata, kFreshClient, {},
         "name= source=0 image=1x1/1 transition=0:0>1q transition=4:1>0"},
        {"malformed transitions after the picture is up",
         cbor(with_bin(command("show", {{"source", "bindata"}, {"quilt", json::object()}, {"transitions", 5}}), png)),
         2, R"({"error":2})", kShowBindata},
        {"transitions without a picture are not read",
         cbor(command("show", {{"source", "cache"}, {"quilt", {{"name", "q"}}}, {"transitions", 5}})), 0,
         R"({"error":0})", {"ActivatePlaylist(q)", "IsShown", "Show(true)"}},

        // No window can be had: the action is skipped.
        {"hide without window", cbor(command("hide", true)), 0, R"({"error":0})", {}, kFreshClient, {}, "", false},
        {"show without window",
         cbor(with_bin(command("show", {{"source", "bindata"}, {"quilt", json::object()}}), png)), 0, R"({"error":0})",
         {}, kFreshClient, {}, "name= source=0 image=1x1/1", false},
    };
    // Each case gets a fresh window and client, so calls and record changes from one case cannot
    // reach the next.
    for (const auto& c : cases) {
        // Names the failing case in the output, since all cases share this one test body.
        SCOPED_TRACE(c.name);
        // Replacing the recording window clears the call list that the expected calls are compared
        // against.
        window_ = std::make_shared<RecordingWindow>();
        {
            // The head-window and vanished-display maps are shared, so they are cleared under
            // their lock. Otherwise a window found in an earlier case could serve this one.
            std::lock_guard lock(head_window_lock());
            head_window_map().clear();
            vanished_display_map().clear();
        }
        // The fixture decides whether asking for a window succeeds. The last two rows turn it off
        // to show that the action is skipped while the reply stays 0.
        if (c.window) WithWindow();
        else WithoutWindow();
        auto client = std::make_shared<NNGClient>(c.before);
        const Exchange e = handle_request(c.request, client);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(decoded(e.reply), c.reply);
        EXPECT_EQ(window_->calls, c.calls);
        EXPECT_EQ(client_record(*client), c.client);
        // This is a rule every case must keep. The decoded message carries an error exactly when
        // no command was recognised, so a successful exchange always names a command.
        EXPECT_EQ(e.message->error == 0, e.message->command != kNoCommand);
        if (!c.fields.empty()) {
            EXPECT_EQ(message_fields(*e.message), c.fields);
        }
    }
}

// The picture's playlist reports to the window's renderer without owning
// it: the renderer holds the playlist it shows, and an owning sink would keep
// both alive after the window let them go.
TEST_F(LegacyTest, APicturesPlaylistDoesNotOwnTheWindowsRenderer) {
    // This renderer is owned only by this test until the window is given it. The weak pointer
    // below then shows whether anything else kept it.
    auto renderer = std::make_shared<test::StubRenderer>(make_inter_renderer_dependencies(), false);
    // A weak pointer observes the renderer without adding an owner, so it expires only when every
    // owning reference is gone.
    std::weak_ptr<Renderer> watched = renderer;
    window_->SetRenderer(renderer);
    // Caching a named picture makes the handler create playlist "q" on the window's renderer. That
    // playlist is the object whose reference to the renderer is in question.
    const Exchange e = handle_request(cbor(with_bin(command("cache", {{"quilt", {{"name", "q"}}}}), png_bytes())),
                                      std::make_shared<NNGClient>());
    EXPECT_EQ(e.code, 0);
    // Holding the playlist here keeps it alive through the check below. If the renderer expires
    // anyway, the playlist cannot be an owner of it.
    auto playlist = window_->PlaylistNamed(L"q");
    ASSERT_NE(playlist, nullptr);
    // Both remaining owners are dropped, the window first and then the test's own reference. After
    // this, only an owning reference inside the playlist could keep the renderer alive.
    window_->SetRenderer(nullptr);
    renderer.reset();
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace vantle
