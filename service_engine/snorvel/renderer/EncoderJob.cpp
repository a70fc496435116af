#include "service_engine/snorvel/renderer/EncoderJob.h"

#include <utility>

#include "service_engine/core/Orchestration.h"
#include "service_engine/pictures/IFrameSink.h"
#include "service_engine/snorvel/net/FilterNet.h"

namespace vantle {

std::shared_ptr<FilterNet> EncoderJob::Net() const {
    std::lock_guard lock(mutex_);
    return net_;
}

std::shared_ptr<Orchestration> EncoderJob::ProgressOrchestration() const {
    std::lock_guard lock(mutex_);
    return orchestration_;
}

void EncoderJob::SwitchInPending() {
    std::lock_guard lock(mutex_);
    if (pending_net_) net_ = std::move(pending_net_);
}

void EncoderJob::DropNet() {
    if (net_) net_->Stop();
    net_.reset();
    orchestration_.reset();
    source_name_.clear();
}

void EncoderJob::EndWithSource() {
    std::lock_guard lock(mutex_);
    if (!net_) return;
    if (orchestration_)
        orchestration_->BroadcastProgressEnd(kSyncProgress,
                                             L"completed lenticular encoding of: \"" + source_name_ + L"\"");
    DropNet();
}

std::function<void()> EncoderJob::TakeCompletion() {
    std::lock_guard lock(mutex_);
    if (!completion_) return {};
    auto completion = std::exchange(completion_, nullptr);
    DropNet();
    return completion;
}

void EncoderJob::Clear() {
    std::lock_guard lock(mutex_);
    sinks_.clear();
    net_.reset();
    pending_net_.reset();
    orchestration_.reset();
}

}  // namespace vantle
