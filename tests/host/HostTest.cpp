// The host executable end to end: it starts, runs its main loop and on
// SIGTERM tears down and exits 0, leaving its log file.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path find_log(const fs::path& config) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(config, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".log") return it->path();
    return {};
}

TEST(HostExecutable, StopsOnSigtermWithExitCodeZeroAndKeepsItsLog) {
    const vantle::test::TempFolder folder("vantle-host-test");
    const fs::path& home = folder.path();
    fs::create_directories(home / "config");

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("HOME=", 0) == 0) continue;
        env_text.push_back(v);
    }
    env_text.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env_text.push_back("HOME=" + home.string());
    std::vector<char*> envp;
    for (auto& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string exe = VANTLE_HOST_EXECUTABLE;
    char* argv[] = {exe.data(), nullptr};

    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    // Running once its log says the service loaded (the handlers are in by then).
    fs::path log;
    auto limit = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < limit) {
        log = find_log(home / "config");
        if (!log.empty() && read_all(log).find("Tavrix Vantle Service Loaded") != std::string::npos) break;
        std::this_thread::sleep_for(20ms);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the host ended on its own";
    ASSERT_FALSE(log.empty());

    auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < sent + 20s)
        std::this_thread::sleep_for(5ms);
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the host did not stop on SIGTERM";
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    std::printf("host stopped %lld ms after SIGTERM\n", static_cast<long long>(took.count()));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(log));
    EXPECT_NE(read_all(log).find("Tavrix Vantle Service Loaded"), std::string::npos);
}

}  // namespace
