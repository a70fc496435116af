#include "service_engine/epc/RestConnections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace vantle {

namespace {

using Clock = std::chrono::steady_clock;

// A reader that has answered waits this long for the connection's next
// request before handing it back to the poll set, when no other connection
// waits for a reader: a client sending one request after another then stays
// on one thread, also when the machine is busy and it is slow to send.
constexpr std::chrono::milliseconds kLinger{20};

// Milliseconds until the time point, at least 0, at most `cap`.
int poll_ms(Clock::time_point until, std::chrono::milliseconds cap) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), cap).count());
}

bool wait_for(int fd, short events, int timeout_ms) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int n = ::poll(&entry, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    const int rv = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    if (rv != 0 || address.ss_family != AF_INET) return;
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
    ip = text;
    port = ntohs(in.sin_port);
}

// A connection's socket as the library reads and writes it. Reads end at the
// request's arrival deadline and after its byte allowance; the library reads
// a head byte by byte, so they are buffered.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int sock, const RestConnections::Limits& limits) : sock_(sock), limits_(limits) {}

    // A request begins: its time and its bytes run from here.
    void Begin() {
        deadline_ = Clock::now() + limits_.arrival;
        allowance_ = limits_.request_bytes;
    }
    bool Buffered() const { return offset_ < filled_; }

    bool is_readable() const override {
        return Buffered() || wait_for(sock_, POLLIN, poll_ms(deadline_, limits_.arrival));
    }
    bool is_writable() const override {
        return wait_for(sock_, POLLOUT, static_cast<int>(limits_.write_timeout.count()));
    }
    ssize_t read(char* ptr, std::size_t size) override {
        if (offset_ == filled_) {
            if (allowance_ == 0 || Clock::now() >= deadline_) return -1;
            // Most reads find their bytes there already: wait only when not.
            ssize_t n = ::recv(sock_, buffer_.data(), std::min(buffer_.size(), allowance_), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!is_readable()) return -1;
                n = ::recv(sock_, buffer_.data(), std::min(buffer_.size(), allowance_), MSG_DONTWAIT);
            }
            if (n <= 0) return n;
            allowance_ -= static_cast<std::size_t>(n);
            offset_ = 0;
            filled_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, filled_ - offset_);
        std::memcpy(ptr, buffer_.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
        if (!is_writable()) return -1;
        return ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    int sock_;
    const RestConnections::Limits& limits_;
    Clock::time_point deadline_ = Clock::now();
    std::size_t allowance_ = 0;
    std::array<char, 4096> buffer_{};
    std::size_t offset_ = 0;
    std::size_t filled_ = 0;
};

// The reply is out; the client, which is not to be trusted, gets a bounded
// time and amount to finish sending before the connection ends.
void drain_before_close(int fd, const RestConnections::Limits& limits) {
    ::shutdown(fd, SHUT_WR);
    const auto until = Clock::now() + limits.drain_time;
    std::array<char, 65536> sink;
    for (std::size_t drained = 0;
         drained < limits.drain_bytes && wait_for(fd, POLLIN, poll_ms(until, limits.drain_time));) {
        const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
}

}  // namespace

struct RestConnections::Connection {
    Connection(int fd, const Limits& limits) : sock(fd), stream(fd, limits) {}
    int sock;
    ConnectionStream stream;
    std::size_t served = 0;
    Clock::time_point silent_since = Clock::now();
    // Just accepted and handed straight to a reader, not yet seen readable.
    bool fresh = false;
};

RestConnections::RestConnections(ServeRequest serve, Limits limits)
    : serve_(std::move(serve)), limits_(limits), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

RestConnections::~RestConnections() {
    Close();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void RestConnections::Open() {
    std::lock_guard lock(mutex_);
    if (poller_.joinable() || closing_) return;
    if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    poller_ = std::thread([this] { poll_loop(); });
}

void RestConnections::Adopt(int sock) {
    bool to_reader = false;
    {
        std::lock_guard lock(mutex_);
        if (!closing_ && poller_.joinable()) {
            ++count_;
            auto connection = std::make_unique<Connection>(sock, limits_);
            sock = -1;
            // A client's request mostly follows its connect at once: a reader
            // with nothing to do takes it without the poll set's turn.
            to_reader = idle_readers_ > ready_.size();
            connection->fresh = to_reader;
            if (to_reader) ready_.push_back(std::move(connection));
            else incoming_.push_back(std::move(connection));
        }
    }
    if (sock >= 0) {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return;
    }
    if (to_reader) ready_changed_.notify_one();
    else wake_poller();
}

void RestConnections::BeginClose() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        // Their readers close them; a shut-down socket wakes every wait on it.
        for (const int sock : reading_) ::shutdown(sock, SHUT_RDWR);
    }
    ready_changed_.notify_all();
    wake_poller();
}

void RestConnections::Close() {
    BeginClose();
    std::vector<std::thread> readers;
    std::thread poller;
    {
        std::lock_guard lock(mutex_);
        poller.swap(poller_);
    }
    if (poller.joinable()) poller.join();
    // No reader is started once the poller has ended.
    {
        std::lock_guard lock(mutex_);
        readers.swap(readers_);
    }
    for (auto& reader : readers) reader.join();
    std::vector<Held> left;
    {
        std::lock_guard lock(mutex_);
        for (auto& c : incoming_) left.push_back(std::move(c));
        for (auto& c : ready_) left.push_back(std::move(c));
        incoming_.clear();
        ready_.clear();
    }
    for (auto& c : left) end(std::move(c));
}

