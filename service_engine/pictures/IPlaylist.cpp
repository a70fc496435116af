/*
 * Gives IPlaylist its default answers: each operation defined here returns NotImplemented, except
 * Reserved56, which does nothing.
 */
#include "service_engine/pictures/IPlaylist.h"

namespace vantle {

// A playlist answers these through its entries; the interface alone has none.
Results IPlaylist::Next() { return Results::NotImplemented; }
Results IPlaylist::Previous() { return Results::NotImplemented; }
Results IPlaylist::SeekToIndex(std::uint32_t) { return Results::NotImplemented; }
Results IPlaylist::GetCurrentIndex(std::int32_t&) { return Results::NotImplemented; }
Results IPlaylist::Reserved17() { return Results::NotImplemented; }
Results IPlaylist::Tick(float) { return Results::NotImplemented; }
// Replaces the base version, so a playlist answers NotImplemented rather than Aborted or its own
// metadata_, even after SetMetadata.
Results IPlaylist::GetMetadata(std::shared_ptr<VariantMap>&) { return Results::NotImplemented; }
// The quilt and view getters answer NotImplemented where the base would answer Aborted for an
// unset value.
Results IPlaylist::GetQuiltRows(std::uint32_t&) { return Results::NotImplemented; }
Results IPlaylist::GetQuiltColumns(std::uint32_t&) { return Results::NotImplemented; }
Results IPlaylist::GetQuiltAspect(float&) { return Results::NotImplemented; }
Results IPlaylist::GetViewCount(std::uint32_t&) { return Results::NotImplemented; }
// Size likewise answers NotImplemented instead of the base's Completion with 0.
Results IPlaylist::GetWidth(std::int32_t&) { return Results::NotImplemented; }
Results IPlaylist::GetHeight(std::int32_t&) { return Results::NotImplemented; }
Results IPlaylist::UpdateEntryMetadata(std::int32_t, std::shared_ptr<VariantMap>) { return Results::NotImplemented; }
Results IPlaylist::UpdateCurrentEntryMetadata(std::shared_ptr<VariantMap>) { return Results::NotImplemented; }
void IPlaylist::Reserved56() {}

}  // namespace vantle
