#pragma once
// The host main loop of host mode. The tray subsystem supplies the real one;
// the host executable brings a minimal loop until then.
namespace vantle {

class Tray {
public:
    virtual ~Tray() = default;
    // Runs the loop on the thread that created the service, then runs the
    // global teardown; 0.
    virtual int Run() = 0;
    // The loop ends at its next pass.
    virtual void Stop() = 0;
};

}  // namespace vantle
