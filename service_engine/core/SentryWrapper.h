#pragma once
// The crash-report wrapper. No crash-report client is available here, so the
// wrapper keeps the options it would hand to one and sends nothing.
#include <memory>
#include <mutex>
#include <string>

namespace vantle {

class ISentry {
public:
    virtual int Init(const std::string& folder) = 0;
    virtual int Close() = 0;
    virtual int CaptureMessage(const std::string& message, const std::string& logger) = 0;
    virtual ~ISentry() = default;
};

struct SentryOptions {
    std::string dsn;            // the deployment's (crash_report_dsn); may be empty
    std::string database_path;  // where unsent reports would queue
    std::string release;
    bool debug = false;
    bool symbolize_stacktraces = true;
};

class SentryWrapper : public ISentry {
public:
    // 0 once the options are recorded.
    int Init(const std::string& folder) override;
    // 2 when Init never ran.
    int Close() override;
    // Always 2: nothing is sent, so no event id exists.
    int CaptureMessage(const std::string& message, const std::string& logger) override;

    bool Initialized() const;
    SentryOptions Options() const;

private:
    mutable std::mutex mutex_;
    SentryOptions options_;
    bool initialized_ = false;
};

// The process-wide wrapper, made at load only when telemetry is enabled;
// empty otherwise.
std::shared_ptr<ISentry> get_crash_reporter();
void set_crash_reporter(std::shared_ptr<ISentry> reporter);

// 2 when no wrapper exists, else the wrapper's result.
int init_crash_reporter();
int capture_crash_message(const std::string& message, const std::string& logger);
int close_crash_reporter();

}  // namespace vantle
