/*
 * Stands in for the system information the tray queries, answering from a list of FakeDisplay
 * records that a test can replace at any time. Every query and setter takes one mutex, so a test
 * thread may swap the displays while the code under test is polling them. Each indexed query
 * checks the index against the current list before touching it. Calibrations and validations are
 * built fresh from the stored record on each query, so what a caller receives never aliases the
 * test's data.
 */
#pragma once
// Displays for the tray's tests: each with its rectangle, serial, device
// type, firmware and validation, holographic or not.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/MonitorValidation.h"
#include "tests/support/FakeSystemInformation.h"

namespace vantle::test {

// An unset firmware or validation makes GetCalibration or ValidateDisplay return Failure for that
// display.
struct FakeDisplay {
    bool holographic = true;
    int x = 0, y = 0, width = 0, height = 0;
    std::string serial;
    std::optional<int> device_type;  // unset: the query leaves it alone
    std::optional<std::string> firmware;  // set: the display has a calibration
    std::optional<MonitorValidation> validation;
};

// A validation that passes.
inline MonitorValidation valid_monitor() {
    // Each observed size is assigned together with its expected one, so the two always agree at
    // 1536 by 2048.
    MonitorValidation v;
    v.observed_width = v.expected_width = 1536;
    v.observed_height = v.expected_height = 2048;
    v.observed_scale_x = v.observed_scale_y = 1;
    v.observed_orientation = 1;
    v.observed_bit_depth = 32;
    return v;
}

class DisplaysInformation : public FakeSystemInformation {
public:
    // Starts with the given displays, none by default, so GetDisplayCount reports 0 until Set is
    // called.
    explicit DisplaysInformation(std::vector<FakeDisplay> displays = {}) : FakeSystemInformation(nullptr, 0) {
        Set(std::move(displays));
    }
    // Replaces the whole list under the lock; an index that was valid before may now fall outside
    // it, and queries with it then fail.
    void Set(std::vector<FakeDisplay> displays) {
        std::lock_guard lock(mutex_);
        displays_ = std::move(displays);
    }
    // Returned unchanged by GetAssetsFolder; empty until set.
    void SetAssetsFolder(std::wstring folder) {
        std::lock_guard lock(mutex_);
        assets_ = std::move(folder);
    }

    Results GetDisplayCount(int& count) override {
        std::lock_guard lock(mutex_);
        count = static_cast<int>(displays_.size());
        return Results::Completion;
    }
    // The trailing flag is ignored; an out-of-range index reports ErrorInParams here, while the
    // serial, calibration and validation queries report Failure.
    Results IsHolographicDisplay(int index, bool& out, bool) override {
        std::lock_guard lock(mutex_);
        if (!Valid(index)) return Results::ErrorInParams;
        out = displays_[index].holographic;
        return Results::Completion;
    }
    Results GetDisplayRect(int index, int& x, int& y, int& width, int& height, bool) override {
        std::lock_guard lock(mutex_);
        if (!Valid(index)) return Results::Completion;
        const auto& d = displays_[index];
        x = d.x, y = d.y, width = d.width, height = d.height;
        return Results::Completion;
    }
    Results GetDeviceType(int index, int& type) override {
        std::lock_guard lock(mutex_);
        if (Valid(index) && displays_[index].device_type) type = *displays_[index].device_type;
        return Results::Failure;
    }
    Results GetDisplaySerial(int index, std::string& serial, bool) override {
        std::lock_guard lock(mutex_);
        if (!Valid(index)) return Results::Failure;
        serial = displays_[index].serial;
        return Results::Completion;
    }
    // A new Calibration holding only the firmware version is made on every call, so two calls give
    // two distinct objects.
    Results GetCalibration(int index, std::shared_ptr<ICalibration>& calibration, bool) override {
        std::lock_guard lock(mutex_);
        if (!Valid(index) || !displays_[index].firmware) return Results::Failure;
        auto made = std::make_shared<Calibration>();
        made->SetFirmwareVersion(*displays_[index].firmware);
        calibration = made;
        return Results::Completion;
    }
    // The stored validation is copied into a new shared object, so the caller may change it
    // without touching the test's record.
    Results ValidateDisplay(int index, std::shared_ptr<MonitorValidation>& validation, bool) override {
        std::lock_guard lock(mutex_);
        if (!Valid(index) || !displays_[index].validation) return Results::Failure;
        validation = std::make_shared<MonitorValidation>(*displays_[index].validation);
        return Results::Completion;
    }
    Results GetAssetsFolder(std::wstring& folder) override {
        std::lock_guard lock(mutex_);
        folder = assets_;
        return Results::Completion;
    }

private:
    // Reads displays_, so it is called only with mutex_ already held.
    bool Valid(int index) const { return index >= 0 && index < static_cast<int>(displays_.size()); }

    std::mutex mutex_;
    std::vector<FakeDisplay> displays_;
    std::wstring assets_;
};

}  // namespace vantle::test
