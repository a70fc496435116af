#pragma once
// Side-car description of a medium: a JSON file beside it, named like the
// medium plus ".json", giving its quilt grid or colour-plus-depth layout.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "service_engine/core/Results.h"

namespace vantle {

class IFrameSource;

// Side-cars are outside input; anything larger is refused unread.
inline constexpr std::uintmax_t kMaxSideCarBytes = 1u << 20;

// The side-car document as read, key by key. The content-authoring
// application writes the same document beside the items of its playlists.
struct PembrilSidecarQuiltSettings {
    int viewX = 0;
    int viewY = 0;
    int viewTotal = 0;
    bool invertViews = false;
    float aspect = 0;
};

struct PembrilSidecar {
    bool movie = false;
    std::wstring mediaType;
    PembrilSidecarQuiltSettings quilt_settings;
    float depthiness = 0;
    bool depthInversion = false;
    bool chromaDepth = false;
    std::wstring depthPosition;
    float focus = 0;
    bool viewOrderReversed = false;
    float zoom = 1;
    float position_x = 0;
    float position_y = 0;
    float duration = 0;
};

// Conversions for nlohmann's get<>(); a value that is not an object holding
// every key throws JsonConversionError with "Not a PembrilSidecar" resp.
// "Not a PembrilSidecarQuiltSettings", a value of the wrong kind names its key.
void from_json(const nlohmann::json& j, PembrilSidecarQuiltSettings& q);
void from_json(const nlohmann::json& j, PembrilSidecar& s);

// The side-car at path, every key present and of its kind: Completion with
// out filled; FileNotFound or Failure when it cannot be read, Failure when it
// is not such a document (out untouched).
Results read_pembril_sidecar(const std::wstring& path, PembrilSidecar& out);

// Reads the side-car into the source's metadata and quilt values and writes
// its duration (ms). Failure, and nothing changed, when the file is missing,
// too large, malformed or of an unknown media type.
Results read_quilt_settings_json(IFrameSource& source, const std::wstring& path, std::int32_t& duration_ms);

}  // namespace vantle
