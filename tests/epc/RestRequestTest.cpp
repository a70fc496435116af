/*
 * Checks the readers that turn request text into values, the token-based JSON lookups routes read
 * bodies with, and the masking of secrets in URIs. Most tests are case tables run through one
 * helper, with the case's input streamed on failure. outcome folds either a returned value or a
 * thrown standard exception into one string, so successes and failures sit in the same table.
 * float_text prints floats with enough digits to tell any two apart.
 */
#include "service_engine/epc/RestRequest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "service_engine/core/StringHelpers.h"
#include "service_engine/epc/JsonTokens.h"

using namespace vantle;

namespace {

// The value as text, or the exception's type and text.
template <class F>
std::string outcome(F&& read) {
    // A successful read is prefixed "= ", which keeps it apart from every exception's text.
    try {
        return "= " + read();
    } catch (const std::invalid_argument& e) {
        // invalid_argument and out_of_range both derive from std::exception, so they must be
        // caught before the general handler below, or every failure would read "exception:".
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::out_of_range& e) {
        return std::string("out_of_range: ") + e.what();
    } catch (const std::exception& e) {
        // Any other standard exception, such as the UTF-8 conversion errors, lands here.
        return std::string("exception: ") + e.what();
    }
}

// nan and inf are spelled out because printf's spelling of them is not fixed. %.9g keeps nine
// significant digits, enough for any float, so 0.1f shows as 0.100000001.
std::string float_text(float f) {
    if (std::isnan(f)) return "nan";
    if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.9g", f);
    return buffer;
}

}  // namespace

// Leading blanks and trailing text are accepted, and a minus sign wraps into 32 bits: "-1" gives
// 4294967295 and "-4294967295" gives 1. "0x10" reads 0 because base-10 reading stops at the "x".
// Anything beyond 32 bits is out_of_range, including "4294967296".
TEST(RestReaders, UnsignedReadsAsA32BitStoul) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"12", "= 12"},
        {"12abc", "= 12"},
        {" -1", "= 4294967295"},
        {"-1", "= 4294967295"},
        {"+7", "= 7"},
        {"-4294967295", "= 1"},
        {"4294967295", "= 4294967295"},
        {"0x10", "= 0"},
        {"4294967296", "out_of_range: stoul argument out of range"},
        {"-99999999999", "out_of_range: stoul argument out of range"},
        {"99999999999999999999999", "out_of_range: stoul argument out of range"},
        {"abc", "invalid_argument: invalid stoul argument"},
        {"", "invalid_argument: invalid stoul argument"},
        {"-", "invalid_argument: invalid stoul argument"},
        {"true", "invalid_argument: invalid stoul argument"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { return std::to_string(stoul32(c.text)); }), c.expected) << '"' << c.text << '"';
}

// A hex float is accepted: "0x1p3" is 1 times 2 to the 3rd, which is 8. Underflow such as 1e-50 is
// out_of_range, like overflow, and "." alone is invalid.
TEST(RestReaders, FloatReadsAsStof) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"1.5", "= 1.5"},
        {" -2.25e1x", "= -22.5"},
        {"0.1", "= 0.100000001"},
        {"inf", "= inf"},
        {"-Infinity", "= -inf"},
        {"nan", "= nan"},
        {"0x1p3", "= 8"},
        {"1e40", "out_of_range: stof argument out of range"},
        {"-1e40", "out_of_range: stof argument out of range"},
        {"1e-50", "out_of_range: stof argument out of range"},
        {"abc", "invalid_argument: invalid stof argument"},
        {"", "invalid_argument: invalid stof argument"},
        {".", "invalid_argument: invalid stof argument"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { return float_text(stof_text(c.text)); }), c.expected) << '"' << c.text << '"';
}

// Values beyond int clamp to its limits instead of wrapping or throwing, and text with no leading
// number gives 0. head_index_from_text matches saturating_atoi except that "first_tavrix_device",
// in any letter case, gives -1.
TEST(RestReaders, IntegerAndDisplayIndexNeverThrow) {
    const struct {
        const char* text;
        int atoi;
        int head_index;
    } cases[] = {
        {"2", 2, 2},
        {"1x", 1, 1},
        {"x1", 0, 0},
        {"", 0, 0},
        {"true", 0, 0},
        {" -1", -1, -1},
        {"-1", -1, -1},
        {"first_tavrix_device", 0, -1},
        {"First_Tavrix_Device", 0, -1},
        {"99999999999", 2147483647, 2147483647},
        {"-99999999999", -2147483647 - 1, -2147483647 - 1},
        {"2147483647", 2147483647, 2147483647},
        {"-2147483648", -2147483647 - 1, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturating_atoi(c.text), c.atoi) << '"' << c.text << '"';
        EXPECT_EQ(head_index_from_text(c.text), c.head_index) << '"' << c.text << '"';
    }
}

