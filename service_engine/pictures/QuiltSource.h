#pragma once
// Quilt layout of a picture: columns × rows of views, each of a given aspect.
// The order of QuiltSource's virtual operations is shared with the renderer's
// textures and must not change.
#include <cstdint>
#include <string>

#include "service_engine/core/Results.h"

namespace vantle {

class QuiltSource {
public:
    virtual ~QuiltSource() = default;
    virtual Results GetQuiltSettings(int* columns, int* rows, float* aspect) = 0;
    virtual void SetQuiltSettings(int columns, int rows, float aspect) = 0;
};

inline constexpr std::int32_t kDefaultQuiltColumns = 5;
inline constexpr std::int32_t kDefaultQuiltRows = 9;
inline constexpr float kDefaultQuiltAspect = 1.0f;

// Reads "qs<columns>x<rows>a<aspect>" from the last "qs" of a file name or
// path. Never fails: every value that cannot be read keeps its default
// (5, 9, 1.0) and a warning is logged. Columns, rows and aspect of zero or
// below count as unreadable, since consumers divide by them.
void parse_quilt_settings_from_name(std::string name, std::int32_t& columns, std::int32_t& rows,
                                    float& aspect);

}  // namespace vantle
