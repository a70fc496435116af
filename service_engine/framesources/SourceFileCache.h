#pragma once
// The process file cache as frame sources reach it. The service core owns the
// cache; until it installs a getter and a fetch here there is no cache, local
// files still load and remote media fail as not supported.
#include <functional>
#include <memory>
#include <string>

#include "service_engine/core/Results.h"

namespace vantle {

class IFileCache;

using FileCacheGetter = std::function<std::shared_ptr<IFileCache>()>;
// Makes or refreshes the local copy of a URI (IFileCache::CacheFile).
using RemoteFileFetch = std::function<Results(IFileCache& cache, const std::wstring& uri, std::wstring& local_path)>;

// Empty getter or fetch removes them.
void set_source_file_cache(FileCacheGetter getter, RemoteFileFetch fetch);
// Empty while none is installed.
std::shared_ptr<IFileCache> source_file_cache();
// FileNotFound when there is no cache or fetch, or the fetch fails.
Results fetch_remote_file(const std::shared_ptr<IFileCache>& cache, const std::wstring& uri,
                          std::wstring& local_path);

}  // namespace vantle
