#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "tests/support/TempFolder.h"

using namespace vantle;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

// The log file's date part for now, as the logger names its file.
std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[16];
    std::strftime(date, sizeof date, "%m-%d-%Y", &tm);
    return date;
}

}  // namespace

TEST(LoggerPaths, FolderAndFileCarryVersionAndDate) {
    EXPECT_EQ(version_string(), L"2.4.7");
    EXPECT_EQ(log_folder(), L"%USERPROFILE%/AppData/Roaming/Tavrix/Vantle 2.4.7/logs/");
    // Read between two readings of the date, so a run across midnight sees one of them.
    const std::string before = today();
    const std::string path = wide_to_utf8(log_file_path());
    const std::string after = today();
    const std::string folder = wide_to_utf8(log_folder());
    const std::string name = folder + "Tavrix Vantle ";
    EXPECT_TRUE(path == name + before + ".log" || path == name + after + ".log") << path;
}

TEST(Logger, ProcessLoggerWritesUnderTheRoamingFolderAndDropsDebug) {
    auto logger = get_logger();
    ASSERT_NE(logger, nullptr);
    auto* file_logger = dynamic_cast<Logger*>(logger.get());
    ASSERT_NE(file_logger, nullptr);
    auto expected_dir = os::roaming_folder() / "Tavrix" / "Vantle 2.4.7" / "logs";
    EXPECT_EQ(std::filesystem::path(file_logger->FilePath()).parent_path(), expected_dir);

    logger->LogWide(Debug, L"debug entry never written");
    logger->LogWide(Info, L"info entry");
    logger->ProcessQueue();
    std::string text = slurp(file_logger->FilePath());
    EXPECT_NE(text.find("[Info] info entry\n"), std::string::npos);
    EXPECT_EQ(text.find("debug entry never written"), std::string::npos);
}

TEST(Logger, LineFormatPerLevel) {
    const test::TempFolder folder("vantle-logger-format");
    const auto& dir = folder.path();
    auto path = dir / "sub" / "a.log";
    {
        auto logger = make_logger(Debug, LogToFile, utf8_to_wide(path.string()));
        ASSERT_NE(logger, nullptr);
        logger->LogWide(Debug, L"d");
        logger->LogWide(Info, L"i");
        logger->LogWide(Warning, L"w");
        logger->LogWide(Error, L"e");
        logger->LogWide(Critical, L"c");
        logger->LogWide(7, L"untagged");
        logger->LogWide(Info, L"two\nlines");
        logger->Log(Info, "bad \xFF utf8");
    }
    auto lines = lines_of(slurp(path.string()));
    ASSERT_EQ(lines.size(), 9u);
    const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    const char* tails[] = {" [Debug] d", " [Info] i", " [Warning] w", " [Error] e", " [Critical] c",
                           " untagged", " [Info] two", "lines", " [Info] bad \xEF\xBF\xBD utf8"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 7) {
            EXPECT_EQ(lines[i], tails[i]);  // a newline in a message is kept as is
            continue;
        }
        EXPECT_TRUE(std::regex_search(lines[i], stamp)) << lines[i];
        EXPECT_EQ(lines[i].substr(19), tails[i]);
    }
}

TEST(Logger, WriteAndProcessQueueResults) {
    // Never opened, so no writer thread takes the queue before the test does.
    auto logger = std::make_shared<Logger>(Info, LogToFile, L"unopened.log");
    EXPECT_EQ(logger->ProcessQueue(), 4);
    auto debug = std::make_shared<BaseLogger::LogEntry>(Debug, L"x", L"t");
    auto info = std::make_shared<BaseLogger::LogEntry>(Info, L"x", L"t");
    EXPECT_EQ(logger->Write(L"t", debug), 4);
    EXPECT_EQ(logger->Write(L"t", info), 0);
    logger->LogWide(Info, L"queued");
    EXPECT_EQ(logger->ProcessQueue(), 0);
}

TEST(Logger, NothingQueuedIsLostAtDestruction) {
    const test::TempFolder folder("vantle-logger-flush");
    const auto& dir = folder.path();
    auto path = dir / "f.log";
    {
        auto logger = make_logger(Info, LogToFile, utf8_to_wide(path.string()));
        ASSERT_NE(logger, nullptr);
        for (int i = 0; i < 100; ++i) logger->LogWide(Info, L"entry " + std::to_wstring(i));
    }
    EXPECT_EQ(lines_of(slurp(path.string())).size(), 100u);
}

namespace {

// Whether a thread of the process has the name (a sanitizer's runtime may
// run threads of its own, so they are not counted).
bool has_thread_named(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name) return true;
    }
    return false;
}

