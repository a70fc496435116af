// Writes the default quilt: default_quilt [output path]
// (default: assets/default-quilt_qs5x9a1.78.jpg under the current folder).
#include <cstdio>
#include <string>

#include "service_engine/pictures/Image.h"
#include "tools/default_quilt/DefaultQuilt.h"

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : std::string("assets/") + vantle::kDefaultQuiltFileName;
    auto quilt = vantle::make_default_quilt();
    // The first stored row is the top of the file.
    if (quilt->image_save_to_file_narrow(path, true) != vantle::Results::Completion) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        return 1;
    }
    std::printf("wrote %s (%ux%u)\n", path.c_str(), quilt->GetWidth(), quilt->GetHeight());
    return 0;
}
