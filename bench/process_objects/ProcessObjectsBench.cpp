// Getters on hot paths, the teardown with a sleeping display poll thread, and
// how long the host executable takes to stop after SIGTERM (target: < 1 s).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/Settings.h"
#include "tests/support/FakeSystemInformation.h"

// The benchmark's own environment, copied for the host below except for its XDG_CONFIG_HOME and
// HOME.
extern char** environ;

namespace {

using namespace vantle;
namespace fs = std::filesystem;

void BM_GetSettings(benchmark::State& state) {
    // One untimed call first, so the loop times only calls after the first.
    get_settings();
    for (auto _ : state) benchmark::DoNotOptimize(get_settings());
}
BENCHMARK(BM_GetSettings);

// Takes no lock once published, but yields on every call.
void BM_GetServicePublished(benchmark::State& state) {
    // Called once with arguments before timing, so the timed calls with none take the published
    // path.
    get_service(0, nullptr, true);
    for (auto _ : state) benchmark::DoNotOptimize(get_service());
}
BENCHMARK(BM_GetServicePublished);

// The poll thread sleeps a second between passes; the teardown wakes it.
void BM_TeardownWithPollThread(benchmark::State& state) {
    // No displays: the poll thread finds nothing to do.
    set_system_information_factory([] { return std::make_shared<test::FakeSystemInformation>(nullptr, 0); });
    for (auto _ : state) {
        // Only teardown_globals is timed; the get_system_information call and the 5 ms sleep stay
        // outside the clock.
        state.PauseTiming();
        get_system_information();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let it reach its sleep
        state.ResumeTiming();
        teardown_globals();
    }
    set_system_information_factory({});
}
BENCHMARK(BM_TeardownWithPollThread)->Unit(benchmark::kMicrosecond)->Iterations(50);

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Uses the error_code overloads, so a missing or unreadable folder ends the scan with false
// instead of throwing.
bool host_loaded(const fs::path& config) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(config, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".log" &&
            read_all(it->path()).find("Tavrix Vantle Service Loaded") != std::string::npos)
            return true;
    return false;
}

// From SIGTERM to the host's exit, with its teardown.
void BM_HostStopsAfterSigterm(benchmark::State& state) {
    // The process id in the name keeps two runs from sharing one folder.
    fs::path home = fs::temp_directory_path() / ("vantle-host-bench-" + std::to_string(getpid()));
    std::string exe = VANTLE_HOST_EXECUTABLE;
    for (auto _ : state) {
        // Cleared each iteration so an earlier run's log cannot make host_loaded true at once.
        fs::remove_all(home);
        fs::create_directories(home / "config");
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            // rfind at position 0 tests for a prefix; both variables are then set to point into
            // the fresh folder.
            if (v.rfind("XDG_CONFIG_HOME=", 0) != 0 && v.rfind("HOME=", 0) != 0) env.push_back(v);
        }
        env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        env.push_back("HOME=" + home.string());
        std::vector<char*> envp;
        // These pointers borrow env's strings, so env must outlive posix_spawn; the trailing null
        // ends the list.
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        char* argv[] = {exe.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
            state.SkipWithError("cannot start the host");
            break;
        }
        // After 20 s without the loaded line, SIGTERM is sent and timed anyway.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!host_loaded(home / "config") && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The clock starts just before the signal, so start-up is not counted.
        auto sent = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
        // The time is already set, so a failed exit still records a figure beside the error.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the host did not exit with 0");
    }
    fs::remove_all(home);
}
BENCHMARK(BM_HostStopsAfterSigterm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
