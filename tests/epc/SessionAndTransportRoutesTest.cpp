// The routes that enter and leave orchestrations, report versions, query
// displays, steer playback, show windows and cancel jobs, against recording
// verbs.
#include <gtest/gtest.h>

#include "tests/epc/RecordingVerbs.h"

using namespace vantle;

namespace {

const char* const kG = R"(orchestration WSTRING "G")";

// params lists the expected entries sorted by key, in the form key, type and value used by
// ExpectParams; a byte size in parentheses follows the type for the fixed-size types in these
// cases.
struct ParamsCase {
    const char* path;
    std::string body;
    std::vector<std::string> params;
};

// Uses RecordedRoutes' server and recording verbs unchanged, under this suite's name.
class SessionAndTransportRoutes : public RecordedRoutes {};

}  // namespace

TEST_F(SessionAndTransportRoutes, SessionAndDisplayRoutesReadTheirKeys) {
    // The four render rows default to 0 and are passed whenever the body omits them.
    const std::vector<std::string> render_zero = {"render_height UNSIGNED_INT(4) 0", "render_pos_x UNSIGNED_INT(4) 0",
                                                  "render_pos_y UNSIGNED_INT(4) 0", "render_width UNSIGNED_INT(4) 0"};
    // Appends the render rows after the given entries, which keeps key order because render_ sorts
    // after head_index and orchestration.
    auto with_render = [&](std::vector<std::string> head) {
        head.insert(head.end(), render_zero.begin(), render_zero.end());
        return head;
    };
    // enter_orchestration reads only name. For generate_shader_parameters, render_width "-1" wraps
    // to 4294967295, 1080.9 truncates to 1080, and "20" is read from text. The head-index keyword
    // reads as -1 in any letter case, and a numeric orchestration becomes the text "5".
    const ParamsCase cases[] = {
        {"/enter_orchestration", R"({"name": "studio", "orchestration": "G"})", {R"(name WSTRING "studio")"}},
        {"/exit_orchestration", R"({"orchestration": "G", "name": "studio"})", {kG}},
        {"/available_output_devices", R"({"orchestration": "G"})", {kG}},
        {"/generate_shader_parameters", R"({"orchestration": "G", "head_index": 0})",
         with_render({"head_index INT(4) 0", kG})},
        {"/generate_shader_parameters", "{}", render_zero},
        {"/generate_shader_parameters",
         R"({"orchestration": "G", "head_index": "-1", "render_pos_x": 10, "render_pos_y": "20",
             "render_width": "-1", "render_height": 1080.9})",
         {"head_index INT(4) -1", kG, "render_height UNSIGNED_INT(4) 1080", "render_pos_x UNSIGNED_INT(4) 10",
          "render_pos_y UNSIGNED_INT(4) 20", "render_width UNSIGNED_INT(4) 4294967295"}},
        {"/get_camera_parameters", R"({"orchestration": "G", "head_index": "FIRST_TAVRIX_DEVICE"})",
         {"head_index INT(4) -1", kG}},
        {"/get_camera_parameters", R"({"head_index": "first_Tavrix_device"})", {"head_index INT(4) -1"}},
        {"/get_camera_parameters", R"({"orchestration": 5})", {R"(orchestration WSTRING "5")"}},
    };
    for (const auto& c : cases) ExpectParams(c.path, c.body, c.params);
}

// A render value that is not an unsigned number, or one past 32 bits, refuses the whole request
// with a 500, as do bytes that are not valid UTF-8 in a text row.
TEST_F(SessionAndTransportRoutes, RenderValuesThatAreNoUnsignedNumberAnswer500) {
    ExpectRefused("/generate_shader_parameters", R"({"orchestration": "G", "render_width": "wide"})",
                  "invalid stoul argument");
    ExpectRefused("/generate_shader_parameters", R"({"render_height": 4294967296})", "stoul argument out of range");
    ExpectRefused("/get_camera_parameters", "{\"orchestration\": \"G\xC0\xAF\"}", "Invalid UTF-8");
}

// enter_orchestration needs the exact key name, so "Name" does not count. The other two need a
// top-level orchestration, so one nested in another object does not count.
TEST_F(SessionAndTransportRoutes, RequiredKeyMissingEndsSilently) {
    for (const char* body : {"{}", R"({"orchestration": "G"})", R"({"Name": "studio"})"})
        ExpectSilent("/enter_orchestration", body);
    for (const char* path : {"/exit_orchestration", "/available_output_devices"})
        for (const char* body : {"{}", R"({"name": "studio"})", R"({"outer": {"orchestration": "G"}})"})
            ExpectSilent(path, body);
}

