// Counting processes by executable and starting a detached one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>
#include <thread>

#include "platform/os/Processes.h"
#include "tests/support/TempFolder.h"

using namespace vantle::os;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

ino_t file_inode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

void stop(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// A copy of sleep under a name longer than the 15 bytes a process's short
// name keeps, and unique to this run so no other process shares it.
TEST(ProcessCount, SeesACopyOfSleepByItsFileNameWithCaseIgnored) {
    const vantle::test::TempFolder folder("vantle-count");
    const std::string name = "tavrixvantle-" + std::to_string(getpid());
    const fs::path copy = folder / name;
    fs::copy_file("/bin/sleep", copy);
    fs::permissions(copy, fs::perms::owner_all);
    EXPECT_EQ(count_processes_named(upper(name)), 0);

    std::string error;
    const pid_t pid = spawn_detached({copy.string(), "30"}, error);
    ASSERT_GT(pid, 0) << error;
    // Bounded: the child's exe link names the copy once it has exec'd.
    int seen = 0;
    for (auto limit = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < limit;
         std::this_thread::sleep_for(10ms))
        if ((seen = count_processes_named(upper(name))) == 1) break;
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(count_processes_named(name.substr(0, 15)), 0) << "the short name must not count";
    stop(pid);
    EXPECT_EQ(count_processes_named(name), 0);
}

// Starts the program with this process's environment, XDG_CONFIG_HOME set
// as given (empty: as it is here).
pid_t start_with_roaming(const fs::path& program, const std::string& xdg) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (xdg.empty() || std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(*e);
    if (!xdg.empty()) env.push_back("XDG_CONFIG_HOME=" + xdg);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string exe = program.string(), seconds = "30";
    char* argv[] = {exe.data(), seconds.data(), nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

template <class Count>
int settled_count(Count count, int wanted) {
    int seen = -1;
    for (auto limit = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < limit;
         std::this_thread::sleep_for(10ms))
        if ((seen = count()) == wanted) break;
    return seen;
}

// Instances are this user's with this roaming folder, and an executable
// replaced in place (the link then reads "... (deleted)") still counts.
TEST(ProcessCount, InstancesShareTheRoamingFolderAndSurviveTheirFileBeingReplaced) {
    const vantle::test::TempFolder folder("vantle-instances");
    const std::string name = "tavrixvantle-inst-" + std::to_string(getpid());
    const fs::path copy = folder / name;
    fs::copy_file("/bin/sleep", copy);
    fs::permissions(copy, fs::perms::owner_all);

    const pid_t same = start_with_roaming(copy, "");
    const pid_t other = start_with_roaming(copy, (folder / "elsewhere").string());
    ASSERT_GT(same, 0);
    ASSERT_GT(other, 0);
    EXPECT_EQ(settled_count([&] { return count_processes_named(name); }, 2), 2);
    EXPECT_EQ(count_instances_named(name), 1) << "only the one of this roaming folder";

    // As an upgrade does: a new file in place of the running one.
    fs::remove(copy);
    fs::copy_file("/bin/sleep", copy);
    EXPECT_EQ(count_processes_named(name), 2);
    EXPECT_EQ(count_instances_named(name), 1);
    stop(same);
    stop(other);
    EXPECT_EQ(count_processes_named(name), 0);
}

TEST(SpawnDetached, RunsInItsOwnSessionWithOnlyDevNullForItsStandardDescriptors) {
    // Left open across exec on purpose: the spawn must close it itself.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    std::string error;
    const pid_t pid = spawn_detached({"/bin/sleep", "30"}, error);
    close(leaked);
    ASSERT_GT(pid, 0) << error;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    // The loader holds a descriptor of its own for a moment after the exec;
    // one the spawn left open stays for good.
    const auto open_descriptors = [&] {
        std::vector<std::string> fds;
        for (const auto& entry : fs::directory_iterator(proc / "fd", ec))
            fds.push_back(entry.path().filename().string() + " " + fs::read_symlink(entry.path(), ec).string());
        std::sort(fds.begin(), fds.end());
        return fds;
    };
    const std::vector<std::string> standard{"0 /dev/null", "1 /dev/null", "2 /dev/null"};
    std::vector<std::string> fds;
    for (auto limit = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < limit;) {
        if (fs::read_symlink(proc / "exe", ec).filename() == "sleep" && (fds = open_descriptors()) == standard) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(getsid(pid), pid);
    stop(pid);
    EXPECT_EQ(fds, standard);
}

// The lock is the file's, whatever path names it: another process's lock
// keeps this one out by every spelling until that process ends, and this
// process's lock keeps others out the same way.
TEST(LifeLock, BelongsToTheFileHoweverItIsNamed) {
    const vantle::test::TempFolder folder("vantle-life-lock");
    fs::create_directory(folder / "real");
    fs::create_directory_symlink(folder / "real", folder / "link");
    const fs::path file = folder / "real" / "host.lock";
    const std::vector<fs::path> spellings = {file, folder / "link" / "host.lock", folder / "real" / "." / "host.lock",
                                             folder / "link" / ".." / "real" / "host.lock"};
    std::ofstream(file).put('\n');

    std::string error;
    // The sleep holds the lock itself, so the lock ends with it.
    const pid_t holder = spawn_detached(
        {"/bin/sh", "-c", "exec 9<\"$0\" && /usr/bin/flock -x 9 && exec /bin/sleep 30", file.string()}, error);
    ASSERT_GT(holder, 0) << error;
    // Until the other process has it, a test of ours would take it first.
    const std::string inode = ":" + std::to_string(file_inode(file)) + " ";
    for (auto limit = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < limit;) {
        std::ifstream locks("/proc/locks");
        const std::string all((std::istreambuf_iterator<char>(locks)), std::istreambuf_iterator<char>());
        if (all.find(inode) != std::string::npos) break;
        std::this_thread::sleep_for(10ms);
    }
    for (const auto& path : spellings) EXPECT_EQ(lock_for_life(path), LifeLock::HeldByAnother) << path;
    stop(holder);
    EXPECT_EQ(lock_for_life(spellings[1]), LifeLock::Held);
    for (const auto& path : spellings) {
        EXPECT_EQ(lock_for_life(path), LifeLock::Held) << path;
        const pid_t other = spawn_detached({"/usr/bin/flock", "-n", path.string(), "/bin/true"}, error);
        ASSERT_GT(other, 0) << error;
        int status = 0;
        ASSERT_EQ(waitpid(other, &status, 0), other);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << path << " was not held: " << status;
    }
    EXPECT_EQ(lock_for_life(folder / "missing" / "host.lock"), LifeLock::Unavailable);
}

TEST(SpawnDetached, AMissingProgramIsAnError) {
    std::string error;
    EXPECT_EQ(spawn_detached({"/nonexistent/vantle-program"}, error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(spawn_detached({}, error), -1);
}

}  // namespace
