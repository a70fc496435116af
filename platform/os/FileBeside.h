#pragma once
#include <filesystem>

namespace vantle::os {

// An empty new file beside the target (made with mkstemp, with the mode of
// the file it is to replace), for a writer that renames it into place once
// it holds what it should; false when none can be made.
bool make_file_beside(const std::filesystem::path& path, std::filesystem::path& made);

}  // namespace vantle::os
