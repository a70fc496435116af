/*
 * Keeps the shown source and the one handed over, each with its orchestration, under one mutex,
 * and returns copies so callers work outside the lock. HandOver fills the incoming slot, SwitchIn
 * moves it to current, and Finish, ClearCurrent and DropAll empty slots, returning what they drop
 * for the caller to release. The last announced playlist item is forgotten whenever the current
 * slot empties, so the next Announce reports the item again. The host quilt and its float sit
 * under the same lock.
 */
#include "service_engine/snorvel/renderer/SourceSlots.h"

#include <utility>

#include "service_engine/core/Orchestration.h"
#include "service_engine/pictures/IFrameSource.h"

namespace vantle {

std::shared_ptr<IFrameSource> SourceSlots::Current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::shared_ptr<IFrameSource> SourceSlots::Incoming() const {
    std::lock_guard lock(mutex_);
    return incoming_;
}

std::shared_ptr<Orchestration> SourceSlots::CurrentOrchestration() const {
    std::lock_guard lock(mutex_);
    return orchestration_;
}

std::shared_ptr<IFrameSource> SourceSlots::Latest() const {
    std::lock_guard lock(mutex_);
    return incoming_ ? incoming_ : current_;
}

void SourceSlots::Latest(std::shared_ptr<IFrameSource>& source, std::shared_ptr<Orchestration>& orchestration) const {
    std::lock_guard lock(mutex_);
    source = incoming_ ? incoming_ : current_;
    // Source and orchestration are read from the same slot under one lock, so they always belong
    // together.
    orchestration = incoming_ ? incoming_orchestration_ : orchestration_;
}

namespace {

std::vector<std::shared_ptr<IFrameSource>> both(const std::shared_ptr<IFrameSource>& current,
                                                const std::shared_ptr<IFrameSource>& incoming) {
    std::vector<std::shared_ptr<IFrameSource>> sources;
    if (current) sources.push_back(current);
    // A source in both slots is listed once: current A with incoming A gives {A}, with incoming B
    // gives {A, B}.
    if (incoming && incoming != current) sources.push_back(incoming);
    return sources;
}

}  // namespace

std::vector<std::shared_ptr<IFrameSource>> SourceSlots::Held() const {
    std::lock_guard lock(mutex_);
    return both(current_, incoming_);
}

std::shared_ptr<IFrameSource> SourceSlots::HandOver(std::shared_ptr<IFrameSource> source,
                                                    std::shared_ptr<Orchestration> orchestration,
                                                    bool& replaced_shown) {
    std::lock_guard lock(mutex_);
    // Handing over again before a frame switches in replaces the earlier incoming source, which
    // the caller gets back.
    auto replaced = std::exchange(incoming_, std::move(source));
    incoming_orchestration_ = std::move(orchestration);
    // Two null pointers also compare equal here, so this reads true when neither slot is filled.
    replaced_shown = replaced == current_;
    return replaced;
}

bool SourceSlots::SwitchIn(std::shared_ptr<IFrameSource>& previous, std::shared_ptr<IFrameSource>& current) {
    std::lock_guard lock(mutex_);
    if (!incoming_) return false;
    current = incoming_;
    // previous receives the source shown until now, for the caller to release outside the lock.
    previous = std::exchange(current_, std::move(incoming_));
    orchestration_ = std::move(incoming_orchestration_);
    incoming_.reset();
    incoming_orchestration_.reset();
    return true;
}

std::vector<std::shared_ptr<IFrameSource>> SourceSlots::DropAll() {
    std::lock_guard lock(mutex_);
    auto sources = both(current_, incoming_);
    current_.reset();
    incoming_.reset();
    orchestration_.reset();
    incoming_orchestration_.reset();
    ForgetAnnounced();
    return sources;
}

void SourceSlots::ClearCurrent(const std::shared_ptr<IFrameSource>& source) {
    std::lock_guard lock(mutex_);
    if (current_ == source) current_.reset();
    ForgetAnnounced();
}

SourceSlots::Finished SourceSlots::Finish(const IFrameSource* finished, std::shared_ptr<IFrameSource>& dropped) {
    std::lock_guard lock(mutex_);
    // A null pointer matches the current slot whatever it holds, so dropped may come back empty.
    if (!finished || current_.get() == finished) {
        dropped = std::move(current_);
        current_.reset();
        // Only the current slot emptying forgets the announced item; an incoming source ending
        // leaves it.
        ForgetAnnounced();
        return Finished::Current;
    }
    if (incoming_.get() == finished) {
        // Ended before it was shown: nothing is left to show of it.
        dropped = std::move(incoming_);
        incoming_.reset();
        incoming_orchestration_.reset();
        return Finished::Incoming;
    }
    return Finished::None;
}

bool SourceSlots::Announce(const std::shared_ptr<Orchestration>& orchestration, std::int32_t index,
                           const std::wstring& name) {
    std::lock_guard lock(mutex_);
    // Orchestration pointer, index and name are compared together; any one differing counts as a
    // new item.
    if (announced_orchestration_ == orchestration && announced_index_ == index && announced_name_ == name)
        return false;
    announced_orchestration_ = orchestration;
    announced_index_ = index;
    announced_name_ = name;
    return true;
}

void SourceSlots::ForgetAnnounced() {
    announced_orchestration_.reset();
    announced_index_ = -1;
    announced_name_.clear();
}

std::shared_ptr<Texture> SourceSlots::HostQuilt() const {
    std::lock_guard lock(mutex_);
    return host_quilt_;
}

float SourceSlots::HostQuiltExtra() const {
    std::lock_guard lock(mutex_);
    return host_quilt_extra_;
}

void SourceSlots::SetHostQuilt(std::shared_ptr<Texture> quilt, float extra) {
    std::shared_ptr<Texture> previous;
    {
        std::lock_guard lock(mutex_);
        // previous keeps the old texture until the function returns, after the lock is released.
        previous = std::exchange(host_quilt_, std::move(quilt));
        host_quilt_extra_ = extra;
    }
    // The old wrapper goes outside the lock; it never owned the host's name.
}

}  // namespace vantle
