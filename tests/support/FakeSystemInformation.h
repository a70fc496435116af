/*
 * Stands in for the system information service with a display count and a set of holographic
 * display indices, both changeable under one mutex while other threads query them. The display
 * count, the holographic check and polling answer from that state; every other call returns a
 * fixed code without touching it. Polls are counted atomically, so a test can watch a background
 * poller without taking the lock. When a Recorder is given, destruction is added to it, so a test
 * can see where it falls among the other recorded calls.
 */
#pragma once
// A system information double for the process-wide objects' tests and
// benchmarks: a settable number of displays, each holographic or not, that
// counts its polls and may record its own destruction.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "service_engine/core/ISystemInformation.h"

namespace vantle::test {

// Calls in the order they were made, from any thread.
class Recorder {
public:
    void Add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Returns a copy taken under the lock, so the caller can go through it while other threads
    // keep adding.
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Without a recorder nothing is recorded; `count` displays, all holographic.
class FakeSystemInformation : public ISystemInformation {
public:
    // Marks indices 0 to count-1 holographic, so the default gives {0, 1, 2}. SetCount later
    // changes only the count, not the set, so raising it to 5 leaves indices 3 and 4
    // non-holographic.
    explicit FakeSystemInformation(Recorder* recorder = nullptr, int count = 3) : recorder_(recorder), count_(count) {
        for (int i = 0; i < count; ++i) holographic_.insert(i);
    }
    ~FakeSystemInformation() override {
        if (recorder_) recorder_->Add("system-information.destroyed");
    }
    void SetHolographic(int index, bool on) {
        std::lock_guard lock(mutex_);
        if (on) holographic_.insert(index);
        else holographic_.erase(index);
    }
    void SetCount(int count) {
        std::lock_guard lock(mutex_);
        count_ = count;
    }
    int PollCount() const { return polls_.load(); }

    Results Refresh() override { return Results::Completion; }
    Results IsHolographicDisplay(int index, bool& out, bool) override {
        std::lock_guard lock(mutex_);
        // The count bounds the answer, not the set: after SetCount(2), index 2 gives ErrorInParams
        // even though it is still marked holographic.
        if (index < 0 || index >= count_) return Results::ErrorInParams;
        out = holographic_.count(index) > 0;
        return Results::Completion;
    }
    Results GetCalibration(int, std::shared_ptr<ICalibration>&, bool) override { return Results::Failure; }
    Results ReadFirmwareVersion(std::shared_ptr<ICalibration>) override { return Results::ErrorInParams; }
    Results GetDisplayCount(int& count) override {
        std::lock_guard lock(mutex_);
        count = count_;
        return Results::Completion;
    }
    Results GetDisplayRect(int, int&, int&, int&, int&, bool) override { return Results::Completion; }
    Results GetMonitorHandle(int, MonitorHandle&) override { return Results::ErrorInParams; }
    Results GetReservedDisplayValue(int, int&) override { return Results::Failure; }
    Results GetDeviceType(int, int&) override { return Results::Failure; }
    Results GetDisplaySerial(int, std::string&, bool) override { return Results::Failure; }
    Results GetAssetsFolder(std::wstring& folder) override {
        folder.clear();
        return Results::NotImplemented;
    }
    Results GetCalibrationFolder(int, std::wstring&) override { return Results::Failure; }
    Results HashSyncedFile(int, const std::wstring&, std::string&) override { return Results::FileNotFound; }
    Results PollStatus(bool) override {
        // Counted whatever the argument, without the mutex, so PollCount can be read while a
        // poller runs.
        polls_.fetch_add(1);
        return Results::Completion;
    }
    bool IsPolling() override { return true; }
    Results ValidateDisplay(int, std::shared_ptr<MonitorValidation>&, bool) override { return Results::Failure; }
    Results GetDisplayScale(int, std::pair<float, float>&, bool) override { return Results::Failure; }
    Results GetDisplayOrientation(int, int&, bool) override { return Results::Failure; }
    Results GetDisplayBitDepth(int, int&, bool) override { return Results::Failure; }

private:
    Recorder* recorder_;
    std::mutex mutex_;
    int count_;
    std::set<int> holographic_;
    std::atomic<int> polls_{0};
};

}  // namespace vantle::test
