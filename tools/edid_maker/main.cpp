// edid_maker: writes a 128-byte EDID for a device type or an ordinary monitor.
//   edid_maker --type N [--unit U] [--pitch F] [--slope F] [--center F] [--out FILE] [--hex]
//   edid_maker --ordinary [--name TEXT] [--serial TEXT] [--size WxH] [--out FILE] [--hex]
// Without --out the hex text goes to standard output.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "service_engine/displays/DeviceTables.h"
#include "tools/edid_maker/EdidMaker.h"

namespace {

// Prints all three forms of the command and returns 2, the status main gives for a malformed
// command line.
int usage() {
    std::cerr << "usage: edid_maker --type N [--unit U] [--pitch F] [--slope F] [--center F] [--out FILE] [--hex]\n"
                 "       edid_maker --ordinary [--name TEXT] [--serial TEXT] [--size WxH] [--out FILE] [--hex]\n"
                 "       edid_maker --list\n";
    return 2;
}

}  // namespace

// Exit status 0 on success, 1 for any thrown error, such as a bad number or a failed write, and 2
// for usage.
int main(int argc, char** argv) {
    vantle::MakerDisplayDescription maker;
    vantle::OrdinaryMonitorDescription ordinary;
    bool have_type = false, is_ordinary = false, hex = false;
    std::string out_path;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Consumes the following argument as this option's value; an option with nothing after
            // it throws, which ends in exit status 1.
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
                return argv[++i];
            };
            // Lists every device type and exits at once; arguments after it are not read.
            if (arg == "--list") {
                for (int t = 0; t < vantle::device_type_count(); ++t)
                    std::cout << t << '\t' << vantle::device_type_id[t] << '\t' << vantle::device_display_name[t] << '\n';
                return 0;
            } else if (arg == "--type") {
                // std::stoi and std::stof throw on text that is not a number, giving exit status 1
                // rather than usage.
                maker.device_type = std::stoi(next());
                have_type = true;
            } else if (arg == "--unit") {
                maker.unit = next();
            } else if (arg == "--pitch") {
                maker.pitch = std::stof(next());
            } else if (arg == "--slope") {
                maker.slope = std::stof(next());
            } else if (arg == "--center") {
                maker.center = std::stof(next());
            } else if (arg == "--ordinary") {
                is_ordinary = true;
            } else if (arg == "--name") {
                ordinary.name = next();
            } else if (arg == "--serial") {
                ordinary.serial = next();
            } else if (arg == "--size") {
                const std::string size = next();
                // Both numbers must parse, as in 1920x1080; a size too large for a timing
                // descriptor later gives a dummy descriptor.
                if (std::sscanf(size.c_str(), "%dx%d", &ordinary.width, &ordinary.height) != 2)
                    throw std::invalid_argument("--size wants WxH");
            } else if (arg == "--out") {
                out_path = next();
            } else if (arg == "--hex") {
                hex = true;
            } else {
                // Any unknown argument, including a stray value, prints usage.
                return usage();
            }
        }
        // Exactly one of --type and --ordinary must be given; neither or both prints usage.
        // Options meant for the other mode are accepted and ignored.
        if (have_type == is_ordinary) return usage();
        const vantle::EdidBlock edid = is_ordinary ? vantle::make_ordinary_edid(ordinary) : vantle::make_maker_edid(maker);
        if (!out_path.empty()) {
            // trunc replaces an existing file; a file that cannot be opened leaves the stream
            // failed, so the check after write catches that as well.
            std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(edid.data()), static_cast<std::streamsize>(edid.size()));
            if (!out) throw std::runtime_error("cannot write " + out_path);
        }
        // Hex goes to standard output when no file was named, or in addition to the file with
        // --hex.
        if (out_path.empty() || hex) std::cout << vantle::edid_to_hex(edid) << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "edid_maker: " << e.what() << '\n';
        return 1;
    }
}
