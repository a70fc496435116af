#include "service_engine/framesources/SourceFileCache.h"

#include <mutex>

#include "service_engine/core/Logger.h"

namespace vantle {
namespace {

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}
FileCacheGetter& getter_slot() {
    static FileCacheGetter g;
    return g;
}
RemoteFileFetch& fetch_slot() {
    static RemoteFileFetch f;
    return f;
}

}  // namespace

void set_source_file_cache(FileCacheGetter getter, RemoteFileFetch fetch) {
    std::lock_guard lock(hook_mutex());
    getter_slot() = std::move(getter);
    fetch_slot() = std::move(fetch);
}

std::shared_ptr<IFileCache> source_file_cache() {
    FileCacheGetter getter;
    {
        std::lock_guard lock(hook_mutex());
        getter = getter_slot();
    }
    return getter ? getter() : nullptr;
}

Results fetch_remote_file(const std::shared_ptr<IFileCache>& cache, const std::wstring& uri,
                          std::wstring& local_path) {
    RemoteFileFetch fetch;
    {
        std::lock_guard lock(hook_mutex());
        fetch = fetch_slot();
    }
    if (!cache || !fetch) {
        log_wide(Warning, L"remote media is not supported yet: " + uri);
        return Results::FileNotFound;
    }
    return fetch(*cache, uri, local_path) == Results::Completion ? Results::Completion : Results::FileNotFound;
}

}  // namespace vantle
