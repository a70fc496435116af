#include "service_engine/framesources/SourceFileCache.h"

#include "service_engine/core/GuardedFunction.h"
#include "service_engine/core/IFileCache.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"

namespace vantle {
namespace {

GuardedFunction<FileCacheGetter>& getter_slot() {
    static GuardedFunction<FileCacheGetter> g;
    return g;
}

}  // namespace

void set_source_file_cache(FileCacheGetter getter) { getter_slot().Set(std::move(getter)); }

std::shared_ptr<IFileCache> source_file_cache() {
    const FileCacheGetter getter = getter_slot().Get();
    return getter ? getter() : get_file_cache();
}

Results fetch_remote_file(const std::shared_ptr<IFileCache>& cache, const std::wstring& uri,
                          std::wstring& local_path) {
    if (!cache) {
        log_wide(Warning, L"no file cache to fetch " + uri);
        return Results::FileNotFound;
    }
    return cache->CacheFile(uri, local_path) == Results::Completion ? Results::Completion : Results::FileNotFound;
}

}  // namespace vantle
