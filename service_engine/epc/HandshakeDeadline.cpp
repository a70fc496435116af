/*
 * Watches one TCP port through /proc/net/tcp and tcp6 and shuts down each accepted connection that
 * has not become an nng pipe within the deadline. Start launches a thread that runs run, which
 * calls scan once each period until Stop. scan records when it first saw each connection inode and
 * matches remote endpoints against the pipes reported through PipeAdded and PipeRemoved. When a
 * connection is due, scan finds its descriptor by inode in /proc/self/fd and shuts it down. pipes_
 * and stop_ are shared under mutex_; seen_ belongs to the watcher thread alone.
 */
#include "service_engine/epc/HandshakeDeadline.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <set>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"

namespace vantle {

namespace {

// Only connections in these two states are timed; scan skips listening and closing ones.
constexpr int kEstablished = 1;
constexpr int kCloseWait = 8;

bool parse_hex(std::string_view text, std::uint32_t& value) {
    // The whole text must be hex: "0x10" stops at 'x' and fails, and so does empty text or a value
    // past 32 bits.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90": the kernel prints each 32-bit word of the address as the
// number it is in host order, the port as a plain number.
std::optional<TcpEndpoint> parse_endpoint(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view address = text.substr(0, colon);
    // Eight digits are one 32-bit word (IPv4) and 32 digits are four (IPv6); any other length is
    // refused.
    if (address.size() != 8 && address.size() != 32) return std::nullopt;
    std::uint32_t port = 0;
    // A value past 16 bits, such as hex 10000, is refused rather than truncated.
    if (!parse_hex(text.substr(colon + 1), port) || port > 0xffff) return std::nullopt;
    TcpEndpoint endpoint;
    endpoint.port = static_cast<std::uint16_t>(port);
    const std::size_t words = address.size() / 8;
    // IPv4 goes into the last word of ::ffff:0:0/96.
    std::size_t at = 0;
    if (words == 1) {
        // Bytes 10 and 11 are 0xff and the IPv4 word goes at byte 12, the same layout tcp_endpoint
        // builds, so both sources compare equal.
        endpoint.address[10] = endpoint.address[11] = 0xff;
        at = 12;
    }
    for (std::size_t i = 0; i < words; ++i, at += 4) {
        std::uint32_t word = 0;
        if (!parse_hex(address.substr(i * 8, 8), word)) return std::nullopt;
        // Copying the parsed native value back into memory puts its bytes back in the order the
        // kernel held them.
        std::memcpy(endpoint.address.data() + at, &word, sizeof(word));
    }
    return endpoint;
}

// Shuts down the socket the descriptor holds if it still is the inode. The
// descriptor is nng's and never closed here: a copy of our own (pidfd_getfd)
// is what is checked and shut down, so nng may close the number or have it
// reused meanwhile. Without pidfd_getfd the number itself is checked.
bool shut_down(int pidfd, int fd, std::uint64_t inode) {
    // Our own duplicate of nng's descriptor, or -1 when there is no pidfd or the call fails.
    const int own = pidfd >= 0 ? static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0)) : -1;
    const int target = own >= 0 ? own : fd;
    // EBADF means nng has closed the number. Any other failure falls back to checking the number
    // itself.
    if (own < 0 && pidfd >= 0 && errno == EBADF) return false;  // closed meanwhile
    struct stat info {};
    // The inode check keeps a number reused for another file from being shut down.
    const bool same = ::fstat(target, &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == inode;
    const bool shut = same && ::shutdown(target, SHUT_RDWR) == 0;
    // Only our duplicate is closed; nng's descriptor stays open.
    if (own >= 0) ::close(own);
    return shut;
}

// A table that is missing or not a regular file is skipped, for example tcp6 on a host without
// IPv6.
bool is_regular_file(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<ProcTcpEntry> parse_proc_tcp_line(std::string_view line) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    std::string_view fields[10];
    std::size_t count = 0;
    std::size_t at = 0;
    // A line with fewer than ten fields, such as a blank one, gives nothing.
    while (count < std::size(fields)) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return std::nullopt;
        // The last field may run to the end of the line, where find gives npos.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        fields[count++] = line.substr(at, end - at);
        at = end;
    }
    // The heading line fails here: its second field has no colon.
    const auto local = parse_endpoint(fields[1]);
    const auto remote = parse_endpoint(fields[2]);
    std::uint32_t state = 0;
    std::uint64_t inode = 0;
    const std::string_view inode_text = fields[9];
    // The inode is decimal, unlike the hex state and endpoints, and must be all digits.
    const auto [end, error] = std::from_chars(inode_text.data(), inode_text.data() + inode_text.size(), inode);
    if (!local || !remote || !parse_hex(fields[3], state) || error != std::errc() ||
        end != inode_text.data() + inode_text.size())
        return std::nullopt;
    return ProcTcpEntry{*local, *remote, static_cast<int>(state), inode};
}

std::vector<ProcTcpEntry> proc_tcp_entries(std::uint16_t port) {
    std::vector<ProcTcpEntry> entries;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (!is_regular_file(path)) continue;
        std::ifstream table(path);
        std::string line;
        // n runs from 0 to the limit, so each table yields its heading plus at most
        // kProcTcpEntryLimit entries.
        for (std::size_t n = 0; n <= kProcTcpEntryLimit && std::getline(table, line); ++n) {
            const auto entry = parse_proc_tcp_line(line);
            // The port's listening socket passes this filter too; scan then drops it by state.
            if (entry && entry->local.port == port) entries.push_back(*entry);
        }
    }
    return entries;
}

