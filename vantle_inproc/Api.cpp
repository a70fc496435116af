// Exported C API of the in-process library.
#include <string>

#include "service_engine/core/StringHelpers.h"

#define VANTLE_EXPORT extern "C" __attribute__((visibility("default")))

VANTLE_EXPORT bool vantle_version(int* major, int* minor, int* build, wchar_t* text, int text_capacity) {
    int ma = 0, mi = 0, bu = 0;
    std::wstring t;
    vantle::get_version_info(ma, mi, bu, t);
    if (major) *major = ma;
    if (minor) *minor = mi;
    if (build) *build = bu;
    if (text && text_capacity > 0) {
        std::size_t n = std::min<std::size_t>(t.size(), static_cast<std::size_t>(text_capacity - 1));
        t.copy(text, n);
        text[n] = L'\0';
    }
    return true;
}
