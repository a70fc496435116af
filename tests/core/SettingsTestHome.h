#pragma once
// A private roaming folder per test: XDG_CONFIG_HOME points at a fresh
// temporary folder, and the process logger is rebuilt inside it so that log
// checks see only this test's lines.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "service_engine/core/Logger.h"

namespace vantle {

// While it lives no file can be opened or made (every descriptor below the
// limit is taken), so a save cannot complete; the logger is opened before.
class NoFileCanBeOpened {
public:
    NoFileCanBeOpened() {
        get_logger();
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowest_free);
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &tight);
    }
    ~NoFileCanBeOpened() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFileCanBeOpened(const NoFileCanBeOpened&) = delete;
    NoFileCanBeOpened& operator=(const NoFileCanBeOpened&) = delete;

private:
    rlimit saved_{};
};

// The private roaming folder on its own, for fixtures with another base:
// made and entered at construction, left and removed when it goes.
class PrivateConfigHome {
public:
    PrivateConfigHome() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_xdg_ = old;
        std::string pattern = (std::filesystem::temp_directory_path() / "vantle_settings_XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            ADD_FAILURE() << "mkdtemp failed for " << pattern;
            return;
        }
        root_ = pattern;
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        release_logger();
    }
    ~PrivateConfigHome() {
        release_logger();
        if (old_xdg_)
            setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    PrivateConfigHome(const PrivateConfigHome&) = delete;
    PrivateConfigHome& operator=(const PrivateConfigHome&) = delete;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    std::optional<std::string> old_xdg_;
};

class SettingsHome : public ::testing::Test {
protected:
    void SetUp() override {
        home_.emplace();
        root_ = home_->root();
        ASSERT_FALSE(root_.empty());
    }

    void TearDown() override { home_.reset(); }

    std::filesystem::path folder() const { return root_ / "Tavrix" / "Vantle"; }
    std::filesystem::path settings_file() const { return folder() / "settings.json"; }

    static void write(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Everything this test has logged so far.
    static std::string log_text() {
        auto logger = get_logger();
        auto* file_logger = dynamic_cast<Logger*>(logger.get());
        if (!file_logger) return {};
        logger->ProcessQueue();
        return read(file_logger->FilePath());
    }

    std::filesystem::path root_;

private:
    std::optional<PrivateConfigHome> home_;
};

}  // namespace vantle
