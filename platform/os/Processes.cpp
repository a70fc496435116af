#include "platform/os/Processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/os/Os.h"

extern char** environ;

namespace vantle::os {

namespace {

bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!std::isdigit(c)) return false;
    return true;
}

// The file name of the process's executable; one replaced in place (as
// package upgrades do) reads "<name> (deleted)" and still counts as <name>.
bool runs_executable_named(const std::filesystem::path& proc, const std::string& name) {
    std::error_code ec;
    // Gone or not ours to read: not counted.
    const std::filesystem::path exe = std::filesystem::read_symlink(proc / "exe", ec);
    if (ec) return false;
    std::string file = exe.filename().string();
    const std::string deleted = " (deleted)";
    if (file.size() > deleted.size() && file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0)
        file.resize(file.size() - deleted.size());
    return strcasecmp(file.c_str(), name.c_str()) == 0;
}

template <class Wanted>
int count_processes(Wanted wanted) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it("/proc", ec);
    if (ec) return 0;
    int count = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (all_digits(it->path().filename().string()) && wanted(it->path())) ++count;
    }
    return count;
}

// The roaming folder a process uses, from the environment it started with;
// empty when that cannot be read.
std::filesystem::path roaming_folder_of(const std::filesystem::path& proc) {
    // An environment is a few KiB; the bound keeps a huge one from costing.
    constexpr std::size_t kMaxEnvironmentBytes = 1 << 20;
    const int fd = ::open((proc / "environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(block, static_cast<std::size_t>(n));
        if (text.size() > kMaxEnvironmentBytes) break;
    }
    ::close(fd);
    if (text.empty()) return {};
    std::string xdg, home;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view entry(text.data() + at, end - at);
        if (entry.starts_with("XDG_CONFIG_HOME=")) xdg = entry.substr(16);
        if (entry.starts_with("HOME=")) home = entry.substr(5);
        at = end + 1;
    }
    return roaming_folder_for(xdg, home).lexically_normal();
}

}  // namespace

int count_processes_named(const std::string& name) {
    return count_processes([&](const std::filesystem::path& proc) { return runs_executable_named(proc, name); });
}

int count_instances_named(const std::string& name) {
    const std::filesystem::path own = roaming_folder_of("/proc/self");
    const uid_t user = ::geteuid();
    return count_processes([&](const std::filesystem::path& proc) {
        if (!runs_executable_named(proc, name)) return false;
        struct stat info {};
        if (::stat(proc.c_str(), &info) != 0 || info.st_uid != user) return false;
        // One whose folder cannot be read may share ours: counted, so two
        // never run on one settings folder.
        const std::filesystem::path theirs = roaming_folder_of(proc);
        return theirs.empty() || own.empty() || theirs == own;
    });
}

LifeLock lock_for_life(const std::filesystem::path& file) {
    static std::mutex mutex;
    // By the file's identity, so a second spelling of a held file is held too.
    static std::map<std::pair<dev_t, ino_t>, int> held;
    std::lock_guard lock(mutex);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return LifeLock::Unavailable;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return LifeLock::Unavailable;
    }
    if (held.count({info.st_dev, info.st_ino})) {
        ::close(fd);
        return LifeLock::Held;
    }
    int rv = 0;
    do rv = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rv != 0 && errno == EINTR);
    if (rv != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? LifeLock::HeldByAnother : LifeLock::Unavailable;
    }
    // The descriptor stays open: closing it would end the lock.
    held.emplace(std::pair{info.st_dev, info.st_ino}, fd);
    return LifeLock::Held;
}

pid_t spawn_detached(const std::vector<std::string>& argv, std::string& error) {
    error.clear();
    if (argv.empty()) {
        error = "nothing to start";
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = -1;
    const int failed = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (failed != 0) {
        error = std::strerror(failed);
        return -1;
    }
    return pid;
}

}  // namespace vantle::os
