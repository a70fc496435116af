/*
 * Reads numbers, text and flags from request bodies by fixed rules that do not depend on the
 * process locale, and builds the log line and JSON reply for a REST call. The number readers share
 * skip_blanks_and_sign. Each json_get_* reader looks its key up among the body's tokens and uses
 * the default only when the key is absent, so a present but malformed value throws.
 * log_endpoint_call lists the parameters and results only for calls not answered Completion or
 * Pending, masking URI secrets in copies of each entry first.
 */
#include "service_engine/epc/RestRequest.h"

#include <locale.h>
#include <utf8cpp/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"

namespace vantle {

namespace {

// Space plus tab, newline, vertical tab, form feed and carriage return: the set isspace gives in
// the C locale, whatever locale is current.
bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Blanks and an optional sign; the index of the first digit or other byte.
std::size_t skip_blanks_and_sign(const std::string& text, bool& negative) {
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    negative = false;
    // A sign with no digit after it leaves the index on the next byte, so "+x" fails stoul32's
    // digit check and reads 0 in saturating_atoi.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    return i;
}

// Recurses into nested maps so that a URI at any depth is masked; numbers and flags are left
// alone. Narrow strings go through wide text because mask_uri_secrets works on wide strings.
void mask_secrets_in(Variant& value) {
    if (value.Is(VariantType::WSTRING)) {
        value.SetWString(mask_uri_secrets(value.GetWString()));
    } else if (value.Is(VariantType::STRING)) {
        value.SetString(wide_to_utf8(mask_uri_secrets(utf8_to_wide(value.GetString()))));
    } else if (value.Is(VariantType::VARIANT_MAP)) {
        for (auto& [key, child] : value.GetMap()) mask_secrets_in(child);
    }
}

void append_listing(std::wstring& out, const VariantMap& map) {
    for (const auto& [key, entry] : map) {
        // Masks a copy, so the caller's params and results keep their secrets; the reply is still
        // written from those results.
        Variant masked(entry, entry.Name());
        mask_secrets_in(masked);
        std::wstring json;
        masked.ToJsonText(json);
        out += L"\t" + utf8_to_wide(log_excerpt(wide_to_utf8(json))) + L"\n";
    }
}

}  // namespace

std::uint32_t stoul32(const std::string& text) {
    bool negative = false;
    std::size_t i = skip_blanks_and_sign(text, negative);
    if (i >= text.size() || !is_digit(text[i])) throw std::invalid_argument("invalid stoul argument");
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        // Once past the 32-bit maximum, the remaining digits are consumed but not added, so value
        // cannot overflow 64 bits. "4294967295" gives the maximum, and "4294967296" overflows on
        // its last digit.
        if (overflow) continue;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        overflow = value > std::numeric_limits<std::uint32_t>::max();
    }
    if (overflow) throw std::out_of_range("stoul argument out of range");
    const auto magnitude = static_cast<std::uint32_t>(value);
    // Negation wraps modulo 2^32: "-1" gives 4294967295, and "-0" gives 0.
    return negative ? 0u - magnitude : magnitude;
}

float stof_text(const std::string& text) {
    // Made once and kept for the process. With it, strtof_l takes '.' as the decimal point
    // whatever setlocale has chosen.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtof_l sets errno only on error, so a leftover ERANGE from an earlier call would otherwise
    // throw here.
    errno = 0;
    const float value = strtof_l(begin, &end, c_locale);
    // end equals begin only when no number could be read at all; bytes after a number are ignored,
    // so "1.5abc" gives 1.5.
    if (end == begin) throw std::invalid_argument("invalid stof argument");
    if (errno == ERANGE) throw std::out_of_range("stof argument out of range");
    return value;
}

std::int32_t saturating_atoi(const std::string& text) {
    bool negative = false;
    std::size_t i = skip_blanks_and_sign(text, negative);
    // The magnitude of the nearer bound, held in 64 bits so that 2147483648 fits for the negative
    // side.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    // Clamping at each digit keeps value at or below limit, so value*10 plus a digit stays far
    // inside 64 bits. "99999999999" gives 2147483647, and "-99999999999" gives -2147483648.
    for (; i < text.size() && is_digit(text[i]); ++i) value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), limit);
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::wstring strict_utf8_to_wide(const std::string& text) {
    // utf8::next throws at the first bad sequence; this walk only validates, so the conversion
    // below sees only well-formed bytes.
    for (auto it = text.begin(); it != text.end();) utf8::next(it, text.end());
    return utf8_to_wide(text);
}

std::uint32_t json_get_uint(const char* body, const JsonTokens& tokens, const char* key, int default_value) {
    const JsonToken* token = json_find(body, tokens, key);
    // The int default is cast to unsigned, so a default of -1 would give 4294967295.
    if (!token) return static_cast<std::uint32_t>(default_value);
    return stoul32(json_token_text(body, token));
}

float json_get_float(const char* body, const JsonTokens& tokens, const char* key, float default_value) {
    const JsonToken* token = json_find(body, tokens, key);
    if (!token) return default_value;
    return stof_text(json_token_text(body, token));
}

std::wstring json_get_string(const char* body, const JsonTokens& tokens, const char* key,
                             const std::wstring& default_value) {
    const JsonToken* token = json_find(body, tokens, key);
    if (!token) return default_value;
    return strict_utf8_to_wide(json_token_text(body, token));
}

std::int32_t head_index_from_text(const std::string& text) {
    const std::string upper = ascii_upper(text);
    // Comparing the upper-cased text lets the name match in any case. saturating_atoi reads only
    // blanks, signs and digits, so upper-casing does not change its result.
    return upper == "-1" || upper == "FIRST_TAVRIX_DEVICE" ? -1 : saturating_atoi(upper);
}

std::wstring format_params_and_results(const VariantMap& params, const VariantMap& results) {
    std::wstring out = L"\n\tParams:\n";
    append_listing(out, params);
    out += L"\n\tResults:\n";
    append_listing(out, results);
    return out;
}

void log_endpoint_call(const std::string& path, const VariantMap& params, const VariantMap& results) {
    // find, not the subscript: a lookup must not add "status" to the reply.
    const auto status = results.find(L"status");
    // A missing status gives empty text, which matches neither word, so the call is logged as an
    // error with the full listing.
    const std::wstring text = status != results.end() ? status->second.GetWString() : std::wstring();
    std::wstring line = L"HTTPLibServer endpoint: " + utf8_to_wide(path);
    if (text == L"Completion" || text == L"Pending") {
        log_wide(Info, line);
    } else {
        log_wide(Error, line + format_params_and_results(params, results));
    }
}

int write_json_response(HTTPLibServer*, const VariantMap& results, httplib::Response& response) {
    response.body = Variant::MapJsonUtf8(results, L"value");
    // httplib keeps headers in a multimap, and set_header alone would add a second Content-Type.
    auto range = response.headers.equal_range("Content-Type");
    response.headers.erase(range.first, range.second);
    response.set_header("Content-Type", "application/json");
    return 0;
}

}  // namespace vantle
