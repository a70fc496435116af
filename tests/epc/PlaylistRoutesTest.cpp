// The routes that make, play, encode and delete playlists, against
// recording verbs.
#include <gtest/gtest.h>

#include "tests/epc/RecordingVerbs.h"

using namespace vantle;

namespace {

// Expected parameter lines for a body whose "orchestration" is "G" and whose "name" is "list"; a
// WSTRING line shows its text in quotes, as describe_parameter writes it.
const char* const kG = R"(orchestration WSTRING "G")";
const char* const kName = R"(name WSTRING "list")";

// Through RecordedRoutes, each test talks to the server's real route table, and every verb records
// its call and answers "Completion".
class PlaylistRoutes : public RecordedRoutes {
protected:
    // The sync route's map for {orchestration, name, head_index 0}, with
    // the lines of the body's other keys.
    static std::vector<std::string> SyncParams(const std::vector<std::string>& overrides = {}) {
        // parameter_lines sorts the lines, so the order written here does not matter. An override
        // replaces the line whose key, with its trailing blank, starts the same way. For example,
        // `crf STRING "23"` replaces the "20" line because both begin "crf ".
        return parameter_lines({R"(crf STRING "20")", R"(encoder STRING "h264")", "head_index INT(4) 0", kName, kG,
                                R"(pixel_format STRING "yuv420p")", "scale_x FLOAT(4) 1", "scale_y FLOAT(4) 1",
                                "show_window BOOLEAN(1) false"},
                               overrides);
    }

    // The extra text must start with a comma, because it is spliced in just before the closing
    // brace; an empty extra leaves the three keys that SyncParams expects.
    static std::string SyncBody(const std::string& extra = "") {
        return R"({"orchestration": "G", "name": "list", "head_index": 0)" + extra + "}";
    }
};

}  // namespace

// loop defaults to true and perform_test to false when absent. A key the route does not read, such
// as head_index on /instance_playlist, leaves no line, and an absent orchestration or name leaves
// none either. The standalone route reads head_index from text ("first_tavrix_device" gives -1),
// and the pembril route reads "yes" as false and undoes the doubled backslashes of playlist_path.
TEST_F(PlaylistRoutes, InstanceRoutesDefaultLoopTrueAndTestFalse) {
    // Each case holds the full, sorted set of lines the verb must receive, since ExpectParams
    // compares the whole list.
    const struct {
        const char* path;
        std::string body;
        std::vector<std::string> params;
    } cases[] = {
        {"/instance_playlist", R"({"orchestration": "G", "name": "list"})",
         {"loop BOOLEAN(1) true", kName, kG, "perform_test BOOLEAN(1) false"}},
        {"/instance_playlist", "{}", {"loop BOOLEAN(1) true", "perform_test BOOLEAN(1) false"}},
        {"/instance_playlist", R"({"loop": "TRUE", "perform_test": true, "head_index": 2})",
         {"loop BOOLEAN(1) true", "perform_test BOOLEAN(1) true"}},
        {"/instance_standalone_playlist",
         R"({"orchestration": "G", "name": "list", "head_index": "first_tavrix_device"})",
         {"head_index INT(4) -1", "loop BOOLEAN(1) true", kName, kG, "perform_test BOOLEAN(1) false"}},
        {"/instance_standalone_playlist", R"({"name": "list", "head_index": "2"})",
         {"head_index INT(4) 2", "loop BOOLEAN(1) true", kName, "perform_test BOOLEAN(1) false"}},
        {"/instance_pembril_playlist",
         R"({"orchestration": "G", "name": "list", "playlist_path": "C:\\shows\\list.pmb", "loop": "yes"})",
         {"loop BOOLEAN(1) false", kName, kG, "perform_test BOOLEAN(1) false",
          R"(playlist_path WSTRING "C:\shows\list.pmb")"}},
    };
    // Each case must produce one 200 reply and exactly one call to the verb named by the path.
    for (const auto& c : cases) ExpectParams(c.path, c.body, c.params);

    // Anything but "true" in some letter case is false.
    for (const char* value : {"false", "0", "1", R"("no")", R"("")"})
        ExpectParams("/instance_playlist", std::string(R"({"loop": )") + value + "}",
                     {"loop BOOLEAN(1) false", "perform_test BOOLEAN(1) false"});
}

