/*
 * Caches one program per slot, indexed by the enum's value; a separate made flag, not a null
 * check, marks a slot as filled.
 */
#include "service_engine/snorvel/renderer/StandardPrograms.h"

#include "service_engine/snorvel/Program.h"

namespace vantle {

std::shared_ptr<Program> StandardPrograms::Get(StandardProgram slot, const Make& make) {
    const auto i = static_cast<std::size_t>(slot);
    if (made_[i]) return programs_[i];
    made_[i] = true;
    programs_[i] = make();
    return programs_[i];
}

}  // namespace vantle
