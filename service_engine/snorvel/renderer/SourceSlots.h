#pragma once
// A renderer's two source slots: the source it shows (current) and the one
// handed over to it, which the next frame switches in; the orchestration of
// each and the playlist item last announced. Source threads change them and
// the render thread copies them out, all under the slots' own lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantle {

class IFrameSource;
class Orchestration;
class Texture;

class SourceSlots {
public:
    enum class Finished { None, Current, Incoming };

    // Copies, so a source that drops itself meanwhile stays alive.
    std::shared_ptr<IFrameSource> Current() const;
    std::shared_ptr<IFrameSource> Incoming() const;
    std::shared_ptr<Orchestration> CurrentOrchestration() const;
    // The incoming source when there is one, else the current one.
    std::shared_ptr<IFrameSource> Latest() const;
    // The latest source with the orchestration it was handed over with.
    void Latest(std::shared_ptr<IFrameSource>& source, std::shared_ptr<Orchestration>& orchestration) const;
    // The current source and an incoming one that is not the same.
    std::vector<std::shared_ptr<IFrameSource>> Held() const;

    // `source` becomes the incoming one. Returns the incoming one it
    // replaces; `replaced_shown` tells whether that one is also current.
    std::shared_ptr<IFrameSource> HandOver(std::shared_ptr<IFrameSource> source,
                                           std::shared_ptr<Orchestration> orchestration, bool& replaced_shown);
    // The incoming source becomes current; false when none was handed over.
    bool SwitchIn(std::shared_ptr<IFrameSource>& previous, std::shared_ptr<IFrameSource>& current);
    // Empties both slots and forgets the announced item; returns Held().
    std::vector<std::shared_ptr<IFrameSource>> DropAll();
    // Empties the current slot if it still holds `source`; the announced
    // item is forgotten either way.
    void ClearCurrent(const std::shared_ptr<IFrameSource>& source);
    // Empties the slot that holds `finished` (null: the current slot, even
    // an empty one) into `dropped`; None for a source replaced meanwhile.
    Finished Finish(const IFrameSource* finished, std::shared_ptr<IFrameSource>& dropped);
    // True when the item differs from the one announced last, which it
    // then becomes.
    bool Announce(const std::shared_ptr<Orchestration>& orchestration, std::int32_t index, const std::wstring& name);

    // A host application's quilt texture, drawn when no source is current.
    std::shared_ptr<Texture> HostQuilt() const;
    // The float the host gave with its quilt (1.0 until it gives one).
    float HostQuiltExtra() const;
    void SetHostQuilt(std::shared_ptr<Texture> quilt, float extra = 1.0f);

private:
    void ForgetAnnounced();

    mutable std::mutex mutex_;
    std::shared_ptr<IFrameSource> current_;
    std::shared_ptr<IFrameSource> incoming_;
    std::shared_ptr<Orchestration> orchestration_;
    std::shared_ptr<Orchestration> incoming_orchestration_;
    std::shared_ptr<Orchestration> announced_orchestration_;
    std::int32_t announced_index_ = -1;
    std::wstring announced_name_;
    std::shared_ptr<Texture> host_quilt_;
    float host_quilt_extra_ = 1.0f;
};

}  // namespace vantle
