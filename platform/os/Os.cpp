/*
 * Linux implementations of the os layer: thread helpers, sleeping and clocks, user folder lookup,
 * module paths, file writing and reading, dynamic libraries, debugger detection, GUIDs and
 * keep-awake counting. make_file_beside and write_file_atomically share open_file_beside, which
 * creates a unique mkstemp file next to the target carrying the target's permissions.
 * write_file_atomically fills, syncs and renames that file over the target, so readers see either
 * the old or the new contents. Folder lookups prefer environment variables and fall back to the
 * password database, then to the temp folder.
 */
#include "platform/os/Os.h"

#include "platform/os/FileBeside.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <time.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace vantle::os {

void yield_thread() { std::this_thread::yield(); }

void sleep_ms(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// On glibc, hands free heap pages back to the system; elsewhere it does nothing.
void return_freed_memory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

std::uint32_t current_thread_id() {
    static std::atomic<std::uint32_t> next{1};
    // Ids are small process-local numbers starting at 1, assigned on each thread's first call;
    // they are not kernel thread ids.
    thread_local std::uint32_t id = next.fetch_add(1);
    return id;
}

std::int64_t system_thread_id() { return static_cast<std::int64_t>(syscall(SYS_gettid)); }

void set_current_thread_name(const std::string& name) {
    // Linux thread names hold at most 15 characters plus the terminator, and longer names make the
    // call fail, so the name is cut to 15.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void raise_current_thread_priority() {
    // Lowering the nice value needs privileges; failing is fine.
    (void)setpriority(PRIO_PROCESS, 0, -5);
}

void sleep_until_steady_ns(std::int64_t deadline_ns) {
    // A non-positive deadline returns at once. Example: 1'500'000'000 ns becomes tv_sec 1, tv_nsec
    // 500'000'000 on CLOCK_MONOTONIC.
    if (deadline_ns <= 0) return;
    timespec at{};
    at.tv_sec = static_cast<time_t>(deadline_ns / 1'000'000'000);
    at.tv_nsec = static_cast<long>(deadline_ns % 1'000'000'000);
    // An absolute deadline, so a signal's restart does not stretch the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// Timer slack is per thread; 1 ns lets the kernel fire this thread's timed wakeups as close to
// their deadlines as it can.
void minimise_timer_slack() { (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

std::int64_t steady_now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Unset and empty both give an empty path.
static std::filesystem::path env_path(const char* name) {
    const char* v = std::getenv(name);
    if (v && *v) return std::filesystem::path(v);
    return {};
}

static std::filesystem::path user_home() {
    // Services often run without HOME; a shared folder such as /tmp would let
    // other users see and plant files.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf reports -1 when there is no fixed limit; 16384 is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return temp_folder();
}

std::filesystem::path profile_folder() {
    auto home = env_path("HOME");
    // A non-empty HOME wins over the password database.
    return home.empty() ? user_home() : home;
}

// A non-empty XDG value is used as is; otherwise the config folder is home plus .config, e.g. ""
// and "/home/u" give "/home/u/.config".
std::filesystem::path roaming_folder_for(const std::string& xdg_config_home, const std::string& home) {
    if (!xdg_config_home.empty()) return xdg_config_home;
    return (home.empty() ? user_home() : std::filesystem::path(home)) / ".config";
}

std::filesystem::path roaming_folder() {
    return roaming_folder_for(env_path("XDG_CONFIG_HOME").string(), env_path("HOME").string());
}

bool session_bus_named() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // Only checks that a bus address is named or that $XDG_RUNTIME_DIR/bus is a socket; no
    // connection is attempted.
    return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::filesystem::path temp_folder() {
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    // Falls back to /tmp when temp_directory_path fails.
    return ec ? std::filesystem::path("/tmp") : p;
}

std::filesystem::path executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    std::string text = p.string();
    // When the running executable file was deleted or replaced, the link text ends in "
    // (deleted)"; the suffix is cut so the caller gets the path itself.
    if (const std::string deleted = " (deleted)";
        text.size() > deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0) {
        text.resize(text.size() - deleted.size());
        return text;
    }
    return p;
}

std::filesystem::path module_path_of(const void* address) {
    Dl_info info{};
    // Empty for a null address, an address in no loaded object, or an object without a name.
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    std::filesystem::path p(info.dli_fname);
    // Only the main executable is reported by the (relative) name it was
    // started with; libraries come with the path they were loaded from.
    if (p.is_relative()) return executable_path();
    return p;
}

std::filesystem::path keep_module_loaded(const void* address) {
    const auto path = module_path_of(address);
    if (path.empty()) return {};
    // The handle is never closed: that is the point.
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) return {};
    return path;
}

namespace {

// The descriptor of a new file beside path (its name in tmp), with the mode
// of the file it is to replace; -1 when it cannot be made.
int open_file_beside(const std::filesystem::path& path, std::string& tmp) {
    // mkstemp replaces the six X with a unique suffix and creates the file exclusively with mode
    // 0600; being in the same folder lets the later rename stay on one filesystem.
    tmp = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return -1;
    // A file replaced keeps its mode, so a private one stays private.
    mode_t mode = 0644;
    struct stat existing {};
    // Only a regular file's permission bits, including setuid, setgid and sticky, are copied; a
    // new target gets 0644, and fchmod is not reduced by the umask.
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
    // Close-on-exec keeps the descriptor out of child processes; on either failure the temporary
    // file is removed.
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fchmod(fd, mode) != 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return -1;
    }
    return fd;
}

}  // namespace

bool make_file_beside(const std::filesystem::path& path, std::filesystem::path& made) {
    std::string tmp;
    const int fd = open_file_beside(path, tmp);
    if (fd < 0) return false;
    // A failed close also counts as failure and removes the file.
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    made = tmp;
    return true;
}

bool write_file_atomically(const std::filesystem::path& path, const std::string& bytes) {
    std::string tmp;
    int fd = open_file_beside(path, tmp);
    if (fd < 0) return false;
    bool ok = true;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, left);
        // An interrupted write is retried; a zero-byte write counts as failure so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Syncing before the rename means the renamed file already holds its data on disk.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    // Any failure removes the temporary file and leaves the target untouched.
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

FileRead read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes, std::string& text) {
    // O_NONBLOCK stops opening a FIFO from blocking; fstat below then rejects it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? FileRead::NotFound : FileRead::OpenFailed;
    struct stat st {};
    // Checked on the open file, so a swap after the check cannot slip past it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return FileRead::OpenFailed;
    }
    // The limit is checked against fstat's size: with max_bytes 1024, a 2048-byte file returns
    // TooLarge and text is left as it was.
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return FileRead::TooLarge;
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return FileRead::ReadFailed;
        }
        if (n == 0) break;  // shrank while reading: what is there is what the caller gets
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Bytes beyond the size seen at fstat are not read, and text is only assigned on Ok.
    bytes.resize(got);
    text = std::move(bytes);
    return FileRead::Ok;
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::filesystem::path& path, std::string* error) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (error) {
            const char* e = dlerror();
            *error = e ? e : "dlopen failed";
        }
        return nullptr;
    }
    // The handle belongs to the object and is closed in its destructor.
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h, path));
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_) dlclose(handle_);
}

// Null when the symbol is absent.
void* DynamicLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

bool debugger_attached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    return false;
}

std::array<std::uint8_t, 16> new_guid() {
    uuid_t u;
    uuid_generate_random(u);
    std::array<std::uint8_t, 16> out{};
    // The 16 random UUID bytes in uuid_t order.
    for (int i = 0; i < 16; ++i) out[i] = u[i];
    return out;
}

// No screensaver inhibition backend yet: the request count is what callers
// and tests can observe.
static std::atomic<int> g_keep_awake{0};
// Each begin adds one and each end takes one; keep_awake_requests reports the balance.
void keep_awake_begin() { g_keep_awake.fetch_add(1); }
void keep_awake_end() { g_keep_awake.fetch_sub(1); }
int keep_awake_requests() { return g_keep_awake.load(); }

}  // namespace vantle::os