std::map<std::uint64_t, int> socket_descriptors() {
    std::map<std::uint64_t, int> sockets;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return sockets;
    const int folder_fd = ::dirfd(folder);
    std::size_t n = 0;
    while (const dirent* item = ::readdir(folder)) {
        // The count includes "." and "..", which fail the number parse below.
        if (++n > kDescriptorScanLimit) break;
        int fd = 0;
        const std::string_view name = item->d_name;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
        // The directory's own descriptor is skipped; it is open only for this scan.
        if (error != std::errc() || end != name.data() + name.size() || fd == folder_fd) continue;
        char target[64];
        // The link of a socket reads "socket:[inode]"; one byte of the buffer is kept spare.
        const ssize_t size = ::readlinkat(folder_fd, item->d_name, target, sizeof(target) - 1);
        if (size <= 0) continue;
        const std::string_view link(target, static_cast<std::size_t>(size));
        constexpr std::string_view kPrefix = "socket:[";
        // Needs at least one character between the prefix and ']'.
        if (link.size() < kPrefix.size() + 2 || link.substr(0, kPrefix.size()) != kPrefix || link.back() != ']')
            continue;
        std::uint64_t inode = 0;
        const char* first = link.data() + kPrefix.size();
        const char* last = link.data() + link.size() - 1;
        const auto [inode_end, inode_error] = std::from_chars(first, last, inode);
        // When two descriptors share an inode, the one read last is kept.
        if (inode_error == std::errc() && inode_end == last) sockets[inode] = fd;
    }
    ::closedir(folder);
    return sockets;
}

std::optional<TcpEndpoint> tcp_endpoint(const nng_sockaddr& address) {
    TcpEndpoint endpoint;
    if (address.s_family == NNG_AF_INET) {
        endpoint.address[10] = endpoint.address[11] = 0xff;
        std::memcpy(endpoint.address.data() + 12, &address.s_in.sa_addr, 4);
        // ntohs turns nng's port into a plain number, comparable with the port parsed from /proc.
        endpoint.port = ntohs(address.s_in.sa_port);
        return endpoint;
    }
    if (address.s_family == NNG_AF_INET6) {
        std::memcpy(endpoint.address.data(), address.s_in6.sa_addr, 16);
        endpoint.port = ntohs(address.s_in6.sa_port);
        return endpoint;
    }
    // Families other than TCP's give nothing, so PipeAdded ignores those pipes.
    return std::nullopt;
}

// A few looks within the deadline, at most one a second.
HandshakeDeadline::HandshakeDeadline(std::string label, std::chrono::milliseconds deadline)
    : label_(std::move(label)),
      deadline_(deadline),
      period_(std::clamp(deadline / 3, std::chrono::milliseconds(20), std::chrono::milliseconds(1000))) {}

// Stop joins the thread before the members it reads are destroyed.
HandshakeDeadline::~HandshakeDeadline() { Stop(); }

