#pragma once
// Usage telemetry: how long client applications used a display, one line of
// text per session, posted to the deployment's telemetry endpoint by a worker
// every 500 ms. Records are queued only while the user allows telemetry; a
// record whose sending fails is logged and dropped.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Client;
}

namespace vantle {

class UsageTracker {
public:
    struct UsageRecord {
        std::string device_type;
        std::string serial_num;
        std::string app_id;
        std::int32_t duration = 0;
    };

    struct Options {
        // Scheme and host (no path): https, or http on a loopback address;
        // empty or anything else: no client, nothing is sent.
        std::string endpoint;
        std::chrono::milliseconds connect_timeout{5000};
        std::chrono::milliseconds transfer_timeout{10000};
        bool start_worker = false;
    };

    // Without options: no endpoint and no worker (records are dropped).
    UsageTracker();
    explicit UsageTracker(Options options);
    virtual ~UsageTracker();
    UsageTracker(const UsageTracker&) = delete;
    UsageTracker& operator=(const UsageTracker&) = delete;

    // Always 0; queues only when telemetry is enabled in the settings.
    // Virtual so that a test can stand in for the whole telemetry path.
    virtual int AddRecord(const std::string& device_type, const std::string& serial_num, const std::string& app_id,
                  std::int32_t duration);
    // 0 when at least one record was taken, 4 when the queue was empty.
    // Once stopped it sends no further record: the rest stay queued.
    int Flush();
    // 0 sent, 2 error status or no answer, 8 no usable client.
    int Send(const std::shared_ptr<UsageRecord>& record);
    // Ends the worker, cutting off a request in flight; records still queued
    // stay queued. Safe to call twice.
    void Stop();

    // "vantleSession,device_type=..,serial_num=..,app_id=.. duration=..".
    static std::string RecordLine(const UsageRecord& record);

private:
    void worker_loop();
    bool Stopping();

    std::shared_ptr<httplib::Client> client_;
    std::list<std::shared_ptr<UsageRecord>> queue_;
    std::recursive_mutex queue_mutex_;

    std::mutex worker_mutex_;
    std::condition_variable worker_wake_;
    bool stopping_ = false;
    std::thread worker_;
};

// A tracker for the deployment's endpoint with its worker running.
std::shared_ptr<UsageTracker> make_usage_tracker();
// Registers make_usage_tracker as the process-wide tracker's factory.
void register_usage_tracker();

}  // namespace vantle
