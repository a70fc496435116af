#pragma once
// The verbs every client interface reaches, registered in the process-wide
// verb table when the library loads. Each verb's name is also its REST route.
#include <span>

#include "service_engine/core/VerbAtlas.h"

namespace vantle {

using VerbFunction = Results (*)(const VariantMap& params, VariantMap& results);

struct VerbRow {
    const wchar_t* name;
    VerbFunction handler;  // null until the verb is built; such a row is not registered
};

// The verbs in registration order.
std::span<const VerbRow> orchestration_verb_table();
// The verbs the table's getter registers as it creates the table, so they
// are there before all others (the encode verb).
std::span<const VerbRow> verb_table_creation_verbs();

// Registers each row that has a handler, in order; a name registered again
// replaces its earlier handler.
void register_verbs(VerbAtlas& atlas, std::span<const VerbRow> rows);

// Run once at load: installs the creation verbs as the table's initializer,
// then registers orchestration_verb_table().
void register_orchestration_verbs();

}  // namespace vantle
