/*
 * Reads whole files for clients and settings, refusing any path that holds a NUL and anything that
 * is not a regular file, and logs each refusal at Warning with the path cut short by log_excerpt.
 * path_from_wide turns a wide path into a UTF-8 filesystem path, read_file_bytes hands the open
 * and the size check to the platform layer, and read_file_to_string decodes those bytes. Results
 * are Completion, FileNotFound or Failure, and `out` is assigned only on Completion, so a caller's
 * buffer keeps its old content on any other result.
 */
#include "service_engine/core/FileHelpers.h"

#include <utf8cpp/utf8.h>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"

namespace vantle {

namespace {

void log_refused(const std::filesystem::path& path, const char* why) {
    // The path may be a client's text of any length.
    log_utf8(Warning, "Refused to read " + log_excerpt(path.string()) + ": " + why);
}

}  // namespace

std::filesystem::path path_from_wide(const std::wstring& path) {
    // The system would stop at the NUL and name another file.
    if (path.find(L'\0') != std::wstring::npos) {
        // Only the text before the first NUL is logged, so whatever follows it never reaches the
        // log.
        log_utf8(Warning, "Refused the path " + log_excerpt(wide_to_utf8(path.substr(0, path.find(L'\0')))) +
                              "...: it holds a NUL character");
        return {};
    }
    return std::filesystem::path(wide_to_utf8(path));
}

Results check_regular_file(const std::filesystem::path& path) {
    const std::string& native = path.native();
    // A path built straight from text, not through path_from_wide, may still hold a NUL.
    if (native.find('\0') != std::string::npos) {
        log_refused(path, "the path holds a NUL character");
        return Results::Failure;
    }
    std::error_code ec;
    // status follows links, so a link to a regular file passes.
    auto status = std::filesystem::status(path, ec);
    // This is checked before ec, so a missing file reads as FileNotFound rather than as a refusal.
    if (status.type() == std::filesystem::file_type::not_found) return Results::FileNotFound;
    if (ec || status.type() != std::filesystem::file_type::regular) {
        log_refused(path, "not a regular file");
        return Results::Failure;
    }
    return Results::Completion;
}

Results read_file_bytes(const std::filesystem::path& path, std::string& out, std::uintmax_t max_bytes) {
    if (path.native().find('\0') != std::string::npos) {
        log_refused(path, "the path holds a NUL character");
        return Results::Failure;
    }
    std::string bytes;
    switch (os::read_regular_file(path, max_bytes, bytes)) {
        case os::FileRead::Ok:
            out = std::move(bytes);
            return Results::Completion;
        case os::FileRead::NotFound:
            return Results::FileNotFound;
        case os::FileRead::TooLarge:
            log_refused(path, "larger than the limit for this kind of file");
            return Results::Failure;
        // is_regular_file only picks the wording of the log line; the result is Failure either
        // way.
        case os::FileRead::OpenFailed: {
            std::error_code ec;
            bool regular = std::filesystem::is_regular_file(path, ec);
            log_refused(path, regular ? "it cannot be opened" : "not a regular file");
            return Results::Failure;
        }
        case os::FileRead::ReadFailed:
            log_refused(path, "a read failed");
            return Results::Failure;
    }
    // Reached only by a value outside the FileRead cases above.
    return Results::Failure;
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
        // validate_next moves the iterator past a valid sequence and leaves it in place on an
        // invalid one, so the else branch steps over one byte itself. For example, "A\xFFB" gives
        // L'A', L'\xFF' and L'B'.
        if (utf8::internal::validate_next(it, bytes.cend(), code_point) == utf8::internal::UTF8_OK)
            text.push_back(static_cast<wchar_t>(code_point));
        else
            text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*it++)));
    }
    out = std::move(text);
    return Results::Completion;
}

Results read_file_to_string(const std::wstring& path, std::wstring& out, std::uintmax_t max_bytes) {
    // A path holding a NUL arrives here empty, already logged by path_from_wide.
    return read_file_to_string(path_from_wide(path), out, max_bytes);
}

Results write_file_atomically(const std::filesystem::path& path, const std::string& bytes) {
    return os::write_file_atomically(path, bytes) ? Results::Completion : Results::Failure;
}

bool is_plain_file_name(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    // The set is built with an explicit length of 3 so that it includes the NUL; a bare literal
    // would end at the NUL and match only the two separators.
    return name.find_first_of(std::wstring(L"/\\\0", 3)) == std::wstring::npos;
}

}  // namespace vantle
