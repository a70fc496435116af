// The routes that insert and update playlist entries, read back and save
// pictures, hash synced files and choose the autostart playlist, against
// recording verbs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "service_engine/core/FileCache.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/framesources/SourceFileCache.h"
#include "service_engine/pictures/IFrameSource.h"
#include "tests/epc/RecordingVerbs.h"
#include "tests/support/SilentServer.h"
#include "tests/support/TricklingServer.h"

using namespace vantle;

namespace {

// The parameter line every route writes for an orchestration of "G"; most of the cases below
// expect it.
const char* const kG = R"(orchestration WSTRING "G")";

// Tests for these routes, built on the recording fixture: each test sends a JSON body to a route
// and checks the parameter lines the verb received, a refusal, or the reply and the log.
class EntryReadbackAutostartRoutes : public RecordedRoutes {
protected:
    // Until it goes, the insert verb makes a source of its URI, as the real
    // one does, and answers how that went; remote files go through the real
    // file cache.
    struct InsertOpensItsUri {
        // Installs the real file cache and the URI-opening insert verb for as long as the guard
        // lives; the destructor clears the cache factory again, so later tests do not inherit it.
        InsertOpensItsUri() { insert_opens_its_uri(); }
        ~InsertOpensItsUri() { set_source_file_cache(nullptr); }
    };
    // Replaces the recording insert verb with one that builds a frame source from the URI. The
    // result of that attempt becomes the reply's "status" value.
    static void insert_opens_its_uri() {
        set_source_file_cache([] { return std::make_shared<FileCache>(); });
        get_verb_atlas()->Register(L"insert_playlist_entry", [](const VariantMap& params, VariantMap& results) {
            std::shared_ptr<IFrameSource> source;
            // The wide URI is converted to UTF-8 before the factory sees it, so a remote URI is
            // fetched through the cache installed just above.
            const Results made = make_frame_source(wide_to_utf8(params.at(L"uri").GetWString()), source);
            results[L"status"] = Variant(utf8_to_wide(results_name(made)), L"status");
            // The verb always reports Completion. Tests therefore read the outcome of opening the
            // URI from the status value ("Failure" or otherwise), not from the verb's result.
            return Results::Completion;
        });
    }

    // The insert route's map for an empty body, with the lines of the
    // body's keys.
    static std::vector<std::string> InsertParams(const std::vector<std::string>& overrides = {}) {
        // There are 24 defaults. A line in overrides takes the place of the default line with the
        // same key, so each case lists only what its body changes.
        return parameter_lines(
            {R"(orchestration WSTRING "")", R"(name WSTRING "")", "index UNSIGNED_INT(4) 0", R"(uri WSTRING "")",
             "rows UNSIGNED_INT(4) 5", "cols UNSIGNED_INT(4) 5", "view_count UNSIGNED_INT(4) 25",
             "aspect FLOAT(4) 1", "durationMS UNSIGNED_INT(4) 20000", "isRGBD UNSIGNED_INT(4) 0",
             "cam_dist FLOAT(4) 2", "fov FLOAT(4) 40", "quilt_size_x FLOAT(4) 8192", "quilt_size_y FLOAT(4) 8192",
             "crop_pos_x FLOAT(4) 0", "crop_pos_y FLOAT(4) 0", "depth_inversion UNSIGNED_INT(4) 0",
             "chroma_depth UNSIGNED_INT(4) 0", "depth_loc UNSIGNED_INT(4) 2", "depthiness FLOAT(4) 0.1",
             "depth_cutoff FLOAT(4) 1", "focus FLOAT(4) 0", "zoom FLOAT(4) 1", R"(tag WSTRING "")"},
            overrides);
    }
};

}  // namespace

