#pragma once
// One REST route described as data: the generic handler tokenises the body,
// reads the listed keys into the parameter map, invokes the verb, logs the
// call and writes the results as JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "service_engine/core/Variant.h"
#include "service_engine/epc/RestRoutes.h"

namespace vantle {

enum class RestReader {
    Text,        // UTF-8 text (refused when not UTF-8)
    NarrowText,  // the UTF-8 bytes as they are
    LowerText,   // the UTF-8 bytes, A-Z lower-cased
    Unsigned,    // stoul32
    Float,       // stof_text
    Integer,     // saturating_atoi
    Boolean,     // true exactly for "true" in any case
    HeadIndex,   // the display-index rule
};

using RestValue = std::variant<bool, std::int64_t, float, std::string, std::wstring>;

struct RestParameter {
    const char* key;  // JSON key and parameter name
    RestReader reader;
    VariantType type;  // how the value is stored
    // Put when the body lacks the key; nothing is put without one.
    std::optional<RestValue> when_absent = std::nullopt;
};

struct RestRoute {
    std::string path;   // leading slash included; the verb is the rest unless named
    std::wstring verb;  // empty: the path without its slash
    bool no_op = false;      // the handler does nothing
    bool skip_body = false;  // no parameters: the body is never looked at
    // A key that must be present before anything else; without it the
    // request ends silently.
    const char* required_key = nullptr;
    std::vector<RestParameter> parameters;  // read and put in this order
    // "view_count" absent: rows × cols as read, in 32-bit unsigned arithmetic.
    bool view_count_is_rows_times_cols = false;
    // "updateRequested" = 1 (INT) after every key.
    bool update_requested = false;
    // A remote file named under this key is fetched into the file cache
    // before the verb's turn; the verb then finds it there.
    const char* fetch_key = nullptr;
};

// Stores the value in the parameter as the given type.
void put_rest_value(Variant& parameter, VariantType type, const RestValue& value);

void handle_rest_route(const RestRoute& route, HTTPLibServer& server, const httplib::Request& request,
                       httplib::Response& response);
RestHandler make_rest_handler(RestRoute route);
// Empty for a route without a fetch key.
RestPrepare make_rest_prepare(const RestRoute& route);

}  // namespace vantle
