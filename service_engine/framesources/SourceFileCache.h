#pragma once
// The file cache as frame sources reach it: the process's cache
// (get_file_cache), which tests may put another in place of.
#include <functional>
#include <memory>
#include <string>

#include "service_engine/core/Results.h"

namespace vantle {

class IFileCache;

using FileCacheGetter = std::function<std::shared_ptr<IFileCache>()>;

// Empty getter: the process's cache again.
void set_source_file_cache(FileCacheGetter getter);
// May be empty while no file cache is registered.
std::shared_ptr<IFileCache> source_file_cache();

// While one lives, source_file_cache() on this thread fetches each URI once:
// the sources tried in turn for one path (still, plug-in, video) share that
// fetch, its copy or its failure, instead of asking a slow server again.
class OneFetchPerUri {
public:
    OneFetchPerUri();
    ~OneFetchPerUri();
    OneFetchPerUri(const OneFetchPerUri&) = delete;
    OneFetchPerUri& operator=(const OneFetchPerUri&) = delete;

private:
    bool owner_ = false;
};
// The local copy of a URI (IFileCache::CacheFile); FileNotFound without a
// cache or when the cache cannot fetch it.
Results fetch_remote_file(const std::shared_ptr<IFileCache>& cache, const std::wstring& uri,
                          std::wstring& local_path);

}  // namespace vantle