TEST_F(EntryReadbackAutostartRoutes, InsertPutsEverySettingWithItsDefault) {
    // Guards the size of the default list, so a setting added to or dropped from it shows up here
    // first.
    ASSERT_EQ(InsertParams().size(), 24u);
    // Unless the body names view_count, it is rows × cols. With the defaults that is 5 × 5 = 25. A
    // body with rows 6 and cols 8 gives 48; cols 2 alone gives 5 × 2 = 10. With 65536 × 65537 the
    // product is 2^32 + 65536, which wraps to 65536. Text and fractions are read as numbers: 5.7
    // becomes 5 and "6" becomes 6, so view_count is 30. A durationMS of "-1" wraps to 4294967295.
    // The filter_mode, gaussian_sigma and updateRequested keys are not read by insert, so that
    // body yields only the defaults.
    const struct {
        std::string body;
        std::vector<std::string> overrides;
    } cases[] = {
        {"{}", {}},
        {R"({"rows": 6, "cols": 8})",
         {"rows UNSIGNED_INT(4) 6", "cols UNSIGNED_INT(4) 8", "view_count UNSIGNED_INT(4) 48"}},
        {R"({"cols": 2})", {"cols UNSIGNED_INT(4) 2", "view_count UNSIGNED_INT(4) 10"}},
        {R"({"rows": 6, "cols": 8, "view_count": 45})",
         {"rows UNSIGNED_INT(4) 6", "cols UNSIGNED_INT(4) 8", "view_count UNSIGNED_INT(4) 45"}},
        // The product wraps in 32 bits.
        {R"({"rows": 65536, "cols": 65537})",
         {"rows UNSIGNED_INT(4) 65536", "cols UNSIGNED_INT(4) 65537", "view_count UNSIGNED_INT(4) 65536"}},
        {R"({"rows": 5.7, "cols": "6"})",
         {"rows UNSIGNED_INT(4) 5", "cols UNSIGNED_INT(4) 6", "view_count UNSIGNED_INT(4) 30"}},
        {R"({"zoom": 2, "depthiness": "0.25", "isRGBD": 1, "durationMS": "-1"})",
         {"zoom FLOAT(4) 2", "depthiness FLOAT(4) 0.25", "isRGBD UNSIGNED_INT(4) 1",
          "durationMS UNSIGNED_INT(4) 4294967295"}},
        {R"({"orchestration": "G", "name": "list", "index": 3, "uri": "C:\\media\\clip.mp4", "tag": "t"})",
         {kG, R"(name WSTRING "list")", "index UNSIGNED_INT(4) 3", R"(uri WSTRING "C:\media\clip.mp4")",
          R"(tag WSTRING "t")"}},
        {R"({"filter_mode": 2, "gaussian_sigma": 0.5, "updateRequested": 1})", {}},
    };
    for (const auto& c : cases) ExpectParams("/insert_playlist_entry", c.body, InsertParams(c.overrides));
}

