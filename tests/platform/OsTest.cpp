/*
 * Exercises the vantle::os helpers on Linux: folder lookup from XDG_CONFIG_HOME, HOME and the
 * password database, per-thread ids, deadline sleeps on the steady clock, tracer detection,
 * dynamic library loading, module paths of addresses and the keep-awake request count. Tests that
 * change environment variables save them first and put them back at the end, so later tests see
 * the environment as it was.
 */
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/os/Os.h"

using namespace vantle::os;

TEST(OsFolders, RoamingFollowsXdgConfigHomeElseHome) {
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the same variable.
    std::string keep = old_xdg ? old_xdg : "";
    setenv("XDG_CONFIG_HOME", "/tmp/vantle-xdg", 1);
    EXPECT_EQ(roaming_folder(), "/tmp/vantle-xdg");
    unsetenv("XDG_CONFIG_HOME");
    // With XDG_CONFIG_HOME unset, the roaming folder falls back to .config under the profile
    // folder.
    EXPECT_EQ(roaming_folder(), profile_folder() / ".config");
    // Restored only if it was set before; if it was unset, the unsetenv above already left it as
    // found.
    if (old_xdg) setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}

TEST(OsFolders, WithoutHomeTheHomeComesFromThePasswordDatabase) {
    const struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::string expected = entry->pw_dir;
    const char* old_home = std::getenv("HOME");
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string keep_home = old_home ? old_home : "", keep_xdg = old_xdg ? old_xdg : "";
    // With both HOME and XDG_CONFIG_HOME gone, profile_folder must read the password entry of the
    // real user id, which the test read first as its expected value.
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(profile_folder(), expected);
    EXPECT_EQ(roaming_folder(), std::filesystem::path(expected) / ".config");
    if (old_home) setenv("HOME", keep_home.c_str(), 1);
    if (old_xdg) setenv("XDG_CONFIG_HOME", keep_xdg.c_str(), 1);
}

TEST(OsThreads, IdsDifferPerThread) {
    auto here = current_thread_id();
    std::uint32_t there = 0;
    // The lambda writes through the reference on a new thread, and join makes sure the write has
    // finished before the comparison.
    std::thread([&] { there = current_thread_id(); }).join();
    EXPECT_NE(here, there);
    // Repeated calls on the same thread give the same id.
    EXPECT_EQ(here, current_thread_id());
}

TEST(OsThreads, DeadlineSleepNeverWakesEarlyAndSkipsPastDeadlines) {
    minimise_timer_slack();
    const auto now_ns = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    // A deadline 2 ms (2'000'000 ns) ahead; the check below sets only a lower bound, so a late
    // wake still passes.
    const std::int64_t deadline = now_ns() + 2'000'000;
    sleep_until_steady_ns(deadline);
    EXPECT_GE(now_ns(), deadline);
    sleep_until_steady_ns(deadline - 1'000'000'000);  // past: returns at once
    // A deadline of 0 on the steady clock is long past, so this is expected to return at once as
    // well.
    sleep_until_steady_ns(0);
}

TEST(OsDebugger, SeesATracer) {
    // A child of this process, traced by it or not (tracing is not inherited):
    // exit 0 when it sees a tracer, 1 when not, 3 when ptrace is not allowed here.
    auto child_sees_tracer = [](bool traced) {
        // The child leaves only through _exit, which skips the exit handlers and test teardown it
        // inherited through fork.
        const pid_t child = fork();
        if (child == 0) {
            if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
            _exit(debugger_attached() ? 0 : 1);
        }
        int status = 0;
        // -1 covers a failed fork, a failed wait or a child ended by a signal, none of which
        // matches the expected 0 or 1.
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(child_sees_tracer(false), 1);
    const int traced = child_sees_tracer(true);
    // Exit code 3 means PTRACE_TRACEME was refused, so the traced case is skipped rather than
    // failed.
    if (traced == 3) GTEST_SKIP() << "ptrace is not allowed here";
    EXPECT_EQ(traced, 0);
}

TEST(OsDynamicLibrary, OpensAndReportsFailure) {
    std::string error;
    // A missing file gives null and fills the error string passed in.
    EXPECT_EQ(DynamicLibrary::Open("/nonexistent/libnothing.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
    // Opened by its soname alone, so the loader's search path finds it; Symbol gives null for a
    // name the library does not export.
    auto libm = DynamicLibrary::Open("libm.so.6");
    ASSERT_NE(libm, nullptr);
    EXPECT_NE(libm->Symbol("cos"), nullptr);
    EXPECT_EQ(libm->Symbol("no_such_symbol_here"), nullptr);
}

TEST(OsModulePath, NamesTheModuleOfAnAddress) {
    // A function of this executable maps to the executable itself.
    EXPECT_EQ(module_path_of(reinterpret_cast<const void*>(&module_path_of)), executable_path());
    auto libm = DynamicLibrary::Open("libm.so.6");
    ASSERT_NE(libm, nullptr);
    // cos resolves inside libm, so the path of its module has "libm" in its file name.
    auto path = module_path_of(libm->Symbol("cos"));
    EXPECT_NE(path.filename().string().find("libm"), std::string::npos);
    // A null address maps to no module and gives an empty path.
    EXPECT_TRUE(module_path_of(nullptr).empty());
}

TEST(OsKeepAwake, CountsRequests) {
    // Compared with the count at the start, since requests may already be held; each begin is
    // paired with an end so the count returns to its starting value.
    int before = keep_awake_requests();
    keep_awake_begin();
    EXPECT_EQ(keep_awake_requests(), before + 1);
    keep_awake_end();
    EXPECT_EQ(keep_awake_requests(), before);
}
