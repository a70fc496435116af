/*
 * A WebSocket client for tests. Upgrade connects, sets ten-second send and receive timeouts, sends
 * an upgrade request with a fixed key and returns the status number parsed from the answer.
 * SendMessage writes each message as one masked frame, and Read takes one frame from the front of
 * buffer_. buffer_ holds received bytes not yet consumed, and Upgrade leaves in it whatever
 * arrived after the answer's head, so a frame sent along with that answer is the first one Read
 * returns. Upgrade has to succeed before SendMessage or Read are used. Close can be called any
 * number of times.
 */
#pragma once
// A WebSocket client on a plain loopback socket, so a test sees the frames'
// own bytes; every read is bounded by a receive timeout.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/support/LoopbackClients.h"

namespace vantle {

// ok stays false when the connection ends or a receive times out before the whole frame is
// buffered; first is the frame's first byte as sent, holding the FIN bit and opcode.
struct WsFrame {
    bool ok = false;
    unsigned char first = 0;
    std::string payload;
    int CloseCode() const {
        // Reads the first two payload bytes big-endian: bytes 0x03 0xE8 give 1000. A payload
        // shorter than two bytes gives 0.
        return payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1])
                                   : 0;
    }
};

class WsClient {
public:
    ~WsClient() { Close(); }

    // The status of the upgrade's answer (101 when upgraded).
    int Upgrade(int port, const std::string& path, const std::string& host = "127.0.0.1") {
        fd_ = loopback_socket(port, true);
        // Status 0 stands for "no answer": here no socket, below a failed send or a connection
        // that ended before the head was complete.
        if (fd_ < 0) return 0;
        timeval timeout{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (!SendAll(request)) return 0;
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!Fill()) return 0;
        // The status digits start after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 101
        // Switching..." gives 101. An answer of 12 bytes or fewer gives 0.
        const int status = buffer_.size() > 12 ? std::atoi(buffer_.c_str() + 9) : 0;
        // Drops the head and its blank line, but keeps any bytes that follow for Read.
        buffer_.erase(0, end + 4);
        return status;
    }

    // One masked frame holding the whole message.
    bool SendMessage(const std::string& payload, unsigned char opcode = 0x1) {
        std::string frame(1, static_cast<char>(0x80 | opcode));
        const std::uint64_t size = payload.size();
        // Length encoding: below 126 it fits in the second byte; up to 65535 it is 126 followed by
        // two big-endian bytes; above that it is 127 followed by eight. A 300-byte payload gives
        // 0xFE, 0x01, 0x2C. The 0x80 bit marks the frame as masked.
        if (size < 126) {
            frame += static_cast<char>(0x80 | size);
        } else if (size <= 0xFFFF) {
            frame += static_cast<char>(0x80 | 126);
            for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        // Byte i is XORed with mask[i % 4], so 'a' (0x61) at position 0 is sent as 0x73.
        for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        return SendAll(frame);
    }

    WsFrame Read() {
        WsFrame frame;
        if (!Need(2)) return frame;
        frame.first = static_cast<unsigned char>(buffer_[0]);
        // The low seven bits hold the length or a marker: 126 means a two-byte length follows and
        // 127 means an eight-byte length follows. No mask key is skipped.
        std::uint64_t size = static_cast<unsigned char>(buffer_[1]) & 0x7F;
        std::size_t head = 2;
        if (size >= 126) {
            const std::size_t bytes = size == 126 ? 2 : 8;
            if (!Need(2 + bytes)) return frame;
            size = 0;
            for (std::size_t i = 0; i < bytes; ++i) size = (size << 8) | static_cast<unsigned char>(buffer_[2 + i]);
            head += bytes;
        }
        // Blocks until the whole payload is buffered. On failure nothing is erased, so the partial
        // frame stays in buffer_.
        if (!Need(head + size)) return frame;
        frame.payload = buffer_.substr(head, size);
        buffer_.erase(0, head + size);
        frame.ok = true;
        return frame;
    }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    bool SendAll(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            // Zero or negative means the peer is gone, an error occurred, or the ten-second send
            // timeout ran out.
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Fill() {
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
        // recv returns 0 when the peer has closed the connection and -1 when the receive timeout
        // runs out; both count as failure.
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    // Keeps receiving until at least `bytes` are buffered. It never consumes anything.
    bool Need(std::size_t bytes) {
        while (buffer_.size() < bytes)
            if (!Fill()) return false;
        return true;
    }

    int fd_ = -1;
    std::string buffer_;
};

}  // namespace vantle
