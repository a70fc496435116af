#pragma once
// Queued logger: callers queue entries, a writer thread writes them every
// 500 ms. The order of ILogger's virtual operations is shared with the
// plug-in library and must not change.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vantle {

enum LogLevel : int { Debug = 0, Info = 1, Warning = 2, Error = 3, Critical = 4 };
enum LogTarget : int { LogToDebugger = 0, LogToFile = 1, LogToEventLog = 2 };

class ILogger {
public:
    virtual bool Open() = 0;
    virtual ~ILogger() = default;
    virtual int Log(int level, const std::string& utf8_text) = 0;
    virtual int LogWide(int level, const std::wstring& text) = 0;
    // 0 when at least one entry was taken, 4 (Aborted) when the queue was empty.
    virtual int ProcessQueue() = 0;
};

class BaseLogger : public ILogger {
public:
    struct LogEntry {
        LogEntry(int level, std::wstring message, std::wstring timestamp)
            : level(level), message(std::move(message)), timestamp(std::move(timestamp)) {}
        virtual ~LogEntry() = default;
        int level;
        std::wstring message;
        std::wstring timestamp;
    };

    BaseLogger(int minimum_level, int target, std::wstring name);
    ~BaseLogger() override;

    bool Open() override;
    int Log(int level, const std::string& utf8_text) override;
    int LogWide(int level, const std::wstring& text) override;
    int ProcessQueue() override;

    virtual std::wstring Format(const std::wstring& timestamp, const std::shared_ptr<LogEntry>& entry);
    // 4 when the entry is below the minimum level and nothing was written.
    virtual int Write(const std::wstring& timestamp, std::shared_ptr<LogEntry> entry) = 0;
    virtual int Flush() = 0;

    int MinimumLevel() const { return minimum_level_; }
    const std::wstring& Name() const { return name_; }

    // Stops and joins the writer, then writes what is still queued; later
    // entries are written as they come. Derived destructors call it while
    // their target is still open, the process at its exit.
    void StopWriter();

protected:
    int minimum_level_;
    int target_;
    std::wstring name_;

private:
    void writer_loop();

    std::thread writer_;
    std::atomic<bool> stop_{false};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::list<std::shared_ptr<LogEntry>> queue_;
    // Held only to queue or to take the queue: callers never wait for a write.
    std::recursive_mutex queue_mutex_;
    // Keeps batches in order and Write/Flush on one thread at a time.
    std::mutex write_mutex_;
};

class Logger : public BaseLogger {
public:
    Logger(int minimum_level, int target, std::wstring name);
    ~Logger() override;
    bool Open() override;
    int Write(const std::wstring& timestamp, std::shared_ptr<LogEntry> entry) override;
    int Flush() override;

    // The resolved file path of a file logger (empty before Open).
    const std::string& FilePath() const { return file_path_; }

private:
    std::FILE* file_ = nullptr;
    std::string file_path_;
    bool syslog_open_ = false;
};

// Empty when the target cannot be opened.
std::shared_ptr<Logger> make_logger(int minimum_level, int target, const std::wstring& name);

std::wstring version_string();  // "2.4.7"
// "%USERPROFILE%/AppData/Roaming" stands for the roaming folder here; the
// placeholder stays in the text and Open resolves it.
std::wstring log_folder();
std::wstring log_file_path();

// The process logger (kept with the other getters in ProcessObjects.cpp): a
// file logger at Info, built on first use; empty when the file cannot be
// opened (the next call tries again).
std::shared_ptr<ILogger> get_logger();
// Drops the process logger (global teardown); queued entries are written.
void release_logger();

// Logs through the process logger when there is one (in the plug-in: through
// the logger the main library handed it).
void log_wide(int level, const std::wstring& text);
void log_utf8(int level, const std::string& text);

// Text a client sent, as it goes into a log line: at most kLogExcerptLimit
// bytes (cut between characters), with the full length noted when cut, so a
// short request cannot make the log grow by megabytes.
inline constexpr std::size_t kLogExcerptLimit = 256;
std::string log_excerpt(const std::string& text, std::size_t limit = kLogExcerptLimit);

// For states that are checked over and over (every display poll): logs the
// text only when it differs from the last one logged for the key. An empty
// text forgets the key, so the state's next trouble is logged again. True
// when it logged.
bool log_on_change(const std::string& key, int level, const std::string& text);

}  // namespace vantle
