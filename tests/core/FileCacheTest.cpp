// The file cache against a loopback server: names, the refresh rules and
// every failure row, what reaches the server, and the schemes it refuses.
#include "service_engine/core/FileCache.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <optional>
#include <set>
#include <vector>
#include <thread>

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "tests/core/LoopbackHttpServer.h"
#include "tests/core/SettingsTestHome.h"
#include "tests/support/SilentServer.h"
#include "tests/support/TricklingServer.h"

using namespace vantle;

namespace {

// After 2038, so a 32-bit time would not hold it.
constexpr std::int64_t kClipTime = 4102444800 + 3600;  // 2100-01-01 01:00 UTC
constexpr std::int64_t kSideTime = 4102444800 + 7200;
const std::string kClipBytes = "clip-bytes";
const std::string kSideBytes = "{\"quiltAspect\": 0.75}";

std::string http_date(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

enum class FailRename { None, ToBackup, Restore };

// A cache in a folder of the test's, with short limits and a rename that
// can be made to fail (the tests may run as root, where permissions would
// not stop a rename).
class TestCache final : public BaseFileCache {
public:
    explicit TestCache(std::filesystem::path folder)
        : BaseFileCache(TransferLimits{2000, 1, 1, 5}), folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
    }
    std::wstring GetCacheFolder() override { return utf8_to_wide(folder_.string()) + L"/"; }

    FailRename fail = FailRename::None;

protected:
    bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to) override {
        const bool from_backup = from.filename().string().find("_{") != std::string::npos &&
                                 from.extension() != ".part";
        const bool to_backup = to.filename().string().find("_{") != std::string::npos;
        if (fail == FailRename::ToBackup && to_backup) return false;
        if (fail == FailRename::Restore && from_backup) return false;
        return BaseFileCache::RenameFile(from, to);
    }

private:
    std::filesystem::path folder_;
};

class FileCacheTest : public SettingsHome {
protected:
    void SetUp() override {
        SettingsHome::SetUp();
        auto& routes = server_.Routes();
        auto dated = [](std::string bytes, std::int64_t time) {
            return [bytes, time](const httplib::Request&, httplib::Response& res) {
                res.set_header("Last-Modified", http_date(time));
                res.set_content(bytes, "application/octet-stream");
            };
        };
        routes.Get("/clip.MP4", dated(kClipBytes, kClipTime));
        routes.Get("/clip.MP4.json", dated(kSideBytes, kSideTime));
        routes.Get("/empty.png", dated("", kClipTime));
        routes.Get("/notime.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("notime-bytes", "image/png");
        });
        routes.Get("/moved.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/clip.MP4");
        });
        routes.Get("/to-file.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file://localhost" + secret_.string());
        });
        // Answers the time query at once (without a time), then stalls.
        routes.Get("/stall.png", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.method == "GET") server_.Hold();
            res.set_content("late", "image/png");
        });
        routes.Get(R"(/dir/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("dir-bytes", "image/png");
        });
        ASSERT_TRUE(server_.Start());
        secret_ = root_ / "secret.txt";
        write(secret_, "local secret");
    }

    void TearDown() override {
        server_.Stop();
        SettingsHome::TearDown();
    }

    std::string Uri(const std::string& path) const { return server_.Base() + path; }
    std::filesystem::path CaseFolder(const std::string& name) const { return root_ / "cases" / name; }
    static std::filesystem::path CopyPath(const std::filesystem::path& folder, const std::string& uri) {
        std::string name = md5_hex(uri);
        if (auto dot = uri.rfind('.'); dot != std::string::npos && uri.find_first_of("/?", dot) == std::string::npos)
            name += uri.substr(dot);
        return folder / name;
    }

    // The folder's files as "copy", "side", "backup" or their own name.
    static std::set<std::string> Kinds(const std::filesystem::path& folder, const std::filesystem::path& copy) {
        std::set<std::string> kinds;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            const std::string copy_name = copy.filename().string();
            if (name == copy_name) kinds.insert("copy");
            else if (name == copy_name + ".json") kinds.insert("side");
            else if (name.rfind(copy_name + "_{", 0) == 0 && entry.path().extension() != ".part") kinds.insert("backup");
            else kinds.insert(name);
        }
        return kinds;
    }

    test::LoopbackHttpServer server_;
    std::filesystem::path secret_;
};

