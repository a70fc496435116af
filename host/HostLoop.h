#pragma once
// The host main loop until the tray lands: pumps the service's tasks every
// 33 ms and ends on Stop, on SIGINT/SIGTERM or when the service asks to quit.
#include <atomic>

#include "service_engine/core/Tray.h"

namespace vantle {

class HostLoop : public Tray {
public:
    int Run() override;
    void Stop() override { stop_.store(true); }

    // Makes SIGINT and SIGTERM end every loop at its next pass.
    static void InstallSignalHandlers();

private:
    std::atomic<bool> stop_{false};
};

}  // namespace vantle
