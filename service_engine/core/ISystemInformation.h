#pragma once
// The process-wide view of the attached displays. The displays subsystem
// supplies the implementation through set_system_information_factory.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "service_engine/core/Results.h"

namespace vantle {

class ICalibration;
struct MonitorValidation;

// The platform's handle of a monitor.
using MonitorHandle = std::uintptr_t;

// Every operation that takes `previous` reads the snapshot of the last status
// poll instead of the current one. Index -1 stands for the first of the
// maker's displays where an operation says so.
class ISystemInformation {
public:
    virtual ~ISystemInformation() = default;
    virtual Results Refresh() = 0;
    // ErrorInParams for an index outside the snapshot.
    virtual Results IsHolographicDisplay(int index, bool& holographic, bool previous) = 0;
    virtual Results GetCalibration(int index, std::shared_ptr<ICalibration>& calibration, bool previous) = 0;
    virtual Results ReadFirmwareVersion(std::shared_ptr<ICalibration> calibration) = 0;
    virtual Results GetDisplayCount(int& count) = 0;
    virtual Results GetDisplayRect(int index, int& x, int& y, int& width, int& height, bool previous) = 0;
    virtual Results GetMonitorHandle(int index, MonitorHandle& handle) = 0;
    virtual Results GetReservedDisplayValue(int index, int& value) = 0;
    // Callers read only the out value.
    virtual Results GetDeviceType(int index, int& device_type) = 0;
    // The display's EDID monitor name (UTF-8).
    virtual Results GetDisplaySerial(int index, std::string& serial, bool previous) = 0;
    virtual Results GetAssetsFolder(std::wstring& folder) = 0;
    virtual Results GetCalibrationFolder(int index, std::wstring& folder) = 0;
    // SHA-256 of a file next to the display's calibration, lowercase hex.
    virtual Results HashSyncedFile(int index, const std::wstring& file_name, std::string& hash) = 0;
    // Announces display connects and disconnects to every orchestration.
    virtual Results PollStatus(bool initial_transfer) = 0;
    virtual bool IsPolling() = 0;
    virtual Results ValidateDisplay(int index, std::shared_ptr<MonitorValidation>& validation, bool previous) = 0;
    virtual Results GetDisplayScale(int index, std::pair<float, float>& scale, bool previous) = 0;
    virtual Results GetDisplayOrientation(int index, int& orientation, bool previous) = 0;
    virtual Results GetDisplayBitDepth(int index, int& bits_per_pixel, bool previous) = 0;
};

}  // namespace vantle
