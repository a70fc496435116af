#include "service_engine/epc/RestConnections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vantle {

namespace {

using Clock = std::chrono::steady_clock;

// A reader that has answered gathers the connection's next request this long
// before handing it back to the poll set, when no other connection waits for
// a reader: a client sending one request after another then stays on one
// thread, also when the machine is busy and it is slow to send.
constexpr std::chrono::milliseconds kLinger{20};
// A head that has not ended by then is refused: the library's own bounds on
// a head's lines are far below it.
constexpr std::size_t kHeadBytes = std::size_t{64} << 10;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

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

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Follows a request's bytes as they come, to tell when the whole of it is
// there. It reads them as the HTTP library does: lines end at a line feed,
// the head at a line that is a bare CRLF, the body by its chunks or its
// Content-Length (the first one), and a body the library refuses ends where
// the library stops reading it. Each call goes on from where the last ended.
class RequestScan {
public:
    bool Whole(std::string_view bytes, const RestConnections::Limits& limits) {
        if (phase_ == Phase::Head) scan_head(bytes, limits);
        if (phase_ == Phase::Sized && bytes.size() - pos_ >= length_) phase_ = Phase::Done;
        if (phase_ == Phase::Chunks) scan_chunks(bytes, limits);
        return phase_ == Phase::Done || bytes.size() >= limits.request_bytes;
    }
    // The head is in and asks for leave to send its body.
    bool WantsContinue() const { return phase_ != Phase::Head && phase_ != Phase::Done && expects_continue_; }

private:
    enum class Phase { Head, Sized, Chunks, Done };

    // The next line from pos_, with its line feed; empty while it has not
    // ended.
    std::string_view line(std::string_view bytes) const {
        const std::size_t end = bytes.find('\n', pos_);
        return end == std::string_view::npos ? std::string_view() : bytes.substr(pos_, end + 1 - pos_);
    }

    void scan_head(std::string_view bytes, const RestConnections::Limits& limits) {
        for (std::string_view l; !(l = line(bytes)).empty();) {
            pos_ += l.size();
            if (std::exchange(request_line_, false)) continue;
            if (l == "\r\n") {
                if (chunked_) phase_ = Phase::Chunks;
                else if (length_ > 0 && length_ <= limits.body_bytes) phase_ = Phase::Sized;
                else phase_ = Phase::Done;
                return;
            }
            // The library skips a line that does not end in CRLF.
            if (l.size() < 2 || l[l.size() - 2] != '\r') continue;
            const std::size_t colon = l.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string_view name = l.substr(0, colon);
            std::string_view value = l.substr(colon + 1, l.size() - colon - 3);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            if (same_text(name, "Content-Length") && !sized_) {
                sized_ = true;
                length_ = std::strtoull(std::string(value).c_str(), nullptr, 10);
            } else if (same_text(name, "Transfer-Encoding") && !framed_) {
                framed_ = true;
                chunked_ = same_text(value, "chunked");
            } else if (same_text(name, "Expect")) {
                expects_continue_ = value == "100-continue";
            }
        }
        if (bytes.size() >= kHeadBytes) phase_ = Phase::Done;
    }

    void scan_chunks(std::string_view bytes, const RestConnections::Limits& limits) {
        for (;;) {
            if (chunk_left_ > 0) {
                const std::size_t here = std::min<std::size_t>(chunk_left_, bytes.size() - pos_);
                pos_ += here;
                chunk_left_ -= here;
                body_ += here;
                if (body_ > limits.body_bytes) break;
                if (chunk_left_ > 0) return;
                after_data_ = true;
            }
            const std::string_view l = line(bytes);
            if (l.empty()) return;
            pos_ += l.size();
            if (std::exchange(after_data_, false)) {
                // The line that ends a chunk's data; any other text ends the
                // library's reading.
                if (l != "\r\n") break;
                continue;
            }
            if (last_chunk_) break;  // the line after the last chunk
            char* end = nullptr;
            const std::string text(l);
            const unsigned long long size = std::strtoull(text.c_str(), &end, 16);
            if (end == text.c_str()) break;
            if (size == 0) {
                last_chunk_ = true;
                continue;
            }
            chunk_left_ = size;
            if (chunk_left_ > limits.body_bytes) break;
        }
        phase_ = Phase::Done;
    }

    Phase phase_ = Phase::Head;
    std::size_t pos_ = 0;
    bool request_line_ = true;
    bool sized_ = false;
    bool framed_ = false;
    bool chunked_ = false;
    bool expects_continue_ = false;
    std::uint64_t length_ = 0;
    std::uint64_t chunk_left_ = 0;
    std::uint64_t body_ = 0;
    bool after_data_ = false;
    bool last_chunk_ = false;
};

// A connection's socket as the library reads and writes it. The library
// reads only the request's bytes gathered before: past them it finds the
// stream's end, so a reader never waits on the client.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int sock, const RestConnections::Limits& limits) : sock_(sock), limits_(limits) {}

