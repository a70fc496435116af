#pragma once
// Host executables of one test: a private home whose settings file names
// free loopback ports, the private Xvfb and the shipped simulated displays
// when the run has them, and no session bus unless the test gives one.
// Hosts still running at the end are killed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackClients.h"

extern char** environ;

namespace vantle::test_support {

namespace fs = std::filesystem;

// The ports a host's settings file gives it.
struct HostPorts {
    int rest = free_port();
    int events = free_port();
    int legacy_websocket = free_port();
    int legacy_tcp = free_port();
};

class Hosts {
public:
    explicit Hosts(const fs::path& home, HostPorts ports = {}) : home_(home), ports_(ports) {
        fs::create_directories(AppData());
        std::ofstream(AppData() / "settings.json")
            << "{\"autostart_playlists\": [], \"legacy_tcp_port\": " << ports.legacy_tcp
            << ", \"legacy_websocket_port\": " << ports.legacy_websocket << ", \"rest_port\": " << ports.rest
            << ", \"websocket_port\": " << ports.events << "}\n";
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("HOME=", 0) == 0 || v.rfind("DISPLAY=", 0) == 0 ||
                v.rfind("VANTLE_SIMULATED_DISPLAYS=", 0) == 0 || v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
                v.rfind("XDG_RUNTIME_DIR=", 0) == 0 || v.rfind("VANTLE_IPC_PATH=", 0) == 0)
                continue;
            env_.push_back(v);
        }
        env_.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        env_.push_back("HOME=" + home.string());
        // Not the fixed path: a host running on this machine may hold that.
        env_.push_back("VANTLE_IPC_PATH=" + IpcPath().string());
        if (const char* x = std::getenv("VANTLE_TEST_X_DISPLAY"); x && *x) {
            env_.push_back(std::string("DISPLAY=") + x);
            env_.push_back("VANTLE_SIMULATED_DISPLAYS=" + (fs::path(VANTLE_SOURCE_DIR) / "assets" /
                                                           "simulated-displays.json").string());
        }
    }
    ~Hosts() {
        for (pid_t pid : running_) {
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        // What the hosts said on stderr (a sanitizer's report among it) is
        // shown with the test's own output.
        for (const auto& [pid, files] : outputs_) {
            const std::string said = ReadFile(files.second);
            if (!said.empty()) std::fprintf(stderr, "host %d on stderr:\n%s", static_cast<int>(pid), said.c_str());
        }
    }
    Hosts(const Hosts&) = delete;
    Hosts& operator=(const Hosts&) = delete;

    // Sets a variable of the hosts' environment; an empty value drops it.
    void SetEnv(const std::string& name, const std::string& value) {
        std::erase_if(env_, [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; });
        if (!value.empty()) env_.push_back(name + "=" + value);
    }

    static bool HaveDisplay() {
        const char* x = std::getenv("VANTLE_TEST_X_DISPLAY");
        return x && *x;
    }

    pid_t Start(std::vector<std::string> args = {}) {
        std::vector<char*> envp;
        for (auto& v : env_) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string exe = VANTLE_HOST_EXECUTABLE;
        std::vector<char*> argv{exe.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Its terminal: one file for each of stdout and stderr.
        const int n = static_cast<int>(outputs_.size());
        const std::pair<fs::path, fs::path> files{home_ / ("host-" + std::to_string(n) + ".out"),
                                                  home_ / ("host-" + std::to_string(n) + ".err")};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, files.first.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, files.second.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -1;
        running_.push_back(pid);
        outputs_[pid] = files;
        return pid;
    }
    // What a host wrote to its stdout and its stderr so far.
    std::string Output(pid_t pid) const {
        auto it = outputs_.find(pid);
        return it == outputs_.end() ? std::string() : ReadFile(it->second.first);
    }
    std::string Errors(pid_t pid) const {
        auto it = outputs_.find(pid);
        return it == outputs_.end() ? std::string() : ReadFile(it->second.second);
    }
    bool Running(pid_t pid) const {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) == 0;
    }
    // The exit status once it ended within the bound; -1 when it did not.
    int WaitForExit(pid_t pid, std::chrono::seconds bound) {
        int status = 0;
        const auto limit = std::chrono::steady_clock::now() + bound;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > limit) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::erase(running_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // SIGTERM, then the exit status within the bound (-1 when it did not end).
    int Terminate(pid_t pid, std::chrono::seconds bound) {
        if (kill(pid, SIGTERM) != 0) return -1;
        return WaitForExit(pid, bound);
    }

    fs::path AppData() const { return home_ / "config" / "Tavrix" / "Vantle"; }
    // The legacy socket's IPC path of these hosts.
    fs::path IpcPath() const { return home_ / "driver.ipc"; }
    std::string IpcUrl() const { return "ipc://" + IpcPath().string(); }
    const HostPorts& Ports() const { return ports_; }
    fs::path LogPath() const {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home_ / "config", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".log") return it->path();
        return {};
    }
    std::string Log() const {
        const fs::path path = LogPath();
        if (path.empty()) return {};
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool LogShows(const std::string& text, std::chrono::seconds bound = std::chrono::seconds(20)) const {
        const auto limit = std::chrono::steady_clock::now() + bound;
        while (Log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::size_t LogCount(const std::string& text) const {
        const std::string log = Log();
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
        return n;
    }
    // Started and serving: the main loop runs and both legacy servers listen.
    bool Serving(pid_t pid) const {
        return LogShows("Tavrix Vantle Tray Loaded") && Running(pid) &&
               LogShows("NNGServer: Listening for messages on ipc://") &&
               LogShows("NNGServer: Listening for messages on ws://");
    }

private:
    static std::string ReadFile(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path home_;
    HostPorts ports_;
    std::vector<std::string> env_;
    std::vector<pid_t> running_;
    std::map<pid_t, std::pair<fs::path, fs::path>> outputs_;
};

}  // namespace vantle::test_support
