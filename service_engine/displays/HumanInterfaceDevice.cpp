/*
 * Reads calibrations from the earlier display generation over USB HID, and queries firmware
 * versions, through one transport that tests can replace under a mutex. ReadCalibration opens the
 * first legacy panel found and hands it to read_hid_calibration. That function makes the device
 * nonblocking, gathers the text packet by packet with read_hid_calibration_text, and builds a
 * Calibration record flagged non-standard when its screen size matches no native resolution. The
 * firmware query sends one JSON command as a feature report and cuts the quoted value out of the
 * reply.
 */
#include "service_engine/displays/HumanInterfaceDevice.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/DeviceTables.h"

#ifdef VANTLE_HAVE_HIDAPI
#include "platform/hid/HidApiTransport.h"
#endif

namespace vantle {

namespace {

// A calibration packet is 68 bytes, and it may arrive as 64 bytes plus a 4-byte remainder.
constexpr std::size_t kPacketSize = 68;
constexpr int kPacketTimeoutMs = 150;
// The first reply holds a big-endian 16-bit text length at bytes 6 and 7 and text from byte 8;
// later replies carry text from byte 4.
constexpr std::size_t kLengthOffset = 6;
constexpr std::size_t kFirstTextOffset = 8;
constexpr std::size_t kTextOffset = 4;
// An announced length of 0xFFFF means the panel holds no calibration.
constexpr std::uint16_t kNoCalibration = 0xFFFF;
constexpr std::uint16_t kConsumerUsagePage = 0x0C;

std::mutex g_transport_mutex;
std::shared_ptr<hid::Transport> g_transport_override;

bool is_native_resolution(int w, int h) {
    for (int t = 0; t < device_type_count(); ++t) {
        // device_native_resolution holds one width, height pair per device type.
        if (device_native_resolution[2 * t] == w && device_native_resolution[2 * t + 1] == h) return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<hid::Transport> hid_transport() {
    {
        std::lock_guard<std::mutex> lock(g_transport_mutex);
        if (g_transport_override) return g_transport_override;
    }
#ifdef VANTLE_HAVE_HIDAPI
    return hid::hidapi_transport();
#else
    return nullptr;
#endif
}

void set_hid_transport(std::shared_ptr<hid::Transport> transport) {
    std::lock_guard<std::mutex> lock(g_transport_mutex);
    g_transport_override = std::move(transport);
}

std::string read_hid_calibration_text(hid::Device& device) {
    std::string text;
    std::size_t length = 0;
    std::size_t counted = 0;
    // One packet until the first reply announces the length, which then raises this bound.
    std::size_t max_packets = 1;
    for (std::size_t k = 0; k < max_packets; ++k) {
        std::array<std::uint8_t, kPacketSize> request{};
        // Byte 3 of each request carries the packet index modulo 256.
        request[3] = static_cast<std::uint8_t>(k & 0xFF);
        device.SendFeatureReport(request.data(), request.size());

        // A fresh buffer per packet: a short packet contributes only what arrived.
        std::array<std::uint8_t, kPacketSize> reply{};
        int got = device.ReadTimeout(reply.data(), reply.size(), kPacketTimeoutMs);
        if (got <= 0) break;
        std::size_t received = static_cast<std::size_t>(got);
        bool last = false;
        // A 64-byte read is taken as the first part of a 68-byte packet, so the remaining 4 bytes
        // are read into its tail.
        if (received == 64) {
            int rest = device.ReadTimeout(reply.data() + 64, 4, kPacketTimeoutMs);
            // The 64 bytes that did arrive still count; the exchange ends after them.
            if (rest <= 0) last = true;
            else received += static_cast<std::size_t>(rest);
        }
        received = std::min(received, kPacketSize);

        std::size_t first = kTextOffset;
        if (k == 0) {
            if (received < kFirstTextOffset) break;  // not even the length arrived
            const auto announced = static_cast<std::uint16_t>(reply[kLengthOffset] << 8 | reply[kLengthOffset + 1]);
            if (announced == kNoCalibration) return {};
            // Example: an announced length of 200 gives max_packets = 2 * (2 + 200 / 64) + 2 = 12.
            length = announced;
            // Enough packets for the text twice over, so a device sending short
            // packets cannot keep the exchange going without end.
            max_packets = 2 * (2 + length / (kPacketSize - kTextOffset)) + 2;
            first = kFirstTextOffset;
        }
        // counted includes the dropped whitespace, so the loop stops once the announced number of
        // bytes has passed, not once that many characters are kept.
        for (std::size_t i = first; i < received && counted < length; ++i, ++counted) {
            const std::uint8_t c = reply[i];
            if (c != 0x20 && c != 0x09 && c != 0x0A) text.push_back(static_cast<char>(c));
        }
        // A packet whose tail never arrived also ends the exchange, and the text gathered so far
        // is returned.
        if (counted >= length || last) break;
    }
    return text;
}

std::shared_ptr<Calibration> read_hid_calibration(hid::Device& device, const std::string& path) {
    device.SetNonblocking(true);
    auto calibration = std::make_shared<Calibration>(read_hid_calibration_text(device), path);
    // Only a parsed record has a screen size to compare; UpdateDerived runs either way.
    if (!calibration->ParseFailed()) {
        calibration->SetNonStandard(!is_native_resolution(calibration->ScreenW(), calibration->ScreenH()));
        if (calibration->NonStandard()) log_utf8(LogLevel::Debug, "Non-standard calibration detected.");
    }
    calibration->UpdateDerived();
    return calibration;
}

Results HumanInterFaceDevice::ReadCalibration(std::shared_ptr<Calibration>& out) {
    out.reset();
    auto transport = hid_transport();
    if (!transport) return Results::Failure;
    // Only the first enumerated panel is read, even when several match.
    const auto devices = transport->Enumerate(kLegacyPanelVendorId, kLegacyPanelProductId);
    if (devices.empty()) return Results::Failure;
    auto device = transport->OpenPath(devices.front().path);
    if (!device) return Results::Failure;
    auto calibration = read_hid_calibration(*device, devices.front().path);
    // A panel without a calibration, or one that stopped mid-way, has none to offer.
    if (calibration->ParseFailed()) return Results::Failure;
    // Asked for on every calibration request that finds no other source.
    const std::string problem = calibration_value_problem(*calibration);
    // The key includes the device path, so each panel's problem is tracked on its own.
    log_on_change("hid calibration " + devices.front().path, LogLevel::Error,
                  problem.empty() ? std::string()
                                  : "Calibration read from " + devices.front().path +
                                        " holds unusable values, ignored: " + problem);
    if (!problem.empty()) return Results::Failure;
    out = std::move(calibration);
    return Results::Completion;
}

std::string parse_firmware_reply(const std::string& reply) {
    // Example: a reply holding {"val":"1.2"} yields 1.2.
    static const std::string marker = "val\":\"";
    const auto start = reply.find(marker);
    if (start == std::string::npos) return {};
    const auto begin = start + marker.size();
    const auto end = reply.find('"', begin);
    if (end == std::string::npos) return {};
    return reply.substr(begin, end - begin);
}

std::string query_hid_firmware_version(hid::Device& device) {
    device.SetNonblocking(true);
    static const char message[] = "\x07{\"cmd\":\"FVER\",\"rid\":1}\r";
    static_assert(sizeof message - 1 == 24);
    // The report is two leading bytes, then the 24 command bytes, then zero padding to 65 bytes.
    std::array<std::uint8_t, 65> report{};
    report[0] = 0x45;
    report[1] = 0x05;
    for (std::size_t i = 0; i < 24; ++i) report[2 + i] = static_cast<std::uint8_t>(message[i]);
    device.SendFeatureReport(report.data(), report.size());
    os::sleep_ms(10);

    std::array<std::uint8_t, 64> reply{};
    int got = device.ReadTimeout(reply.data(), reply.size(), 5000);
    // The first two reply bytes are skipped, so a reply of two bytes or fewer has no text.
    if (got <= 2) return {};
    const std::size_t n = std::min(static_cast<std::size_t>(got), reply.size());
    return parse_firmware_reply(std::string(reinterpret_cast<const char*>(reply.data()) + 2, n - 2));
}

std::string query_firmware_version(std::uint16_t vendor_id, std::uint16_t product_id,
                                   const std::optional<std::wstring>& serial_number) {
    auto transport = hid_transport();
    if (!transport) return {};
    for (const hid::DeviceInfo& info : transport->Enumerate(vendor_id, product_id)) {
        // Entries are filtered on vendor and product again, and interfaces on the consumer usage
        // page are skipped.
        if (info.vendor_id != vendor_id || info.product_id != product_id) continue;
        if (info.usage_page == kConsumerUsagePage) continue;
        if (serial_number && info.serial_number != *serial_number) continue;
        auto device = transport->OpenPath(info.path);
        // Only the first qualifying device is tried: if it fails to open, no other one is
        // attempted.
        if (!device) return {};
        return query_hid_firmware_version(*device);
    }
    return {};
}

}  // namespace vantle