std::int64_t mtime_of(const std::filesystem::path& path) {
    std::int64_t t = -1;
    EXPECT_EQ(get_file_mtime(utf8_to_wide(path.string()), t), Results::Completion) << path;
    return t;
}

enum class Out { Unchanged, Local, Backup };

struct Row {
    const char* name;
    const char* path;
    std::optional<std::int64_t> preset_time;  // a copy "old" with this time is present
    FailRename fail;
    Results result;
    Out out;
    std::set<std::string> files;
    std::string bytes;                      // of the copy (or backup) afterwards
    std::optional<std::int64_t> copy_time;  // of the copy afterwards
    const char* log;                        // a line the call logs, "" for none checked
    bool downloads;                         // whether the medium was fetched with a GET
};

TEST_F(FileCacheTest, FailureTable) {
    const Row rows[] = {
        {"missing copy is downloaded with its time and side file", "/clip.MP4", {}, FailRename::None,
         Results::Completion, Out::Local, {"copy", "side"}, kClipBytes, kClipTime, "", true},
        {"current copy is kept without a download", "/clip.MP4", kClipTime, FailRename::None, Results::Completion,
         Out::Local, {"copy", "side"}, "old", kClipTime, "", false},
        {"older copy is refreshed and its backup removed", "/clip.MP4", 1000, FailRename::None,
         Results::Completion, Out::Local, {"copy", "side"}, kClipBytes, kClipTime, "", true},
        {"missing copy, 404 leaves nothing", "/missing.png", {}, FailRename::None, Results::Failure,
         Out::Unchanged, {}, "", {}, "Failed to download uri: @/missing.png -- HTTP response code said error", true},
        {"no time from the server: downloaded, no side file", "/notime.png", {}, FailRename::None,
         Results::Completion, Out::Local, {"copy"}, "notime-bytes", {},
         "Failed to get timestamp for uri (curl error): @/notime.png -- No error", true},
        {"no time from the server: present copy refreshed", "/notime.png", 1000, FailRename::None,
         Results::Completion, Out::Local, {"copy"}, "notime-bytes", {}, "", true},
        {"rename to backup fails", "/notime.png", 1000, FailRename::ToBackup, Results::Incomplete, Out::Local,
         {"copy"}, "old", 1000, "", false},
        {"download fails, backup restored", "/missing.png", 1000, FailRename::None, Results::Failure, Out::Local,
         {"copy"}, "old", 1000, "", true},
        {"download fails, restore fails", "/missing.png", 1000, FailRename::Restore, Results::Incomplete,
         Out::Backup, {"backup"}, "old", {}, "", true},
        {"zero-byte body", "/empty.png", {}, FailRename::None, Results::Failure, Out::Unchanged, {}, "", {},
         "Downloaded file is empty or doesn't exist: @/empty.png", true},
        {"redirect is followed", "/moved.png", {}, FailRename::None, Results::Completion, Out::Local, {"copy"},
         kClipBytes, kClipTime, "", true},
        {"redirect to file:// is refused", "/to-file.png", {}, FailRename::None, Results::Failure, Out::Unchanged,
         {}, "", {}, "Failed to download uri: @/to-file.png -- ", true},
        {"stalled reply gives up", "/stall.png", {}, FailRename::None, Results::Failure, Out::Unchanged, {}, "", {},
         "Failed to download uri: @/stall.png -- Timeout was reached", true},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto folder = CaseFolder(std::to_string(index++));
        TestCache cache(folder);
        cache.fail = row.fail;
        const std::string uri = Uri(row.path);
        const auto copy = CopyPath(folder, uri);
        if (row.preset_time) {
            write(copy, "old");
            ASSERT_EQ(set_file_mtime(utf8_to_wide(copy.string()), *row.preset_time), Results::Completion);
        }
        server_.ClearRequests();
        const std::wstring before = L"unchanged";
        std::wstring out = before;
        EXPECT_EQ(cache.CacheFile(utf8_to_wide(uri), out), row.result);

        EXPECT_EQ(Kinds(folder, copy), row.files);
        switch (row.out) {
            case Out::Unchanged: EXPECT_EQ(out, before); break;
            case Out::Local: EXPECT_EQ(out, utf8_to_wide(copy.string())); break;
            case Out::Backup:
                EXPECT_EQ(out.rfind(utf8_to_wide(copy.string()) + L"_{", 0), 0u) << wide_to_utf8(out);
                break;
        }
        if (!row.bytes.empty()) {
            EXPECT_EQ(read(path_from_wide(out)), row.bytes);
        }
        if (row.copy_time) {
            EXPECT_EQ(mtime_of(copy), *row.copy_time);
        }
        if (row.files.count("side")) {
            EXPECT_EQ(read(copy.string() + ".json"), kSideBytes);
            EXPECT_EQ(mtime_of(copy.string() + ".json"), kSideTime);
        }
        if (*row.log) {
            std::string line = row.log;
            line.replace(line.find('@'), 1, server_.Base());
            EXPECT_NE(log_text().find(line), std::string::npos) << line << "\n" << log_text();
        }
        bool fetched = false;
        for (const auto& request : server_.Requests()) fetched |= request == std::string("GET ") + row.path;
        EXPECT_EQ(fetched, row.downloads);
    }
}