// Only the letters A to Z and a to z change; the multibyte characters pass through byte for byte.
TEST(RestReaders, CaseMappingIsAsciiOnly) {
    EXPECT_EQ(ascii_lower("TRUE \xC3\x84 Zz"), "true \xC3\x84 zz");
    EXPECT_EQ(ascii_upper("loop \xC3\xA4 aZ"), "LOOP \xC3\xA4 AZ");
}

TEST(RestReaders, TextRefusesBytesThatAreNotUtf8) {
    const struct {
        const char* name;
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"plain", "caf\xC3\xA9", "= ok"},
        {"bad lead byte", "a\xFF", "exception: Invalid UTF-8"},
        {"missing continuation", "\xC3(", "exception: Invalid UTF-8"},
        {"overlong", "\xC0\xAF", "exception: Invalid UTF-8"},
        {"cut off", "\xE2\x82", "exception: Not enough space"},
        {"surrogate", "\xED\xA0\x80", "exception: Invalid code point"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "exception: Invalid code point"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] {
                      return strict_utf8_to_wide(c.bytes) == L"caf\u00e9" ? std::string("ok") : std::string("other");
                  }),
                  c.expected);
    }
}

// The default of an unsigned read wraps as well, so -2 gives 4294967294. A present but unreadable
// value throws instead of falling back to the default. For "s", the text is trimmed and the
// doubled backslash undone, but the escaped quote stays as a backslash and a quote.
TEST(RestReaders, ReadersWithDefaults) {
    const char* body = R"({"u": "-1", "f": " 2.5 ", "s": "  a\\b\"c  ", "bad": "x"})";
    JsonTokens tokens;
    // json_parse returns the token count, which is positive on success.
    ASSERT_GT(json_parse(body, tokens), 0);
    EXPECT_EQ(json_get_uint(body, tokens, "u", 3), 4294967295u);
    EXPECT_EQ(json_get_uint(body, tokens, "missing", -2), 4294967294u);
    EXPECT_EQ(json_get_float(body, tokens, "f", 1.0f), 2.5f);
    EXPECT_EQ(json_get_float(body, tokens, "missing", 0.25f), 0.25f);
    EXPECT_EQ(json_get_string(body, tokens, "s", L"d"), L"a\\b\\\"c");
    EXPECT_EQ(json_get_string(body, tokens, "missing", L"d"), L"d");
    EXPECT_THROW(json_get_uint(body, tokens, "bad", 0), std::invalid_argument);
    EXPECT_THROW(json_get_float(body, tokens, "bad", 0), std::invalid_argument);
}

// Surrounding blanks, carriage returns and tabs are trimmed, and only a doubled backslash is
// undone; every other escape stays as written. A value that is not a string comes back as its raw
// text.
TEST(JsonTokens, TextIsTrimmedWithDoubledBackslashesUndone) {
    const struct {
        const char* body;
        const char* expected;
    } cases[] = {
        {"{\"k\": \" \r abc \t\"}", "abc"},
        {R"({"k": "C:\\media\\a.png"})", R"(C:\media\a.png)"},
        {R"({"k": "\\\\"})", R"(\\)"},
        {R"({"k": "say \"hi\""})", R"(say \"hi\")"},
        {R"({"k": "a\/b\n\u00e9"})", R"(a\/b\n\u00e9)"},
        {R"({"k": 12})", "12"},
        {R"({"k": [1, 2]})", "[1, 2]"},
        {R"({"k": ""})", ""},
    };
    for (const auto& c : cases) {
        JsonTokens tokens;
        ASSERT_GT(json_parse(c.body, tokens), 0) << c.body;
        EXPECT_EQ(json_token_text(c.body, json_find(c.body, tokens, "k")), c.expected) << c.body;
    }
    // A null token reads as empty text.
    EXPECT_EQ(json_token_text("{}", nullptr), "");
}

// A value of over 4000 characters must come back whole, not cut off at some buffer size.
TEST(JsonTokens, LongTextsAreReadInFull) {
    const std::string path = "/" + std::string(4000, 'p') + "/end.png";
    const std::string body = "{\"uri\": \"" + path + "\"}";
    JsonTokens tokens;
    ASSERT_GT(json_parse(body.c_str(), tokens), 0);
    EXPECT_EQ(json_token_text(body.c_str(), json_find(body.c_str(), tokens, "uri")), path);
}

