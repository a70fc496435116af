// Host applications end in every order: a GLX host made as SDL 2 makes one,
// and one made as GLFW makes one (plain Xlib and GLX), shares a quilt with
// the maker display's window and then ends the library first, its toolkit
// first (which closes the X connection the library draws on), or never calls
// uninitialize_vantle. Each exits with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/inproc_host/HostSupport.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace {

constexpr int kX = 100, kY = 100, kWidth = 64, kHeight = 48;

struct Ended {
    int status = -1;  // the exit status, 128 + the signal, or -1 when it did not end in time
    std::string errors;
};

// Runs the host program to its end (bounded) with the test's environment.
Ended run_host(const vantle::test::TempFolder& folder, std::vector<std::string> args) {
    std::string program = VANTLE_TOOLKIT_HOST;
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // SDL on X, and no session bus: without one named its bus library would
    // launch one of its own, which outlives the host.
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("SDL_VIDEODRIVER=", 0) != 0 && v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
            variables.push_back(v);
    }
    variables.push_back("SDL_VIDEODRIVER=x11");
    variables.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string errors = (folder / "host.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Ended ended;
    if (spawned != 0) return ended;
    int status = 0;
    const bool exited = vantle::test::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                                 std::chrono::seconds(30));
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else {
        ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    ended.errors = text.str();
    return ended;
}

}  // namespace

TEST(HostEnding, AGlxHostEndsWithStatusZeroInEveryOrder) {
    vantle::test::TempFolder folder;
    if (!vantle::test::use_private_display(folder.path(), {{true, kX, kY, kWidth, kHeight}}))
        GTEST_SKIP() << "needs the private Xvfb";
    struct Case {
        const char* toolkit;
        const char* order;
        bool caller_renders;
    };
    const Case cases[] = {
        {"sdl", "library-first", false},   {"sdl", "toolkit-first", false},  {"sdl", "no-uninitialize", false},
        {"xlib", "library-first", false},  {"xlib", "toolkit-first", false}, {"xlib", "no-uninitialize", false},
        {"sdl", "toolkit-first", true},    {"xlib", "no-uninitialize", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.toolkit) + ", " + c.order + (c.caller_renders ? ", the host draws" : ""));
        std::vector<std::string> args{VANTLE_INPROC_LIBRARY, c.toolkit, c.order, std::to_string(kX),
                                      std::to_string(kY), std::to_string(kWidth), std::to_string(kHeight)};
        if (c.caller_renders) args.push_back("caller-renders");
        const Ended ended = run_host(folder, args);
        EXPECT_EQ(ended.status, 0) << ended.errors;
    }
}
