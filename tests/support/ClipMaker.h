#pragma once
// Test clips made by the ffmpeg tool: one clip into a given file, or a clip
// kept on a shelf folder (in the build folder) so that a build makes each of
// its clips once, whichever test process asks first.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace vantle::test {

// Runs `ffmpeg <args> <out>`; true when it wrote a file.
inline bool make_clip(const std::filesystem::path& out, const std::vector<std::string>& args) {
    std::vector<std::string> words{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    words.insert(words.end(), args.begin(), args.end());
    words.push_back(out.string());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
    // A tool that hangs fails the test instead of holding it.
    int status = 0;
    for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
        if (waited_ms > 60'000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        usleep(10'000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(out);
}

// A test pattern of the size, rate and number of pictures, as lavfi input
// arguments; it ends by itself, so other inputs may run beside it.
inline std::vector<std::string> pattern(const std::string& size, int rate, int frames) {
    return {"-f", "lavfi", "-i",
            "testsrc=size=" + size + ":rate=" + std::to_string(rate) +
                ":duration=" + std::to_string(static_cast<double>(frames) / rate),
            "-frames:v", std::to_string(frames)};
}

// The clip `name` on the shelf, made by `make` (which writes the path it is
// given, same extension) when the shelf lacks it; empty when making failed.
// `recipe` is part of the file name, so a changed recipe makes a new clip
// while unchanged ones are kept. Test processes that run side by side take
// turns on a lock file, and a clip appears only once it is whole.
inline std::filesystem::path shelved_clip(const std::filesystem::path& shelf, const std::string& name,
                                          const std::string& recipe,
                                          const std::function<bool(const std::filesystem::path&)>& make) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : recipe) hash = (hash ^ c) * 16777619u;
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", hash);
    const std::filesystem::path stem(name);
    const std::filesystem::path clip =
        shelf / (stem.stem().string() + "." + tag + stem.extension().string());
    std::error_code ec;
    if (std::filesystem::exists(clip, ec)) return clip;
    std::filesystem::create_directories(shelf, ec);
    const int lock = open((shelf / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return {};
    flock(lock, LOCK_EX);
    std::filesystem::path result;
    if (std::filesystem::exists(clip, ec)) {
        result = clip;
    } else {
        const std::filesystem::path partial =
            shelf / ("partial-" + std::to_string(getpid()) + "-" + clip.filename().string());
        if (make(partial) && std::filesystem::exists(partial, ec)) {
            std::filesystem::rename(partial, clip, ec);
            if (!ec) result = clip;
        }
        std::filesystem::remove(partial, ec);
    }
    flock(lock, LOCK_UN);
    close(lock);
    return result;
}

// The same for a clip that one ffmpeg run makes from `args`.
inline std::filesystem::path shelved_clip(const std::filesystem::path& shelf, const std::string& name,
                                          const std::vector<std::string>& args) {
    std::string recipe;
    for (const auto& a : args) recipe += a + '\n';
    return shelved_clip(shelf, name, recipe, [&](const std::filesystem::path& out) { return make_clip(out, args); });
}

}  // namespace vantle::test
