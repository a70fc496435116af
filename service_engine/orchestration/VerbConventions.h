#pragma once
// What every verb handler shares: how it stamps its outcome into the results
// and how it reads its parameters. The REST server gives each key a fixed
// value type; a value of another type reads as the empty text or as zero
// instead of failing the call.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "service_engine/core/Results.h"
#include "service_engine/core/Variant.h"

namespace vantle {

// results["status"] becomes a WSTRING with the status's name and, when the
// text is not empty, results["orchestration"] a WSTRING with the text. Either
// replaces an earlier entry.
void write_status(const std::wstring& orchestration, Results status, VariantMap& results);

// Whether every key is present; a handler answers ErrorInParams before it
// writes anything when one is not.
bool has_keys(const VariantMap& params, std::initializer_list<const wchar_t*> keys);

// Texts: a WSTRING's content, or for the few narrow keys a STRING's; any
// other value reads as the empty text.
std::wstring read_text(const Variant& value);
std::string read_narrow_text(const Variant& value);

// Numbers and flags come from the value's scalar storage, whatever its type,
// so INT, UNSIGNED_INT and LONG read alike. A text, map or empty value reads
// as 0, false or 0.0.
std::int32_t read_whole_number(const Variant& value);  // the first four bytes
bool read_flag(const Variant& value);                   // the first byte, non-zero is true
float read_fraction(const Variant& value);              // the first four bytes as a float

}  // namespace vantle
