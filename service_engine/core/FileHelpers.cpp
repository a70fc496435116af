#include "service_engine/core/FileHelpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <utf8cpp/utf8.h>

#include <fstream>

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
    if (utf8::is_valid(bytes.begin(), bytes.end())) {
        utf8_to_wide(out, bytes);
    } else {
        out.assign(bytes.size(), L'\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
    }
    return Results::Completion;
}

Results read_file_to_string(const std::wstring& path, std::wstring& out, std::uintmax_t max_bytes) {
    return read_file_to_string(path_from_wide(path), out, max_bytes);
}

Results write_file_atomically(const std::filesystem::path& path, const std::string& bytes) {
    auto tmp = path;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Results::Failure;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return Results::Failure;
    }
    return Results::Completion;
}

bool is_plain_file_name(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    return name.find_first_of(std::wstring(L"/\\\0", 3)) == std::wstring::npos;
}

}  // namespace vantle
