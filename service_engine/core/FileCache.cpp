/*
 * Keeps local copies of files named by URI and refreshes them over HTTP or HTTPS with libcurl.
 * CacheFile names the copy by the MD5 of the URI and takes a PathLock on that path. It then asks
 * the server for the file's time with a HEAD request and, when needed, downloads through
 * DownloadInPlace, which writes a ".part" file and renames it over the copy. After each download
 * the copy's modification time is set to the server's time, so the next call compares the two to
 * decide whether to fetch again. Every transfer is built by make_transfer and ends early once a
 * process teardown begins.
 */
#include "service_engine/core/FileCache.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/os/Os.h"
#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ObjectWithGUID.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"

namespace vantle {
namespace {

// Once, before the first transfer; cleaned up when the library goes.
void ensure_curl() {
    // A function-local static is constructed once, even when several threads call first, so
    // curl_global_init runs a single time; the destructor runs at static destruction.
    static const struct CurlGlobal {
        CurlGlobal() { curl_global_init(CURL_GLOBAL_ALL); }
        ~CurlGlobal() { curl_global_cleanup(); }
    } global;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A transfer begun before a teardown ends with it: the teardown waits for
// the threads (a server's worker) that wait for the transfer.
int abort_on_teardown(void* begun, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // The pointer carries no address, only the teardown count read when the handle was made. Any
    // change since then means a teardown began during the transfer, and a nonzero return makes
    // libcurl stop with CURLE_ABORTED_BY_CALLBACK.
    const auto teardowns = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(begun));
    return teardown_in_progress() || teardowns_begun() != teardowns ? 1 : 0;
}

// The server cannot be reached or does not answer in time: another request
// to it would fare no better.
bool server_unusable(CURLcode code) {
    // CURLE_ABORTED_BY_CALLBACK counts as unusable, so after a teardown abort CacheFile returns at
    // once instead of starting a download.
    return code == CURLE_OPERATION_TIMEDOUT || code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_ABORTED_BY_CALLBACK;
}

// A handle for one transfer of the URI with the house's limits: URIs come
// from clients, so file://, ftp:// and the like (local files, inner hosts)
// are never reached, not even through a redirect.
CurlHandle make_transfer(const std::string& uri, const TransferLimits& limits) {
    ensure_curl();
    CurlHandle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return handle;
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, escape_url(uri).c_str());
    // Limits the first request and every redirect target to these two schemes.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.max_redirects);
    // HTTP answers of 400 and above fail the transfer instead of being written out as the body.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
    // With the next line, a transfer slower than low_speed_bytes per second for low_speed_seconds
    // is ended.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limits.total_timeout_ms);
    // Keeps libcurl from using signals for its timeouts, which matters when transfers run on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abort_on_teardown);
    // Stored at the start, so abort_on_teardown can tell that a teardown began later.
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, reinterpret_cast<void*>(static_cast<std::uintptr_t>(teardowns_begun())));
    // The transfer-info callback is called only while progress reporting is on.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    return handle;
}

