/*
 * Implements the HID transport over hidapi. Enumeration, opening, device I/O and closing all take
 * one process-wide mutex, so a ReadTimeout holds it for as long as it waits and other calls queue
 * behind it. hid_init runs once, on the first enumerate or open, and its result is cached. Opened
 * devices own their hidapi handle and close it when released.
 */
#include "platform/hid/HidApiTransport.h"

#include <hidapi.h>

#include <mutex>

namespace vantle::hid {

namespace {

std::mutex& hidapi_mutex() {
    // A function-local static, so the mutex exists on first use whatever the order of static
    // initialisation.
    static std::mutex m;
    return m;
}

// Called with the mutex held.
bool hidapi_ready() {
    // Evaluated once; if hid_init fails it is never retried, Enumerate then returns empty and
    // OpenPath null for the life of the process.
    static const bool ready = hid_init() == 0;
    return ready;
}

class HidApiDevice final : public Device {
public:
    explicit HidApiDevice(hid_device* handle) : handle_(handle) {}
    ~HidApiDevice() override {
        std::lock_guard<std::mutex> lock(hidapi_mutex());
        hid_close(handle_);
    }
    bool SetNonblocking(bool nonblocking) override {
        std::lock_guard<std::mutex> lock(hidapi_mutex());
        return hid_set_nonblocking(handle_, nonblocking ? 1 : 0) == 0;
    }
    int SendFeatureReport(const std::uint8_t* data, std::size_t length) override {
        std::lock_guard<std::mutex> lock(hidapi_mutex());
        return hid_send_feature_report(handle_, data, length);
    }
    int ReadTimeout(std::uint8_t* data, std::size_t length, int timeout_ms) override {
        std::lock_guard<std::mutex> lock(hidapi_mutex());
        return hid_read_timeout(handle_, data, length, timeout_ms);
    }

private:
    hid_device* handle_;
};

class HidApiTransport final : public Transport {
public:
    std::vector<DeviceInfo> Enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override {
        std::lock_guard<std::mutex> lock(hidapi_mutex());
        std::vector<DeviceInfo> devices;
        if (!hidapi_ready()) return devices;
        hid_device_info* list = hid_enumerate(vendor_id, product_id);
        for (hid_device_info* d = list; d != nullptr; d = d->next) {
            DeviceInfo info;
            // A missing path becomes an empty string.
            info.path = d->path ? d->path : "";
            info.vendor_id = d->vendor_id;
            info.product_id = d->product_id;
            info.usage_page = d->usage_page;
            // The serial stays empty when hidapi reports none; it is copied because the list's
            // strings are freed below.
            if (d->serial_number) info.serial_number = d->serial_number;
            devices.push_back(std::move(info));
        }
        // Freed only after every entry has been copied into owned strings.
        hid_free_enumeration(list);
        return devices;
    }
    std::unique_ptr<Device> OpenPath(const std::string& path) override {
        std::lock_guard<std::mutex> lock(hidapi_mutex());
        if (!hidapi_ready()) return nullptr;
        hid_device* handle = hid_open_path(path.c_str());
        if (handle == nullptr) return nullptr;
        // The device takes the handle; its destructor closes it under the same mutex.
        return std::make_unique<HidApiDevice>(handle);
    }
};

}  // namespace

std::shared_ptr<Transport> hidapi_transport() {
    // One transport per process, created on first call and shared by every caller.
    static const std::shared_ptr<Transport> transport = std::make_shared<HidApiTransport>();
    return transport;
}

}  // namespace vantle::hid
