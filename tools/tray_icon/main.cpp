// Writes the picture of an icon file as a PNG; exit status 1 when the icon
// cannot be read or the PNG cannot be written.
#include <cstdio>
#include <string>

#include "service_engine/pictures/Image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tray_icon <input .ico> <output .png>\n");
        return 2;
    }
    auto icon = vantle::image_from_file(argv[1], true);
    if (!icon) {
        std::fprintf(stderr, "tray_icon: cannot read %s\n", argv[1]);
        return 1;
    }
    if (icon->image_save_to_file_narrow(argv[2], true) != vantle::Results::Completion) {
        std::fprintf(stderr, "tray_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
