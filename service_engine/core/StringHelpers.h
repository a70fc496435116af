#pragma once
// Text, path and version helpers. Wide strings hold whole code points
// (UTF-32 here); files and the wire use UTF-8.
#include <memory>
#include <string>

namespace vantle {

// Lossless over all code points. Malformed input becomes U+FFFD; never throws.
int utf8_to_wide(std::wstring& out, const std::string& in);
int wide_to_utf8(std::string& out, const std::wstring& in);
std::wstring utf8_to_wide(const std::string& in);
std::string wide_to_utf8(const std::wstring& in);

// Every URI inside the text as it may be logged: "rtsp://u:pw@cam/x?token=t"
// becomes "rtsp://***@cam/x?***". Every line that logs a URI goes through it.
std::wstring mask_uri_secrets(const std::wstring& text);
std::string mask_uri_secrets(const std::string& text);
// A URI or path a client gave, as it goes into a log line: its secrets
// masked, then cut as every client text is (log_excerpt).
std::string uri_for_log(const std::string& text);
std::wstring uri_for_log(const std::wstring& text);

// True for existing files and folders alike.
bool file_exists(const std::string& utf8_path);

// Replaces every occurrence; an inserted replacement is never searched again.
bool replace_all(std::string& text, const std::string& pattern, const std::string& replacement);

void split_path(const std::wstring& path, std::wstring& file_name, std::wstring& folder);

void get_version_info(int& major, int& minor, int& build, std::wstring& text);

// Keeps the machine awake while it lives; create and destroy on one thread.
class DisableSystemSleep {
public:
    DisableSystemSleep();
    ~DisableSystemSleep();
    DisableSystemSleep(const DisableSystemSleep&) = delete;
    DisableSystemSleep& operator=(const DisableSystemSleep&) = delete;
};
std::shared_ptr<DisableSystemSleep> make_disable_system_sleep();

}  // namespace vantle