// libcurl treats a return short of size * count as a write error and aborts; e.g. size 1 and count
// 16384, fully written, returns 16384.
std::size_t write_block(char* data, std::size_t size, std::size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// Plain ASCII tests rather than the locale-dependent <cctype> ones, so encoding and naming do not
// change with the locale.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_unreserved(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Calls for one local path run one at a time, also across cache objects.
class PathLock {
public:
    explicit PathLock(std::string key) : key_(std::move(key)) {
        auto& t = table();
        {
            std::lock_guard lock(t.mutex);
            // std::map nodes do not move when other keys are added or erased, so this pointer
            // stays valid. The users count, raised under the table lock, keeps the entry from
            // being erased while this thread waits for it.
            entry_ = &t.entries[key_];
            ++entry_->users;
        }
        // Taken after the table lock is released, so waiting on one path does not block locks on
        // other paths.
        entry_->mutex.lock();
    }
    ~PathLock() {
        entry_->mutex.unlock();
        auto& t = table();
        std::lock_guard lock(t.mutex);
        // The last user erases the entry, so the table holds only paths in use.
        if (--entry_->users == 0) t.entries.erase(key_);
    }
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;

private:
    struct Entry {
        std::mutex mutex;
        int users = 0;
    };
    struct Table {
        std::mutex mutex;
        std::map<std::string, Entry> entries;
    };
    static Table& table() {
        // Never deleted, so the table still exists for locks released during static destruction.
        static auto* t = new Table;
        return *t;
    }

    std::string key_;
    Entry* entry_ = nullptr;
};

// The extension a URI ends in ("\.([A-Za-z0-9]+)$"), empty when none.
// Written out by hand: std::regex recurses once per character.
std::string uri_extension(const std::string& uri) {
    std::size_t start = uri.size();
    while (start > 0 && is_alnum(uri[start - 1])) --start;
    if (start == uri.size() || start == 0 || uri[start - 1] != '.') return {};
    return uri.substr(start);
}

}  // namespace

// ---- Helpers ------------------------------------------------------------------

std::string digest_hex(const unsigned char* digest, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    // Each byte gives two lowercase digits, high nibble first; 0x3a gives "3a".
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 0x0f]);
    }
    return out;
}

std::string md5_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A one-shot digest: MD5 yields 16 bytes, so the name has 32 characters. Returns an empty
    // string when the digest fails.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
    return digest_hex(digest, length);
}

Results get_file_mtime(const std::wstring& path, std::int64_t& seconds) {
    struct stat info {};
    if (::stat(path_from_wide(path).c_str(), &info) != 0) return Results::Failure;
    // Whole seconds only; stat follows symbolic links.
    seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    return Results::Completion;
}

Results set_file_mtime(const std::wstring& path, std::int64_t seconds) {
    timespec times[2]{};
    // times[0] is the access time, set to now; times[1] is the modification time, set to the given
    // seconds with zero nanoseconds.
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = static_cast<time_t>(seconds);
    return ::utimensat(AT_FDCWD, path_from_wide(path).c_str(), times, 0) == 0 ? Results::Completion
                                                                                : Results::Failure;
}

std::string escape_url(const std::string& uri) {
    // "([^:]+)://([^/]+)(/[^?]*)(\?.*)?" over the whole text.
    const std::size_t colon = uri.find(':');
    if (colon == 0 || colon == std::string::npos || uri.compare(colon, 3, "://") != 0) return {};
    const std::size_t host_start = colon + 3;
    const std::size_t path_start = uri.find('/', host_start);
    // The host must be non-empty and followed by a path.
    if (path_start == std::string::npos || path_start == host_start) return {};
    std::size_t query_start = uri.find('?', path_start);
    if (query_start == std::string::npos) query_start = uri.size();
    // The query is copied as it stands, so CR or LF in it is refused here; in the path they are
    // percent-encoded below.
    if (uri.find_first_of("\r\n", query_start) != std::string::npos) return {};

    static const char digits[] = "0123456789ABCDEF";
    std::string out = uri.substr(0, path_start);
    // Only the path is encoded; e.g. "/a b" becomes "/a%20b", and each byte of a multi-byte UTF-8
    // character is encoded on its own.
    for (std::size_t i = path_start; i < query_start; ++i) {
        const char c = uri[i];
        if (c == '/' || is_unreserved(c)) {
            out.push_back(c);
        } else if (c == '%' && i + 2 < query_start && is_hex(uri[i + 1]) && is_hex(uri[i + 2])) {
            // Already encoded: encoding it again would name another resource.
            out.append(uri, i, 3);
            i += 2;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0f]);
        }
    }
    // The query, from '?' to the end, is appended unchanged.
    out.append(uri, query_start, std::string::npos);
    return out;
}

// ---- Transfers ----------------------------------------------------------------

