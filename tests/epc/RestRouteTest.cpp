/*
 * Runs route handlers built by make_rest_handler behind a live loopback REST server and checks how
 * JSON bodies are refused or read into typed verb parameters, passed to registered verbs, and
 * answered and logged. The fixture registers two probe verbs in the process-wide verb atlas. Both
 * record into one shared, mutex-guarded probe and copy its stored answer into their results. The
 * fixture then builds a table of test routes and starts the server. Each test sends raw PUT
 * requests through Put and then inspects the reply, the probe's state through Calls and Params,
 * and the process log text.
 */
#include "service_engine/epc/RestRoute.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "service_engine/core/VerbAtlas.h"
#include "tests/epc/RestTestSupport.h"

using namespace vantle;

namespace {

// Test verbs in the process's registry: what they received, and what they
// answer.
struct VerbProbe {
    // Guards the three fields below, since the verb runs on a server thread while the test thread
    // reads them through the fixture's static helpers.
    std::mutex mutex;
    // Counts every invocation of either probe verb; tests compare it before and after a request to
    // show whether the verb ran.
    int calls = 0;
    // Replaced on each call, so it holds only the last request's parameters.
    VariantMap params;
    // Copied into the verb's results on each call; SetUp clears it, so the verb answers no results
    // unless a test calls Answer.
    VariantMap answer;
};

// A function-local static, so both registered lambdas and the fixture share one instance that
// outlives each test; SetUp resets it.
VerbProbe& probe() {
    static VerbProbe p;
    return p;
}

void register_probe_verb(const std::wstring& name) {
    // The lambda does not depend on the name, so every verb registered here shares the same probe
    // state and behaviour.
    get_verb_atlas()->Register(name, [](const VariantMap& params, VariantMap& results) {
        auto& p = probe();
        std::lock_guard lock(p.mutex);
        ++p.calls;
        p.params = params;
        // Copies each answered entry into results, overwriting any entry with the same key.
        for (const auto& [key, value] : p.answer) results[key] = value;
        // The verb itself always reports Completion; a failure reaches the route only through an
        // answered status entry, as the failure test shows.
        return Results::Completion;
    });
}

// Leaves every other route field at its default; SetUp then sets the flags a test route needs.
RestRoute route(std::string path, std::vector<RestParameter> parameters) {
    RestRoute r;
    r.path = std::move(path);
    r.parameters = std::move(parameters);
    return r;
}

class RestRoutes : public RestServerFixture {
protected:
    void SetUp() override {
        RestServerFixture::SetUp();
        // Routes that set no verb reach the verb named after their path, as the tests show:
        // /epc_probe and /epc_probe_silent reach these two, while /epc_probe_missing finds none.
        register_probe_verb(L"epc_probe");
        register_probe_verb(L"epc_probe_silent");
        {
            // Resets the static probe, which would otherwise carry counts and answers over from
            // the previous test.
            auto& p = probe();
            std::lock_guard lock(p.mutex);
            p.calls = 0;
            p.params.clear();
            p.answer.clear();
        }
        // Requires orchestration in the body even though its only row is name; without that key
        // the handler answers an empty 200 and calls no verb.
        RestRoute required = route("/epc_probe_silent", {{"name", RestReader::Text, VariantType::WSTRING}});
        required.required_key = "orchestration";
        RestRoute no_body = route("/epc_probe_bodiless", {});
        no_body.verb = L"epc_probe";
        // With skip_body the body is never parsed, so even non-JSON text reaches epc_probe with no
        // parameters and no warning.
        no_body.skip_body = true;
        RestRoute nothing = route("/epc_probe_noop", {});
        // A no_op route answers an empty 200 without calling any verb.
        nothing.no_op = true;
        // rows and cols default to 5. When view_count is absent, the flag sets it to rows times
        // cols: 6 by 8 gives 48 and the defaults give 25, while a sent view_count of 7 is kept.
        RestRoute insert = route("/epc_probe_insert", {
            {"rows", RestReader::Unsigned, VariantType::UNSIGNED_INT, std::int64_t{5}},
            {"cols", RestReader::Unsigned, VariantType::UNSIGNED_INT, std::int64_t{5}},
            {"view_count", RestReader::Unsigned, VariantType::UNSIGNED_INT},
        });
        insert.verb = L"epc_probe";
        insert.view_count_is_rows_times_cols = true;
        RestRoute update = route("/epc_probe_update", {{"aspect", RestReader::Float, VariantType::FLOAT}});
        update.verb = L"epc_probe";
        // Adds an INT entry updateRequested of 1; aspect has no default, so an empty body yields
        // only that entry.
        update.update_requested = true;
        RestRouteTable table;
        // Each route is copied out of the list, and its handler is built from the copy and keyed
        // by the route's path.
        for (RestRoute r : {
                 // Holds one row per reader kind. Rows with a default (count, scale, loop,
                 // encoder) are always passed; the others are passed only when the body holds
                 // their key.
                 route("/epc_probe",
                       {
                           {"orchestration", RestReader::Text, VariantType::WSTRING},
                           {"uri", RestReader::Text, VariantType::WSTRING},
                           {"count", RestReader::Unsigned, VariantType::UNSIGNED_INT, std::int64_t{0}},
                           {"scale", RestReader::Float, VariantType::FLOAT, 1.0f},
                           {"loop", RestReader::Boolean, VariantType::BOOLEAN, true},
                           {"encoder", RestReader::LowerText, VariantType::STRING, std::string("h264")},
                           {"index", RestReader::Integer, VariantType::LONG},
                           {"head_index", RestReader::HeadIndex, VariantType::INT},
                       }),
                 route("/epc_probe_missing", {{"orchestration", RestReader::Text, VariantType::WSTRING}}),
                 required, no_body, nothing, insert, update})
            table.push_back({r.path, make_rest_handler(r)});
        // Binds a free loopback port and returns only once it is listening, so a test may send at
        // once.
        StartRest(std::move(table));
    }