void HandshakeDeadline::Start(std::uint16_t port) {
    // A second Start while the thread exists does nothing. port_ is written before the thread
    // starts, so run reads it without the lock.
    if (thread_.joinable()) return;
    port_ = port;
    thread_ = std::thread([this] { run(); });
}

void HandshakeDeadline::Stop() {
    {
        std::lock_guard lock(mutex_);
        // Setting the flag under the lock means the waiting thread cannot miss the notify.
        stop_ = true;
    }
    wake_.notify_all();
    // The join is skipped when Stop runs on the watcher thread itself, since a thread cannot join
    // itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void HandshakeDeadline::PipeAdded(int pipe, const nng_sockaddr& remote) {
    const auto endpoint = tcp_endpoint(remote);
    if (!endpoint) return;
    std::lock_guard lock(mutex_);
    // A repeated pipe id replaces the endpoint stored earlier.
    pipes_[pipe] = *endpoint;
}

void HandshakeDeadline::PipeRemoved(int pipe) {
    std::lock_guard lock(mutex_);
    pipes_.erase(pipe);
}

void HandshakeDeadline::run() {
    os::set_current_thread_name("vantle-nng-wait");
    // Called directly: glibc 2.36 declares its wrappers without C linkage.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    std::unique_lock lock(mutex_);
    // The predicate ends the loop as soon as stop_ is set. Otherwise each timeout of period_ (1000
    // ms for a 3000 ms deadline) leads to one scan.
    while (!wake_.wait_for(lock, period_, [this] { return stop_; })) {
        // The lock is dropped during the scan so that nng's pipe events and Stop are not held up.
        lock.unlock();
        try {
            scan(Clock::now(), pidfd);
        } catch (const std::exception& e) {
            // A failed scan is logged and the loop goes on to the next period.
            log_on_change("nng-handshake " + label_, Error,
                          std::string("NNGServer: Could not look at the connections to ") + label_ + ": " + e.what());
        }
        lock.lock();
    }
    if (pidfd >= 0) ::close(pidfd);
}

void HandshakeDeadline::scan(Clock::time_point now, int pidfd) {
    std::map<std::uint64_t, TcpEndpoint> current;
    for (const auto& entry : proc_tcp_entries(port_)) {
        // Still in the accept queue: no descriptor yet, and nng's to take.
        if (entry.inode == 0 || (entry.state != kEstablished && entry.state != kCloseWait)) continue;
        current.emplace(entry.inode, entry.remote);
    }
    // Inodes that are gone are forgotten, so seen_ stays bounded and a reused inode starts timing
    // afresh.
    std::erase_if(seen_, [&](const auto& item) { return !current.count(item.first); });
    std::set<TcpEndpoint> upgraded;
    {
        std::lock_guard lock(mutex_);
        // The pipes' remote endpoints are copied so the rest runs without the lock.
        for (const auto& [pipe, remote] : pipes_) upgraded.insert(remote);
    }
    std::vector<std::uint64_t> due;
    for (const auto& [inode, remote] : current) {
        // try_emplace keeps the first-seen time of a known inode and records now for a new one.
        Seen& seen = seen_.try_emplace(inode, Seen{now}).first->second;
        // A connection counts as upgraded when its remote endpoint equals a pipe's, because pipes
        // are known only by peer. A connection already shut is not taken again.
        if (!seen.shut && !upgraded.count(remote) && now - seen.first >= deadline_) due.push_back(inode);
    }
    // With nothing due, the /proc/self/fd walk is skipped.
    if (due.empty()) return;

    // The connections of other processes on this port have no descriptor here.
    const auto descriptors = socket_descriptors();
    std::size_t closed = 0;
    for (const std::uint64_t inode : due) {
        const auto it = descriptors.find(inode);
        if (it == descriptors.end()) continue;
        if (shut_down(pidfd, it->second, inode)) {
            ++closed;
            // A failed shutdown leaves shut false, so the connection is tried again on the next
            // scan.
            seen_[inode].shut = true;
        }
    }
    if (closed == 0) return;
    log_utf8(Warning, "NNGServer: Closed " + std::to_string(closed) + " connection" + (closed == 1 ? "" : "s") +
                          " to " + label_ + " that did not finish the WebSocket handshake within " +
                          std::to_string(deadline_.count()) + " ms");
}

}  // namespace vantle