TEST_F(EntryReadbackAutostartRoutes, UpdatesPutOnlyTheSettingsTheBodyNames) {
    // The update routes always send updateRequested as 1. This holds even when the body sends 0,
    // as all_settings does.
    const char* const requested = "updateRequested INT(4) 1";
    const std::vector<std::string> named = {"index UNSIGNED_INT(4) 2", R"(name WSTRING "list")", kG, requested};
    ExpectParams("/update_playlist_entry", R"({"orchestration": "G", "name": "list", "index": 2})", named);
    ExpectParams("/update_playlist_entry", "{}",
                 {"index UNSIGNED_INT(4) 0", R"(name WSTRING "")", R"(orchestration WSTRING "")", requested});
    // A negative index wraps to the largest 32-bit unsigned value.
    ExpectParams("/update_playlist_entry", R"({"index": -1})",
                 {"index UNSIGNED_INT(4) 4294967295", R"(name WSTRING "")", R"(orchestration WSTRING "")", requested});
    // Every optional key, and the insert-only ones that are ignored here.
    const std::string all_settings =
        R"("rows": 6, "cols": 8, "view_count": 40, "aspect": 0.75, "isRGBD": 1, "cam_dist": 3, "fov": 14,
           "quilt_size_x": 4096, "quilt_size_y": 4096, "crop_pos_x": 0.5, "crop_pos_y": -0.5,
           "depth_inversion": 1, "chroma_depth": 1, "depth_loc": 3, "depthiness": 0.2, "depth_cutoff": 0.9,
           "focus": -0.1, "zoom": 2, "filter_mode": 3, "gaussian_sigma": 0.01,
           "uri": "x.mp4", "durationMS": 5, "tag": "t", "updateRequested": 0)";
    // These are the keys an update copies over. The keys uri, durationMS, tag and updateRequested
    // in all_settings do not appear here, because the update routes drop them. Unlike insert,
    // view_count is taken as sent (40), not computed from rows and cols.
    const std::vector<std::string> settings = {
        "aspect FLOAT(4) 0.75", "cam_dist FLOAT(4) 3", "chroma_depth UNSIGNED_INT(4) 1", "cols UNSIGNED_INT(4) 8",
        "crop_pos_x FLOAT(4) 0.5", "crop_pos_y FLOAT(4) -0.5", "depth_cutoff FLOAT(4) 0.9",
        "depth_inversion UNSIGNED_INT(4) 1", "depth_loc UNSIGNED_INT(4) 3", "depthiness FLOAT(4) 0.2",
        "filter_mode UNSIGNED_INT(4) 3", "focus FLOAT(4) -0.1", "fov FLOAT(4) 14", "gaussian_sigma FLOAT(4) 0.01",
        "isRGBD UNSIGNED_INT(4) 1", "quilt_size_x FLOAT(4) 4096", "quilt_size_y FLOAT(4) 4096",
        "rows UNSIGNED_INT(4) 6", "view_count UNSIGNED_INT(4) 40", "zoom FLOAT(4) 2"};
    const std::string body = R"({"orchestration": "G", "name": "list", "index": 1, )" + all_settings + "}";
    // Only /update_playlist_entry carries the index, with the body's value 1 replacing the default
    // 0.
    std::vector<std::string> at_index = settings;
    at_index.push_back("index UNSIGNED_INT(4) 1");
    ExpectParams("/update_playlist_entry", body, parameter_lines(named, at_index));
    // /update_current_entry sends no index at all. The next case shows that an index of 4 in its
    // body is dropped.
    ExpectParams("/update_current_entry", body, parameter_lines({R"(name WSTRING "list")", kG, requested}, settings));
    ExpectParams("/update_current_entry", R"({"index": 4, "zoom": 2})",
                 {R"(name WSTRING "")", R"(orchestration WSTRING "")", requested, "zoom FLOAT(4) 2"});
}

// The number readers use stoul and stof. A JSON boolean, or text with no leading digits, is
// refused with the library's exception message, so no verb runs.
TEST_F(EntryReadbackAutostartRoutes, NumberReadersRefuseTextThatIsNoNumber) {
    ExpectRefused("/insert_playlist_entry", R"({"isRGBD": true})", "invalid stoul argument");
    ExpectRefused("/insert_playlist_entry", R"({"rows": 6, "cols": "x"})", "invalid stoul argument");
    ExpectRefused("/update_playlist_entry", R"({"depth_inversion": false})", "invalid stoul argument");
    ExpectRefused("/update_current_entry", R"({"zoom": "near"})", "invalid stof argument");
    // Here the tag's UTF-8 ends partway through a character, so converting it to a wide string
    // fails and the route is refused.
    ExpectRefused("/insert_playlist_entry", "{\"tag\": \"\xE2\x82\"}", "Not enough space");
}

