/*
 * Collects session records in a locked queue and posts each as one line-protocol text line to the
 * telemetry endpoint. AddRecord only queues. A worker thread calls Flush about every 500 ms; Flush
 * takes the whole queue and hands records one by one to Send. Stop sets stopping_ under
 * worker_mutex_, wakes the worker, cuts off the client's request and joins, so records left unsent
 * stay queued. A client exists only when the endpoint passes is_telemetry_address and httplib
 * accepts it; without one, Send returns 8 and the taken records are dropped.
 */
#include "service_engine/core/UsageTracker.h"

#include <httplib.h>

#include <vector>

#include "platform/os/Os.h"
#include "service_engine/core/Deployment.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Settings.h"

namespace vantle {
namespace {

constexpr const char* kContentType = "text/plain; charset=utf-8";

// A line-protocol tag value: ',', ' ' and '=' would end it early, a line end
// would start another record.
std::string tag_value(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\r' || c == '\n') continue;
        if (c == ',' || c == ' ' || c == '=') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Records go out over HTTPS only; plain HTTP is taken for a loopback
// endpoint alone (the tests' own server), where nothing crosses a network.
bool is_telemetry_address(const std::string& endpoint) {
    if (endpoint.rfind("https://", 0) == 0) return true;
    const std::string plain = "http://";
    if (endpoint.rfind(plain, 0) != 0) return false;
    const std::string rest = endpoint.substr(plain.size());
    for (const char* host : {"127.0.0.1", "localhost", "[::1]"}) {
        const std::string h = host;
        if (rest.rfind(h, 0) == 0 && (rest.size() == h.size() || rest[h.size()] == ':' || rest[h.size()] == '/'))
            return true;
    }
    return false;
}

template <class Duration>
void split_seconds(Duration d, time_t& sec, time_t& usec) {
    // For example, 1500 ms gives sec 1 and usec 500000, the split that httplib's time-out setters
    // take.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    sec = static_cast<time_t>(us / 1000000);
    usec = static_cast<time_t>(us % 1000000);
}

}  // namespace

UsageTracker::UsageTracker() : UsageTracker(Options{}) {}

UsageTracker::UsageTracker(Options options) {
    // Logged only for a non-empty endpoint that the check refuses; an empty endpoint is the quiet
    // no-telemetry case.
    if (!options.endpoint.empty() && !is_telemetry_address(options.endpoint))
        log_utf8(Warning, "The telemetry endpoint is not an https address: nothing is sent");
    if (is_telemetry_address(options.endpoint)) {
        auto client = std::make_shared<httplib::Client>(options.endpoint);
        if (client->is_valid()) {
            client->set_default_headers({{"Content-Type", kContentType}, {"Accept", "application/json"}});
            client->enable_server_certificate_verification(true);
            time_t sec = 0, usec = 0;
            split_seconds(options.connect_timeout, sec, usec);
            client->set_connection_timeout(sec, usec);
            split_seconds(options.transfer_timeout, sec, usec);
            client->set_read_timeout(sec, usec);
            client->set_write_timeout(sec, usec);
            client_ = std::move(client);
        }
    }
    // Started last, so the worker never sees client_ being assigned.
    if (options.start_worker) worker_ = std::thread([this] { worker_loop(); });
}

UsageTracker::~UsageTracker() { Stop(); }

void UsageTracker::Stop() {
    {
        std::lock_guard lock(worker_mutex_);
        stopping_ = true;
    }
    worker_wake_.notify_all();
    // A request in flight is cut off, so the join waits at most for a
    // connection being made (its own time-out).
    if (client_) client_->stop();
    // The join is skipped on the worker's own thread, so the thread never joins itself. After one
    // join, joinable is false, so later calls only repeat the flag and the client stop.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

std::string UsageTracker::RecordLine(const UsageRecord& record) {
    return "vantleSession,device_type=" + tag_value(record.device_type) + ",serial_num=" +
           tag_value(record.serial_num) + ",app_id=" + tag_value(record.app_id) +
           " duration=" + std::to_string(record.duration);
}

int UsageTracker::AddRecord(const std::string& device_type, const std::string& serial_num,
                            const std::string& app_id, std::int32_t duration) {
    if (!get_settings()->IsTelemetryEnabled()) return 0;
    auto record = std::make_shared<UsageRecord>(UsageRecord{device_type, serial_num, app_id, duration});
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(record));
    return 0;
}

int UsageTracker::Flush() {
    std::list<std::shared_ptr<UsageRecord>> taken;
    {
        std::lock_guard lock(queue_mutex_);
        // Swapping out the queue keeps queue_mutex_ off the network path, so AddRecord is never
        // blocked by a slow send.
        taken.swap(queue_);
    }
    if (taken.empty()) return 4;
    for (auto it = taken.begin(); it != taken.end(); ++it) {
        if (Stopping()) {
            // What was not sent yet goes back, as if never taken.
            std::lock_guard lock(queue_mutex_);
            // Unsent records go to the front, ahead of any queued since the swap, so their order
            // is kept.
            queue_.splice(queue_.begin(), taken, it, taken.end());
            break;
        }
        Send(*it);
    }
    return 0;
}

bool UsageTracker::Stopping() {
    std::lock_guard lock(worker_mutex_);
    return stopping_;
}

int UsageTracker::Send(const std::shared_ptr<UsageRecord>& record) {
    if (!client_ || !client_->is_valid() || !record) return 8;
    auto result = client_->Post("/api/log", RecordLine(*record), kContentType);
    if (!result) {
        log_utf8(Info, "Utilization API call failed with no response, there is likely no internet connection ");
        return 2;
    }
    // Any status above 300 is logged. The record is dropped either way, since Flush ignores this
    // result.
    if (result->status > 300) {
        log_utf8(Info, "Utilization API call failed with HTTP status code " + std::to_string(result->status));
        return 2;
    }
    return 0;
}

void UsageTracker::worker_loop() {
    os::set_current_thread_name("vantle-telemetry");
    for (;;) {
        Flush();
        std::unique_lock lock(worker_mutex_);
        // The predicate catches a Stop made before the wait starts; a true result ends the thread
        // without another flush.
        if (worker_wake_.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopping_; })) return;
        lock.unlock();
        os::yield_thread();
    }
}

std::shared_ptr<UsageTracker> make_usage_tracker() {
    UsageTracker::Options options;
    options.endpoint = telemetry_endpoint();
    options.start_worker = true;
    return std::make_shared<UsageTracker>(std::move(options));
}

void register_usage_tracker() { set_usage_tracker_factory(make_usage_tracker); }

}  // namespace vantle