// As get_remote_file_time, with how the transfer ended.
static Results remote_file_time(const std::string& uri, std::int64_t& seconds, const TransferLimits& limits,
                                CURLcode& code) {
    // A handle that cannot be made reports CURLE_FAILED_INIT, which server_unusable does not
    // count, so CacheFile then tries a download.
    code = CURLE_FAILED_INIT;
    auto handle = make_transfer(uri, limits);
    if (!handle) return Results::Failure;
    // A HEAD request that asks for the server's file time; no body is fetched.
    curl_easy_setopt(handle.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_FILETIME, 1L);
    code = curl_easy_perform(handle.get());
    if (code != CURLE_OK) {
        log_utf8(Warning, "Failed to get timestamp for uri (invalid uri?): " + uri_for_log(uri) + " -- " +
                              curl_easy_strerror(code));
        return Results::Failure;
    }
    // libcurl leaves -1 when the server sent no usable time, and that counts as failure.
    curl_off_t time = -1;
    code = curl_easy_getinfo(handle.get(), CURLINFO_FILETIME_T, &time);
    if (code != CURLE_OK || time < 0) {
        log_utf8(Warning, "Failed to get timestamp for uri (curl error): " + uri_for_log(uri) + " -- " +
                              curl_easy_strerror(code));
        return Results::Failure;
    }
    seconds = static_cast<std::int64_t>(time);
    return Results::Completion;
}

// For callers that need only the time and not how the transfer ended.
Results get_remote_file_time(const std::string& uri, std::int64_t& seconds, const TransferLimits& limits) {
    CURLcode code = CURLE_OK;
    return remote_file_time(uri, seconds, limits, code);
}

Results download_to_file(const std::string& uri, const std::string& path, const TransferLimits& limits) {
    auto handle = make_transfer(uri, limits);
    if (!handle) return Results::Failure;
    // Opened after the handle is made, so a failed handle leaves no file; "wb" truncates whatever
    // is already there.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return Results::Failure;
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &write_block);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, file);
    curl_easy_setopt(handle.get(), CURLOPT_USERAGENT, "libcurl-agent/1.0");
    Results result = Results::Completion;
    CURLcode code = curl_easy_perform(handle.get());
    if (code != CURLE_OK) {
        log_utf8(Warning, "Failed to download uri: " + uri_for_log(uri) + " -- " + curl_easy_strerror(code));
        result = Results::Failure;
    } else {
        curl_off_t size = 0;
        // A transfer that succeeded but delivered zero bytes also counts as failure.
        if (curl_easy_getinfo(handle.get(), CURLINFO_SIZE_DOWNLOAD_T, &size) != CURLE_OK || size <= 0) {
            log_utf8(Warning, "Downloaded file is empty or doesn't exist: " + uri_for_log(uri));
            result = Results::Failure;
        }
    }
    // A file that did not close cleanly is not a copy.
    if (std::fclose(file) != 0) result = Results::Failure;
    return result;
}

// ---- Cache --------------------------------------------------------------------

Results BaseFileCache::Initialize() { return Results::Completion; }

bool BaseFileCache::RenameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return !ec;
}

bool BaseFileCache::DownloadInPlace(const std::string& uri, const std::filesystem::path& target) {
    // The name is new for each call and sits beside the target, so the target never holds a
    // partial download and two calls never share a part file.
    const std::filesystem::path part = target.string() + "_" + wide_to_utf8(make_guid_string()) + ".part";
    std::error_code ec;
    // On any failure the part file is removed and the target is left as it was.
    if (download_to_file(uri, part.string(), limits_) == Results::Completion && RenameFile(part, target)) return true;
    std::filesystem::remove(part, ec);
    return false;
}

