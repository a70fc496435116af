#pragma once
// HID doubles shared by the suites that talk to panels: a device that replays
// scripted replies, and the legacy panel's packets for a calibration text.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/hid/HidTransport.h"

namespace vantle::test {

using Bytes = std::vector<std::uint8_t>;

// Replays scripted replies, one per read call (0 bytes once they run out),
// and records what was sent.
class ScriptedDevice final : public hid::Device {
public:
    explicit ScriptedDevice(std::deque<Bytes> replies) : replies_(std::move(replies)) {}
    bool SetNonblocking(bool nonblocking) override {
        nonblocking_ = nonblocking;
        return true;
    }
    int SendFeatureReport(const std::uint8_t* data, std::size_t length) override {
        sent.emplace_back(data, data + length);
        return static_cast<int>(length);
    }
    int ReadTimeout(std::uint8_t* data, std::size_t length, int timeout_ms) override {
        read_sizes.push_back(length);
        timeouts.push_back(timeout_ms);
        if (replies_.empty()) return 0;
        Bytes reply = std::move(replies_.front());
        replies_.pop_front();
        const std::size_t n = std::min(length, reply.size());
        std::copy(reply.begin(), reply.begin() + static_cast<long>(n), data);
        return static_cast<int>(n);
    }
    std::vector<Bytes> sent;
    std::vector<std::size_t> read_sizes;
    std::vector<int> timeouts;
    bool nonblocking_ = false;

private:
    std::deque<Bytes> replies_;
};

// The legacy panel's packets for a text: packet 0 holds `length` at bytes 6-7
// and text from byte 8, later packets text from byte 4; 68 bytes each.
inline std::vector<Bytes> panel_packets(const std::string& text, std::uint16_t length) {
    std::vector<Bytes> packets;
    std::size_t pos = 0;
    for (int k = 0; k == 0 || pos < text.size(); ++k) {
        Bytes p(68, 0);
        p[0] = 0xA0;  // bytes before the text carry nothing the reader uses
        std::size_t offset = 4;
        if (k == 0) {
            p[6] = static_cast<std::uint8_t>(length >> 8);
            p[7] = static_cast<std::uint8_t>(length & 0xFF);
            offset = 8;
        }
        for (std::size_t i = offset; i < 68 && pos < text.size(); ++i) p[i] = static_cast<std::uint8_t>(text[pos++]);
        packets.push_back(p);
    }
    return packets;
}

// Every packet as one 68-byte read, or as 64 then 4 bytes.
inline std::deque<Bytes> as_reads(const std::vector<Bytes>& packets, bool split) {
    std::deque<Bytes> reads;
    for (const Bytes& p : packets) {
        if (split) {
            reads.emplace_back(p.begin(), p.begin() + 64);
            reads.emplace_back(p.begin() + 64, p.end());
        } else {
            reads.push_back(p);
        }
    }
    return reads;
}

}  // namespace vantle::test
