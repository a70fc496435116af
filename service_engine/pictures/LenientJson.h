#pragma once
// Reading JSON that other programs write: nesting is bounded, and values are
// converted as leniently as those programs' own readers convert them.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace vantle {

// Content JSON is a few levels deep; anything far deeper is hostile.
inline constexpr int kMaxContentJsonDepth = 32;

// The document, or a discarded value when the text is not JSON or is nested
// deeper than kMaxContentJsonDepth.
nlohmann::json parse_content_json(const std::string& utf8);

// A JSON value that does not convert into a record. what() names the record
// that was expected; detail() says what was wrong.
class JsonConversionError : public std::runtime_error {
public:
    JsonConversionError(const std::string& what, std::string detail)
        : std::runtime_error(what), detail_(std::move(detail)) {}
    const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

// The member under key; not_a (the record's conversion text) is thrown when
// the value is not an object or lacks the key.
const nlohmann::json& json_member(const nlohmann::json& object, const char* key, const char* not_a);

// Where a number is expected a numeric string is accepted; non-finite values are refused.
double json_number(const nlohmann::json& value, const char* key);
// A number cut towards zero; out of the 32-bit range is refused.
std::int32_t json_int(const nlohmann::json& value, const char* key);
// Where a boolean is expected a number counts, true when it is not 0.
bool json_bool(const nlohmann::json& value, const char* key);
std::wstring json_text(const nlohmann::json& value, const char* key);

}  // namespace vantle