// Only direct members of the top-level object match, and only by exact key. Nested keys, unquoted
// keys, near-miss keys, an array root, and a string value equal to the key all fail. Nested arrays
// and objects are skipped whole, and with a duplicate key the first one wins.
TEST(JsonTokens, FindStepsOverWholeValues) {
    const struct {
        const char* body;
        const char* key;
        const char* expected;  // null: not found
    } cases[] = {
        {R"({"a": [], "orchestration": "g"})", "orchestration", "g"},
        {R"({"a": {"b": {}}, "orchestration": "g"})", "orchestration", "g"},
        {R"({"a": [[1, {"orchestration": "x"}], 2], "orchestration": "g"})", "orchestration", "g"},
        {R"({"name": "loop", "loop": true})", "loop", "true"},
        {R"({"name": "loop"})", "loop", nullptr},
        {R"({"a": {"loop": 1}})", "loop", nullptr},
        {R"({loop: 1})", "loop", nullptr},
        {R"({"loo": 1, "loopy": 2})", "loop", nullptr},
        {R"(["loop", 1])", "loop", nullptr},
        {R"({"loop": 1, "loop": 2})", "loop", "1"},
    };
    for (const auto& c : cases) {
        JsonTokens tokens;
        ASSERT_GT(json_parse(c.body, tokens), 0) << c.body;
        const JsonToken* found = json_find(c.body, tokens, c.key);
        if (!c.expected) {
            EXPECT_EQ(found, nullptr) << c.body;
            EXPECT_FALSE(json_has_member(c.body, tokens, c.key));
        } else {
            ASSERT_NE(found, nullptr) << c.body;
            EXPECT_EQ(json_token_text(c.body, found), c.expected) << c.body;
        }
    }
    const char* nested = R"({"a": {"b": {"c": 5}}})";
    JsonTokens tokens;
    ASSERT_GT(json_parse(nested, tokens), 0);
    EXPECT_EQ(json_token_text(nested, json_find(nested, tokens, {"a", "b", "c"})), "5");
    // A path must name each level in turn; "c" is not a direct member of "a".
    EXPECT_EQ(json_find(nested, tokens, {"a", "c"}), nullptr);
}

// The tokens, in order, are: root, "a", [], "b", {…}, "c", {}, "d", […], 1, [2, 3], 2, 3, "e",
// "s", which makes 15. A token's span is how many tokens lie inside it: {"c": {}} holds "c" and
// {}, so 2, and [1, [2, 3]] holds 1, [2, 3], 2 and 3, so 4.
TEST(JsonTokens, SpanCountsNestedTokens) {
    const char* body = R"({"a": [], "b": {"c": {}}, "d": [1, [2, 3]], "e": "s"})";
    JsonTokens tokens;
    ASSERT_EQ(json_parse(body, tokens), 15);
    EXPECT_EQ(json_token_span(tokens, 0), 14);
    EXPECT_EQ(json_token_span(tokens, 2), 0);   // []
    EXPECT_EQ(json_token_span(tokens, 4), 2);   // {"c": {}}
    EXPECT_EQ(json_token_span(tokens, 6), 0);   // {}
    EXPECT_EQ(json_token_span(tokens, 8), 4);   // [1, [2, 3]]
    EXPECT_EQ(json_token_span(tokens, 14), 0);  // "s"
}

// User info up to the last "@" of the authority becomes ***, and so does the query, while the
// fragment is kept. Every URI inside longer text is masked. An "@" in a file path or a Windows
// path is left alone, as is a "://" with no scheme before it.
TEST(UriMasking, SecretsInUrisAreMasked) {
    const struct {
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"rtsp://u:pw@cam/x?token=t", L"rtsp://***@cam/x?***"},
        {L"https://a@b@host:80/p#frag", L"https://***@host:80/p#frag"},
        {L"http://host/p?q=1#f", L"http://host/p?***#f"},
        {L"http://host/path", L"http://host/path"},
        {L"unable to load uri (rtsp://u:pw@cam/x?k=v)", L"unable to load uri (rtsp://***@cam/x?***"},
        {L"a http://x:y@h b ftp://p@q/?z", L"a http://***@h b ftp://***@q/?***"},
        {L"file:///home/u/a@b.png", L"file:///home/u/a@b.png"},
        {L"C:\\media\\a.png", L"C:\\media\\a.png"},
        {L"://nothing@here", L"://nothing@here"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_uri_secrets(c.text), c.expected) << c.text;
}
