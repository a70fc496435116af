#pragma once
// What every REST route shares: the value readers over the body's tokens,
// the display-index rule, the call's log line and the JSON reply.
//
// Clients rely on the number rules of the original build (32-bit unsigned
// long, its exception texts, a saturating atoi), so they are spelled out
// here rather than taken from the C library of this platform.
#include <httplib.h>

#include <cstdint>
#include <string>

#include "service_engine/core/Variant.h"
#include "service_engine/epc/JsonTokens.h"

namespace vantle {

class HTTPLibServer;

// std::stoul in base 10 with a 32-bit unsigned long: blanks skipped, an
// optional sign (a minus negates modulo 2^32), digits up to the first other
// character. std::invalid_argument "invalid stoul argument" without a digit,
// std::out_of_range "stoul argument out of range" beyond 32 bits.
std::uint32_t stoul32(const std::string& text);
// std::stof: decimal, exponent, hexadecimal, inf and nan forms in the C
// locale. "invalid stof argument" / "stof argument out of range".
float stof_text(const std::string& text);
// atoi that ends at the nearest 32-bit limit instead of overflowing; 0
// without a digit. Never throws.
std::int32_t saturating_atoi(const std::string& text);
// Only A-Z and a-z change.
std::string ascii_lower(std::string text);
std::string ascii_upper(std::string text);
// Raises utfcpp's exception for bytes that are not UTF-8 (bad lead or
// continuation byte, overlong form, cut-off sequence, surrogate, beyond
// U+10FFFF), then converts.
std::wstring strict_utf8_to_wide(const std::string& text);

std::uint32_t json_get_uint(const char* body, const JsonTokens& tokens, const char* key, int default_value);
float json_get_float(const char* body, const JsonTokens& tokens, const char* key, float default_value);
std::wstring json_get_string(const char* body, const JsonTokens& tokens, const char* key,
                             const std::wstring& default_value);

// A display index: "-1" and FIRST_TAVRIX_DEVICE in any case give -1 (the
// first display), anything else reads as saturating_atoi.
std::int32_t head_index_from_text(const std::string& text);

// The error listing of a call: each parameter's and each result's JSON text
// under its heading. Secrets in URIs (user-info and query) are masked.
std::wstring format_params_and_results(const VariantMap& params, const VariantMap& results);
// Info for a call answered Completion or Pending, otherwise Error with the
// listing.
void log_endpoint_call(const std::string& path, const VariantMap& params, const VariantMap& results);
// The results map as one JSON object, Content-Type application/json; the
// status stays as it was. Always 0.
int write_json_response(HTTPLibServer* server, const VariantMap& results, httplib::Response& response);

}  // namespace vantle
