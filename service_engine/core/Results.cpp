#include "service_engine/core/Results.h"

namespace vantle {

const char* results_name(Results r) {
    switch (r) {
        case Results::Completion: return "Completion";
        case Results::Pending: return "Pending";
        case Results::Failure: return "Failure";
        case Results::NotImplemented: return "NotImplemented";
        case Results::Aborted: return "Aborted";
        case Results::FileNotFound: return "FileNotFound";
        case Results::InvalidCast: return "InvalidCast";
        case Results::ErrorInParams: return "ErrorInParams";
        case Results::Incomplete: return "Incomplete";
        case Results::InTeardown: return "InTeardown";
        case Results::VerbNotFound: return "VerbNotFound";
        case Results::UnknownOrchestration: return "UnknownOrchestration";
        case Results::UnknownWork: return "UnknownWork";
        case Results::UnknownPlaylist: return "UnknownPlaylist";
        case Results::ObjectDeleted: return "ObjectDeleted";
        case Results::FramesExhausted: return "FramesExhausted";
    }
    return "UnknownResult";
}

std::wstring results_wname(Results r) {
    const char* n = results_name(r);
    return std::wstring(n, n + std::char_traits<char>::length(n));
}

}  // namespace vantle
