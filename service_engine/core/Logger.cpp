/*
 * Queues log lines from any thread and writes them in batches on a writer thread, to a file, to
 * the system log or to standard error. LogWide stamps each entry and appends it under
 * queue_mutex_. writer_loop drains the queue every 500 ms, or at once on stop, through
 * ProcessQueue, which calls the virtual Write and Flush. Open starts the writer. StopWriter joins
 * it and drains what is left, and after that each LogWide call writes its entry itself. The file
 * also builds the log paths and offers a logger that writes a line only when its text changes.
 */
#include "service_engine/core/Logger.h"

#include <syslog.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/os/Os.h"
#include "service_engine/core/StringHelpers.h"

namespace vantle {

namespace {

// A constant, not a std::wstring: the start-up at load reaches the logger
// before this file's dynamic initialisers have run.
constexpr const wchar_t* kRoamingPlaceholder = L"%USERPROFILE%/AppData/Roaming";

// localtime_r is the reentrant form, needed because entries are stamped on many threads. strftime
// returns 0 when the text does not fit in 64 bytes, which gives an empty string.
std::wstring local_time_text(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::wstring(buf, buf + n);
}

}  // namespace

BaseLogger::BaseLogger(int minimum_level, int target, std::wstring name)
    : minimum_level_(minimum_level), target_(target), name_(std::move(name)) {}

BaseLogger::~BaseLogger() { StopWriter(); }

void BaseLogger::StopWriter() {
    {
        // stop_ is set under wake_mutex_ so that the writer cannot test the predicate and then
        // sleep through the notify.
        std::lock_guard lock(wake_mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    // Open may never have run. Logger's destructor and then BaseLogger's destructor both call
    // this; the second call finds no joinable writer and an empty queue.
    if (writer_.joinable()) writer_.join();
    // Whatever was queued after the last pass is written, not lost.
    ProcessQueue();
}

bool BaseLogger::Open() {
    // A second call to Open does not start a second writer.
    if (!writer_.joinable()) writer_ = std::thread([this] { writer_loop(); });
    return true;
}

int BaseLogger::Log(int level, const std::string& utf8_text) { return LogWide(level, utf8_to_wide(utf8_text)); }

int BaseLogger::LogWide(int level, const std::wstring& text) {
    {
        std::lock_guard lock(queue_mutex_);
        // The timestamp is taken when the entry is queued, so a batch keeps each line's own time.
        // The level is not filtered here; Write does that.
        queue_.push_back(std::make_shared<LogEntry>(level, text, local_time_text("%Y-%m-%d %H:%M:%S")));
    }
    // With the writer gone (the process is exiting) nothing else writes it.
    if (stop_.load()) ProcessQueue();
    return 0;
}

int BaseLogger::ProcessQueue() {
    // write_mutex_ keeps the writer thread and a caller writing after stop from interleaving
    // batches. queue_mutex_ is held only for the swap, so callers of LogWide never wait on file
    // I/O.
    std::lock_guard write_lock(write_mutex_);
    std::list<std::shared_ptr<LogEntry>> batch;
    {
        std::lock_guard lock(queue_mutex_);
        batch.swap(queue_);
    }
    // 4 means nothing was queued; Flush is skipped then.
    if (batch.empty()) return 4;
    for (auto& entry : batch) Write(entry->timestamp, entry);
    Flush();
    return 0;
}

std::wstring BaseLogger::Format(const std::wstring& timestamp, const std::shared_ptr<LogEntry>& entry) {
    // Levels 0 to 4 get a tag; for example, level 2 gives "<timestamp> [Warning] text". Any other
    // level gets no tag.
    static const wchar_t* const kTags[] = {L" [Debug]", L" [Info]", L" [Warning]", L" [Error]", L" [Critical]"};
    std::wostringstream line;
    line << timestamp;
    if (entry->level >= 0 && entry->level <= 4) line << kTags[entry->level];
    line << L' ' << entry->message << L'\n';
    return line.str();
}

void BaseLogger::writer_loop() {
    os::set_current_thread_name("log writer");
    while (!stop_.load()) {
        ProcessQueue();
        std::unique_lock lock(wake_mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(500), [&] { return stop_.load(); });
    }
}

Logger::Logger(int minimum_level, int target, std::wstring name)
    : BaseLogger(minimum_level, target, std::move(name)) {}

Logger::~Logger() {
    // Called here as well as in the base destructor, because by the time the base destructor runs,
    // the Logger part is gone and drained entries would not reach file_.
    StopWriter();
    if (file_) std::fclose(file_);
    if (syslog_open_) closelog();
}

bool Logger::Open() {
    BaseLogger::Open();
    if (target_ == LogToFile) {
        std::string path = wide_to_utf8(name_);
        // The roaming placeholder is replaced first. Otherwise "%USERPROFILE%/AppData/Roaming/x"
        // would become the profile folder followed by "/AppData/Roaming/x" instead of the roaming
        // folder followed by "/x".
        replace_all(path, wide_to_utf8(kRoamingPlaceholder), os::roaming_folder().string());
        replace_all(path, "%USERPROFILE%", os::profile_folder().string());
        std::filesystem::path p(path);
        std::error_code ec;
        // A failure here is ignored; the fopen below then fails, and Open returns false.
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
        file_ = std::fopen(path.c_str(), "a");
        file_path_ = path;
        return file_ != nullptr;
    }
    if (target_ == LogToEventLog) {
        static std::string ident;  // openlog keeps the pointer
        ident = wide_to_utf8(name_);
        openlog(ident.c_str(), LOG_PID, LOG_USER);
        syslog_open_ = true;
    }
    return true;
}

int Logger::Write(const std::wstring& timestamp, std::shared_ptr<LogEntry> entry) {
    // Entries below minimum_level_ are dropped on the writer side, after they were queued.
    if (entry->level < minimum_level_) return 4;
    std::string line = wide_to_utf8(Format(timestamp, entry));
    switch (target_) {
        case LogToFile:
            if (file_) std::fwrite(line.data(), 1, line.size(), file_);
            break;
        case LogToEventLog: {
            // Warning maps to LOG_WARNING, Error through Critical map to LOG_ERR, and every other
            // level maps to LOG_INFO. The "%s" format keeps percent signs in the text from being
            // read as format directives.
            int priority = entry->level == Warning ? LOG_WARNING : entry->level >= Error && entry->level <= Critical ? LOG_ERR : LOG_INFO;
            syslog(priority, "%s", line.c_str());
            break;
        }
        default:
            std::fwrite(line.data(), 1, line.size(), stderr);
            break;
    }
    return 0;
}

int Logger::Flush() {
    if (file_) std::fflush(file_);
    return 0;
}

std::shared_ptr<Logger> make_logger(int minimum_level, int target, const std::wstring& name) {
    auto logger = std::make_shared<Logger>(minimum_level, target, name);
    // By this point Open has started the writer; dropping the logger stops it again.
    if (!logger->Open()) return nullptr;
    return logger;
}

std::wstring version_string() { return L"2.4.7"; }

std::wstring log_folder() {
    // The placeholder stays in the returned text; Logger::Open replaces it when the path is
    // opened.
    return std::wstring(kRoamingPlaceholder) + L"/Tavrix/Vantle " + version_string() + L"/logs/";
}

// The date in the name gives one file per day, which Open appends to.
std::wstring log_file_path() { return log_folder() + L"Tavrix Vantle " + local_time_text("%m-%d-%Y") + L".log"; }

// get_logger and release_logger live with the other process-wide getters
// (ProcessObjects.cpp), log_wide and log_utf8 in ProcessLogRoute.cpp.

bool log_on_change(const std::string& key, int level, const std::string& text) {
    // Never destroyed: threads an unload stops only after the statics are
    // gone (the servers') still come here.
    static auto* mutex = new std::mutex;
    static auto* last = new std::map<std::string, std::string>;
    {
        std::lock_guard lock(*mutex);
        auto it = last->find(key);
        // Empty text forgets the key, so the next non-empty text for it is logged even when it
        // repeats an older one.
        if (text.empty()) {
            if (it != last->end()) last->erase(it);
            return false;
        }
        // The return value tells whether the line was logged.
        if (it != last->end() && it->second == text) return false;
        (*last)[key] = text;
    }
    // The line is logged outside the lock, so other keys are not held up while it is written.
    log_utf8(level, text);
    return true;
}

}  // namespace vantle
