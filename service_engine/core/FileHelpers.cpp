#include "service_engine/core/FileHelpers.h"

#include <utf8cpp/utf8.h>

#include <fstream>

#include "platform/os/Os.h"
#include "service_engine/core/StringHelpers.h"

namespace vantle {

std::filesystem::path path_from_wide(const std::wstring& path) { return std::filesystem::path(wide_to_utf8(path)); }

Results read_file_bytes(const std::filesystem::path& path, std::string& out, std::uintmax_t max_bytes) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return Results::FileNotFound;
    if (std::filesystem::is_directory(path, ec)) return Results::Failure;
    std::ifstream in(path, std::ios::binary);
    if (!in) return Results::Failure;
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    if (size < 0 || static_cast<std::uintmax_t>(size) > max_bytes) return Results::Failure;
    in.seekg(0, std::ios::beg);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !in.read(bytes.data(), size)) return Results::Failure;
    out = std::move(bytes);
    return Results::Completion;
}

Results read_file_to_string(const std::filesystem::path& path, std::wstring& out, std::uintmax_t max_bytes) {
    std::string bytes;
    Results r = read_file_bytes(path, bytes, max_bytes);
    if (r != Results::Completion) return r;
    // One stray byte must not turn the rest of the file into one character per byte.
    std::wstring text;
    text.reserve(bytes.size());
    auto it = bytes.cbegin();
    while (it != bytes.cend()) {
        std::uint32_t code_point = 0;
        if (utf8::internal::validate_next(it, bytes.cend(), code_point) == utf8::internal::UTF8_OK)
            text.push_back(static_cast<wchar_t>(code_point));
        else
            text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*it++)));
    }
    out = std::move(text);
    return Results::Completion;
}

Results read_file_to_string(const std::wstring& path, std::wstring& out, std::uintmax_t max_bytes) {
    return read_file_to_string(path_from_wide(path), out, max_bytes);
}

Results write_file_atomically(const std::filesystem::path& path, const std::string& bytes) {
    return os::write_file_atomically(path, bytes) ? Results::Completion : Results::Failure;
}

bool is_plain_file_name(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    return name.find_first_of(std::wstring(L"/\\\0", 3)) == std::wstring::npos;
}

}  // namespace vantle
