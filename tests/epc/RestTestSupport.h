#pragma once
// A REST server on a free loopback port for the tests, plain-socket HTTP for
// requests a client library would not send, and the test's own log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Settings.h"
#include "service_engine/epc/HTTPLibExtraProcessCommunication.h"
#include "tests/core/SettingsTestHome.h"

namespace vantle {

inline int loopback_socket(int port, bool do_connect) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int r = do_connect ? ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address))
                       : ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A port nothing listens on right now.
inline int free_port() {
    int fd = loopback_socket(0, false);
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool accepts_connections(int port) {
    int fd = loopback_socket(port, true);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Waits (bounded) until the port takes connections.
inline bool wait_listening(int port) {
    for (int i = 0; i < 1000; ++i) {
        if (accepts_connections(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct RawReply {
    int status = 0;
    std::multimap<std::string, std::string> headers;
    std::string body;
    bool Has(const std::string& name) const { return headers.count(name) > 0; }
    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Sends the bytes and reads one reply: up to its Content-Length, else until
// the server closes (bounded by a receive timeout); only the head when asked.
inline RawReply raw_request(int port, const std::string& bytes, bool head_only = false) {
    RawReply reply;
    int fd = loopback_socket(port, true);
    if (fd < 0) return reply;
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string text;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    std::size_t expected = std::string::npos;
    for (;;) {
        if (head_end != std::string::npos &&
            (head_only || (expected != std::string::npos && text.size() >= head_end + 4 + expected)))
            break;
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (head_end == std::string::npos && (head_end = text.find("\r\n\r\n")) != std::string::npos) {
            auto at = text.find("\r\nContent-Length: ");
            if (at != std::string::npos && at < head_end) expected = std::stoul(text.substr(at + 18));
        }
    }
    ::close(fd);
    if (head_end == std::string::npos) return reply;
    reply.body = text.substr(head_end + 4);
    std::size_t line_start = text.find("\r\n") + 2;
    if (text.compare(0, 9, "HTTP/1.1 ") == 0 || text.compare(0, 9, "HTTP/1.0 ") == 0)
        reply.status = std::stoi(text.substr(9, 3));
    while (line_start < head_end) {
        auto line_end = text.find("\r\n", line_start);
        std::string line = text.substr(line_start, line_end - line_start);
        auto colon = line.find(": ");
        if (colon != std::string::npos) reply.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
        line_start = line_end + 2;
    }
    return reply;
}

// A REST transport with the test's routes on a free port of the process
// settings, in a private roaming folder.
class RestServerFixture : public SettingsHome {
protected:
    void StartRest(RestRouteTable routes) {
        port_ = free_port();
        SetRestPort(port_);
        transport_ = std::make_shared<HTTPLibExtraProcessCommunication>(std::move(routes));
        std::shared_ptr<IEPCServer> server;
        ASSERT_EQ(transport_->StartServer("http://127.0.0.1:" + std::to_string(port_), server), 0);
        ASSERT_TRUE(wait_listening(port_));
    }

    static void SetRestPort(int port) {
        ASSERT_EQ(get_settings()->ParseSettings(L"{\"autostart_playlists\": [], \"rest_port\": " +
                                                std::to_wstring(port) + L"}"),
                  Results::Completion);
    }

    void TearDown() override {
        if (transport_) transport_->Shutdown();
        transport_.reset();
        SettingsHome::TearDown();
    }

    // A PUT with a JSON body to the test server, closing the connection.
    RawReply Put(const std::string& path, const std::string& body) {
        return raw_request(port_, "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                  "Content-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    int port_ = 0;
    std::shared_ptr<HTTPLibExtraProcessCommunication> transport_;
};

}  // namespace vantle
