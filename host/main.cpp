// The host service executable: hands its arguments to the service, whose
// host mode runs the servers and the main loop until SIGINT or SIGTERM.
#include <memory>
#include <string>
#include <vector>

#include "host/HostLoop.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"

int main(int argc, char** argv) {
    vantle::HostLoop::InstallSignalHandlers();
    // The service keeps argv as given, so the wide copies live until exit.
    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i) args.push_back(vantle::utf8_to_wide(argv[i]));
    std::vector<wchar_t*> wide_argv;
    for (auto& a : args) wide_argv.push_back(a.data());
    wide_argv.push_back(nullptr);
    vantle::set_tray_factory([] { return std::make_shared<vantle::HostLoop>(); });
    vantle::get_service(argc, wide_argv.data(), false);
    return 0;
}