    static void Answer(VariantMap answer) {
        auto& p = probe();
        std::lock_guard lock(p.mutex);
        p.answer = std::move(answer);
    }
    static int Calls() {
        auto& p = probe();
        std::lock_guard lock(p.mutex);
        return p.calls;
    }
    static VariantMap Params() {
        auto& p = probe();
        std::lock_guard lock(p.mutex);
        return p.params;
    }
    // Counts overlapping matches too, because each search resumes one byte past the last hit:
    // "aaa" holds "aa" twice. The count is returned as decimal text.
    static std::string Count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return std::to_string(n);
    }
};

// Each entry carries its own key as its Variant name, which the reply JSON shows as the "name"
// field beside type and value.
VariantMap completion_with_payload(const std::wstring& payload, const wchar_t* status = L"Completion") {
    VariantMap answer;
    answer[L"payload"] = Variant(payload, L"payload");
    answer[L"status"] = Variant(std::wstring(status), L"status");
    return answer;
}

}  // namespace

// Each refused body still answers 200 with an empty body and the CORS header, logs exactly one
// warning naming the path and the parser's reason, and calls no verb.
TEST_F(RestRoutes, RefusedBodiesAnswerEmptyWithOneWarning) {
    const struct {
        const char* name;
        std::string body;
        const char* suffix;
    } cases[] = {
        {"empty", "", " endpoint received invalid json: object expected"},
        {"blank", "  \n ", " endpoint received invalid json: object expected"},
        {"array", "[1,2]", " endpoint received invalid json: object expected"},
        {"bare word", "abc", " endpoint received invalid json: object expected"},
        {"201 tokens", "{\"a\": [" + [] {
             std::string s;
             // Together with the object, its key and the array, these 198 numbers make the 201
             // tokens the case is named for.
             for (int i = 0; i < 198; ++i) s += i ? ",1" : "1";
             return s;
         }() + "]}",
         " endpoint received invalid json: jsmntok_t too small!"},
        {"cut-off string", "{\"orchestration\": \"abc", " endpoint received invalid json: Too little json data!"},
        {"control byte outside a string", "{\"a\": 1, \x01}", " endpoint received invalid json"},
        {"unmatched bracket", "{\"a\": 1]", " endpoint received invalid json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only text logged during this case is checked, since the log grows across cases.
        const std::size_t logged_before = log_text().size();
        RawReply reply = Put("/epc_probe", c.body);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
        const std::string log = log_text().substr(logged_before);
        const std::string line = std::string("[Warning] HTTPLibServer: /epc_probe") + c.suffix + "\n";
        // Exactly one server line means no Info line is written for a refused body.
        EXPECT_EQ(Count(log, "HTTPLibServer"), "1") << log;
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    EXPECT_EQ(Calls(), 0);
}

// Any value a row's reader cannot convert makes the whole request answer 500 with the reader's
// exception text in EXCEPTION_WHAT. 4294967296 is one past the largest 32-bit unsigned value, and
// 1e40 lies beyond float's range. No verb runs and the server logs nothing.
TEST_F(RestRoutes, ReaderExceptionAnswers500WithItsTextAndRunsNothing) {
    const struct {
        const char* body;
        const char* what;
    } cases[] = {
        {R"({"orchestration": "g", "count": "many"})", "invalid stoul argument"},
        {R"({"count": 4294967296})", "stoul argument out of range"},
        {R"({"scale": 1e40})", "stof argument out of range"},
        {R"({"scale": "wide"})", "invalid stof argument"},
        {"{\"uri\": \"a\xFF\"}", "Invalid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        RawReply reply = Put("/epc_probe", c.body);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.Header("EXCEPTION_WHAT"), c.what);
    }
    EXPECT_EQ(Calls(), 0);
    EXPECT_EQ(log_text().find("HTTPLibServer"), std::string::npos);
}

TEST_F(RestRoutes, VerbAnswerIsTheReplyAsJson) {
    Answer(completion_with_payload(L"2.4.7"));
    RawReply reply = Put("/epc_probe", "{}");
    EXPECT_EQ(reply.status, 200);
    // The reply is the results map as one JSON object opened by "name":"value", with each entry
    // written as its own name, type and value.
    EXPECT_EQ(reply.body,
              R"({"name":"value","payload":{"name":"payload","type":"WSTRING","value":"2.4.7"},)"
              R"("status":{"name":"status","type":"WSTRING","value":"Completion"}})");
    EXPECT_EQ(reply.headers.count("Content-Type"), 1u);
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
    // A successful call logs a single Info line naming the path.
    EXPECT_NE(log_text().find("[Info] HTTPLibServer endpoint: /epc_probe\n"), std::string::npos);
}

TEST_F(RestRoutes, ParametersAreReadByTheirRows) {
    // Traced through the rows: "  g  " is trimmed to g, and count "-1" wraps to 4294967295. "TRUE"
    // reads as true, "H265" is lowered, and "12abc" keeps its leading 12. The head-index keyword
    // reads as -1, and extra, which has no row, is dropped. That leaves 7 of the 8 rows, since uri
    // is absent.
    RawReply reply = Put("/epc_probe", R"({"orchestration": "  g  ", "count": "-1", "loop": "TRUE",
        "encoder": "H265", "index": "12abc", "head_index": " first_tavrix_device", "extra": 1})");
    EXPECT_EQ(reply.status, 200);
    VariantMap p = Params();
    ASSERT_EQ(p.size(), 7u);
    EXPECT_EQ(p[L"orchestration"].GetWString(), L"g");
    // Every parameter Variant is named "value"; the map key alone carries the row's name.
    EXPECT_EQ(p[L"orchestration"].Name(), L"value");
    EXPECT_TRUE(p[L"count"].Is(VariantType::UNSIGNED_INT));
    EXPECT_EQ(p[L"count"].GetUnsignedInt(), 4294967295u);
    EXPECT_TRUE(p[L"scale"].Is(VariantType::FLOAT));
    EXPECT_EQ(p[L"scale"].GetFloat(), 1.0f);
    EXPECT_TRUE(p[L"loop"].Is(VariantType::BOOLEAN));
    EXPECT_EQ(p[L"loop"].Size(), 1u);
    EXPECT_TRUE(p[L"loop"].GetBool());
    EXPECT_EQ(p[L"encoder"].GetString(), "h265");
    EXPECT_TRUE(p[L"index"].Is(VariantType::LONG));
    EXPECT_EQ(p[L"index"].GetLong(), 12);
    EXPECT_TRUE(p[L"head_index"].Is(VariantType::INT));
    EXPECT_EQ(p[L"head_index"].GetInt(), -1);

    // "yes" is not true for the Boolean reader, and encoder falls back to its default "h264".
    Put("/epc_probe", R"({"loop": "yes"})");
    p = Params();
    EXPECT_EQ(p.size(), 4u);  // the rows with defaults only
    EXPECT_FALSE(p[L"loop"].GetBool());
    EXPECT_EQ(p[L"encoder"].GetString(), "h264");
}

TEST_F(RestRoutes, RouteFlags) {
    Put("/epc_probe_insert", R"({"rows": 6, "cols": 8})");
    VariantMap p = Params();
    EXPECT_EQ(p[L"view_count"].GetUnsignedInt(), 48u);
    Put("/epc_probe_insert", "{}");
    p = Params();
    EXPECT_EQ(p[L"view_count"].GetUnsignedInt(), 25u);
    Put("/epc_probe_insert", R"({"view_count": 7})");
    EXPECT_EQ(Params()[L"view_count"].GetUnsignedInt(), 7u);

    Put("/epc_probe_update", "{}");
    p = Params();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_TRUE(p[L"updateRequested"].Is(VariantType::INT));
    EXPECT_EQ(p[L"updateRequested"].GetInt(), 1);

    // Counts from here on, because the insert and update requests above also called the verb.
    const int before = Calls();
    Put("/epc_probe_bodiless", "not json at all");
    EXPECT_EQ(Calls(), before + 1);
    EXPECT_TRUE(Params().empty());
    EXPECT_EQ(log_text().find("invalid json"), std::string::npos);

    RawReply nothing = Put("/epc_probe_noop", "{}");
    EXPECT_EQ(nothing.status, 200);
    EXPECT_EQ(nothing.body, "");
    EXPECT_EQ(Calls(), before + 1);
}

// A missing required key ends the request silently: an empty 200, no verb call and no server log
// line. Adding the key lets the same request through.
TEST_F(RestRoutes, MissingRequiredKeyEndsSilently) {
    RawReply reply = Put("/epc_probe_silent", R"({"name": "n"})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(Calls(), 0);
    EXPECT_EQ(log_text().find("HTTPLibServer"), std::string::npos);
    EXPECT_EQ(Put("/epc_probe_silent", R"({"orchestration": "g", "name": "n"})").status, 200);
    EXPECT_EQ(Calls(), 1);
}

// With no verb under that name the reply is the empty object, and an Error listing shows the
// parameters and an empty Results section.
TEST_F(RestRoutes, UnregisteredVerbAnswersEmptyObjectAndLogsBothHeadings) {
    RawReply reply = Put("/epc_probe_missing", R"({"orchestration": "g"})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{}");
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    EXPECT_NE(log_text().find("[Error] HTTPLibServer endpoint: /epc_probe_missing\n"
                              "\tParams:\n"
                              "\t{\"name\":\"value\",\"type\":\"WSTRING\",\"value\":\"g\"}\n"
                              "\n\tResults:\n\n"),
              std::string::npos)
        << log_text();
}

// A Failure status is still answered with 200 and the verb's results. The Error listing masks the
// user part and query of the URI in both the parameters and the results, while the verb receives
// the text unchanged.
TEST_F(RestRoutes, FailureIsLoggedWithBothListingsAndSecretsMasked) {
    Answer(completion_with_payload(L"unable to load uri (rtsp://u:pw@cam/x?token=t)", L"Failure"));
    RawReply reply = Put("/epc_probe", R"({"uri": "rtsp://u:pw@cam/x?token=t"})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find(R"("status":{"name":"status","type":"WSTRING","value":"Failure"})"), std::string::npos);
    // The verb got the text as it was sent.
    EXPECT_EQ(Params()[L"uri"].GetWString(), L"rtsp://u:pw@cam/x?token=t");
    const std::string log = log_text();
    EXPECT_NE(log.find("[Error] HTTPLibServer endpoint: /epc_probe\n\tParams:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t{\"name\":\"value\",\"type\":\"WSTRING\",\"value\":\"rtsp://***@cam/x?***\"}\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\n\tResults:\n\t{\"name\":\"payload\",\"type\":\"WSTRING\",\"value\":\"unable to load uri "
                       "(rtsp://***@cam/x?***\"}\n\t{\"name\":\"status\",\"type\":\"WSTRING\",\"value\":\"Failure\"}\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("pw"), std::string::npos);
    EXPECT_EQ(log.find("token=t"), std::string::npos);
}

// The shipped table has 32 PUT routes, with /delete_playlist_entry as a no-op at index 20;
// rest_routes lists the same paths in the same order as the descriptions.
TEST(RestRouteTable, ThirtyTwoPutPathsInOrder) {
    const auto routes = rest_route_descriptions();
    ASSERT_EQ(routes.size(), 32u);
    EXPECT_EQ(routes.front().path, "/readback");
    EXPECT_EQ(routes[20].path, "/delete_playlist_entry");
    EXPECT_TRUE(routes[20].no_op);
    EXPECT_EQ(routes.back().path, "/play_playlist");
    ASSERT_EQ(rest_routes().size(), 32u);
    for (std::size_t i = 0; i < routes.size(); ++i) EXPECT_EQ(rest_routes()[i].path, routes[i].path);
}

TEST_F(RestRoutes, ARequestFromAWebPageCarriesItsOriginToTheVerb) {
    // Builds the request by hand, so extra header lines can be placed before Content-Type.
    auto put = [&](const std::string& headers, const std::string& body) {
        return raw_request(port_, "PUT /epc_probe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
                                      "Content-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    // The Origin header's value reaches the verb under kRequestOriginKey.
    ASSERT_EQ(put("Origin: https://example.com\r\n", "{}").status, 200);
    VariantMap p = Params();
    ASSERT_EQ(p.count(kRequestOriginKey), 1u);
    EXPECT_EQ(p.at(kRequestOriginKey).GetWString(), L"https://example.com");
    // Only the header tells: a key of that name in the body is not read.
    ASSERT_EQ(put("", R"({"request_origin": "https://example.com"})").status, 200);
    EXPECT_EQ(Params().count(kRequestOriginKey), 0u);
}
