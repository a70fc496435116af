/*
 * Converts between UTF-8 and wide text that holds one code point per element, and adds small text,
 * path, version, keep-awake and URI-masking helpers. Decoding calls decode_one only for bytes at
 * or above 0x80. Encoding joins surrogate pairs before utf8cpp's unchecked append.
 * mask_uri_secrets works on wide text; its UTF-8 form and both uri_for_log forms pass through the
 * converters, so the masking rules exist once.
 */
#include "service_engine/core/StringHelpers.h"

#include <utf8cpp/utf8.h>

#include <filesystem>
#include <sstream>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"

namespace vantle {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Decodes one code point at i; returns U+FFFD and consumes one byte when the
// sequence is malformed, overlong, a surrogate or beyond U+10FFFF.
char32_t decode_one(const std::string& s, std::size_t& i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c0 = b(i);
    if (c0 < 0x80) {
        ++i;
        return c0;
    }
    int len = 0;
    char32_t cp = 0;
    // The lead byte sets the length and keeps its payload bits. For "\xC3\xA9", 0xC3 gives len 2
    // and cp 0x03, then 0xA9 adds 0x29: (0x03 << 6) | 0x29 = 0xE9. A lone continuation byte, or
    // 0xF8 and above, takes the replacement branch.
    if ((c0 & 0xE0) == 0xC0) { len = 2; cp = c0 & 0x1F; }
    else if ((c0 & 0xF0) == 0xE0) { len = 3; cp = c0 & 0x0F; }
    else if ((c0 & 0xF8) == 0xF0) { len = 4; cp = c0 & 0x07; }
    else { ++i; return kReplacement; }
    // A sequence cut off by the end of the input yields one replacement, and decoding resumes at
    // the next byte.
    if (i + len > s.size()) { ++i; return kReplacement; }
    for (int k = 1; k < len; ++k) {
        unsigned char ck = b(i + k);
        if ((ck & 0xC0) != 0x80) { ++i; return kReplacement; }
        cp = (cp << 6) | (ck & 0x3F);
    }
    // The smallest code point each length may encode. "\xC0\x80" decodes to 0, which is below
    // kMin[2], so it becomes U+FFFD and the stray 0x80 becomes a second one.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || is_surrogate(cp)) { ++i; return kReplacement; }
    i += len;
    return cp;
}

}  // namespace

int utf8_to_wide(std::wstring& out, const std::string& in) {
    // Sized for the bytes and trimmed after: every code point takes a byte
    // at least. Most text is ASCII, copied without a decode.
    std::wstring result(in.size(), L'\0');
    std::size_t n = 0;
    for (std::size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            result[n++] = static_cast<wchar_t>(c);
            ++i;
        } else {
            result[n++] = static_cast<wchar_t>(decode_one(in, i));
        }
    }
    // Drops the unused tail that multi-byte sequences leave. Always returns 0.
    result.resize(n);
    out = std::move(result);
    return 0;
}