// These routes never parse the body, so empty, garbage or JSON bodies all give one verb call with
// no parameters and a single Info log line.
TEST_F(SessionAndTransportRoutes, VersionRoutesNeverReadTheBody) {
    VariantMap answer = status_answer(L"Completion");
    answer[L"payload"] = Variant(std::wstring(L"2.4.7"), L"payload");
    verbs_.Answer(std::move(answer));
    for (const char* path : {"/vantle_version", "/api_version"}) {
        for (const char* body : {"", "{}", "garbage", R"({"orchestration": "G"})"}) {
            SCOPED_TRACE(std::string(path) + " " + body);
            // Cleared before each request, so Calls()[0] belongs to this request alone.
            verbs_.Clear();
            const std::size_t logged_before = log_text().size();
            RawReply reply = Put(path, body);
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body,
                      R"({"name":"value","payload":{"name":"payload","type":"WSTRING","value":"2.4.7"},)"
                      R"("status":{"name":"status","type":"WSTRING","value":"Completion"}})");
            EXPECT_EQ(reply.Header("Content-Type"), "application/json");
            ASSERT_EQ(verbs_.Calls().size(), 1u);
            EXPECT_TRUE(verbs_.Calls()[0].params.empty());
            const std::string log = log_text().substr(logged_before);
            EXPECT_EQ(count_of(log, "HTTPLibServer"), 1u) << log;
            EXPECT_NE(log.find("[Info] HTTPLibServer endpoint: " + std::string(path) + "\n"), std::string::npos) << log;
        }
    }
}

// Clients of either protocol version get the same reply headers, and a PUT
// without a body needs no Content-Length.
TEST_F(SessionAndTransportRoutes, RepliesCarryTheirContentTypeWhateverTheProtocolVersion) {
    for (const char* version : {"HTTP/1.1", "HTTP/1.0"}) {
        for (const char* length : {"Content-Length: 0\r\n", ""}) {
            SCOPED_TRACE(std::string(version) + " " + length);
            // The request line ends the request head with no Host line and, in one case, no
            // Content-Length, yet the reply still carries its content type and CORS header.
            RawReply reply =
                raw_request(port_, std::string("PUT /vantle_version ") + version + "\r\n" + length + "\r\n");
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.Header("Content-Type"), "application/json");
            EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
            EXPECT_FALSE(reply.body.empty());
        }
    }
}

// A status other than Completion is returned to the client as it is, and also written as an Error
// listing of parameters and results.
TEST_F(SessionAndTransportRoutes, UnknownOrchestrationIsTheReplyAndAnErrorListing) {
    verbs_.Answer(status_answer(L"UnknownOrchestration"));
    RawReply reply = Put("/exit_orchestration", R"({"orchestration": "G"})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"name":"value","status":{"name":"status","type":"WSTRING",)"
                          R"("value":"UnknownOrchestration"}})");
    EXPECT_NE(log_text().find("[Error] HTTPLibServer endpoint: /exit_orchestration\n"
                              "\tParams:\n\t{\"name\":\"value\",\"type\":\"WSTRING\",\"value\":\"G\"}\n"
                              "\n\tResults:\n\t{\"name\":\"status\",\"type\":\"WSTRING\","
                              "\"value\":\"UnknownOrchestration\"}\n"),
              std::string::npos)
        << log_text();
}

// Empty results answer "{}" with an Error listing. Its parameters appear in key order, so
// render_width's 7 comes after the three defaulted zeros.
TEST_F(SessionAndTransportRoutes, EmptyResultsAreTheEmptyObjectAndAnErrorListing) {
    verbs_.Answer({});
    RawReply reply = Put("/generate_shader_parameters", R"({"render_width": 7})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{}");
    EXPECT_NE(log_text().find("[Error] HTTPLibServer endpoint: /generate_shader_parameters\n\tParams:\n"
                              "\t{\"name\":\"value\",\"type\":\"UNSIGNED_INT\",\"value\":0}\n"
                              "\t{\"name\":\"value\",\"type\":\"UNSIGNED_INT\",\"value\":0}\n"
                              "\t{\"name\":\"value\",\"type\":\"UNSIGNED_INT\",\"value\":0}\n"
                              "\t{\"name\":\"value\",\"type\":\"UNSIGNED_INT\",\"value\":7}\n"
                              "\n\tResults:\n\n"),
              std::string::npos)
        << log_text();

    // The same for a transport verb given no orchestration.
    reply = Put("/transport_control_play", "{}");
    EXPECT_EQ(reply.body, "{}");
    EXPECT_NE(log_text().find("[Error] HTTPLibServer endpoint: /transport_control_play\n\tParams:\n\n\tResults:\n\n"),
              std::string::npos)
        << log_text();
}

