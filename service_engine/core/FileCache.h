#pragma once
// Local copies of remote media, one file per URI in the cache folder, named
// by the MD5 of the URI. A copy is fetched again only when the remote file's
// modification time differs from the copy's or cannot be had. Beside each
// copy lies a copy of the remote side file (the URI followed by ".json").
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "service_engine/core/IFileCache.h"

namespace vantle {

// Bounds of one transfer, so a stalled server cannot hang a verb: the
// connection must be made within connect_timeout_ms, a transfer slower than
// low_speed_bytes per second for low_speed_seconds is given up, and none
// takes longer than total_timeout_ms. A teardown cuts off every transfer in
// flight.
struct TransferLimits {
    long connect_timeout_ms = 10000;
    // A server that sends nothing, or trickles (2 bytes a second would take
    // a picture's transfer to the whole bound), for this long is given up on.
    long low_speed_bytes = 1024;
    long low_speed_seconds = 5;
    long max_redirects = 5;
    long total_timeout_ms = 300000;
};

class BaseFileCache : public IFileCache {
public:
    explicit BaseFileCache(TransferLimits limits = {}) : limits_(limits) {}

    Results Initialize() override;
    Results CacheFile(std::wstring uri, std::wstring& local_path) override;

protected:
    ~BaseFileCache() = default;

    // Every rename of the cache goes through here (tests make it fail).
    virtual bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to);

private:
    // Downloads into a temporary name beside the target and renames it into
    // place; nothing is left behind on failure.
    bool DownloadInPlace(const std::string& uri, const std::filesystem::path& target);

    TransferLimits limits_;
};

class FileCache final : public BaseFileCache {
public:
    using BaseFileCache::BaseFileCache;
    // "<roaming>/Tavrix/Vantle/FileCache/", created when missing; empty when
    // there is no roaming folder.
    std::wstring GetCacheFolder() override;
    Results Initialize() override;
};

// Registers FileCache as the process-wide file cache.
void register_file_cache();

// 32 lowercase hexadecimal digits.
std::string md5_hex(const std::string& text);
std::string digest_hex(const unsigned char* digest, std::size_t length);

// Seconds since 1970; Failure when the file cannot be examined or changed.
// Setting also sets the access time to now.
Results get_file_mtime(const std::wstring& path, std::int64_t& seconds);
Results set_file_mtime(const std::wstring& path, std::int64_t seconds);

// Transfers take http and https only, also on redirects; an HTTP error status
// fails them. Failures are logged at Warning, with the URI's user
// information and query left out.
Results get_remote_file_time(const std::string& uri, std::int64_t& seconds, const TransferLimits& limits = {});
Results download_to_file(const std::string& uri, const std::string& path, const TransferLimits& limits = {});

// Percent-encodes every path segment; valid %XX sequences stay as they are.
// Empty when the text is no "scheme://host/path" URI.
std::string escape_url(const std::string& uri);

}  // namespace vantle
