/*
 * Gives each test its own temporary folder, named from the process id and the current test's name,
 * and writes files into it at relative paths.
 */
#pragma once
// A private folder per test, removed afterwards; tests run in parallel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vantle::display::test {

class TempFolder {
public:
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("vantle-display-" + std::to_string(::getpid()) + "-" + (info ? info->name() : "x"));
        // Clears anything left under the same name before creating the folder again.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::filesystem::path& relative, const std::string& bytes) const {
        auto file = path_ / relative;
        // Creates missing parent folders so nested paths such as "card0-DP-1/status" can be
        // written directly. The file is truncated and written as raw bytes.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }

private:
    std::filesystem::path path_;
};

}  // namespace vantle::display::test