// Each route copies only the keys it reads; "source" on /readback, playlist_path on the named
// autostart and playlist_name on the get are dropped. head_index keeps its leading digits ("2abc"
// gives 2). With no digits it becomes 0, except on /source_readback, where "First_Tavrix_Device"
// gives -1. A non-string orchestration is sent as its JSON text: 5 becomes "5" and true becomes
// "true". An empty body to /source_saveout sends no parameters.
TEST_F(EntryReadbackAutostartRoutes, ReadbackHashAndAutostartRoutesReadTheirKeys) {
    const struct {
        const char* path;
        std::string body;
        std::vector<std::string> params;
    } cases[] = {
        {"/readback", R"({"orchestration": "G", "head_index": 0})", {"head_index INT(4) 0", kG}},
        {"/readback", R"({"orchestration": "G", "head_index": "2abc", "filename": "shot.png", "source": "x"})",
         {R"(filename WSTRING "shot.png")", "head_index INT(4) 2", kG}},
        // File names reach the verbs as sent; the verb keeps them in its folder.
        {"/readback", R"({"filename": "../x.png", "head_index": "abc"})",
         {R"(filename WSTRING "../x.png")", "head_index INT(4) 0"}},
        {"/source_readback",
         R"({"orchestration": "G", "head_index": "First_Tavrix_Device", "source": "RENDERER_VIEW"})",
         {"head_index INT(4) -1", kG, R"(source WSTRING "RENDERER_VIEW")"}},
        {"/source_saveout", R"({"orchestration": "G", "head_index": -1, "source": "RENDERER_VIEW",
                              "filename": "C:\\out\\frame.png"})",
         {R"(filename WSTRING "C:\out\frame.png")", "head_index INT(4) -1", kG, R"(source WSTRING "RENDERER_VIEW")"}},
        {"/source_saveout", "{}", {}},
        {"/synced_file_hash", R"({"orchestration": "G", "head_index": 1, "filename": "quilt.png"})",
         {R"(filename WSTRING "quilt.png")", "head_index INT(4) 1", kG}},
        {"/synced_file_hash", R"({"orchestration": 5})", {R"(orchestration WSTRING "5")"}},
        {"/set_autostart_playlist",
         R"({"orchestration": "G", "head_index": 3, "playlist_name": "show", "playlist_path": "/srv/show.m3u"})",
         {"head_index INT(4) 3", kG, R"(playlist_name WSTRING "show")", R"(playlist_path WSTRING "/srv/show.m3u")"}},
        {"/set_named_autostart_playlist",
         R"({"orchestration": "G", "head_index": "x", "playlist_name": "..\\show", "playlist_path": "/p"})",
         {"head_index INT(4) 0", kG, R"(playlist_name WSTRING "..\show")"}},
        {"/set_named_autostart_playlist", R"({"playlist_name": ""})", {R"(playlist_name WSTRING "")"}},
        {"/get_autostart_playlist", R"({"orchestration": true, "head_index": -1, "playlist_name": "show"})",
         {"head_index INT(4) -1", R"(orchestration WSTRING "true")"}},
    };
    for (const auto& c : cases) ExpectParams(c.path, c.body, c.params);
}

// The key match is case-sensitive, so "Orchestration" counts as missing just as an absent key
// does. No verb is called and no reply is expected.
TEST_F(EntryReadbackAutostartRoutes, SyncedFileHashWithoutOrchestrationEndsSilently) {
    for (const char* body : {"{}", R"({"head_index": 0, "filename": "quilt.png"})", R"({"Orchestration": "G"})"})
        ExpectSilent("/synced_file_hash", body);
}

TEST_F(EntryReadbackAutostartRoutes, VerbWithoutAnswerIsLoggedWithTheListing) {
    // The verb is made to return an empty result map.
    verbs_.Answer({});
    RawReply reply = Put("/synced_file_hash", R"({"orchestration": "G", "head_index": 0})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{}");
    // The route still answers 200 with "{}". The error line lists each parameter under the name
    // "value" with its type, followed by an empty results section.
    EXPECT_NE(log_text().find("[Error] HTTPLibServer endpoint: /synced_file_hash\n\tParams:\n"
                              "\t{\"name\":\"value\",\"type\":\"INT\",\"value\":0}\n"
                              "\t{\"name\":\"value\",\"type\":\"WSTRING\",\"value\":\"G\"}\n"
                              "\n\tResults:\n\n"),
              std::string::npos)
        << log_text();
}

// A remote file is fetched before the insert's turn, on its request's own
// thread: while the file's server stalls, other clients are answered; the
// insert fails once the transfer has made no progress for its bound, and its
// verb, opening the same URI, asks the server nothing more.
TEST_F(EntryReadbackAutostartRoutes, AStallingRemoteFileHoldsOnlyItsOwnInsert) {
    using namespace std::chrono_literals;
    SilentServer stalling;
    // The insert verb must be in place before the request is sent, so that it opens the URI itself
    // once the fetch has failed.
    const InsertOpensItsUri inserts_open;
    const auto sent = std::chrono::steady_clock::now();
    // The insert runs on a thread of its own so that the test can send other requests while it
    // stalls.
    auto insert = std::async(std::launch::async, [&] {
        return Put("/insert_playlist_entry", R"({"name": "p", "uri": ")" + stalling.Uri("/stall.png") + R"("})");
    });
    // The other requests are only sent after the stalling server holds the insert's one
    // connection, so they really overlap the stall.
    ASSERT_EQ(stalling.Accepted(1, 10s), 1u);
    for (const char* path : {"/vantle_version", "/get_autostart_playlist"}) {
        SCOPED_TRACE(path);
        auto other = std::async(std::launch::async, [&] { return Put(path, "{}"); });
        ASSERT_EQ(other.wait_for(1s), std::future_status::ready);
        EXPECT_NE(other.get().body.find(R"("value":"Completion")"), std::string::npos);
    }
    // Under a 15-second wait, the insert must have given up on the stalled transfer by itself.
    ASSERT_EQ(insert.wait_for(15s), std::future_status::ready);
    const RawReply inserted = insert.get();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 15s);
    EXPECT_EQ(inserted.status, 200);
    EXPECT_NE(inserted.body.find(R"("value":"Failure")"), std::string::npos) << inserted.body;
    // Still one connection: the verb opening the same URI after the fetch failed did not contact
    // the server again.
    EXPECT_EQ(stalling.Accepted(), 1u);
}

