/*
 * Chooses the file cache frame sources use, and can make one thread's fetches shared. A guarded
 * getter can stand in for the process's cache. While a OneFetchPerUri lives, a thread-local
 * FetchOnce wrapper is handed out instead, remembering each URI's result and local path.
 * Destroying the owning guard closes the wrapper, so sources that kept it only pass calls through
 * from then on.
 */
#include "service_engine/framesources/SourceFileCache.h"

#include <map>
#include <mutex>

#include "service_engine/core/GuardedFunction.h"
#include "service_engine/core/IFileCache.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"

namespace vantle {
namespace {

GuardedFunction<FileCacheGetter>& getter_slot() {
    static GuardedFunction<FileCacheGetter> g;
    return g;
}

std::shared_ptr<IFileCache> registered_cache() {
    const FileCacheGetter getter = getter_slot().Get();
    return getter ? getter() : get_file_cache();
}

// While its chain runs, each URI is fetched once and every later asker gets
// that result; afterwards (a source may keep it) it only passes calls on.
class FetchOnce final : public IFileCache {
public:
    explicit FetchOnce(std::shared_ptr<IFileCache> inner) : inner_(std::move(inner)) {}

    std::wstring GetCacheFolder() override { return inner_->GetCacheFolder(); }
    Results Initialize() override { return inner_->Initialize(); }
    Results CacheFile(std::wstring uri, std::wstring& local_path) override {
        {
            std::lock_guard lock(mutex_);
            if (!open_) return inner_->CacheFile(std::move(uri), local_path);
            if (auto it = fetched_.find(uri); it != fetched_.end()) {
                local_path = it->second.local_path;
                return it->second.result;
            }
        }
        Fetched fetched;
        const Results result = fetched.result = inner_->CacheFile(uri, fetched.local_path);
        local_path = fetched.local_path;
        std::lock_guard lock(mutex_);
        // Skipped if the chain closed during the fetch, so a closed wrapper never fills again.
        if (open_) fetched_.emplace(std::move(uri), std::move(fetched));
        return result;
    }
    void Close() {
        std::lock_guard lock(mutex_);
        open_ = false;
        fetched_.clear();
    }

private:
    struct Fetched {
        Results result = Results::Failure;
        std::wstring local_path;
    };
    std::shared_ptr<IFileCache> inner_;
    std::mutex mutex_;
    bool open_ = true;
    std::map<std::wstring, Fetched> fetched_;
};

// Per thread: nested guards on one thread share one wrapper, while other threads keep their own.
thread_local std::shared_ptr<FetchOnce> t_chain_cache;

}  // namespace

void set_source_file_cache(FileCacheGetter getter) { getter_slot().Set(std::move(getter)); }

std::shared_ptr<IFileCache> source_file_cache() {
    if (t_chain_cache) return t_chain_cache;
    return registered_cache();
}

OneFetchPerUri::OneFetchPerUri() {
    // The outermost chain of this thread owns it.
    if (t_chain_cache) return;
    // With no cache registered no wrapper is installed and owner_ stays false, so
    // source_file_cache keeps giving the empty result.
    if (auto inner = registered_cache()) {
        t_chain_cache = std::make_shared<FetchOnce>(std::move(inner));
        owner_ = true;
    }
}

OneFetchPerUri::~OneFetchPerUri() {
    if (!owner_) return;
    t_chain_cache->Close();
    t_chain_cache.reset();
}

Results fetch_remote_file(const std::shared_ptr<IFileCache>& cache, const std::wstring& uri,
                          std::wstring& local_path) {
    if (!cache) {
        log_wide(Warning, L"no file cache to fetch " + uri_for_log(uri));
        return Results::FileNotFound;
    }
    // Any failing result from the cache, whatever its kind, is reported as FileNotFound.
    return cache->CacheFile(uri, local_path) == Results::Completion ? Results::Completion : Results::FileNotFound;
}

}  // namespace vantle
