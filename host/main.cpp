// The host service executable.
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/os/Os.h"
#include "service_engine/core/StringHelpers.h"

namespace {
volatile std::sig_atomic_t g_quit = 0;
void on_signal(int) { g_quit = 1; }
}  // namespace

int main(int, char**) {
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    int major = 0, minor = 0, build = 0;
    std::wstring text;
    vantle::get_version_info(major, minor, build, text);
    std::fprintf(stderr, "TavrixVantle %d.%d.%d%s started\n", major, minor, build,
                 vantle::wide_to_utf8(text).c_str());
    while (!g_quit) vantle::os::sleep_ms(33);
    std::fprintf(stderr, "TavrixVantle stopping\n");
    return 0;
}
