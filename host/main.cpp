// The host service executable: hands its arguments to the service, whose
// host mode runs the servers and the tray's main loop until Exit, SIGINT or
// SIGTERM.
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/DisplayLoss.h"
#include "platform/tray/HeadlessTray.h"
#include "service_engine/core/HostStart.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/windows/Tray.h"

namespace {
bool g_tray_failed = false;
}

int main(int argc, char** argv) {
    vantle::tray_platform::install_stop_signal_handlers();
    // Every client connection is a descriptor: the soft limit's usual 1024
    // would let a few idle clients starve the servers and the log.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // The service keeps argv as given, so the wide copies live until exit.
    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i) args.push_back(vantle::utf8_to_wide(argv[i]));
    std::vector<wchar_t*> wide_argv;
    for (auto& a : args) wide_argv.push_back(a.data());
    wide_argv.push_back(nullptr);
    // A tray that cannot be made leaves host mode without a main loop: the
    // process then tears down and says so in its exit status.
    vantle::set_tray_factory([]() -> std::shared_ptr<vantle::ITray> {
        try {
            return std::make_shared<vantle::Tray>();
        } catch (int) {
            g_tray_failed = true;
            vantle::log_wide(vantle::Error, L"The tray could not be made: host mode ends");
            return nullptr;
        }
    });
    vantle::get_service(argc, wide_argv.data(), false);
    if (g_tray_failed) {
        std::fputs("Vantle: the tray could not be made: host mode ends (the log says more)\n", stderr);
        vantle::teardown_globals();
        return 1;
    }
    // A lost display ends the loop in order, and the status still says so;
    // the line comes once everything is torn down, so only an orderly end
    // writes it.
    if (vantle::os::display_lost()) {
        vantle::log_wide(vantle::Info, L"The host ended in order after losing the X server");
        return 1;
    }
    // Refused at its start (another host runs): it said why on stderr.
    return vantle::host_refusal().empty() ? 0 : 1;
}
