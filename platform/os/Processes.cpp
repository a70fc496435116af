#include "platform/os/Processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace vantle::os {

namespace {

bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!std::isdigit(c)) return false;
    return true;
}

}  // namespace

int count_processes_named(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it("/proc", ec);
    if (ec) return 0;
    int count = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string pid = it->path().filename().string();
        if (!all_digits(pid)) continue;
        std::error_code link_error;
        // Gone or not ours to read: not counted.
        const fs::path exe = fs::read_symlink(it->path() / "exe", link_error);
        if (link_error) continue;
        if (strcasecmp(exe.filename().c_str(), name.c_str()) == 0) ++count;
    }
    return count;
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
