/*
 * Tokenises a JSON body with jsmn into a fixed array of kJsonTokenCount tokens and answers lookups
 * on it. json_parse fills JsonTokens; every other function reads only those tokens and the body.
 * subtree counts a value's nested tokens by their sizes, which lets json_find step over whole
 * values and json_token_span measure them.
 */
#include "service_engine/epc/JsonTokens.h"

#include <cstring>

#include "service_engine/core/StringHelpers.h"

#define JSMN_STATIC
#include <jsmn.h>

namespace vantle {

namespace {

// Every token nested under `index`, following each token's own size, so
// that a lenient parse of odd text never walks out of the list.
int subtree(const JsonTokens& tokens, int index, int depth = 0) {
    // The depth guard bounds the recursion, and an out-of-range index counts 0.
    if (index < 0 || index >= tokens.count || depth > kJsonTokenCount) return 0;
    int total = 0;
    int child = index + 1;
    // For {"a":[1,2]} the tokens are the object (size 1), "a" (size 1), the array (size 2), 1 and
    // 2. subtree(2) is 2, subtree(1) is 3 and subtree(0) is 4.
    for (int i = 0; i < tokens.token[index].size && child < tokens.count; ++i) {
        const int nested = subtree(tokens, child, depth + 1);
        total += 1 + nested;
        child += 1 + nested;
    }
    return total;
}

bool key_equals(const char* body, const JsonToken& key, const char* wanted) {
    if (key.kind != JsonKind::String) return false;
    const std::size_t length = std::strlen(wanted);
    // The key's raw bytes are compared with no unescaping, and the length must match exactly.
    return static_cast<std::size_t>(key.end - key.start) == length &&
           std::memcmp(body + key.start, wanted, length) == 0;
}

}  // namespace

int json_parse(const char* body, JsonTokens& tokens) {
    jsmn_parser parser;
    jsmn_init(&parser);
    jsmntok_t raw[kJsonTokenCount];
    // strlen stops the input at the first NUL.
    const int result = jsmn_parse(&parser, body, std::strlen(body), raw, kJsonTokenCount);
    // A negative result leaves no tokens in use.
    tokens.count = result > 0 ? result : 0;
    for (int i = 0; i < tokens.count; ++i)
        tokens.token[i] = JsonToken{static_cast<JsonKind>(raw[i].type), raw[i].start, raw[i].end, raw[i].size};
    return result;
}

std::string json_token_text(const char* body, const JsonToken* token) {
    // A null token or one with an invalid offset gives "".
    if (!token || token->start < 0 || token->end < token->start) return {};
    // Read in full whatever its length: long paths and URIs stay whole.
    std::string text(body + token->start, static_cast<std::size_t>(token->end - token->start));
    const char* const blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    // Only doubled backslashes are collapsed: C:\\dir becomes C:\dir, and \n stays as two
    // characters.
    replace_all(text, "\\\\", "\\");
    return text;
}

int json_token_span(const JsonTokens& tokens, int index) {
    if (index < 0 || index >= tokens.count) return 0;
    const JsonKind kind = tokens.token[index].kind;
    if (kind == JsonKind::String || kind == JsonKind::Primitive) return 0;
    return subtree(tokens, index);
}

const JsonToken* json_find(const char* body, const JsonTokens& tokens, std::initializer_list<const char*> keys) {
    if (tokens.count <= 0) return nullptr;
    int current = 0;
    for (const char* key : keys) {
        const JsonToken& object = tokens.token[current];
        if (object.kind != JsonKind::Object) return nullptr;
        int member = current + 1;
        int found = -1;
        for (int i = 0; i < object.size && member < tokens.count; ++i) {
            const JsonToken& name = tokens.token[member];
            // A member is its key and, when the key has one, its value.
            if (name.size > 0 && member + 1 < tokens.count && key_equals(body, name, key)) {
                found = member + 1;
                break;
            }
            // subtree of a key covers its value and everything nested in it, so member lands on
            // the next key.
            member += 1 + subtree(tokens, member);
        }
        if (found < 0) return nullptr;
        current = found;
    }
    return &tokens.token[current];
}

bool json_has_member(const char* body, const JsonTokens& tokens, const char* key) {
    return json_find(body, tokens, key) != nullptr;
}

const char* json_refusal_suffix(int parsed, const JsonTokens& tokens) {
    switch (parsed) {
        case kJsonTooManyTokens: return " endpoint received invalid json: jsmntok_t too small!";
        case kJsonInvalid: return " endpoint received invalid json";
        case kJsonPartial: return " endpoint received invalid json: Too little json data!";
        default: break;
    }
    // A parse of 0 tokens (an empty body) is refused like a non-object.
    if (parsed <= 0 || tokens.token[0].kind != JsonKind::Object) return " endpoint received invalid json: object expected";
    return nullptr;
}

}  // namespace vantle