Results BaseFileCache::CacheFile(std::wstring uri, std::wstring& local_path) {
    const std::string uri8 = wide_to_utf8(uri);
    // The copy's name is the URI's MD5 plus its extension; e.g. a URI ending in ".png" gives 32
    // hex digits, then ".png".
    std::string name = md5_hex(uri8);
    if (std::string extension = uri_extension(uri8); !extension.empty()) name += "." + extension;
    const std::wstring local = GetCacheFolder() + utf8_to_wide(name);
    const std::wstring side = local + L".json";
    const std::filesystem::path local_file = path_from_wide(local);
    // Held to the end of the call, covering the check, the backup, the download and the side file.
    PathLock lock(local_file.string());

    std::error_code ec;
    // Only a regular file is a copy: anything else under its name (a FIFO
    // would wedge the source that opens it) is refused and fetched anew.
    const Results copy = check_regular_file(local_file);
    // Only Failure removes what is there; any other result apart from Completion counts as no
    // copy.
    if (copy == Results::Failure) std::filesystem::remove(local_file, ec);
    const bool present = copy == Results::Completion;
    bool need = !present;
    bool known = false;
    std::int64_t remote_time = 0;
    CURLcode asked = CURLE_OK;
    if (remote_file_time(uri8, remote_time, limits_, asked) == Results::Completion) {
        known = true;
        std::int64_t copy_time = 0;
        // A copy is fetched again only when its time reads back and differs from the server's.
        // E.g. copy 100 and server 120 means a download, after which the copy is stamped 120 and
        // the next call finds them equal.
        if (present) need = get_file_mtime(local, copy_time) == Results::Completion && copy_time != remote_time;
    } else if (server_unusable(asked)) {
        // A stalled server would hold the caller once more for the download.
        if (present) local_path = local;
        // An existing copy is still handed back in local_path with this Failure, so the caller may
        // use it.
        return Results::Failure;
    } else {
        // The server could be reached but gave no time, for example an HTTP error or no file time.
        // Freshness is then unknown, so the file is fetched.
        need = true;
    }

    if (need && present) {
        // The old copy waits under the backup name until the new one is in.
        const std::wstring backup = local + L"_" + make_guid_string();
        const std::filesystem::path backup_file = path_from_wide(backup);
        // If the old copy cannot be moved aside, it stays in place and is returned as Incomplete
        // without a download.
        if (!RenameFile(local_file, backup_file)) {
            local_path = local;
            return Results::Incomplete;
        }
        if (!DownloadInPlace(uri8, local_file)) {
            // When the old copy can go back under its name, the result is Failure with that copy.
            // Otherwise the caller gets the backup path with Incomplete.
            if (RenameFile(backup_file, local_file)) {
                local_path = local;
                return Results::Failure;
            }
            local_path = backup;
            return Results::Incomplete;
        }
        std::filesystem::remove(backup_file, ec);
        // Stamping the server's time is what lets the next call find the copy current.
        if (known) set_file_mtime(local, remote_time);
    } else if (need) {
        if (!DownloadInPlace(uri8, local_file)) return Results::Failure;
        if (known) set_file_mtime(local, remote_time);
    }

    std::int64_t side_time = 0;
    // The ".json" side file is fetched whenever the server reports a time for it, whether or not
    // the main copy changed; a failure here does not change the result.
    if (get_remote_file_time(uri8 + ".json", side_time, limits_) == Results::Completion &&
        DownloadInPlace(uri8 + ".json", path_from_wide(side)))
        set_file_mtime(side, side_time);
    local_path = local;
    return Results::Completion;
}

std::wstring FileCache::GetCacheFolder() {
    const std::filesystem::path roaming = os::roaming_folder();
    if (roaming.empty()) return {};
    // Created if missing, with errors ignored; the trailing slash lets CacheFile append a file
    // name directly.
    const std::filesystem::path folder = roaming / "Tavrix" / "Vantle" / "FileCache";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return utf8_to_wide(folder.string()) + L"/";
}

Results FileCache::Initialize() { return Results::Completion; }

void register_file_cache() {
    // Each call of the factory makes a new FileCache; PathLock still runs their calls for one path
    // one at a time.
    set_file_cache_factory([] { return std::make_shared<FileCache>(); });
}

}  // namespace vantle
