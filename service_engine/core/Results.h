#pragma once
#include <string>

namespace vantle {

// Outcome of every operation; the numbers are part of the wire protocols.
enum class Results : int {
    Completion = 0,
    Pending = 1,
    Failure = 2,
    NotImplemented = 3,
    Aborted = 4,
    FileNotFound = 5,
    InvalidCast = 6,
    ErrorInParams = 7,
    Incomplete = 8,
    InTeardown = 9,
    VerbNotFound = 10,
    UnknownOrchestration = 11,
    UnknownWork = 12,
    UnknownPlaylist = 13,
    ObjectDeleted = 14,
    FramesExhausted = 15,
};

// The result's name ("Completion", ...); "UnknownResult" for a number outside the set.
const char* results_name(Results r);
std::wstring results_wname(Results r);

}  // namespace vantle
