// A second host executable started beside a running one says why in the log
// and ends at once with exit code 0, leaving the first one running.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Hosts of this test with a private home, ended by the test or at its end.
class Hosts {
public:
    explicit Hosts(const fs::path& home) : home_(home) {
        fs::create_directories(home / "config");
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("HOME=", 0) == 0) continue;
            env_.push_back(v);
        }
        env_.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        env_.push_back("HOME=" + home.string());
    }
    ~Hosts() {
        for (pid_t pid : running_) {
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    pid_t Start() {
        std::vector<char*> envp;
        for (auto& v : env_) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string exe = VANTLE_HOST_EXECUTABLE;
        char* argv[] = {exe.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
        running_.push_back(pid);
        return pid;
    }
    // The exit status once it ended within the bound; -1 when it did not.
    int WaitForExit(pid_t pid, std::chrono::seconds bound) {
        int status = 0;
        const auto limit = std::chrono::steady_clock::now() + bound;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > limit) return -1;
            std::this_thread::sleep_for(5ms);
        }
        std::erase(running_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Log() const {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home_ / "config", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".log") {
                std::ifstream in(it->path());
                std::stringstream s;
                s << in.rdbuf();
                return s.str();
            }
        return {};
    }
    bool LogShows(const std::string& text, std::chrono::seconds bound) const {
        const auto limit = std::chrono::steady_clock::now() + bound;
        while (Log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

private:
    fs::path home_;
    std::vector<std::string> env_;
    std::vector<pid_t> running_;
};

TEST(HostSingleInstance, ASecondHostLogsWhyAndExitsZeroWhileTheFirstRunsOn) {
    const vantle::test::TempFolder folder("vantle-host-twice");
    Hosts hosts(folder.path());
    const pid_t first = hosts.Start();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(hosts.LogShows("Tavrix Vantle Service Loaded", 20s));

    const auto started = std::chrono::steady_clock::now();
    const pid_t second = hosts.Start();
    ASSERT_GT(second, 0);
    EXPECT_EQ(hosts.WaitForExit(second, 20s), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("the second host ended %lld ms after its start\n", static_cast<long long>(took.count()));
    EXPECT_NE(hosts.Log().find("Unable to start Tavrix Vantle: Another instance is already running."),
              std::string::npos);

    int status = 0;
    EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first host ended too";
    ASSERT_EQ(kill(first, SIGTERM), 0);
    EXPECT_EQ(hosts.WaitForExit(first, 20s), 0);
}

}  // namespace