    // What the socket holds now, without waiting, up to the request's byte
    // allowance; false when the client has closed or failed.
    bool Gather() {
        // Received into scratch space first: growing the buffer ahead of
        // the bytes would clear it for every socket the poll set reads.
        // Made once per thread that reads, not carried by every thread.
        thread_local std::vector<char> scratch;
        if (scratch.empty()) scratch.resize(65536);
        for (;;) {
            const std::size_t pending = Pending().size();
            if (pending >= limits_.request_bytes) return true;
            const std::size_t room = std::min(limits_.request_bytes - pending, scratch.size());
            const ssize_t n = ::recv(sock_, scratch.data(), room, MSG_DONTWAIT);
            if (n > 0) {
                buffer_.append(scratch.data(), static_cast<std::size_t>(n));
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        }
    }
    std::string_view Pending() const { return std::string_view(buffer_).substr(offset_); }
    bool Buffered() const { return offset_ < buffer_.size(); }
    bool Whole() { return scan_.Whole(Pending(), limits_); }
    // The request read is done with: what follows it is the next one's.
    void Consumed() {
        buffer_.erase(0, offset_);
        offset_ = 0;
        scan_ = RequestScan();
        continue_sent_ = false;
    }
    // A client waiting for leave to send its body gets it while the body is
    // gathered; the library's own leave, given again later, is not sent.
    void GiveLeave() {
        if (continue_sent_ || !scan_.WantsContinue()) return;
        continue_sent_ = true;
        [[maybe_unused]] const ssize_t n = ::send(sock_, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    bool is_readable() const override { return Buffered(); }
    bool is_writable() const override {
        return wait_for(sock_, POLLOUT, static_cast<int>(limits_.write_timeout.count()));
    }
    ssize_t read(char* ptr, std::size_t size) override {
        if (!Buffered()) return -1;
        const std::size_t n = std::min(size, buffer_.size() - offset_);
        std::memcpy(ptr, buffer_.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        if (continue_sent_ && std::string_view(ptr, size) == kContinue) {
            continue_sent_ = false;
            return static_cast<ssize_t>(size);
        }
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
    std::string buffer_;
    std::size_t offset_ = 0;
    RequestScan scan_;
    bool continue_sent_ = false;
};

}  // namespace

struct RestConnections::Connection {
    Connection(int fd, const Limits& limits)
        : sock(fd), stream(fd, limits), deadline(waiting_since + limits.arrival) {}
    int sock;
    ConnectionStream stream;
    std::size_t served = 0;
    // Since when it waits for its request (or, draining, since it waited for
    // the one refused): at the bound the longest waiting goes first.
    Clock::time_point waiting_since = Clock::now();
    Clock::time_point deadline;
    // A kept-alive connection has begun its next request.
    bool heard = true;
    bool draining = false;
    std::size_t drained = 0;
    // Just accepted and handed straight to a reader.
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
            // with nothing to do gathers it without the poll set's turn.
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
    // No reader is started once the poller has ended, but a lent one may
    // start one: take them until none is left.
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            readers.swap(readers_);
        }
        if (readers.empty()) break;
        for (auto& reader : readers) reader.join();
        readers.clear();
    }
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

void RestConnections::Lend() {
    {
        std::lock_guard lock(mutex_);
        ++lent_;
        if (!closing_) start_readers();
    }
    ready_changed_.notify_all();
}

void RestConnections::Return() {
    std::lock_guard lock(mutex_);
    --lent_;
}

void RestConnections::start_readers() {
    // A reader for each connection that waits, as far as the bound goes.
    try {
        while (idle_readers_ < ready_.size() && readers_.size() < limits_.readers + lent_) {
            readers_.emplace_back([this] { reader_loop(); });
            ++idle_readers_;
        }
    } catch (const std::system_error&) {
        // The readers there are serve them.
    }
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
    {
        std::lock_guard lock(mutex_);
        if (!closing_) incoming_.push_back(std::move(connection));
    }
    // Still held here when closing began.
    if (connection) end(std::move(connection));
    else wake_poller();
}

bool RestConnections::gather(Connection& connection) {
    const bool before = connection.stream.Buffered();
    const bool open = connection.stream.Gather();
    if (!connection.heard && !before && connection.stream.Buffered()) {
        // A kept-alive connection's request runs from its first byte.
        connection.heard = true;
        connection.deadline = Clock::now() + limits_.arrival;
    }
    return open;
}

bool RestConnections::whole(Connection& connection) {
    if (connection.stream.Whole()) return true;
    connection.stream.GiveLeave();
    return false;
}

void RestConnections::poll_loop() {
    // Only this thread holds the waiting connections, in the order they
    // came; only it closes them, so no socket it polls is closed under it.
    std::vector<Held> waiting;
    std::vector<pollfd> fds;
    for (;;) {
        std::vector<Held> dropped;
        const auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            if (closing_) break;
            for (auto& c : incoming_) waiting.push_back(std::move(c));
            incoming_.clear();
            // Past the bound the one waiting longest goes, unless it came
            // too lately to have sent its request yet.
            while (count_ - dropped.size() > limits_.connections && !waiting.empty()) {
                const auto oldest = std::min_element(waiting.begin(), waiting.end(), [](const Held& a, const Held& b) {
                    return a->waiting_since < b->waiting_since;
                });
                if (now - (*oldest)->waiting_since < limits_.grace &&
                    count_ - dropped.size() <= 2 * limits_.connections)
                    break;
                dropped.push_back(std::move(*oldest));
                waiting.erase(oldest);
            }
        }
        auto next = now + limits_.silence;
        for (auto it = waiting.begin(); it != waiting.end();) {
            if ((*it)->deadline <= now) {
                dropped.push_back(std::move(*it));
                it = waiting.erase(it);
            } else {
                next = std::min(next, (*it)->deadline);
                ++it;
            }
        }
        for (auto& c : dropped) end(std::move(c));
        dropped.clear();

        fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
        for (const auto& c : waiting) fds.push_back(pollfd{c->sock, POLLIN, 0});
        const int n = ::poll(fds.data(), fds.size(), poll_ms(next, limits_.silence) + 1);
        if (n <= 0) continue;
        if (fds[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof(count));
        }
        std::vector<Held> whole_requests;
        // fds[i + 1] is waiting[i]: go from the back so erasing keeps the
        // indexes of what is still to be looked at.
        for (std::size_t i = waiting.size(); i-- > 0;) {
            if (!fds[i + 1].revents) continue;
            Connection& c = *waiting[i];
            bool gone = false;
            bool ready = false;
            if (c.draining) {
                std::array<char, 65536> sink;
                const ssize_t got = ::recv(c.sock, sink.data(), sink.size(), MSG_DONTWAIT);
                if (got > 0) c.drained += static_cast<std::size_t>(got);
                gone = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
                       c.drained >= limits_.drain_bytes;
            } else {
                const bool open = gather(c);
                ready = whole(c);
                gone = !ready && !open;
            }
            if (!gone && !ready) continue;
            if (ready) whole_requests.push_back(std::move(waiting[i]));
            else dropped.push_back(std::move(waiting[i]));
            waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
        }
        for (auto& c : dropped) end(std::move(c));
        if (whole_requests.empty()) continue;
        {
            std::lock_guard lock(mutex_);
            for (auto it = whole_requests.rbegin(); it != whole_requests.rend(); ++it) ready_.push_back(std::move(*it));
            start_readers();
        }
        ready_changed_.notify_all();
    }
    for (auto& c : waiting) end(std::move(c));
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
        const Next next = serving ? serve(*connection) : Next::End;
        if (serving) {
            // Off the reading set before the socket goes, so that BeginClose
            // never shuts down a number already given to another socket.
            lock.lock();
            reading_.erase(sock);
            lock.unlock();
        }
        if (next == Next::Drain) {
            // The reply is out; the client, which is not to be trusted, gets
            // a bounded time and amount to finish sending, in the poll set.
            ::shutdown(sock, SHUT_WR);
            connection->draining = true;
            connection->deadline = Clock::now() + limits_.drain_time;
        }
        if (next == Next::End) end(std::move(connection));
        else park(std::move(connection));
        lock.lock();
        ++idle_readers_;
    }
}

bool RestConnections::linger(Connection& connection) {
    const auto until = Clock::now() + kLinger;
    for (;;) {
        if (whole(connection)) return true;
        {
            std::lock_guard lock(mutex_);
            if (!ready_.empty() || closing_) return false;
        }
        const int ms = poll_ms(until, kLinger);
        if (ms == 0 || !wait_for(connection.sock, POLLIN, ms)) return false;
        // A client gone is found so in the poll set.
        if (!gather(connection)) return whole(connection);
    }
}

RestConnections::Next RestConnections::serve(Connection& connection) {
    if (std::exchange(connection.fresh, false)) gather(connection);
    if (!linger(connection)) return Next::Park;
    for (;;) {
        const bool last = ++connection.served >= limits_.requests_per_connection;
        After after = After::Close;
        try {
            after = serve_(connection.stream, last);
        } catch (...) {
            after = After::Close;
        }
        connection.stream.Consumed();
        if (after == After::KeepAlive && !last) {
            connection.waiting_since = Clock::now();
            connection.deadline = connection.waiting_since + limits_.silence;
            connection.heard = false;
            if (connection.stream.Buffered()) {
                connection.heard = true;
                connection.deadline = connection.waiting_since + limits_.arrival;
            }
            if (linger(connection)) continue;
            return Next::Park;
        }
        return after == After::DrainAndClose ? Next::Drain : Next::End;
    }
}

}  // namespace vantle
