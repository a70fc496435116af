/*
 * Checks the loader for the authoring application's JSON playlists and the playlist objects built
 * from it, using pictures and side-car files written into a temporary media folder. Each playlist
 * item names a picture, and an item is kept only when that picture exists and its side-car
 * converts; skipped items are logged and turn a full result into Incomplete. Loading fills a
 * caller's vector of entries or leaves it as it was, and the tests feed it through a prefilled
 * sentinel to tell the two apart. Later tests check that loaded entries read their picture only
 * when played, and that hostile files end both playlist readers with a definite result.
 */
#include "service_engine/framesources/PembrilPlaylist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "service_engine/core/StringHelpers.h"
#include "service_engine/framesources/Playlist.h"
#include "service_engine/pictures/LenientJson.h"
#include "service_engine/pictures/QuiltSettingsJson.h"
#include "tests/framesources/PlaylistTestSupport.h"
#include "tests/framesources/StillTestSupport.h"
#include "tests/support/ProcessLog.h"
#include "tests/support/SideCarJson.h"

namespace vantle {
namespace {

using json = nlohmann::json;

// Each item's last_updated is "edited " plus its name, so a check can match every entry back to
// the item it came from.
json items(std::initializer_list<std::string> names) {
    json list = json::array();
    for (const std::string& name : names)
        list.push_back({{"filename", name}, {"last_updated", "edited " + name}, {"needs_sync", true}});
    return list;
}

// Applies one edit to a copy of the default side-car, giving a side-car that is wrong in just that
// way.
json side_car(const std::function<void(json&)>& edit) {
    json doc = test::side_car_json();
    edit(doc);
    return doc;
}

// Replaces each "{dir}" in the text with the case folder, since expected paths and log lines
// depend on where the case was written.
std::string with_dir(std::string text, const std::string& dir) {
    replace_all(text, "{dir}", dir);
    return text;
}

class PembrilPlaylist : public test::MediaFolder {
protected:
    // A picture under the folder with its side-car beside it (none when empty).
    std::string Media(const std::string& name, const std::optional<json>& sidecar = test::side_car_json(),
                      std::uint32_t width = 8) {
        std::filesystem::create_directories((dir_ / name).parent_path());
        const std::string path = Picture(name, width, 8);
        // An empty optional writes the picture alone, which gives the "no side-car" cases.
        if (sidecar) WriteText(path + ".json", sidecar->dump());
        return path;
    }
};

struct LoadCase {
    const char* name;
    // Each pair is a path under the case's folder and its side-car, or no side-car when empty.
    std::vector<std::pair<std::string, std::optional<json>>> media;  // under the case's folder
    std::optional<std::string> playlist;  // written to {dir}/shows/list.json unless absent
    Results expected;
    std::vector<std::string> accepted;
    std::vector<std::string> logged;
};

TEST_F(PembrilPlaylist, ItemsAreResolvedCheckedAndKeptInFileOrder) {
    const json plain = test::side_car_json();
    const std::string missing = "load_pembril_playlist_json -- Could not find: {dir}/shows/";
    const std::string no_sidecar = "'s sidecar file -- skipping playlist insert";
    const std::string invalid = "load_pembril_playlist_json -- invalid json: {dir}/shows/list.json";
    const LoadCase cases[] = {
        {"relative to the playlist's folder", {{"shows/clip.png", plain}, {"shows/clips/b.png", plain}},
         items({"clip.png", "clips/b.png"}).dump(), Results::Completion,
         {"{dir}/shows/clip.png", "{dir}/shows/clips/b.png"}, {}},
        {"absolute", {{"elsewhere/a.png", plain}}, items({"{dir}/elsewhere/a.png"}).dump(), Results::Completion,
         {"{dir}/elsewhere/a.png"}, {}},
        {"media file missing", {}, items({"gone.png"}).dump(), Results::Completion, {},
         {missing + "gone.png -- skipping playlist insert"}},
        {"no side-car", {{"shows/a.png", std::nullopt}}, items({"a.png"}).dump(), Results::Completion, {},
         {missing + "a.png" + no_sidecar}},
        {"side-car lacks movie", {{"shows/a.png", side_car([](json& d) { d.erase("movie"); })}},
         items({"a.png"}).dump(), Results::Completion, {}, {missing + "a.png" + no_sidecar}},
        {"side-car lacks a quilt key",
         {{"shows/a.png", side_car([](json& d) { d["quilt_settings"].erase("invertViews"); })}},
         items({"a.png"}).dump(), Results::Completion, {}, {missing + "a.png" + no_sidecar}},
        {"side-car value of the wrong type", {{"shows/a.png", side_car([](json& d) { d["focus"] = "near"; })}},
         items({"a.png"}).dump(), Results::Completion, {}, {missing + "a.png" + no_sidecar}},
        {"numeric strings for numbers", {{"shows/a.png", side_car([](json& d) {
                                              d["zoom"] = "2";
                                              d["quilt_settings"]["viewX"] = "1";
                                          })}},
         items({"a.png"}).dump(), Results::Completion, {"{dir}/shows/a.png"}, {}},
        {"photoset", {{"shows/a.png", side_car([](json& d) { d["mediaType"] = "photoset"; })}},
         items({"a.png"}).dump(), Results::Completion, {},
         {"load_pembril_playlist_json -- Unsupported: {dir}/shows/a.png we don't currently support photosets -- "
          "skipping playlist insert"}},
        {"Photoset", {{"shows/a.png", side_car([](json& d) { d["mediaType"] = "Photoset"; })}},
         items({"a.png"}).dump(), Results::Completion, {"{dir}/shows/a.png"}, {}},
        {"three items, one skipped", {{"shows/c.png", plain}, {"shows/a.png", plain}},
         items({"c.png", "gone.png", "a.png"}).dump(), Results::Incomplete, {"{dir}/shows/c.png", "{dir}/shows/a.png"},
         {missing + "gone.png"}},
        {"all skipped", {{"shows/b.png", std::nullopt}}, items({"a.png", "b.png", "c.png"}).dump(),
         Results::Completion, {}, {missing + "a.png", missing + "b.png" + no_sidecar, missing + "c.png"}},
        {"empty array", {}, "[]", Results::Completion, {}, {}},
        {"an item without needs_sync", {{"shows/a.png", plain}}, R"([{"filename":"a.png","last_updated":""}])",
         Results::Failure, {}, {invalid}},
        {"an object at the top level", {{"shows/a.png", plain}}, items({"a.png"})[0].dump(), Results::Failure, {},
         {invalid}},
        {"broken JSON", {{"shows/a.png", plain}}, items({"a.png"}).dump().substr(0, 20), Results::Failure, {},
         {invalid}},
        {"no playlist file", {}, std::nullopt, Results::FileNotFound, {}, {}},
    };
    int n = 0;
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own numbered folder, so pictures and playlists from earlier cases
        // cannot satisfy later ones.
        const std::string dir = Dir() + "/case" + std::to_string(++n);
        std::filesystem::create_directories(dir + "/shows");
        for (const auto& [name, sidecar] : c.media) Media("case" + std::to_string(n) + "/" + name, sidecar);
        const std::string list = dir + "/shows/list.json";
        if (c.playlist) WriteText(list, with_dir(*c.playlist, dir));

        const test_support::ProcessLogMark mark;
        // The sentinel stays only when nothing is accepted; any accepted entry replaces it, which
        // the expected list built below encodes.
        std::vector<PembrilPlaylistEntry> out{{L"untouched", L"", false}};
        EXPECT_EQ(load_pembril_playlist_json(utf8_to_wide(list), out), c.expected);
        std::vector<std::wstring> paths;
        for (const PembrilPlaylistEntry& e : out) {
            paths.push_back(e.filename);
            if (e.filename == L"untouched") continue;
            // Carried as written.
            EXPECT_TRUE(e.needs_sync);
            // Drops "edited " to recover the item's name and checks the entry's path ends with it,
            // so the fields of one entry come from one item.
            const std::wstring name = e.last_updated.substr(std::wstring(L"edited ").size());
            EXPECT_TRUE(e.filename.ends_with(name)) << wide_to_utf8(e.last_updated);
        }
        std::vector<std::wstring> expected;
        for (const std::string& a : c.accepted) expected.push_back(utf8_to_wide(with_dir(a, dir)));
        // Cases that accept nothing, including failures and FileNotFound, expect the sentinel left
        // in place.
        if (expected.empty()) expected.push_back(L"untouched");
        EXPECT_EQ(paths, expected);
        const std::string log = mark.Since();
        for (const std::string& line : c.logged) EXPECT_NE(log.find(with_dir(line, dir)), std::string::npos) << line;
        // A case with no expected log lines must log nothing from the loader at all.
        if (c.logged.empty()) {
            EXPECT_EQ(log.find("load_pembril_playlist_json"), std::string::npos) << log;
        }
    }
}

TEST_F(PembrilPlaylist, APlaylistWithoutAFolderResolvesInTheWorkingFolder) {
    Media("here.png");
    WriteText(Dir() + "/list.json", items({"here.png", "gone.png"}).dump());
    const auto before = std::filesystem::current_path();
    // A bare playlist name resolves against the working folder, so the test changes into the media
    // folder.
    std::filesystem::current_path(dir_);
    const test_support::ProcessLogMark mark;
    std::vector<PembrilPlaylistEntry> out;
    const Results r = load_pembril_playlist_json(L"list.json", out);
    // Restored before any assertion, since a failing ASSERT would return and leave the folder
    // changed for later tests.
    std::filesystem::current_path(before);
    EXPECT_EQ(r, Results::Incomplete);
    ASSERT_EQ(out.size(), 1u);
    // The entry keeps the bare name it was written with rather than a path joined to a folder.
    EXPECT_EQ(out[0].filename, L"here.png");
    EXPECT_EQ(mark.Count("Could not find: gone.png -- skipping"), 1u);
}

TEST_F(PembrilPlaylist, RecordsThatDoNotConvertSayWhatWasExpected) {
    const std::function<void(const json&)> entry = [](const json& d) { (void)d.get<PembrilPlaylistEntry>(); };
    const std::function<void(const json&)> sidecar = [](const json& d) { (void)d.get<PembrilSidecar>(); };
    const std::tuple<json, std::function<void(const json&)>, const char*> cases[] = {
        {json::array(), entry, "Not a PembrilPlaylistEntry"},
        {json{{"filename", "a"}, {"last_updated", ""}}, entry, "Not a PembrilPlaylistEntry"},
        {side_car([](json& d) { d.erase("duration"); }), sidecar, "Not a PembrilSidecar"},
        {side_car([](json& d) { d["quilt_settings"].erase("aspect"); }), sidecar, "Not a PembrilSidecarQuiltSettings"},
        {side_car([](json& d) { d["quilt_settings"] = 4; }), sidecar, "Not a PembrilSidecarQuiltSettings"},
    };
    // Each conversion must throw, with a message naming the record type that was expected: the
    // entry, the side-car or its quilt settings.
    for (const auto& [doc, convert, text] : cases) {
        try {
            convert(doc);
            ADD_FAILURE() << doc.dump() << " converted";
        } catch (const JsonConversionError& e) {
            EXPECT_STREQ(e.what(), text) << doc.dump();
        }
    }
}

// Items become entries that are read only when they play: a picture changed
// after loading is shown as it is then.
TEST_F(PembrilPlaylist, ItemsBecomeUnloadedEntriesOfALoopingPlaylist) {
    const std::string a = Media("shows/a.png"), b = Media("shows/b.png");
    const std::string list = Dir() + "/shows/list.json";
    WriteText(list, items({"a.png", "gone.png", "b.png"}).dump());
    std::shared_ptr<IPlaylist> playlist;
    ASSERT_EQ(make_playlist(0, nullptr, playlist), Results::Completion);
    // "gone.png" is skipped, so the load is Incomplete with only a and b kept, in file order.
    EXPECT_EQ(playlist->LoadPembrilPlaylist(utf8_to_wide(list)), Results::Incomplete);
    EXPECT_EQ(test::entry_paths(*playlist), (std::vector<std::wstring>{utf8_to_wide(a), utf8_to_wide(b)}));
    bool loop = false;
    playlist->GetLoop(loop);
    EXPECT_TRUE(loop);

    // The pictures are rewritten at widths 16 and 24 after loading; the renderer seeing those
    // widths shows entries are read only when they play.
    Media("shows/a.png", test::side_car_json(), 16);
    Media("shows/b.png", test::side_car_json(), 24);
    auto renderer = std::make_shared<test::StillRenderer>();
    renderer->StartStepped(50);
    ASSERT_EQ(playlist->Play(renderer), Results::Completion);
    EXPECT_EQ(renderer->last_width, 16);
    ASSERT_EQ(playlist->Next(), Results::Completion);
    EXPECT_EQ(renderer->last_width, 24);
    playlist->Stop(renderer);
}

TEST_F(PembrilPlaylist, NotAPlaylistFailsAndStillLoops) {
    const std::string list = Dir() + "/list.json";
    WriteText(list, R"({"playlist": []})");
    const std::pair<std::string, Results> cases[] = {{list, Results::Failure},
                                                     {Dir() + "/none.json", Results::FileNotFound}};
    // Both a JSON object where an array belongs and a missing file leave no entries, yet the
    // playlist is set to loop either way.
    for (const auto& [path, expected] : cases) {
        std::shared_ptr<IPlaylist> playlist;
        make_playlist(0, nullptr, playlist);
        EXPECT_EQ(playlist->LoadPembrilPlaylist(utf8_to_wide(path)), expected);
        EXPECT_TRUE(test::entry_paths(*playlist).empty());
        bool loop = false;
        playlist->GetLoop(loop);
        EXPECT_TRUE(loop) << path;
    }
}

struct HostileCase {
    const char* name;
    std::string authored;  // the authoring application's playlist
    std::string text;      // the text playlist
    Results authored_result;
    std::size_t authored_entries;
    std::uintmax_t size = 0;  // both files grown to this size when set
};

// Both playlist readers end with a clear result on files that are too large,
// too deep, not UTF-8, absurdly long or hold NULs, and open nothing they do
// not name.
TEST_F(PembrilPlaylist, HostileFilesEndCleanlyInBothReaders) {
    const std::string clip = Media("clip.png");
    // A picture named café.png gives the "single-byte name" case a file that each reader is
    // expected to keep as one entry.
    Media("café.png");
    // A name of 1 << 20 bytes, one mebibyte, from which no entry is expected.
    const std::string huge_name(1 << 20, 'n');
    // 100,000 opening brackets followed by as many closing ones nest arrays 100,000 deep.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const HostileCase cases[] = {
        {"100 MB", "[]", "clip.png\n", Results::Failure, 0, 100u << 20},
        {"100,000 nested arrays", deep, deep, Results::Failure, 0},
        {"nested inside an item", R"([{"filename":)" + deep + R"(,"last_updated":"","needs_sync":true}])", deep,
         Results::Failure, 0},
        {"bytes that are not UTF-8", "\xFF\xFE[\x80]", "\xFF\xFE\x80\n", Results::Failure, 0},
        {"a single-byte name", R"([{"filename":"caf)" "\xE9" R"(.png","last_updated":"","needs_sync":true}])",
         "caf\xE9.png\n", Results::Completion, 1},
        {"a 1 MB file name", items({huge_name}).dump(), huge_name + "\n", Results::Completion, 0},
        {"NUL bytes", std::string("[\0]", 3), std::string("clip.png\0.jpg\n", 14), Results::Failure, 0},
        {"a NUL inside a name", items({std::string("clip.png\0.jpg", 13)}).dump(), clip + std::string("\0", 1),
         Results::Completion, 0},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string authored = Dir() + "/hostile.json", text = Dir() + "/hostile.m3u";
        WriteText(authored, c.authored);
        WriteText(text, c.text);
        // Grows both files to the given size, 100 << 20 bytes for the first case, after their text
        // has been written.
        if (c.size) {
            std::filesystem::resize_file(authored, c.size);
            std::filesystem::resize_file(text, c.size);
        }
        std::shared_ptr<IPlaylist> from_json, from_text;
        make_playlist(0, nullptr, from_json);
        make_playlist(0, nullptr, from_text);
        EXPECT_EQ(from_json->LoadPembrilPlaylist(utf8_to_wide(authored)), c.authored_result);
        EXPECT_EQ(test::entry_paths(*from_json).size(), c.authored_entries);
        // The text reader returns Completion for every case, yet it must keep exactly as many
        // entries as the JSON reader.
        EXPECT_EQ(from_text->LoadFromFile(utf8_to_wide(text)), Results::Completion);
        EXPECT_EQ(test::entry_paths(*from_text).size(), c.authored_entries);
    }
}

}  // namespace
}  // namespace vantle