// More inserts of trickling remote files than there are threads reading
// requests: the transfers run on threads of their own, so another client is
// answered at once each time; each insert waits for its own file alone and
// fails once the file's server is gone.
TEST_F(EntryReadbackAutostartRoutes, TricklingRemoteFilesHoldOnlyTheirOwnInserts) {
    using namespace std::chrono_literals;
    TricklingServer trickling;
    const InsertOpensItsUri inserts_open;
    std::vector<std::future<RawReply>> inserts;
    // Each insert asks for a distinct file, /f0.png to /f39.png, so no two requests share one
    // transfer.
    for (int i = 0; i < 40; ++i)
        inserts.push_back(std::async(std::launch::async, [&, i] {
            return Put("/insert_playlist_entry",
                       R"({"name": "p", "uri": ")" + trickling.Uri("/f" + std::to_string(i) + ".png") + R"("})");
        }));
    // The test continues only once kRestFetchThreads transfers are trickling at the same moment,
    // so every fetch thread is busy before the other client is timed.
    ASSERT_EQ(trickling.Trickling(kRestFetchThreads, 10s), kRestFetchThreads);
    for (int i = 0; i < 3; ++i) {
        const auto sent = std::chrono::steady_clock::now();
        const RawReply other = Put("/vantle_version", "{}");
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s) << "request " << i;
        EXPECT_NE(other.body.find(R"("value":"Completion")"), std::string::npos) << other.body;
    }
    // Stopping the server ends every transfer, which lets each waiting insert finish with Failure.
    trickling.Stop();
    for (auto& insert : inserts) {
        ASSERT_EQ(insert.wait_for(20s), std::future_status::ready);
        EXPECT_NE(insert.get().body.find(R"("value":"Failure")"), std::string::npos);
    }
}

// A remote URI of 900,000 characters, inserted over REST, is cut in every
// line that the insert writes: the log grows by kilobytes, not megabytes.
TEST_F(EntryReadbackAutostartRoutes, ALongRemoteUriIsCutInEveryLineTheInsertLogs) {
    const InsertOpensItsUri inserts_open;
    // Port 9 on loopback answers nothing useful, so the insert fails. The URI is 19 + 900,000 + 4
    // = 900,023 characters long, and that is the count the cut lines report.
    const std::string uri = "http://127.0.0.1:9/" + std::string(900000, 'a') + ".png";
    // Only log text written after this point is measured.
    const std::size_t before = log_text().size();
    const RawReply reply = Put("/insert_playlist_entry", R"({"name": "p", "uri": ")" + uri + R"("})");
    EXPECT_NE(reply.body.find(R"("value":"Failure")"), std::string::npos);
    const std::string written = log_text().substr(before);
    // 16 << 10 is 16,384 bytes. A single uncut copy of the URI would already be about 900 KB.
    EXPECT_LT(written.size(), std::size_t{16} << 10) << written.substr(0, 2000);
    // The cut line keeps the start of the URI: its prefix followed by the first 'a' characters.
    EXPECT_NE(written.find("Failed to get timestamp for uri (invalid uri?): http://127.0.0.1:9/aaa"), std::string::npos)
        << written.substr(0, 2000);
    // Every cut ends with the full length of the original text in bytes.
    EXPECT_NE(written.find("... (" + std::to_string(uri.size()) + " bytes)"), std::string::npos);
}