int wide_to_utf8(std::string& out, const std::wstring& in) {
    std::string result;
    result.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t c = static_cast<char32_t>(in[i]);
        if (c < 0x80) {
            result.push_back(static_cast<char>(c));
            continue;
        }
        // Text that came through 16-bit units may still carry a pair.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size()) {
            char32_t lo = static_cast<char32_t>(in[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and
                // the low unit is skipped.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        // An unpaired surrogate or a value beyond U+10FFFF becomes U+FFFD, which keeps the
        // unchecked append within valid code points.
        if (is_surrogate(c) || c > 0x10FFFF) c = kReplacement;
        utf8::unchecked::append(static_cast<std::uint32_t>(c), std::back_inserter(result));
    }
    out = std::move(result);
    return 0;
}

std::wstring utf8_to_wide(const std::string& in) {
    std::wstring w;
    utf8_to_wide(w, in);
    return w;
}

std::string wide_to_utf8(const std::wstring& in) {
    std::string s;
    wide_to_utf8(s, in);
    return s;
}

bool file_exists(const std::string& utf8_path) {
    std::error_code ec;
    // The error_code overload reports failures instead of throwing, and a failure counts as
    // absent. An empty path is false without any filesystem call.
    return !utf8_path.empty() && std::filesystem::exists(std::filesystem::path(utf8_path), ec) && !ec;
}

bool replace_all(std::string& text, const std::string& pattern, const std::string& replacement) {
    // An empty pattern would match at every position without end, so the text is left unchanged.
    if (pattern.empty()) return true;
    std::size_t pos = 0;
    while ((pos = text.find(pattern, pos)) != std::string::npos) {
        text.replace(pos, pattern.size(), replacement);
        // Resuming after the inserted text keeps a replacement that contains the pattern from
        // matching again: "a" to "aa" in "aa" gives "aaaa".
        pos += replacement.size();
    }
    return true;
}

namespace {
void split_at(const std::wstring& path, const wchar_t* seps, std::wstring& file_name, std::wstring& folder) {
    auto i = path.find_last_of(seps);
    if (i == std::wstring::npos) {
        folder = path;
        file_name = path;
    } else {
        folder = path.substr(0, i);
        file_name = path.substr(i + 1);
    }
}
}  // namespace

void split_path(const std::wstring& path, std::wstring& file_name, std::wstring& folder) {
    split_at(path, L"/\\", file_name, folder);
    // A trailing separator leaves the name empty, and the retry splits at '/' only. So "a/b\"
    // gives folder "a" and file name "b\", and "C:\x\" comes back whole in both.
    if (file_name.empty()) split_at(path, L"/", file_name, folder);
}

void get_version_info(int& major, int& minor, int& build, std::wstring& text) {
    auto parse = [](const char* s) {
        std::istringstream in(s);
        int v = 0;
        in >> v;
        return v;
    };
    major = parse("2");
    minor = parse("4");
    build = parse("4");
    const std::wstring label;  // no version label in this build
    const std::wstring build_id = L"0aed0ba0";
    text = label + L" - " + build_id;
    // Cleared only when both the label and the build id are empty, so no bare separator is
    // returned.
    if (text == L" - ") text.clear();
}

DisableSystemSleep::DisableSystemSleep() { os::keep_awake_begin(); }
DisableSystemSleep::~DisableSystemSleep() { os::keep_awake_end(); }

std::shared_ptr<DisableSystemSleep> make_disable_system_sleep() { return std::make_shared<DisableSystemSleep>(); }

namespace {

bool is_uri_text_end(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'"' || c == L'\'' || c == L'<' || c == L'>';
}

bool is_ascii_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

bool is_scheme_char(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'+' ||
           c == L'-' || c == L'.';
}

}  // namespace

std::wstring mask_uri_secrets(const std::wstring& text) {
    std::wstring out = text;
    std::size_t from = 0;
    for (;;) {
        // Each pass handles one "://" and moves from past it, so the loop ends once no marker
        // remains after from.
        const std::size_t marker = out.find(L"://", from);
        if (marker == std::wstring::npos) break;
        std::size_t scheme = marker;
        while (scheme > 0 && is_scheme_char(out[scheme - 1])) --scheme;
        while (scheme < marker && !is_ascii_letter(out[scheme])) ++scheme;
        from = marker + 3;
        if (scheme == marker) continue;
        const std::size_t authority = marker + 3;
        std::size_t end = authority;
        while (end < out.size() && !is_uri_text_end(out[end])) ++end;
        std::size_t authority_end = authority;
        while (authority_end < end && out[authority_end] != L'/' && out[authority_end] != L'?' &&
               out[authority_end] != L'#')
            ++authority_end;
        // Searches back from the last authority character, so the final '@' wins. With an empty
        // authority, the range check below rejects any match.
        const std::size_t at = out.rfind(L'@', authority_end == authority ? authority : authority_end - 1);
        if (at != std::wstring::npos && at >= authority && at < authority_end) {
            const std::size_t user_info = at - authority;
            out.replace(authority, user_info, L"***");
            authority_end = authority_end - user_info + 3;
            end = end - user_info + 3;
        }
        const std::size_t query = out.find(L'?', authority_end);
        if (query != std::wstring::npos && query < end) {
            std::size_t query_end = out.find(L'#', query);
            if (query_end == std::wstring::npos || query_end > end) query_end = end;
            // A bare '?' is left as it is; otherwise everything up to '#' or the URI's end becomes
            // "***".
            if (query_end > query + 1) {
                out.replace(query + 1, query_end - query - 1, L"***");
                end = end - (query_end - query - 1) + 3;
            }
        }
        from = end;
    }
    return out;
}

std::string mask_uri_secrets(const std::string& text) { return wide_to_utf8(mask_uri_secrets(utf8_to_wide(text))); }

std::string uri_for_log(const std::string& text) { return log_excerpt(mask_uri_secrets(text)); }

// Goes through UTF-8 because log_excerpt takes UTF-8 text.
std::wstring uri_for_log(const std::wstring& text) { return utf8_to_wide(log_excerpt(wide_to_utf8(mask_uri_secrets(text)))); }

}  // namespace vantle