// Runs after the logger's own exit hook: the writer is gone by then, every
// queued line is in the file, and a line logged now is written at once.
void check_the_logger_at_exit() {
    const bool writer_runs = has_thread_named("log writer");
    auto logger = std::dynamic_pointer_cast<Logger>(get_logger());
    if (!logger) _exit(2);
    if (writer_runs) _exit(3);
    if (slurp(logger->FilePath()).find("[Info] queued just before the exit\n") == std::string::npos) _exit(4);
    log_utf8(Info, "logged during the exit");
    if (slurp(logger->FilePath()).find("[Info] logged during the exit\n") == std::string::npos) _exit(5);
    _exit(0);
}

}  // namespace

TEST(LoggerDeathTest, TheProcessLoggersWriterEndsAtTheExitAndNoLineIsLost) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the logger is made, so it runs after the logger's hook.
            std::atexit(check_the_logger_at_exit);
            ASSERT_NE(get_logger(), nullptr);
            // The writer names itself once it runs: only then can its end be seen.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!has_thread_named("log writer")) {
                if (std::chrono::steady_clock::now() > give_up) std::_Exit(6);
                std::this_thread::yield();
            }
            log_utf8(Info, "queued just before the exit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Logger, UnopenablePathGivesNoLogger) {
    const test::TempFolder folder("vantle-logger-bad");
    const auto& dir = folder.path();
    std::ofstream(dir / "plainfile") << "x";
    // A folder cannot be made below a plain file.
    EXPECT_EQ(make_logger(Info, LogToFile, utf8_to_wide((dir / "plainfile" / "x.log").string())), nullptr);
}

TEST(Logger, ConcurrentWritersKeepEveryLineWhole) {
    const test::TempFolder folder("vantle-logger-stress");
    const auto& dir = folder.path();
    auto path = dir / "s.log";
    constexpr int kThreads = 8, kEach = 500;
    {
        auto logger = make_logger(Info, LogToFile, utf8_to_wide(path.string()));
        ASSERT_NE(logger, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    logger->LogWide(Info, L"thread " + std::to_wstring(t) + L" entry " + std::to_wstring(i));
                    if (i % 50 == 0) logger->ProcessQueue();
                }
            });
        for (auto& th : threads) th.join();
    }
    auto lines = lines_of(slurp(path.string()));
    ASSERT_EQ(lines.size(), std::size_t(kThreads * kEach));
    const std::regex whole(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[Info\] thread \d entry \d+$)");
    for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

namespace {

// A target whose write blocks until released, to hold a batch in flight.
class GatedLogger : public BaseLogger {
public:
    GatedLogger() : BaseLogger(Debug, LogToDebugger, L"gated") {}
    ~GatedLogger() override {
        Release();
        StopWriter();
    }
    int Write(const std::wstring&, std::shared_ptr<LogEntry> entry) override {
        std::unique_lock lock(mutex_);
        ++writing_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        written_.push_back(entry->message);
        return 0;
    }
    int Flush() override { return 0; }
    bool WaitWriting(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return writing_ >= count; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::wstring> Written() {
        std::lock_guard lock(mutex_);
        return written_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int writing_ = 0;
    bool released_ = false;
    std::vector<std::wstring> written_;
};

}  // namespace

TEST(Logger, LogCallsDoNotWaitForTheBatchBeingWritten) {
    GatedLogger logger;
    logger.LogWide(Info, L"first");
    std::thread writer([&] { logger.ProcessQueue(); });
    ASSERT_TRUE(logger.WaitWriting(1));
    // The writer is inside Write: a caller must still get its line queued.
    std::atomic<bool> logged{false};
    std::thread caller([&] {
        logger.LogWide(Info, L"second");
        logged.store(true);
    });
    for (int i = 0; i < 500 && !logged.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(logged.load());
    logger.Release();
    caller.join();
    writer.join();
    logger.ProcessQueue();
    EXPECT_EQ(logger.Written(), (std::vector<std::wstring>{L"first", L"second"}));
}

TEST(Logger, ExcerptCutsLongClientTextBetweenCharactersAndNotesItsLength) {
    EXPECT_EQ(log_excerpt("short"), "short");
    EXPECT_EQ(log_excerpt(std::string(kLogExcerptLimit, 'a')), std::string(kLogExcerptLimit, 'a'));
    const std::string long_text(1 << 20, 'x');
    EXPECT_EQ(log_excerpt(long_text), std::string(kLogExcerptLimit, 'x') + "... (1048576 bytes)");
    // "é" is two bytes: a cut inside it backs off to before it.
    EXPECT_EQ(log_excerpt("ab\xC3\xA9z", 3), "ab... (5 bytes)");
}
