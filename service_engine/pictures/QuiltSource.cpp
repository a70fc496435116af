#include "service_engine/pictures/QuiltSource.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"

namespace vantle {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal integer with leading white space and a sign, stopping at the first
// non-digit; false when there is no number or it does not fit 32 bits.
bool parse_count(const std::string& text, std::int32_t& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

// A playlist shows the same plain picture every few seconds: what its name
// lacks is said once per name, not at every showing.
bool first_warning_for(const std::string& name) {
    constexpr std::size_t kRemembered = 4096;
    static std::mutex mutex;
    static std::unordered_set<std::string> warned;
    std::lock_guard lock(mutex);
    if (warned.size() >= kRemembered && !warned.count(name)) warned.clear();
    return warned.insert(name).second;
}

}  // namespace

void parse_quilt_settings_from_name(std::string name, std::int32_t& columns, std::int32_t& rows,
                                    float& aspect) {
    columns = kDefaultQuiltColumns;
    rows = kDefaultQuiltRows;
    aspect = kDefaultQuiltAspect;

    // The name may be a URI with a password or a token in it.
    const std::string shown = uri_for_log(name);
    int warned = -1;  // not decided yet
    const auto warn = [&](const std::string& text) {
        if (warned < 0) warned = first_warning_for(name) ? 1 : 0;
        if (warned) log_utf8(Warning, text);
    };
    const std::size_t qs = name.size() < 2 ? std::string::npos : name.rfind("qs");
    if (qs == std::string::npos) {
        warn("couldn't parse " + shown + " name for quilt settings: no qs");
        return;
    }
    const std::size_t x = name.find('x', qs + 2);
    if (x == std::string::npos) {
        warn("couldn't parse " + shown + " name for quilt settings: no x");
        return;
    }
    const std::string columns_text = name.substr(qs + 2, x - (qs + 2));
    std::size_t rows_end = x + 1;
    while (rows_end < name.size() && is_digit(name[rows_end])) ++rows_end;
    const std::string rows_text = name.substr(x + 1, rows_end - (x + 1));
    log_utf8(Info, "found quilt settings for " + shown + " " + columns_text + " by " + rows_text);

    std::int32_t v = 0;
    if (parse_count(columns_text, v) && v > 0)
        columns = v;
    else
        warn("couldn't parse views x");
    if (parse_count(rows_text, v) && v > 0)
        rows = v;
    else
        warn("couldn't parse views y");

    const std::size_t a = name.find('a', x);
    if (a == std::string::npos) {
        warn("couldn't parse " + shown + " name for aspect ratio");
        return;
    }
    std::size_t aspect_end = a + 1;
    while (aspect_end < name.size() && (is_digit(name[aspect_end]) || name[aspect_end] == '.')) ++aspect_end;
    const std::string aspect_text = name.substr(a + 1, aspect_end - (a + 1));
    log_utf8(Info, "found aspect settings for " + shown + " " + aspect_text);

    // from_chars ignores the locale, so "1.78" reads the same everywhere.
    float f = 0.0f;
    auto [ptr, ec] = std::from_chars(aspect_text.data(), aspect_text.data() + aspect_text.size(), f);
    if (ec == std::errc() && f > 0.0f)
        aspect = f;
    else
        warn("couldn't parse quilt aspect");
}

}  // namespace vantle
