#pragma once
// The process-wide view of the attached displays: the current snapshot,
// rebuilt by every refresh, and the previous one, the state as of the last
// status poll, which the poll compares against to announce connects and
// disconnects.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service_engine/core/ISystemInformation.h"
#include "service_engine/displays/MonitorValidation.h"
#include "service_engine/displays/Monitors.h"

namespace vantle {

class IQorvanMode;
class Orchestration;
struct PollAction;

// Makes get_system_information build a SystemInformation. The shared
// library's start-up calls it, and so do tests that need the getter.
void register_system_information();

// Our own record with the values of a calibration made elsewhere, so that
// nothing of the maker's code is needed once it is copied.
std::shared_ptr<Calibration> copy_calibration(const ICalibration& source);

// The plug-in's override calibration for a display name, copied into our own
// record while the caller holds the plug-in; empty when it has none (or
// throws).
std::shared_ptr<ICalibration> override_calibration(IQorvanMode& plugin, const std::string& serial);

// SHA-256 of the file's bytes as 64 lowercase hex digits; Failure when it
// cannot be read.
Results sha256_of_file(const std::filesystem::path& path, std::string& hex);

template <class Snapshot>
class BaseSystemInformation : public ISystemInformation {
public:
    BaseSystemInformation() = default;

    Results Refresh() override;
    Results IsHolographicDisplay(int index, bool& holographic, bool previous) override;
    Results GetCalibration(int index, std::shared_ptr<ICalibration>& calibration, bool previous) override;
    Results ReadFirmwareVersion(std::shared_ptr<ICalibration> calibration) override;
    Results GetDisplayCount(int& count) override;
    // Failure, with nothing written, for an index outside the snapshot.
    Results GetDisplayRect(int index, int& x, int& y, int& width, int& height, bool previous) override;
    Results GetMonitorHandle(int index, MonitorHandle& handle) override;
    Results GetReservedDisplayValue(int index, int& value) override;
    Results GetDeviceType(int index, int& device_type) override;
    Results GetDisplaySerial(int index, std::string& serial, bool previous) override;
    Results GetAssetsFolder(std::wstring& folder) override;
    // Failure and no folder when the calibration has no file behind it.
    Results GetCalibrationFolder(int index, std::wstring& folder) override;
    // ErrorInParams for a name that is not a plain file name.
    Results HashSyncedFile(int index, const std::wstring& file_name, std::string& hash) override;
    Results PollStatus(bool initial_transfer) override;
    bool IsPolling() override;
    Results ValidateDisplay(int index, std::shared_ptr<MonitorValidation>& validation, bool previous) override;
    Results GetDisplayScale(int index, std::pair<float, float>& scale, bool previous) override;
    Results GetDisplayOrientation(int index, int& orientation, bool previous) override;
    Results GetDisplayBitDepth(int index, int& bits_per_pixel, bool previous) override;

    // The snapshots as they stand (the previous one is empty before the
    // first status poll).
    std::shared_ptr<const Snapshot> CurrentSnapshot();
    std::shared_ptr<const Snapshot> PreviousSnapshot();

private:
    // Under the lock: the previous snapshot (may be empty) or the current one
    // (made empty when missing).
    std::shared_ptr<Snapshot> SnapshotLocked(bool previous);
    // Firmware reads, broadcasts and window moves of a poll, without our lock.
    void DeliverPollActions(std::vector<PollAction>& actions,
                            const std::vector<std::shared_ptr<Orchestration>>& orchestrations);
    // The plug-in's override, else the snapshot's calibration; never a device
    // read-out.
    std::shared_ptr<ICalibration> StoredCalibration(int index, bool previous);
    // The first display among 0 to 9 that counts as holographic, else -1.
    int FirstHolographicDisplay(bool previous);
    // One field of a display's record; Failure out of range.
    template <class T>
    Results EntryOf(int index, bool previous, T MonitorRecord::*field, T& out);

    std::recursive_mutex lock_;
    std::shared_ptr<Snapshot> current_;
    std::shared_ptr<Snapshot> previous_;
    std::atomic<bool> enumerated_{false};
};

extern template class BaseSystemInformation<Monitors>;

class SystemInformation final : public BaseSystemInformation<Monitors> {
public:
    // Enumerates once, so a current snapshot exists from the start.
    SystemInformation();
    // The "assets" folder beside the host executable, with a trailing '/'.
    Results GetAssetsFolder(std::wstring& folder) override;
};

}  // namespace vantle
