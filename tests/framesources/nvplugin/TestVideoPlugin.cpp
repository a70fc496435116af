// A plug-in whose sources load only files whose name holds "gpu-ok" and
// count their destruction. Built with and without its creation export.
#include <atomic>
#include <string>

#include "service_engine/core/StringHelpers.h"
#include "service_engine/pictures/IFrameSource.h"

namespace vantle {
// A test plug-in whose frame sources load only when their path contains "gpu-ok" and never deliver
// a frame. Each source's destructor bumps one shared atomic counter, which the exported
// nv_test_sources_destroyed reads so a test can tell whether the host freed its sources. The
// creation export new_nvFrameSource is compiled only when VANTLE_TEST_NV_EXPORT is defined, so one
// build offers a creator and the other lacks it.
class ILogger;
}

namespace {

// Atomic because sources may be destroyed on any thread.
std::atomic<int> destroyed{0};

class PluginSource final : public vantle::IFrameSource {
public:
    explicit PluginSource(std::string path) : path_(std::move(path)) {}
    ~PluginSource() override { ++destroyed; }

    vantle::Results Play(std::shared_ptr<vantle::Renderer>) override { return vantle::Results::Completion; }
    vantle::Results Stop(std::shared_ptr<vantle::Renderer>) override { return vantle::Results::Completion; }
    vantle::Results Pause(std::shared_ptr<vantle::Renderer>) override { return vantle::Results::Completion; }
    vantle::Results GetFrame(std::shared_ptr<vantle::Renderer>, std::shared_ptr<vantle::Frame>&) override {
        return vantle::Results::Failure;
    }
    vantle::Results GetFrameRate(float& rate) override {
        rate = 0;
        return vantle::Results::Completion;
    }
    vantle::Results SetEventSink(std::shared_ptr<vantle::IFrameSourceEventSink>) override {
        return vantle::Results::Completion;
    }
    // The path is kept as UTF-8 and converted to wide text on each call.
    vantle::Results GetPath(std::wstring& path) override {
        path = vantle::utf8_to_wide(path_);
        return vantle::Results::Completion;
    }
    // The duration is unknown, so it is zeroed and Failure is returned.
    vantle::Results GetDuration(std::uint64_t& duration_ms) override {
        duration_ms = 0;
        return vantle::Results::Failure;
    }
    vantle::Results ReleaseResources() override { return vantle::Results::NotImplemented; }
    // The cache is ignored: "/tmp/gpu-ok.mp4" loads, while "/tmp/clip.mp4" fails.
    vantle::Results Load(std::shared_ptr<vantle::IFileCache>) override {
        return path_.find("gpu-ok") != std::string::npos ? vantle::Results::Completion : vantle::Results::Failure;
    }

private:
    std::string path_;
};

}  // namespace

// Unmangled C names with default visibility keep both exports findable by name, even in a build
// that hides symbols.
#define VANTLE_TEST_EXPORT extern "C" __attribute__((visibility("default")))

// How many of the plug-in's sources have been destroyed.
VANTLE_TEST_EXPORT int nv_test_sources_destroyed() { return destroyed.load(); }

#ifdef VANTLE_TEST_NV_EXPORT
// Returns a new source that the caller deletes through IFrameSource, which bumps the counter; the
// logger is unused.
VANTLE_TEST_EXPORT vantle::IFrameSource* new_nvFrameSource(const char* path, vantle::ILogger*) {
    return new PluginSource(path);
}
#endif
