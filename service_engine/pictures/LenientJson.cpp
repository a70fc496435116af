/*
 * Parses content JSON with a depth bound, and converts its values leniently into numbers,
 * integers, booleans and wide text. A value that does not fit throws JsonConversionError naming
 * the key. Record readers call json_member for each key and then one converter on the value it
 * returns.
 */
#include "service_engine/pictures/LenientJson.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "service_engine/core/StringHelpers.h"

namespace vantle {

namespace {

using json = nlohmann::json;

struct TooDeep {};

// what and detail carry the same text, so a reader can tell a wrong value from a missing member
// and print it once.
[[noreturn]] void wrong_kind(const char* key, const char* what) {
    throw JsonConversionError(std::string("\"") + key + "\" " + what, std::string("\"") + key + "\" " + what);
}

}  // namespace

json parse_content_json(const std::string& utf8) {
    // Stops at the first value that is too deep instead of building the rest.
    auto guard = [](int depth, json::parse_event_t, json&) {
        // Thrown out of the callback because returning false would only drop the value and keep
        // parsing; the first event at depth 33 ends the parse.
        if (depth > kMaxContentJsonDepth) throw TooDeep{};
        return true;
    };
    try {
        return json::parse(utf8, guard, false);
    } catch (const TooDeep&) {
        return json(json::value_t::discarded);
    }
}

const json& json_member(const json& object, const char* key, const char* not_a) {
    if (!object.is_object()) throw JsonConversionError(not_a, "not a JSON object");
    auto it = object.find(key);
    if (it == object.end()) throw JsonConversionError(not_a, std::string("missing \"") + key + "\"");
    return *it;
}

double json_number(const json& value, const char* key) {
    double d = 0;
    if (value.is_number()) {
        d = value.get<double>();
    } else if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        // The whole string must be a number: "12abc" and "" are refused, and "inf" parses but
        // fails the finite check below.
        if (ec != std::errc() || end != s.data() + s.size() || s.empty()) wrong_kind(key, "is not a number");
    } else {
        wrong_kind(key, "is not a number");
    }
    if (!std::isfinite(d)) wrong_kind(key, "is not finite");
    return d;
}

std::int32_t json_int(const json& value, const char* key) {
    // Cut towards zero: 3.9 gives 3 and -3.9 gives -3; 2147483648 is refused.
    const double d = std::trunc(json_number(value, key));
    if (d < std::numeric_limits<std::int32_t>::min() || d > std::numeric_limits<std::int32_t>::max())
        wrong_kind(key, "is out of range");
    return static_cast<std::int32_t>(d);
}

bool json_bool(const json& value, const char* key) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    wrong_kind(key, "is not a boolean");
}

std::wstring json_text(const json& value, const char* key) {
    if (!value.is_string()) wrong_kind(key, "is not a string");
    return utf8_to_wide(value.get_ref<const std::string&>());
}

}  // namespace vantle