TEST_F(SessionAndTransportRoutes, TransportWindowAndCancelRoutesReadTheirKeys) {
    std::vector<ParamsCase> cases;
    // The four plain transport routes read only orchestration, so index and value in the body are
    // dropped.
    for (const char* path : {"/transport_control_play", "/transport_control_pause", "/transport_control_next",
                             "/transport_control_previous"}) {
        cases.push_back({path, R"({"orchestration": "G", "index": 3, "value": false})", {kG}});
        cases.push_back({path, "{}", {}});
    }
    const char* seek = "/transport_control_seek_to_index";
    // Traces of the seek index as a LONG of 4 bytes: 2.9 truncates to 2, "abc" gives 0, " 7" gives
    // 7, and "12x" keeps 12. Values past 32 bits clamp to 2147483647 or -2147483648.
    const struct {
        const char* index;
        const char* read;
    } indexes[] = {{"2.9", "2"},   {R"("abc")", "0"},       {R"(" 7")", "7"},
                   {"-1", "-1"},   {"99999999999", "2147483647"}, {"-99999999999", "-2147483648"},
                   {R"("12x")", "12"}};
    for (const auto& i : indexes)
        cases.push_back({seek, std::string(R"({"orchestration": "G", "index": )") + i.index + "}",
                         {std::string("index LONG(4) ") + i.read, kG}});
    // Without index the seek route passes no index entry at all.
    cases.push_back({seek, R"({"orchestration": "G"})", {kG}});

    const char* loop = "/transport_control_loop_single";
    // value defaults to true when absent. Only the word true, in any letter case, reads as true,
    // so 1 and "on" read as false.
    cases.push_back({loop, R"({"orchestration": "G"})", {kG, "value BOOLEAN(1) true"}});
    for (const char* value : {"false", "0", "1", R"("no")", R"("")", R"("on")"})
        cases.push_back({loop, std::string(R"({"orchestration": "G", "value": )") + value + "}",
                         {kG, "value BOOLEAN(1) false"}});
    for (const char* value : {"true", R"("TRUE")", R"("tRuE")"})
        cases.push_back({loop, std::string(R"({"orchestration": "G", "value": )") + value + "}",
                         {kG, "value BOOLEAN(1) true"}});

    const char* show = "/show_window";
    // show_window defaults to false and reads "True" as true. head_index reads the keyword and -1
    // as -1, and "2abc" as 2.
    cases.push_back({show, R"({"orchestration": "G", "head_index": 0})",
                     {"head_index INT(4) 0", kG, "show_window BOOLEAN(1) false"}});
    cases.push_back({show, R"({"orchestration": "G", "head_index": 0, "show_window": "True"})",
                     {"head_index INT(4) 0", kG, "show_window BOOLEAN(1) true"}});
    for (const char* head : {R"("first_tavrix_device")", R"("-1")", "-1"})
        cases.push_back({show, std::string(R"({"head_index": )") + head + "}",
                         {"head_index INT(4) -1", "show_window BOOLEAN(1) false"}});
    for (const char* head : {"2", R"("2")", R"("2abc")"})
        cases.push_back({show, std::string(R"({"head_index": )") + head + "}",
                         {"head_index INT(4) 2", "show_window BOOLEAN(1) false"}});
    cases.push_back({show, R"({"orchestration": "G"})", {kG, "show_window BOOLEAN(1) false"}});

    cases.push_back({"/cancel_pending", R"({"orchestration": "G", "id": "job-1", "name": "x"})",
                     {R"(id WSTRING "job-1")", kG}});
    // id is a text row, so the number 12 is passed as "12"; name is not a row of this route.
    cases.push_back({"/cancel_pending", R"({"id": 12})", {R"(id WSTRING "12")"}});

    for (const auto& c : cases) ExpectParams(c.path, c.body, c.params);
}
