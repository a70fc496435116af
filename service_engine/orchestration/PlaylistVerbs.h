#pragma once
// The verbs that make, fill, edit and delete an orchestration's named
// playlists. Removal and metadata updates run on the render thread, which
// plays the playlist; the verbs answer before they have run.
#include "service_engine/core/Results.h"
#include "service_engine/core/Variant.h"

namespace vantle {

// An existing playlist of the name is kept as it is.
Results instance_playlist(const VariantMap& params, VariantMap& results);
// The text playlist in the display's calibration folder; replaces a playlist
// of the name.
Results instance_standalone_playlist(const VariantMap& params, VariantMap& results);
// A playlist file of the authoring application; an existing one is kept.
Results instance_pembril_playlist(const VariantMap& params, VariantMap& results);
Results delete_playlist(const VariantMap& params, VariantMap& results);
Results insert_playlist_entry(const VariantMap& params, VariantMap& results);
// "index" counts from the current entry.
Results update_playlist_entry(const VariantMap& params, VariantMap& results);
Results update_current_entry(const VariantMap& params, VariantMap& results);

}  // namespace vantle
