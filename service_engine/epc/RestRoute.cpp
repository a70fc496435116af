/*
 * Turns a RestRoute description into the request handler and the optional prefetch step the server
 * runs. The handler tokenises the body and reads each listed key with its reader into a RestValue.
 * put_rest_value then stores that value as the parameter's Variant type. The handler adds the
 * request's Origin, invokes the verb through the verb atlas, logs the call and writes the results.
 * make_rest_prepare parses the body on its own and, for a remote URI under the route's fetch key,
 * hands a cache fetch to the caller's runner.
 */
#include "service_engine/epc/RestRoute.h"

#include <cstring>

#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/IFileCache.h"
#include "service_engine/core/VerbAtlas.h"
#include "service_engine/epc/RestRequest.h"
#include "service_engine/framesources/SourceFileCache.h"
#include "service_engine/pictures/IFrameSource.h"

namespace vantle {

namespace {

// Text yields a wide string; NarrowText and LowerText yield narrow strings; Unsigned, Integer and
// HeadIndex yield int64; Float yields a float; Boolean yields a bool. Exceptions from the readers
// propagate out of handle_rest_route.
RestValue read_value(const char* body, const JsonToken* token, RestReader reader) {
    const std::string text = json_token_text(body, token);
    switch (reader) {
        case RestReader::Text: return strict_utf8_to_wide(text);
        case RestReader::NarrowText: return text;
        case RestReader::LowerText: return ascii_lower(text);
        case RestReader::Unsigned: return static_cast<std::int64_t>(stoul32(text));
        case RestReader::Float: return stof_text(text);
        case RestReader::Integer: return static_cast<std::int64_t>(saturating_atoi(text));
        case RestReader::Boolean: return ascii_lower(text) == "true";
        case RestReader::HeadIndex: break;
    }
    return static_cast<std::int64_t>(head_index_from_text(text));
}

// Text alternatives give 0, and floats truncate toward zero: 2.9f gives 2 and -2.9f gives -2.
std::int64_t as_integer(const RestValue& value) {
    if (auto* v = std::get_if<std::int64_t>(&value)) return *v;
    if (auto* v = std::get_if<bool>(&value)) return *v ? 1 : 0;
    if (auto* v = std::get_if<float>(&value)) return static_cast<std::int64_t>(*v);
    return 0;
}

}  // namespace

void put_rest_value(Variant& parameter, VariantType type, const RestValue& value) {
    switch (type) {
        case VariantType::BOOLEAN: parameter.SetBool(as_integer(value) != 0); break;
        // INT and LONG are both set from the value narrowed to 32 bits.
        case VariantType::INT: parameter.SetInt(static_cast<std::int32_t>(as_integer(value))); break;
        case VariantType::LONG: parameter.SetLong(static_cast<std::int32_t>(as_integer(value))); break;
        case VariantType::UNSIGNED_INT: parameter.SetUnsignedInt(static_cast<std::uint32_t>(as_integer(value))); break;
        // A float is kept as read; an integer or bool is converted, so true gives 1.0f.
        case VariantType::FLOAT:
            if (auto* f = std::get_if<float>(&value)) parameter.SetFloat(*f);
            else parameter.SetFloat(static_cast<float>(as_integer(value)));
            break;
        // Text types take only text alternatives. A number or bool paired with a text type, or any
        // type not listed here, leaves the parameter as it was.
        case VariantType::WSTRING:
            if (auto* w = std::get_if<std::wstring>(&value)) parameter.SetWString(*w);
            else if (auto* s = std::get_if<std::string>(&value)) parameter.SetWString(utf8_to_wide(*s));
            break;
        case VariantType::STRING:
            if (auto* s = std::get_if<std::string>(&value)) parameter.SetString(*s);
            else if (auto* w = std::get_if<std::wstring>(&value)) parameter.SetString(wide_to_utf8(*w));
            break;
        default: break;
    }
}

void handle_rest_route(const RestRoute& route, HTTPLibServer& server, const httplib::Request& request,
                       httplib::Response& response) {
    // Returns before touching the response, so the reply is whatever the server already put in it.
    if (route.no_op) return;
    const std::string& path = route.path;
    VariantMap params;
    VariantMap results;
    if (!route.skip_body) {
        const char* body = request.body.c_str();
        JsonTokens tokens;
        const int parsed = json_parse(body, tokens);
        // A refused body gets only a warning naming the route: no verb call, and the response is
        // left unset.
        if (const char* suffix = json_refusal_suffix(parsed, tokens)) {
            log_utf8(Warning, "HTTPLibServer: " + path + suffix);
            return;
        }
        // Checked before any parameter is read, so a body without the key ends with no verb call
        // and no log line.
        if (route.required_key && !json_has_member(body, tokens, route.required_key)) return;
        for (const auto& parameter : route.parameters) {
            const JsonToken* token = json_find(body, tokens, parameter.key);
            const std::wstring key = utf8_to_wide(parameter.key);
            if (token) {
                put_rest_value(params[key], parameter.type, read_value(body, token, parameter.reader));
            } else if (route.view_count_is_rows_times_cols && std::strcmp(parameter.key, "view_count") == 0) {
                auto rows = params.find(L"rows");
                auto cols = params.find(L"cols");
                if (rows == params.end() || cols == params.end()) continue;
                put_rest_value(params[key], parameter.type, 
                               static_cast<std::int64_t>(rows->second.GetUnsignedInt() * cols->second.GetUnsignedInt()));
            } else if (parameter.when_absent) {
                put_rest_value(params[key], parameter.type, *parameter.when_absent);
            }
        }
        if (route.update_requested) params[L"updateRequested"].SetInt(1);
    }
    // Added even for routes that skip the body, replacing any earlier entry under
    // kRequestOriginKey.
    if (request.has_header("Origin"))
        params.insert_or_assign(kRequestOriginKey,
                                Variant(utf8_to_wide(request.get_header_value("Origin")), kRequestOriginKey));
    // "/readback" with no named verb gives the verb readback.
    const std::wstring verb = route.verb.empty() ? utf8_to_wide(path.substr(1)) : route.verb;
    // Without a verb atlas the results stay empty, and log_endpoint_call reports the call as an
    // error.
    if (auto atlas = get_verb_atlas()) atlas->Invoke(verb, params, results);
    log_endpoint_call(path, params, results);
    write_json_response(&server, results, response);
}

RestPrepare make_rest_prepare(const RestRoute& route) {
    // An empty function: the server gets no prepare step for this route.
    if (!route.fetch_key) return nullptr;
    // The lambda keeps its own copy of the key, not a reference to the route.
    return [key = std::string(route.fetch_key)](const httplib::Request& request,
                                                const RestFetchRunner& run) -> std::shared_ptr<void> {
        const char* body = request.body.c_str();
        JsonTokens tokens;
        // A body that the handler would refuse gets no prefetch.
        if (json_refusal_suffix(json_parse(body, tokens), tokens)) return nullptr;
        const JsonToken* token = json_find(body, tokens, key.c_str());
        if (!token) return nullptr;
        // The path as the verb hands it to the frame-source factory.
        const std::string path = wide_to_utf8(std::get<std::wstring>(read_value(body, token, RestReader::Text)));
        if (file_kind(path, true) != "uri" || path.find("ndi://") != std::string::npos) return nullptr;
        // While it lives, this thread's fetches of the URI share the one
        // made here, its copy or its failure.
        auto once = std::make_shared<OneFetchPerUri>();
        if (auto cache = source_file_cache()) {
            // The fetch runs through the caller's runner; the local path it fills is dropped, and
            // the verb later finds the file in the cache.
            run([cache, uri = utf8_to_wide(path)] {
                std::wstring local;
                cache->CacheFile(uri, local);
            });
        }
        return once;
    };
}

RestHandler make_rest_handler(RestRoute route) {
    return [route = std::move(route)](HTTPLibServer& server, const httplib::Request& request,
                                      httplib::Response& response) {
        handle_rest_route(route, server, request, response);
    };
}

}  // namespace vantle