TEST_F(FileCacheTest, NamesAreTheUriMd5AndItsExtensionAsWritten) {
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    TestCache cache(CaseFolder("names"));
    for (const std::string& path : {std::string("/clip.MP4"), std::string("/clip.MP4?x=1")}) {
        SCOPED_TRACE(path);
        const std::string uri = Uri(path);
        std::wstring out;
        ASSERT_EQ(cache.CacheFile(utf8_to_wide(uri), out), Results::Completion);
        const std::string expected = md5_hex(uri) + (path.find('?') == std::string::npos ? ".MP4" : "");
        EXPECT_EQ(path_from_wide(out).filename().string(), expected);
    }
}

TEST_F(FileCacheTest, PathSegmentsAreEncodedOnceOnTheWire) {
    TestCache cache(CaseFolder("escape"));
    std::wstring out;
    ASSERT_EQ(cache.CacheFile(utf8_to_wide(Uri("/dir/a b/c%20d.png")), out), Results::Completion);
    const auto requests = server_.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "HEAD /dir/a%20b/c%20d.png");
    EXPECT_EQ(read(path_from_wide(out)), "dir-bytes");

    const struct {
        const char* uri;
        const char* escaped;
    } cases[] = {
        {"http://h/a b/c%20d?q=1 2", "http://h/a%20b/c%20d?q=1 2"},
        {"http://h/100%/%zz/%4", "http://h/100%25/%25zz/%254"},
        {"http://h/", "http://h/"},
        {"http://h/dir/", "http://h/dir/"},
        {"https://h:8/\xc3\xa4+x", "https://h:8/%C3%A4%2Bx"},
        {"http://h", ""},
        {"no uri", ""},
        {"://h/x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_url(c.uri), c.escaped) << c.uri;
}

TEST_F(FileCacheTest, LoggedUrisLeaveOutUserInformationAndQuery) {
    TestCache cache(CaseFolder("log"));
    std::wstring out;
    const std::string uri = "http://user:secret@127.0.0.1:" + std::to_string(server_.Port()) + "/missing.png?key=k";
    EXPECT_EQ(cache.CacheFile(utf8_to_wide(uri), out), Results::Failure);
    const std::string log = log_text();
    EXPECT_NE(log.find("Failed to download uri: http://***@127.0.0.1:" + std::to_string(server_.Port()) +
                       "/missing.png?*** -- "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(log.find("key=k"), std::string::npos);
}

// A listener that only counts: file:// and ftp:// must fail before any
// connection is made.
TEST_F(FileCacheTest, OtherSchemesAreRefusedWithoutATransfer) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t size = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const auto folder = CaseFolder("schemes");
    TestCache cache(folder);
    for (const std::string& uri : {"file://localhost" + secret_.string(), "file://" + secret_.string(),
                                   "ftp://127.0.0.1:" + port + "/x.png", "gopher://127.0.0.1:" + port + "/x.png"}) {
        SCOPED_TRACE(uri);
        std::wstring out;
        EXPECT_EQ(cache.CacheFile(utf8_to_wide(uri), out), Results::Failure);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    pollfd waiting{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "a connection reached the listener";
    ::close(listener);
}

TEST_F(FileCacheTest, ConcurrentCallsForOneUriRunOneAtATime) {
    const auto folder = CaseFolder("together");
    std::vector<std::thread> callers;
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            TestCache cache(folder);
            std::wstring out;
            if (cache.CacheFile(utf8_to_wide(Uri("/clip.MP4")), out) == Results::Completion &&
                read(path_from_wide(out)) == kClipBytes)
                ++done;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(done.load(), 4);
    int downloads = 0;
    for (const auto& request : server_.Requests()) downloads += request == "GET /clip.MP4";
    EXPECT_EQ(downloads, 1);  // the later calls found the copy current
    EXPECT_EQ(Kinds(folder, CopyPath(folder, Uri("/clip.MP4"))), (std::set<std::string>{"copy", "side"}));
}

// A cache in a folder of the test's with the given limits.
class LimitedCache final : public BaseFileCache {
public:
    LimitedCache(std::filesystem::path folder, TransferLimits limits)
        : BaseFileCache(limits), folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
    }
    std::wstring GetCacheFolder() override { return utf8_to_wide(folder_.string()) + L"/"; }

private:
    std::filesystem::path folder_;
};

// A server that never answers: the transfer's whole time is bounded, and a
// time query that got no answer is not followed by a download.
TEST_F(FileCacheTest, AServerThatNeverAnswersIsAskedOnceWithinTheWholeTimeBound) {
    SilentServer silent;
    LimitedCache cache(CaseFolder("silent"), TransferLimits{2000, 1, 30, 5, 300});
    std::wstring out;
    EXPECT_EQ(cache.CacheFile(utf8_to_wide(silent.Uri("/stall.png")), out), Results::Failure);
    EXPECT_EQ(silent.Accepted(), 1u);
    EXPECT_NE(log_text().find("Timeout was reached"), std::string::npos);
}

// A server that sends its head and then trickles two bytes a second is given
// up on at the production bounds within its rate window, not at the whole
// transfer's bound.
TEST_F(FileCacheTest, ATricklingServerIsGivenUpOnWithinTheRateWindow) {
    TricklingServer trickling;
    LimitedCache cache(CaseFolder("trickling"), TransferLimits{});
    std::wstring out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cache.CacheFile(utf8_to_wide(trickling.Uri("/slow.png")), out), Results::Failure);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(TransferLimits{}.low_speed_seconds + 5));
    EXPECT_NE(log_text().find("Failed to download uri: " + trickling.Uri("/slow.png") + " -- Timeout was reached"),
              std::string::npos)
        << log_text();
}

// A teardown cuts off a transfer in flight, so the server worker waiting on
// it (and the teardown waiting on that worker) is not held by the server.
TEST_F(FileCacheTest, ATeardownCutsOffATransferInFlight) {
    SilentServer silent;
    std::atomic<bool> done{false};
    std::atomic<Results> result{Results::Completion};
    std::thread fetch([&] {
        // Limits the test would not outlast: only the teardown ends it.
        LimitedCache cache(CaseFolder("torn"), TransferLimits{2000, 1, 300, 5, 300000});
        std::wstring out;
        result = cache.CacheFile(utf8_to_wide(silent.Uri("/stall.png")), out);
        done = true;
    });
    ASSERT_EQ(silent.Accepted(1, std::chrono::milliseconds(10000)), 1u);
    EXPECT_EQ(teardown_globals(), Results::Completion);
    for (int i = 0; i < 1000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done.load()) << "the transfer outlived the teardown";
    fetch.join();
    EXPECT_EQ(result.load(), Results::Failure);
    EXPECT_EQ(silent.Accepted(), 1u);
}

TEST_F(FileCacheTest, FileTimesAreSixtyFourBit) {
    const auto file = root_ / "timed";
    write(file, "x");
    const std::wstring path = utf8_to_wide(file.string());
    ASSERT_EQ(set_file_mtime(path, kClipTime), Results::Completion);
    std::int64_t t = 0;
    ASSERT_EQ(get_file_mtime(path, t), Results::Completion);
    EXPECT_EQ(t, kClipTime);
    EXPECT_EQ(get_file_mtime(utf8_to_wide((root_ / "absent").string()), t), Results::Failure);
    EXPECT_EQ(set_file_mtime(utf8_to_wide((root_ / "absent").string()), 1), Results::Failure);
}

TEST_F(FileCacheTest, TheProcessCacheLivesInTheRoamingFolder) {
    FileCache cache;
    EXPECT_EQ(cache.Initialize(), Results::Completion);
    const auto expected = root_ / "Tavrix" / "Vantle" / "FileCache";
    EXPECT_EQ(cache.GetCacheFolder(), utf8_to_wide(expected.string()) + L"/");
    EXPECT_TRUE(std::filesystem::is_directory(expected));
}

}  // namespace
