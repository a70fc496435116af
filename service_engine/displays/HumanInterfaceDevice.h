#pragma once
// Calibration read-out of the earlier display generation over USB HID, and
// the firmware version query.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/hid/HidTransport.h"
#include "service_engine/core/Results.h"

namespace vantle {

class Calibration;

inline constexpr std::uint16_t kLegacyPanelVendorId = 0x04D8;
inline constexpr std::uint16_t kLegacyPanelProductId = 0xEF7E;
inline constexpr std::uint16_t kFirmwareQueryVendorId = 0x05DF;
inline constexpr std::uint16_t kFirmwareQueryProductId = 0x16C0;

// Records are owned through a shared pointer made for HumanInterFaceDevice.
class IHumanInterfaceDevice {
public:
    virtual Results ReadCalibration(std::shared_ptr<Calibration>& out) = 0;

protected:
    ~IHumanInterfaceDevice() = default;
};

class HumanInterFaceDevice final : public IHumanInterfaceDevice {
public:
    // Completion with a record that parsed; otherwise Failure and no record.
    Results ReadCalibration(std::shared_ptr<Calibration>& out) override;
};

// The transport every HID operation uses: the one set for tests, else hidapi
// (empty when the build has no hidapi).
std::shared_ptr<hid::Transport> hid_transport();
void set_hid_transport(std::shared_ptr<hid::Transport> transport);

// The calibration text of the packet exchange: whitespace (space, tab, line
// feed) counts towards the announced length but is dropped.
std::string read_hid_calibration_text(hid::Device& device);
// Record from the read-out with the device path as its source; flagged
// non-standard when its screen size is no native resolution.
std::shared_ptr<Calibration> read_hid_calibration(hid::Device& device, const std::string& path);

// Empty when no device answers with a version.
std::string query_firmware_version(std::uint16_t vendor_id, std::uint16_t product_id,
                                   const std::optional<std::wstring>& serial_number);
std::string query_hid_firmware_version(hid::Device& device);
// The text after the first `val":"` up to the next double quote; empty when either is missing.
std::string parse_firmware_reply(const std::string& reply);

}  // namespace vantle