// /play_playlist reads head_index, name and orchestration but ignores loop. /delete_playlist reads
// only name and orchestration, so its head_index leaves no line.
TEST_F(PlaylistRoutes, PlayAndDeleteReadOnlyTheirKeys) {
    ExpectParams("/play_playlist", R"({"orchestration": "G", "name": "list", "head_index": -1, "loop": false})",
                 {"head_index INT(4) -1", kName, kG});
    // Even an empty object reaches the verb once, with an empty map, because the route itself
    // requires no key.
    ExpectParams("/play_playlist", "{}", {});
    // head_index 1 is in the body but leaves no line, since /delete_playlist does not read it.
    ExpectParams("/delete_playlist", R"({"orchestration": "G", "name": "list", "head_index": 1})", {kName, kG});
}

// encoder and crf are lowercased, while pixel_format keeps its letter case. A numeric crf becomes
// its text, so 23 gives "23". scale_x and scale_y accept a number or a string, and trailing text
// is ignored: "1.5x" gives 1.5. show_window "True" reads true.
TEST_F(PlaylistRoutes, SyncOverwriteDefaultsAndLetterCase) {
    const struct {
        std::string extra;
        std::vector<std::string> overrides;
    } cases[] = {
        {"", {}},
        {R"(, "encoder": "H265")", {R"(encoder STRING "h265")"}},
        {R"(, "crf": 23)", {R"(crf STRING "23")"}},
        {R"(, "crf": "Q23")", {R"(crf STRING "q23")"}},
        {R"(, "pixel_format": "YUV444P")", {R"(pixel_format STRING "YUV444P")"}},
        {R"(, "scale_x": 2)", {"scale_x FLOAT(4) 2"}},
        {R"(, "scale_x": "2")", {"scale_x FLOAT(4) 2"}},
        {R"(, "scale_x": "1.5x", "scale_y": 0.25)", {"scale_x FLOAT(4) 1.5", "scale_y FLOAT(4) 0.25"}},
        {R"(, "show_window": "True")", {"show_window BOOLEAN(1) true"}},
    };
    // Every case starts from the same three-key body and the same defaults, differing only in the
    // keys it adds.
    for (const auto& c : cases) ExpectParams("/sync_overwrite_playlist", SyncBody(c.extra), SyncParams(c.overrides));
}

// A failing float reader turns into a 500 whose EXCEPTION_WHAT header carries the exception's
// text, with no verb call and no server log line. 1e39 is beyond float range, so it gets the
// out-of-range text, not the invalid-argument one.
TEST_F(PlaylistRoutes, SyncOverwriteScaleThatIsNoNumberAnswers500) {
    ExpectRefused("/sync_overwrite_playlist", SyncBody(R"(, "scale_x": "abc")"), "invalid stof argument");
    ExpectRefused("/sync_overwrite_playlist", SyncBody(R"(, "scale_y": 1e39)"), "stof argument out of range");
}

// This route answers 200 without touching the body, so even empty text, text that is not JSON, or
// an array gives no verb call and no log line.
TEST_F(PlaylistRoutes, DeletePlaylistEntryOnlyAnswers) {
    for (const char* body : {"", "{}", "not json", "[1,2]", R"({"orchestration": "G", "name": "list", "index": 0})"})
        ExpectSilent("/delete_playlist_entry", body);
}

// Unlike ExpectSilent, this test expects a warning naming the route's path, while the reply stays
// 200 and empty and no verb runs.
TEST_F(PlaylistRoutes, ArrayOrEmptyBodyIsRefusedWithTheRoutesPath) {
    for (const char* body : {"", "[1]"}) {
        SCOPED_TRACE(body);
        // Clearing first keeps calls from earlier loop passes from counting.
        verbs_.Clear();
        // Searching from the log's earlier length means only a warning written during this request
        // can satisfy the check.
        const std::size_t logged_before = log_text().size();
        RawReply reply = Put("/instance_playlist", body);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "");
        EXPECT_TRUE(verbs_.Calls().empty());
        EXPECT_NE(log_text().find("[Warning] HTTPLibServer: /instance_playlist endpoint received invalid json: "
                                  "object expected\n",
                                  logged_before),
                  std::string::npos);
    }
}
