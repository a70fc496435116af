#pragma once
// A client of the legacy message socket: an nng req0 socket with one dialer.
#include <gtest/gtest.h>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/req.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantle::test_support {

// A req0 client with one dialer. Closed before the last server stops, as
// finalising nng closes every socket.
class LegacyClient {
public:
    // host: the WebSocket Host header instead of nng's own; such a client
    // dials in the background.
    explicit LegacyClient(const std::string& url, const std::string& host = {}, int send_timeout_ms = 10000) {
        EXPECT_EQ(nng_req0_open(&socket_), 0);
        nng_socket_set_ms(socket_, NNG_OPT_SENDTIMEO, send_timeout_ms);
        nng_dialer dialer = NNG_DIALER_INITIALIZER;
        EXPECT_EQ(nng_dialer_create(&dialer, socket_, url.c_str()), 0);
        // Large messages in one frame, as browsers send them.
        nng_dialer_set_size(dialer, NNG_OPT_WS_SENDMAXFRAME, std::size_t{64} << 20);
        if (!host.empty()) nng_dialer_set_string(dialer, NNG_OPT_WS_REQUEST_HEADER "Host", host.c_str());
        EXPECT_EQ(nng_dialer_start(dialer, host.empty() ? 0 : NNG_FLAG_NONBLOCK), 0) << url;
    }
    ~LegacyClient() { Close(); }
    void Close() {
        if (nng_socket_id(socket_) > 0) nng_close(socket_);
        socket_ = NNG_SOCKET_INITIALIZER;
    }
    int Send(const std::vector<std::uint8_t>& request) {
        return nng_send(socket_, const_cast<std::uint8_t*>(request.data()), request.size(), 0);
    }
    // The reply; empty when none came within the time.
    std::vector<std::uint8_t> Receive(int timeout_ms = 10000) {
        nng_socket_set_ms(socket_, NNG_OPT_RECVTIMEO, timeout_ms);
        nng_msg* message = nullptr;
        if (nng_recvmsg(socket_, &message, 0) != 0) return {};
        auto* body = static_cast<const std::uint8_t*>(nng_msg_body(message));
        std::vector<std::uint8_t> reply(body, body + nng_msg_len(message));
        nng_msg_free(message);
        return reply;
    }
    std::vector<std::uint8_t> Ask(const std::vector<std::uint8_t>& request) {
        EXPECT_EQ(Send(request), 0);
        return Receive();
    }

private:
    nng_socket socket_ = NNG_SOCKET_INITIALIZER;
};

}  // namespace vantle::test_support
