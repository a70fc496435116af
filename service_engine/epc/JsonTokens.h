#pragma once
// The clients' JSON bodies as a flat list of tokens (jsmn in its default,
// lenient mode, room for 200 tokens), with lookups that step over whole
// values. Token texts keep their escapes; only doubled backslashes are undone.
#include <array>
#include <initializer_list>
#include <string>

namespace vantle {

inline constexpr int kJsonTokenCount = 200;

enum class JsonKind { Undefined = 0, Object = 1, Array = 2, String = 3, Primitive = 4 };

// Negative results of json_parse.
inline constexpr int kJsonTooManyTokens = -1;  // more than kJsonTokenCount
inline constexpr int kJsonInvalid = -2;
inline constexpr int kJsonPartial = -3;  // the text ends inside a value

struct JsonToken {
    JsonKind kind = JsonKind::Undefined;
    int start = 0;  // byte offsets into the body; a string's exclude its quotes
    int end = 0;
    int size = 0;  // members of an object, elements of an array, 1 for a key
};

struct JsonTokens {
    std::array<JsonToken, kJsonTokenCount> token;
    int count = 0;  // tokens in use
};

// Tokenises the body up to its first NUL byte: the token count, or one of
// the negative results above.
int json_parse(const char* body, JsonTokens& tokens);

// The token's text, trimmed of blanks, tabs, CRs and LFs at both ends, with
// each pair of backslashes made one. A null token gives "".
std::string json_token_text(const char* body, const JsonToken* token);

// Tokens nested inside token `index` (0 for a string, a primitive or an
// empty object or array).
int json_token_span(const JsonTokens& tokens, int index);

// The value reached by following the keys from the first token, each a
// member of the object reached so far; null when one is missing. Only
// member keys written as strings match.
const JsonToken* json_find(const char* body, const JsonTokens& tokens, std::initializer_list<const char*> keys);
inline const JsonToken* json_find(const char* body, const JsonTokens& tokens, const char* key) {
    return json_find(body, tokens, {key});
}
bool json_has_member(const char* body, const JsonTokens& tokens, const char* key);

// How a refused body's warning ends, given json_parse's result: too many
// tokens, an invalid character, cut-off text, or no object first. Null for
// a body that is taken.
const char* json_refusal_suffix(int parsed, const JsonTokens& tokens);

}  // namespace vantle
