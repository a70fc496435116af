#pragma once
// Recording verbs under every route's verb name in the process's verb table,
// and a fixture serving the real route table to them: each call keeps the
// verb's name and every parameter as one line of text (key, type, scalar
// size, value), and answers what the test chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/VerbAtlas.h"
#include "service_engine/epc/RestRoute.h"
#include "tests/epc/RestTestSupport.h"

namespace vantle {

// "key TYPE(size) value" for scalars, "key TYPE "text"" for strings; floats
// in their shortest exact form, so 0.1f reads "0.1" and nothing else does.
inline std::string describe_parameter(const std::wstring& key, const Variant& value) {
    std::string line = wide_to_utf8(key) + " " + wide_to_utf8(variant_type_name(value.TypeCode()));
    if (value.Is(VariantType::WSTRING)) return line + " \"" + wide_to_utf8(value.GetWString()) + "\"";
    if (value.Is(VariantType::STRING)) return line + " \"" + value.GetString() + "\"";
    line += "(" + std::to_string(value.Size()) + ") ";
    switch (value.Type()) {
        case VariantType::BOOLEAN: return line + (value.GetBool() ? "true" : "false");
        case VariantType::INT: return line + std::to_string(value.GetInt());
        case VariantType::LONG: return line + std::to_string(value.GetLong());
        case VariantType::UNSIGNED_INT: return line + std::to_string(value.GetUnsignedInt());
        case VariantType::FLOAT: {
            char text[32];
            auto end = std::to_chars(text, text + sizeof(text), value.GetFloat()).ptr;
            return line + std::string(text, end);
        }
        default: return line + "?";
    }
}

// The lines in the parameter map's key order, each override standing in for
// the line of its key or, when none has it, added.
inline std::vector<std::string> parameter_lines(std::vector<std::string> lines,
                                                const std::vector<std::string>& overrides = {}) {
    for (const auto& line : overrides) {
        const std::string key = line.substr(0, line.find(' ') + 1);
        auto same_key = [&](const std::string& l) { return l.compare(0, key.size(), key) == 0; };
        auto it = std::find_if(lines.begin(), lines.end(), same_key);
        if (it != lines.end())
            *it = line;
        else
            lines.push_back(line);
    }
    // The blank after the key sorts before every key character.
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct RecordedCall {
    std::wstring verb;
    std::vector<std::string> params;  // in the map's key order
};

class RecordingVerbs {
public:
    // A handler under the verb name of every route that has one; Register
    // replaces whatever stood there.
    void RegisterAll() {
        for (const auto& route : rest_route_descriptions()) {
            if (route.no_op) continue;
            const std::wstring verb = route.verb.empty() ? utf8_to_wide(route.path.substr(1)) : route.verb;
            get_verb_atlas()->Register(verb, [state = state_, verb](const VariantMap& params, VariantMap& results) {
                std::lock_guard lock(state->mutex);
                RecordedCall call{verb, {}};
                for (const auto& [key, value] : params) call.params.push_back(describe_parameter(key, value));
                state->calls.push_back(std::move(call));
                for (const auto& [key, value] : state->answer) results[key] = value;
                return Results::Completion;
            });
        }
    }

    // What every verb writes into its results from now on.
    void Answer(VariantMap answer) {
        std::lock_guard lock(state_->mutex);
        state_->answer = std::move(answer);
    }

    std::vector<RecordedCall> Calls() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }

    void Clear() {
        std::lock_guard lock(state_->mutex);
        state_->calls.clear();
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<RecordedCall> calls;
        VariantMap answer;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

inline VariantMap status_answer(const wchar_t* status) {
    VariantMap answer;
    answer[L"status"] = Variant(std::wstring(status), L"status");
    return answer;
}

// The server's own route table, its verbs recording, answering "Completion".
class RecordedRoutes : public RestServerFixture {
protected:
    void SetUp() override {
        RestServerFixture::SetUp();
        verbs_.RegisterAll();
        verbs_.Answer(status_answer(L"Completion"));
        StartRest(rest_routes());
    }

    // One request; the verb named by the path ran once, with exactly these
    // parameters.
    void ExpectParams(const std::string& path, const std::string& body, const std::vector<std::string>& params) {
        SCOPED_TRACE(path + " " + body);
        verbs_.Clear();
        RawReply reply = Put(path, body);
        EXPECT_EQ(reply.status, 200);
        const auto calls = verbs_.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].verb, utf8_to_wide(path.substr(1)));
        EXPECT_EQ(calls[0].params, params);
    }

    // A reader refused the body: 500 with its text, no verb, no log line.
    void ExpectRefused(const std::string& path, const std::string& body, const std::string& what) {
        SCOPED_TRACE(path + " " + body);
        verbs_.Clear();
        const std::size_t logged_before = log_text().size();
        RawReply reply = Put(path, body);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.Header("EXCEPTION_WHAT"), what);
        EXPECT_TRUE(verbs_.Calls().empty());
        EXPECT_EQ(log_text().find("HTTPLibServer", logged_before), std::string::npos);
    }

    // Status 200 with the CORS headers and nothing else: no body, no log
    // line, no verb.
    void ExpectSilent(const std::string& path, const std::string& body) {
        SCOPED_TRACE(path + " " + body);
        verbs_.Clear();
        const std::size_t logged_before = log_text().size();
        RawReply reply = Put(path, body);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
        EXPECT_FALSE(reply.Has("Content-Type"));
        EXPECT_TRUE(verbs_.Calls().empty());
        EXPECT_EQ(log_text().find("HTTPLibServer", logged_before), std::string::npos);
    }

    RecordingVerbs verbs_;
};

}  // namespace vantle
