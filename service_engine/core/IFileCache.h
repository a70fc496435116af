#pragma once
// Local copies of remote media. The plug-in library calls CacheFile by slot,
// so the order of the operations must not change.
#include <string>

#include "service_engine/core/Results.h"

namespace vantle {

class IFileCache {
public:
    // The cache folder, ending in a separator.
    virtual std::wstring GetCacheFolder() = 0;
    virtual Results Initialize() = 0;
    // Makes or refreshes the local copy of a URI; callers treat any non-zero
    // result as a missing file.
    virtual Results CacheFile(std::wstring uri, std::wstring& local_path) = 0;

protected:
    // Owners hold the concrete type's deleter (shared pointers).
    ~IFileCache() = default;
};

}  // namespace vantle
