#pragma once
// nng's WebSocket listener gives a connection no time for its HTTP upgrade:
// a peer that connects and sends nothing, or half a request, is held for
// ever, a descriptor each. This watches the listener's port through /proc and
// shuts down each connection that is no upgraded pipe by the deadline; nng's
// read then fails and nng closes the descriptor itself. Linux only.
#include <nng/nng.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantle {

// One end of a TCP connection; IPv4 as its IPv4-mapped IPv6 address, so that
// both tables and both address families compare alike.
struct TcpEndpoint {
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
    auto operator<=>(const TcpEndpoint&) const = default;
};

// A connection as /proc/net/tcp and tcp6 list it.
struct ProcTcpEntry {
    TcpEndpoint local;
    TcpEndpoint remote;
    int state = 0;  // the kernel's TCP state: 1 established, 8 close-wait, 10 listening
    std::uint64_t inode = 0;
};

// One line of either table; nothing for the heading or a malformed line.
std::optional<ProcTcpEntry> parse_proc_tcp_line(std::string_view line);
// The machine's TCP connections whose local port is the port, at most
// kProcTcpEntryLimit a table.
std::vector<ProcTcpEntry> proc_tcp_entries(std::uint16_t port);
inline constexpr std::size_t kProcTcpEntryLimit = std::size_t{1} << 18;
// This process's socket descriptors by inode, at most kDescriptorScanLimit.
std::map<std::uint64_t, int> socket_descriptors();
inline constexpr std::size_t kDescriptorScanLimit = std::size_t{1} << 20;
// The peer of a TCP-based pipe; nothing for other families.
std::optional<TcpEndpoint> tcp_endpoint(const nng_sockaddr& address);

class HandshakeDeadline {
public:
    using Clock = std::chrono::steady_clock;
    // label names the listener in the log.
    HandshakeDeadline(std::string label, std::chrono::milliseconds deadline);
    ~HandshakeDeadline();
    HandshakeDeadline(const HandshakeDeadline&) = delete;
    HandshakeDeadline& operator=(const HandshakeDeadline&) = delete;

    // Watches the port on a thread of its own until Stop; once.
    void Start(std::uint16_t port);
    // Ends the thread at once; a second call does nothing.
    void Stop();

    // nng's pipe events: an upgraded connection and its peer, and its end.
    void PipeAdded(int pipe, const nng_sockaddr& remote);
    void PipeRemoved(int pipe);

private:
    struct Seen {
        Clock::time_point first;
        bool shut = false;
    };

    void run();
    // pidfd: this process, to take copies of nng's descriptors; may be -1.
    void scan(Clock::time_point now, int pidfd);

    const std::string label_;
    const std::chrono::milliseconds deadline_;
    const std::chrono::milliseconds period_;
    std::uint16_t port_ = 0;
    std::thread thread_;

    std::mutex mutex_;  // the pipes and the stop flag: nng's thread, the watcher and Stop
    std::condition_variable wake_;
    bool stop_ = false;
    std::map<int, TcpEndpoint> pipes_;

    std::map<std::uint64_t, Seen> seen_;  // the watcher only, by socket inode
};

}  // namespace vantle
