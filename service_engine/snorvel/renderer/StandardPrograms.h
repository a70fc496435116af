#pragma once
// The renderer's standard programs by slot, each made on its first request
// and kept for the renderer's life, an empty one too: a shader missing from
// the table is not asked for again. Linked programs are shared by shader
// triple in the backend's ProgramCache; this only saves the lookups.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>

namespace vantle {

class Program;

enum class StandardProgram : std::size_t {
    QuiltLenticular,
    QuiltPlain,
    RectLenticular,
    RectPlain,
    ExternalLenticular,
    ExternalPlain,
    YUVPlanar,
    UYVY,
    YUVPlanarFullRange,
    Count
};

class StandardPrograms {
public:
    using Make = std::function<std::shared_ptr<Program>()>;
    std::shared_ptr<Program> Get(StandardProgram slot, const Make& make);

private:
    static constexpr std::size_t kSlots = static_cast<std::size_t>(StandardProgram::Count);
    std::array<std::shared_ptr<Program>, kSlots> programs_;
    std::array<bool, kSlots> made_{};
};

}  // namespace vantle
