#include "service_engine/core/SentryWrapper.h"

#include "service_engine/core/Deployment.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/StringHelpers.h"

namespace vantle {

int SentryWrapper::Init(const std::string& folder) {
    std::lock_guard lock(mutex_);
    options_ = SentryOptions{};
    options_.dsn = crash_report_dsn();
    options_.database_path = folder + "/.sentry_error_reporting";
    // Narrowed character by character: the version is plain ASCII.
    std::string version;
    for (wchar_t c : version_string()) version.push_back(static_cast<char>(c));
    options_.release = "TavrixVantle@" + version + " - 0aed0ba0";
    initialized_ = true;
    return 0;
}

int SentryWrapper::Close() {
    std::lock_guard lock(mutex_);
    if (!initialized_) return 2;
    initialized_ = false;
    return 0;
}

int SentryWrapper::CaptureMessage(const std::string&, const std::string&) { return 2; }

bool SentryWrapper::Initialized() const {
    std::lock_guard lock(mutex_);
    return initialized_;
}

SentryOptions SentryWrapper::Options() const {
    std::lock_guard lock(mutex_);
    return options_;
}

namespace {
struct ReporterSlot {
    std::mutex mutex;
    std::shared_ptr<ISentry> reporter;
};
ReporterSlot& reporter_slot() {
    static auto* slot = new ReporterSlot;
    return *slot;
}
}  // namespace

std::shared_ptr<ISentry> get_crash_reporter() {
    auto& s = reporter_slot();
    std::lock_guard lock(s.mutex);
    return s.reporter;
}

void set_crash_reporter(std::shared_ptr<ISentry> reporter) {
    auto& s = reporter_slot();
    std::lock_guard lock(s.mutex);
    s.reporter = std::move(reporter);
}

int init_crash_reporter() {
    auto reporter = get_crash_reporter();
    if (!reporter) return 2;
    return reporter->Init(wide_to_utf8(Settings::GetAppDataFolder()));
}

int capture_crash_message(const std::string& message, const std::string& logger) {
    auto reporter = get_crash_reporter();
    return reporter ? reporter->CaptureMessage(message, logger) : 2;
}

int close_crash_reporter() {
    auto reporter = get_crash_reporter();
    return reporter ? reporter->Close() : 2;
}

}  // namespace vantle