void RestConnections::wake_poller() {
    if (wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof(one));
}

void RestConnections::end(Held connection) {
    ::shutdown(connection->sock, SHUT_RDWR);
    ::close(connection->sock);
    std::lock_guard lock(mutex_);
    --count_;
}

void RestConnections::park(Held connection) {
    connection->silent_since = Clock::now();
    {
        std::lock_guard lock(mutex_);
        if (!closing_) incoming_.push_back(std::move(connection));
    }
    // Still held here when closing began.
    if (connection) end(std::move(connection));
    else wake_poller();
}

void RestConnections::poll_loop() {
    // Only this thread holds the silent connections, oldest first; only it
    // closes them, so no socket it polls is closed under it.
    std::vector<Held> silent;
    std::vector<pollfd> fds;
    for (;;) {
        std::vector<Held> dropped;
        {
            std::lock_guard lock(mutex_);
            if (closing_) break;
            for (auto& c : incoming_) silent.push_back(std::move(c));
            incoming_.clear();
            // Past the bound the connection silent longest goes first.
            for (std::size_t over = count_ > limits_.connections ? count_ - limits_.connections : 0;
                 over > 0 && !silent.empty(); --over) {
                dropped.push_back(std::move(silent.front()));
                silent.erase(silent.begin());
            }
        }
        const auto now = Clock::now();
        auto next = now + limits_.silence;
        for (auto it = silent.begin(); it != silent.end();) {
            const auto until = (*it)->silent_since + limits_.silence;
            if (until <= now) {
                dropped.push_back(std::move(*it));
                it = silent.erase(it);
            } else {
                next = std::min(next, until);
                ++it;
            }
        }
        for (auto& c : dropped) end(std::move(c));

        fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
        for (const auto& c : silent) fds.push_back(pollfd{c->sock, POLLIN, 0});
        const int n = ::poll(fds.data(), fds.size(), poll_ms(next, limits_.silence) + 1);
        if (n <= 0) continue;
        if (fds[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof(count));
        }
        std::vector<Held> readable;
        // fds[i + 1] is silent[i]: collect from the back so erasing keeps
        // the indexes of what is still to be looked at.
        for (std::size_t i = silent.size(); i-- > 0;) {
            if (!fds[i + 1].revents) continue;
            readable.push_back(std::move(silent[i]));
            silent.erase(silent.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (readable.empty()) continue;
        std::lock_guard lock(mutex_);
        for (auto it = readable.rbegin(); it != readable.rend(); ++it) ready_.push_back(std::move(*it));
        // A reader for each connection that waits, as far as the bound goes.
        try {
            while (idle_readers_ < ready_.size() && readers_.size() < limits_.readers) {
                readers_.emplace_back([this] { reader_loop(); });
                ++idle_readers_;
            }
        } catch (const std::system_error&) {
            // The readers there are serve them.
        }
        ready_changed_.notify_all();
    }
    for (auto& c : silent) end(std::move(c));
}

void RestConnections::reader_loop() {
    std::unique_lock lock(mutex_);
    // Counted as idle by whoever started it.
    for (;;) {
        ready_changed_.wait(lock, [&] { return closing_ || !ready_.empty(); });
        if (ready_.empty()) return;
        Held connection = std::move(ready_.front());
        ready_.pop_front();
        --idle_readers_;
        const int sock = connection->sock;
        const bool serving = !closing_;
        if (serving) reading_.insert(sock);
        lock.unlock();
        const bool keep = serving && serve(*connection);
        if (serving) {
            // Off the reading set before the socket goes, so that BeginClose
            // never shuts down a number already given to another socket.
            lock.lock();
            reading_.erase(sock);
            lock.unlock();
        }
        if (keep) park(std::move(connection));
        else end(std::move(connection));
        lock.lock();
        ++idle_readers_;
    }
}

bool RestConnections::linger(int sock) {
    {
        std::lock_guard lock(mutex_);
        if (!ready_.empty() || closing_) return false;
    }
    return wait_for(sock, POLLIN, static_cast<int>(kLinger.count()));
}

bool RestConnections::serve(Connection& connection) {
    // A fresh connection that stays silent waits in the poll set, not here.
    if (std::exchange(connection.fresh, false) && !wait_for(connection.sock, POLLIN, 0) && !linger(connection.sock))
        return true;
    for (;;) {
        connection.stream.Begin();
        const bool last = ++connection.served >= limits_.requests_per_connection;
        After after = After::Close;
        try {
            after = serve_(connection.stream, last);
        } catch (...) {
            after = After::Close;
        }
        if (after == After::KeepAlive && !last) {
            if (connection.stream.Buffered() || linger(connection.sock)) continue;
            return true;
        }
        if (after == After::DrainAndClose) drain_before_close(connection.sock, limits_);
        return false;
    }
}

}  // namespace vantle
