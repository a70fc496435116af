#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "service_engine/core/Results.h"

namespace vantle {

// Whole file as bytes: FileNotFound when nothing is at the path, Failure when
// it cannot be opened or read, or is larger than max_bytes. Only a regular
// file is read, opened without blocking, so a FIFO or a device named by a
// client or a settings file is refused at once (with a Warning line) instead
// of wedging the reader.
Results read_file_bytes(const std::filesystem::path& path, std::string& out,
                        std::uintmax_t max_bytes = UINTMAX_MAX);

// For paths handed to a library that opens the file itself: Completion for a
// regular file (links followed), FileNotFound when nothing is there, Failure
// with a Warning line for anything else (FIFO, device, socket, folder) and
// for a path holding a NUL, which would otherwise name another file.
Results check_regular_file(const std::filesystem::path& path);

// Whole file decoded as UTF-8; each byte that is not part of a valid sequence
// gives one character of its own. Failure for a file larger than max_bytes.
Results read_file_to_string(const std::wstring& path, std::wstring& out, std::uintmax_t max_bytes = UINTMAX_MAX);
Results read_file_to_string(const std::filesystem::path& path, std::wstring& out,
                            std::uintmax_t max_bytes = UINTMAX_MAX);

// Writes beside the target and renames into place, so a failed write never
// loses the old file.
Results write_file_atomically(const std::filesystem::path& path, const std::string& bytes);

// An empty path (with a Warning line) for a path holding a NUL, which the
// system would cut short to another file's name.
std::filesystem::path path_from_wide(const std::wstring& path);

// A name from a client that stays inside the folder it is joined to: not
// empty, not "." or "..", no separator (a backslash counts as one, clients
// send both kinds) and no NUL.
bool is_plain_file_name(const std::wstring& name);

}  // namespace vantle
