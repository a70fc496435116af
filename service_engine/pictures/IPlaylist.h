/*
 * Declares a frame source whose content is an ordered list of entry sources, edited through
 * insert, prepend, append and remove operations. It overrides the base's navigation, metadata,
 * quilt and size getters, and re-declares IsPaused and SetSingleView as pure so that each concrete
 * playlist must supply them. It adds looping, saving and loading the list from files, entry paths
 * and per-entry metadata updates.
 */
#pragma once
// A frame source made of other frame sources. Its own operations come after
// every frame-source operation, in a fixed order.
#include "service_engine/pictures/IFrameSource.h"

namespace vantle {

class IPlaylist : public IFrameSource {
public:
    Results Next() override;
    Results Previous() override;
    Results SeekToIndex(std::uint32_t index) override;
    Results GetCurrentIndex(std::int32_t& index) override;
    Results Reserved17() override;
    Results Tick(float rate) override;
    // Made pure again, which hides the base version reading paused_ from concrete playlists; each
    // one has to answer from its own state.
    Results IsPaused(bool& paused) override = 0;
    Results GetMetadata(std::shared_ptr<VariantMap>& metadata) override;
    Results GetQuiltRows(std::uint32_t& rows) override;
    Results GetQuiltColumns(std::uint32_t& columns) override;
    Results GetQuiltAspect(float& aspect) override;
    Results GetViewCount(std::uint32_t& count) override;
    Results GetWidth(std::int32_t& width) override;
    Results GetHeight(std::int32_t& height) override;
    // Pure here as well, so the base version, which only stores single_view_, is never the one a
    // concrete playlist uses.
    Results SetSingleView(bool single) override = 0;

    virtual Results InsertEntry(std::uint32_t index, std::shared_ptr<IFrameSource> entry) = 0;
    virtual Results PrependEntry(std::shared_ptr<IFrameSource> entry) = 0;
    virtual Results AppendEntry(std::shared_ptr<IFrameSource> entry) = 0;
    virtual Results RemoveFirstEntry() = 0;
    virtual Results RemoveLastEntry() = 0;
    virtual Results GetEntryCount(std::int32_t& count) = 0;
    virtual Results GetLoop(bool& loop) = 0;
    virtual Results SetLoop(bool loop) = 0;
    virtual Results SaveToFile(const std::wstring& path) = 0;
    virtual Results LoadFromFile(const std::wstring& path) = 0;
    virtual Results LoadPembrilPlaylist(const std::wstring& path) = 0;
    virtual Results GetEntryPath(std::uint32_t index, std::wstring& path) = 0;
    // The two metadata updaters and Reserved56 have default bodies, so a concrete playlist may
    // leave them alone.
    virtual Results UpdateEntryMetadata(std::int32_t index, std::shared_ptr<VariantMap> metadata);
    virtual Results UpdateCurrentEntryMetadata(std::shared_ptr<VariantMap> metadata);
    virtual void Reserved56();
};

}  // namespace vantle
