#pragma once
// USB HID as the display code uses it: enumerate by vendor and product id,
// open by path, feature reports out, timed reads in. The hidapi backend and
// the test stand-ins implement this.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantle::hid {

struct DeviceInfo {
    std::string path;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t usage_page = 0;
    std::wstring serial_number;
};

class Device {
public:
    virtual ~Device() = default;
    virtual bool SetNonblocking(bool nonblocking) = 0;
    // Bytes sent, or -1.
    virtual int SendFeatureReport(const std::uint8_t* data, std::size_t length) = 0;
    // Bytes read (0 when the time-out passed), or -1.
    virtual int ReadTimeout(std::uint8_t* data, std::size_t length, int timeout_ms) = 0;
};

class Transport {
public:
    virtual ~Transport() = default;
    virtual std::vector<DeviceInfo> Enumerate(std::uint16_t vendor_id, std::uint16_t product_id) = 0;
    // Empty when the device cannot be opened. The device closes when released.
    virtual std::unique_ptr<Device> OpenPath(const std::string& path) = 0;
};

}  // namespace vantle::hid
