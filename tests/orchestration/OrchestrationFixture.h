#pragma once
// Recording client sinks and a display double for the orchestration tests.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/displays/MonitorValidation.h"
#include "tests/support/FakeSystemInformation.h"

namespace vantle::test {

constexpr auto kBound = std::chrono::seconds(10);

// Keeps what it was sent, with whether it came on the subscribing thread (a
// replay) or another one (a live broadcast).
class RecordingSink : public IOrchestrationEventSink {
public:
    struct Received {
        std::string message;
        bool replayed;
    };

    int answer = 0;              // what Send returns
    int throw_on_sends = 0;      // the first this many sends throw
    std::function<void()> on_send;  // runs before the message is kept
    std::thread::id subscriber = std::this_thread::get_id();

    int Send(const std::string& message) override {
        if (on_send) on_send();
        std::lock_guard lock(mutex_);
        if (throw_on_sends > 0) {
            --throw_on_sends;
            throw std::runtime_error("connection failed");
        }
        received_.push_back({message, std::this_thread::get_id() == subscriber});
        changed_.notify_all();
        return answer;
    }
    std::vector<Received> All() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<std::string> Messages() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& r : received_) out.push_back(r.message);
        return out;
    }
    // Within the bound; false when fewer arrived.
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return received_.size() >= count; });
    }
    bool WaitUntil(const std::function<bool(const std::vector<Received>&)>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return done(received_); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
};

// Displays whose validation the test sets per index (none: Failure), and a
// hook for the poll run of a new subscriber.
class FakeDisplays : public FakeSystemInformation {
public:
    std::map<int, MonitorValidation> validations;
    std::map<int, std::wstring> calibration_folders;  // set before use; none: Failure and no folder
    std::function<void()> on_initial_transfer;
    std::atomic<int> initial_transfers{0};

    Results ValidateDisplay(int index, std::shared_ptr<MonitorValidation>& validation, bool previous) override {
        validation.reset();
        auto it = validations.find(index);
        if (previous || it == validations.end()) return Results::Failure;
        validation = std::make_shared<MonitorValidation>(it->second);
        return Results::Completion;
    }
    Results GetCalibrationFolder(int index, std::wstring& folder) override {
        auto it = calibration_folders.find(index);
        if (it == calibration_folders.end()) return Results::Failure;
        folder = it->second;
        return Results::Completion;
    }
    Results PollStatus(bool initial_transfer) override {
        if (!initial_transfer) return Results::Completion;
        initial_transfers.fetch_add(1);
        if (on_initial_transfer) on_initial_transfer();
        return Results::Completion;
    }
};

// Installs FakeDisplays as the process's system information (set it up
// before the first get_system_information); the teardown drops it again.
class OrchestrationTest : public testing::Test {
protected:
    void SetUp() override {
        set_system_information_factory([this] { return displays_; });
        ASSERT_EQ(get_system_information(), displays_);
    }
    void TearDown() override {
        for (const std::wstring& name : registered_) remove_orchestration(name, 0);
        set_orchestration_factory({});
        EXPECT_EQ(teardown_globals(), Results::Completion);
        set_system_information_factory({});
    }
    // Registered under the name through the given factory.
    std::shared_ptr<Orchestration> Register(const std::wstring& name,
                                            std::function<std::shared_ptr<Orchestration>()> factory) {
        set_orchestration_factory(std::move(factory));
        registered_.push_back(name);
        return get_orchestration(name, 0);
    }

    std::shared_ptr<FakeDisplays> displays_ = std::make_shared<FakeDisplays>();

private:
    std::vector<std::wstring> registered_;
};

}  // namespace vantle::test
