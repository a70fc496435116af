// Counting processes by executable and starting a detached one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>
#include <thread>

#include "platform/os/Processes.h"
#include "tests/support/TempFolder.h"

using namespace vantle::os;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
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
    for (auto limit = std::chrono::steady_clock::now() + 10s;
         fs::read_symlink(proc / "exe", ec).filename() != "sleep" && std::chrono::steady_clock::now() < limit;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(getsid(pid), pid);
    std::vector<std::string> fds;
    for (const auto& entry : fs::directory_iterator(proc / "fd", ec)) {
        fds.push_back(entry.path().filename().string());
        EXPECT_EQ(fs::read_symlink(entry.path(), ec), "/dev/null") << fds.back();
    }
    stop(pid);
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(SpawnDetached, AMissingProgramIsAnError) {
    std::string error;
    EXPECT_EQ(spawn_detached({"/nonexistent/vantle-program"}, error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(spawn_detached({}, error), -1);
}

}  // namespace
