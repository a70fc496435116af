/*
 * Tests Settings against a settings file in the folder the SettingsHome fixture provides, through
 * load_settings, Load, ParseSettings and the setters, which save. A missing file is written with
 * defaults. A file that parses is rewritten in key order with missing ports added, unless it is
 * already complete. A rejected file is left byte for byte, its fault is named on stderr and in the
 * log, and the defaults apply. Saves keep the old file when they cannot finish, keep a rejected
 * file as a .rejected copy on the first replacing save, and keep the file's mode.
 */
#include "service_engine/core/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "service_engine/core/StringHelpers.h"
#include "tests/core/SettingsTestHome.h"

using namespace vantle;
namespace fs = std::filesystem;

namespace {

// The generic line logged when a load fails. A missing file must not produce it; a rejected file
// must.
const char* const kLoadError = "[Error] Unable to load persistent settings from filesystem: running with defaults.";

// The values when no port came from a file, the same four that first start writes.
void expect_default_ports(const Settings& s) {
    EXPECT_EQ(s.GetLegacyTcpPort(), 8898);
    EXPECT_EQ(s.GetLegacyWebsocketPort(), 11222);
    EXPECT_EQ(s.GetRestPort(), 33334);
    EXPECT_EQ(s.GetWebsocketPort(), 9724);
}

}  // namespace

using SettingsFile = SettingsHome;

TEST_F(SettingsFile, FirstStartCreatesTheFileWithTheFourDefaultPorts) {
    Settings s;
    // The result is FileNotFound, yet the file is written with the four ports and an empty
    // autostart list, keys sorted and indented four spaces. Telemetry is off and has no key in the
    // file.
    EXPECT_EQ(load_settings(s), Results::FileNotFound);
    EXPECT_EQ(read(settings_file()),
              "{\n"
              "    \"autostart_playlists\": [],\n"
              "    \"legacy_tcp_port\": 8898,\n"
              "    \"legacy_websocket_port\": 11222,\n"
              "    \"rest_port\": 33334,\n"
              "    \"websocket_port\": 9724\n"
              "}");
    expect_default_ports(s);
    EXPECT_FALSE(s.IsTelemetryEnabled());
    // No file yet is no fault.
    EXPECT_EQ(log_text().find(kLoadError), std::string::npos);
    EXPECT_NE(log_text().find("[Info] No settings file yet: running with defaults, written to " +
                              settings_file().string()),
              std::string::npos);
    EXPECT_EQ(log_text().find("[Error]"), std::string::npos);
    // The path getters return wide strings, so the expected paths go through utf8_to_wide.
    EXPECT_EQ(Settings::GetSettingsPath(), utf8_to_wide(settings_file().string()));
    EXPECT_EQ(Settings::GetTestingFolder(), utf8_to_wide((folder() / "Testing").string()));
    // The Testing folder exists on disk once these calls have run.
    EXPECT_TRUE(fs::is_directory(folder() / "Testing"));
}

TEST_F(SettingsFile, LoadFillsMissingPortsAndRewritesInKeyOrder) {
    // Unknown members go, a missing name is written as "", null telemetry is unset.
    write(settings_file(),
          R"({"zzz": 1, "rest_port": 40000, "enable_utilization_telemetry": null,
              "autostart_playlists": [{"playlist": "/p/Ünï ✓.json", "head_index": -1}, {"playlist": "/q.txt", "name": "q"}]})");
    Settings s;
    // Completion even with an unknown key and a null present; null telemetry reads as false.
    EXPECT_EQ(load_settings(s), Results::Completion);
    EXPECT_FALSE(s.IsTelemetryEnabled());
    EXPECT_EQ(s.GetRestPort(), 40000);
    EXPECT_EQ(s.GetWebsocketPort(), 9724);
    // The rewrite drops zzz and the null telemetry key and adds the three missing ports. It gives
    // the first entry an empty name and sorts keys inside each entry too. The non-ASCII path text
    // comes back unchanged.
    EXPECT_EQ(read(settings_file()),
              "{\n"
              "    \"autostart_playlists\": [\n"
              "        {\n"
              "            \"head_index\": -1,\n"
              "            \"name\": \"\",\n"
              "            \"playlist\": \"/p/Ünï ✓.json\"\n"
              "        },\n"
              "        {\n"
              "            \"name\": \"q\",\n"
              "            \"playlist\": \"/q.txt\"\n"
              "        }\n"
              "    ],\n"
              "    \"legacy_tcp_port\": 8898,\n"
              "    \"legacy_websocket_port\": 11222,\n"
              "    \"rest_port\": 40000,\n"
              "    \"websocket_port\": 9724\n"
              "}");
    std::string log = log_text();
    EXPECT_EQ(log.find(kLoadError), std::string::npos);
    // The log lists each entry, showing head_index only where it was set, then telemetry as false.
    EXPECT_NE(log.find("Loaded Vantle Settings:\n"
                       "\tautostart_playlist -- name:  head_index:-1 path: /p/Ünï ✓.json\n"
                       "\tautostart_playlist -- name: q path: /q.txt\n"
                       "\tenable_utilization_telemetry: false\n\n"),
              std::string::npos);
}

// Every key is present and none is unknown, so the compact text stays exactly as written, and the
// true telemetry value loads.
TEST_F(SettingsFile, CompleteFileIsNotRewrittenAtLoad) {
    const std::string text = R"({"autostart_playlists":[],"legacy_tcp_port":1,"legacy_websocket_port":2,)"
                             R"("rest_port":3,"websocket_port":4,"enable_utilization_telemetry":true})";
    write(settings_file(), text);
    Settings s;
    EXPECT_EQ(s.Load(), Results::Completion);
    EXPECT_EQ(read(settings_file()), text);
    EXPECT_TRUE(s.IsTelemetryEnabled());
    EXPECT_EQ(s.GetLegacyTcpPort(), 1);
    EXPECT_EQ(s.GetLegacyWebsocketPort(), 2);
    EXPECT_EQ(s.GetRestPort(), 3);
    EXPECT_EQ(s.GetWebsocketPort(), 4);
}

// A rejected file is named with what is wrong in it, in the log and on the
// terminal, so the user can mend it.
TEST_F(SettingsFile, RejectedFileStaysByteIdenticalAndDefaultsApply) {
    // Each case gives a fault and the reason text expected after the common prefix. Matching is by
    // substring, so some reasons give only their start. The 1 MiB case pads an opening with
    // kMaxSettingsFileBytes spaces, which puts it over the limit before any parsing.
    const struct {
        const char* what;
        std::string text;
        const char* why;
    } cases[] = {
        {"empty", "", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input"},
        {"not JSON", "{\"autostart_playlists\": [], rest_port: 1", "parse error at line 1, column 29: syntax error"},
        {"trailing comma", "{\"autostart_playlists\": [],\n}", "parse error at line 2, column 1: syntax error"},
        {"not an object", "[]", "[] is not an object"},
        {"no autostart list", R"({"rest_port": 40000})", "autostart_playlists: missing"},
        {"autostart list not an array", R"({"autostart_playlists": {}, "rest_port": 40000})",
         "autostart_playlists: {} is not a list"},
        {"entry without playlist", R"({"autostart_playlists": [{"name": "x"}], "rest_port": 40000})",
         "autostart_playlists[0].playlist: missing"},
        {"entry name null", R"({"autostart_playlists": [{"playlist": "/a", "name": null}]})",
         "autostart_playlists[0].name: null is not a string"},
        {"head index as text", R"({"autostart_playlists": [{"playlist": "/a"}, {"playlist": "/b", "head_index": "0"}]})",
         "autostart_playlists[1].head_index: \"0\" is not a number"},
        {"port as text", R"({"autostart_playlists": [], "rest_port": "40000"})", "rest_port: \"40000\" is not a number"},
        {"port as a word", R"({"autostart_playlists": [], "rest_port": "abc"})", "rest_port: \"abc\" is not a number"},
        {"port beyond 32 bits", R"({"autostart_playlists": [], "rest_port": 4294975194})",
         "rest_port: 4294975194 is out of range"},
        {"port with a fraction", R"({"autostart_playlists": [], "rest_port": 40000.5})",
         "rest_port: 40000.5 is not a whole number"},
        {"negative port", R"({"autostart_playlists": [], "rest_port": -5})", "rest_port: -5 is not a port (1 to 65535)"},
        {"port zero", R"({"autostart_playlists": [], "legacy_tcp_port": 0})", "legacy_tcp_port: 0 is not a port"},
        {"port beyond 16 bits", R"({"autostart_playlists": [], "websocket_port": 65536})",
         "websocket_port: 65536 is not a port (1 to 65535)"},
        {"port 70000", R"({"autostart_playlists": [], "rest_port": 70000})", "rest_port: 70000 is not a port"},
        {"file above 1 MiB", R"({"autostart_playlists": [])" + std::string(kMaxSettingsFileBytes, ' ') + "}",
         "it cannot be read"},
        {"telemetry as number", R"({"autostart_playlists": [], "enable_utilization_telemetry": 1, "rest_port": 40000})",
         "enable_utilization_telemetry: 1 is not true or false"},
        {"install location without version", R"({"autostart_playlists": [], "install_locations": [{"path": "/x"}]})",
         "install_locations[0].version: missing"},
        {"override without path", R"({"autostart_playlists": [], "calibration_overrides": [{"name": "x"}]})",
         "calibration_overrides[0].calibration_path: missing"},
    };
    // Every reason follows this prefix naming the file. On the terminal it comes after "Vantle: ",
    // and in the log after "[Error] ".
    const std::string named = "Settings file " + settings_file().string() + " not used, left as it is: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(settings_file(), c.text);
        Settings s;
        // stderr is captured around the load alone, so only its own terminal text is checked.
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_settings(s), Results::Failure);
        const std::string terminal = testing::internal::GetCapturedStderr();
        EXPECT_NE(terminal.find("Vantle: " + named + c.why), std::string::npos) << terminal;
        EXPECT_NE(log_text().find("[Error] " + named + c.why), std::string::npos);
        // The file stays byte for byte, and a load by itself makes no .rejected copy.
        EXPECT_EQ(read(settings_file()), c.text);
        EXPECT_FALSE(fs::exists(settings_file().string() + ".rejected"));
        expect_default_ports(s);
        EXPECT_FALSE(s.IsTelemetryEnabled());
        // count starts at -1, so a call that leaves it unset fails the check.
        int count = -1;
        s.GetAutostartPlaylistCount(count);
        EXPECT_EQ(count, 0);
    }
    EXPECT_NE(log_text().find(kLoadError), std::string::npos);
}

// 1 and 65535 are the ends of the accepted range, the neighbours of the rejected 0 and 65536
// above.
TEST_F(SettingsFile, PortsAtTheEndsOfTheRangeLoad) {
    write(settings_file(), R"({"autostart_playlists": [], "legacy_tcp_port": 1, "legacy_websocket_port": 65535,)"
                           R"( "rest_port": 2, "websocket_port": 3})");
    Settings s;
    ASSERT_EQ(load_settings(s), Results::Completion);
    EXPECT_EQ(s.GetLegacyTcpPort(), 1);
    EXPECT_EQ(s.GetLegacyWebsocketPort(), 65535);
}

TEST_F(SettingsFile, ParseFailureKeepsTheOldRecord) {
    Settings s;
    ASSERT_EQ(s.ParseSettings(LR"({"autostart_playlists": [{"playlist": "/a", "head_index": 0}], "rest_port": 5})"),
              Results::Completion);
    // This parse fails on a numeric playlist. The checks below show that no field of the earlier
    // record changed: rest_port stays 5 and entry 0 keeps /a.
    EXPECT_EQ(s.ParseSettings(LR"({"autostart_playlists": [{"playlist": 7}], "rest_port": 6})"), Results::Failure);
    EXPECT_EQ(s.GetRestPort(), 5);
    std::wstring name, path;
    EXPECT_EQ(s.GetAutostartPlaylist(0, name, path), Results::Completion);
    EXPECT_EQ(path, L"/a");
}

// Loading alone leaves an older .rejected file untouched. The first save after it replaces that
// copy with the hand-edited text, then writes the new file.
TEST_F(SettingsFile, FirstSaveAfterRejectedLoadKeepsTheRejectedText) {
    const std::string hand_edited = "{\"autostart_playlists\": [ {\"playlist\": \"/mine.txt\"} ,, ]}";
    const fs::path kept = settings_file().string() + ".rejected";
    write(settings_file(), hand_edited);
    write(kept, "an older rejected file");
    Settings s;
    ASSERT_EQ(s.Load(), Results::Failure);
    EXPECT_EQ(read(kept), "an older rejected file");  // loading alone keeps nothing

    // The setter saves. This is the first save to replace the rejected file, so the copy is made
    // now.
    s.SetTelemetryEnabled(true);
    EXPECT_EQ(read(kept), hand_edited);
    EXPECT_NE(log_text().find("Kept the settings file that could not be loaded as " + kept.string()), std::string::npos);
    Settings reloaded;
    // The new file holds defaults plus the telemetry value just set, since nothing of the rejected
    // text was taken in.
    EXPECT_EQ(reloaded.Load(), Results::Completion);
    EXPECT_TRUE(reloaded.IsTelemetryEnabled());
    EXPECT_EQ(reloaded.GetRestPort(), 33334);

    // Only the first replacing save keeps a copy.
    s.SetTelemetryEnabled(false);
    EXPECT_EQ(read(kept), hand_edited);
}

TEST_F(SettingsFile, SaveThatCannotCompleteKeepsTheOldFile) {
    Settings s;
    s.Load();
    const std::string old_text = read(settings_file());
    const std::wstring path = Settings::GetSettingsPath();
    // NoFileCanBeOpened blocks opening any file while it lives. It is held in an optional so it
    // can end partway through the test.
    auto blocked = std::make_optional<NoFileCanBeOpened>();  // no temporary file can be made

    // The setter's own save is blocked as well; the explicit Save below checks the result.
    s.SetTelemetryEnabled(true);
    EXPECT_EQ(s.Save(path), Results::Failure);
    blocked.reset();
    EXPECT_EQ(read(settings_file()), old_text);
    // The failed save leaves the old file on disk, but the record keeps the new value, so the next
    // Save writes it.
    EXPECT_TRUE(s.IsTelemetryEnabled());  // the record keeps the new value
    EXPECT_NE(log_text().find("[Error] Unable to write to file: " + settings_file().string()), std::string::npos);

    EXPECT_EQ(s.Save(path), Results::Completion);
    EXPECT_NE(read(settings_file()).find("\"enable_utilization_telemetry\": true"), std::string::npos);
}

// Saving onto a folder fails, leaves the folder as it was, and leaves no target.tmp beside it.
TEST_F(SettingsFile, SaveOntoAFolderFails) {
    fs::create_directories(root_ / "target");
    Settings s;
    EXPECT_EQ(s.Save(utf8_to_wide((root_ / "target").string())), Results::Failure);
    EXPECT_TRUE(fs::is_directory(root_ / "target"));
    EXPECT_FALSE(fs::exists(root_ / "target.tmp"));
}

TEST_F(SettingsFile, RejectedFileThatCannotBeKeptIsNotReplaced) {
    const std::string hand_edited = "{ not json";
    write(settings_file(), hand_edited);
    Settings s;
    ASSERT_EQ(s.Load(), Results::Failure);
    Settings::GetSettingsPath();  // the folder exists before nothing can be opened
    {
        // Neither the .rejected copy nor a new file can be made, so the hand-edited file must
        // remain in place.
        NoFileCanBeOpened blocked;  // neither a copy nor a new file can be made
        s.SetTelemetryEnabled(true);
    }
    EXPECT_EQ(read(settings_file()), hand_edited);

    // Once files open again, the next save first keeps the copy, then writes the new file.
    s.SetTelemetryEnabled(true);
    EXPECT_EQ(read(settings_file().string() + ".rejected"), hand_edited);
    EXPECT_NE(read(settings_file()).find("\"enable_utilization_telemetry\": true"), std::string::npos);
}

TEST_F(SettingsFile, CalibrationOverridesAddReplaceAndDelete) {
    Settings s;
    s.Load();
    std::wstring path = L"stale";
    // A miss answers Failure and empties path, as the overwritten stale value shows.
    EXPECT_EQ(s.GetCalibrationOverride(L"a", path), Results::Failure);  // unset
    EXPECT_EQ(path, L"");

    EXPECT_EQ(s.SetCalibrationOverride(L"a", L"/cal/a.json"), Results::Completion);
    EXPECT_EQ(s.SetCalibrationOverride(L"b", L"/cal/b.json"), Results::Completion);
    EXPECT_EQ(s.SetCalibrationOverride(L"a", L"/cal/a2.json"), Results::Completion);
    EXPECT_EQ(s.SetCalibrationOverride(L"never", L""), Results::Completion);  // deleting an absent one adds nothing
    EXPECT_EQ(s.GetCalibrationOverride(L"a", path), Results::Completion);
    EXPECT_EQ(path, L"/cal/a2.json");
    EXPECT_EQ(s.GetCalibrationOverride(L"A", path), Results::Failure);  // names match exactly

    // An empty path deletes an existing override.
    EXPECT_EQ(s.SetCalibrationOverride(L"a", L""), Results::Completion);
    EXPECT_EQ(s.GetCalibrationOverride(L"a", path), Results::Failure);

    Settings reloaded;
    ASSERT_EQ(reloaded.Load(), Results::Completion);
    EXPECT_EQ(reloaded.GetCalibrationOverride(L"b", path), Results::Completion);
    EXPECT_EQ(path, L"/cal/b.json");
    // Only b is on disk: the delete of a was saved, and the empty-path call for never added
    // nothing.
    ASSERT_TRUE(reloaded.Record().calibration_overrides);
    EXPECT_EQ(reloaded.Record().calibration_overrides->size(), 1u);
}

// Each set replaces the whole list, so after heads 0 and 1 only head 1 remains. The applier is
// told of every change, including the clears.
TEST_F(SettingsFile, AutostartListHoldsOnlyTheLatestEntry) {
    Settings s;
    s.Load();
    std::vector<AutostartChange> applied;
    s.SetAutostartApplier([&](const AutostartChange& c) { applied.push_back(c); });

    s.SetAutostartPlaylist(0, L"zero", L"/p/zero.json");
    s.SetAutostartPlaylist(1, L"one", L"/p/one.txt");
    Settings reloaded;
    ASSERT_EQ(reloaded.Load(), Results::Completion);
    int count = 0;
    reloaded.GetAutostartPlaylistCount(count);
    EXPECT_EQ(count, 1);
    std::wstring name = L"x", path = L"y";
    EXPECT_EQ(reloaded.GetAutostartPlaylist(0, name, path), Results::Failure);
    EXPECT_EQ(name + path, L"");
    EXPECT_EQ(reloaded.GetAutostartPlaylist(1, name, path), Results::Completion);
    EXPECT_EQ(name, L"one");
    EXPECT_EQ(path, L"/p/one.txt");

    // A clear for a head without an entry still empties the list.
    s.SetAutostartPlaylist(-1, L"", L"");
    s.GetAutostartPlaylistCount(count);
    EXPECT_EQ(count, 0);
    s.SetAutostartPlaylist(-1, L"Autostart from Tray", L"/p/tray.txt");
    s.SetAutostartPlaylist(-1, L"", L"");

    // Five changes: two sets, the clear, the tray set and its clear. applied[2] clears with no
    // previous name. applied[4], which clears right after the tray entry was set for head -1,
    // carries that entry's name.
    ASSERT_EQ(applied.size(), 5u);
    EXPECT_FALSE(applied[1].clear);
    EXPECT_EQ(applied[1].head_index, 1);
    EXPECT_EQ(applied[1].path, L"/p/one.txt");
    EXPECT_TRUE(applied[2].clear);
    EXPECT_FALSE(applied[2].previous_name);
    EXPECT_TRUE(applied[4].clear);
    EXPECT_EQ(applied[4].previous_name, L"Autostart from Tray");
}

// An entry without head_index counts in the total but matches no head. Of the two entries for head
// 2, the first is returned.
TEST_F(SettingsFile, AutostartEntriesWithoutHeadIndexCountButAreNotFound) {
    Settings s;
    ASSERT_EQ(s.ParseSettings(LR"({"autostart_playlists": [{"playlist": "/a"}, {"playlist": "/b", "head_index": 2},
                                                          {"playlist": "/c", "head_index": 2}]})"),
              Results::Completion);
    int count = 0;
    s.GetAutostartPlaylistCount(count);
    EXPECT_EQ(count, 3);
    std::wstring name, path;
    EXPECT_EQ(s.GetAutostartPlaylist(2, name, path), Results::Completion);
    EXPECT_EQ(path, L"/b");  // the first one counts
}

TEST_F(SettingsFile, InstallLocationsByVersion) {
    Settings s;
    ASSERT_EQ(s.ParseSettings(LR"({"autostart_playlists": [], "install_locations": [
        {"version": "2.0", "path": "/old"}, {"version": "1.0", "path": "/one"}, {"version": "2.0", "path": "/new"}]})"),
              Results::Completion);
    // For a repeated version the later path wins, and the map orders entries by version text.
    EXPECT_EQ(s.GetInstallLocations(), (std::map<std::wstring, std::wstring>{{L"1.0", L"/one"}, {L"2.0", L"/new"}}));

    // The setter saves, writing versions in map order, so 1.5 comes before 3.0 in the file.
    EXPECT_EQ(s.SetInstallLocations({{L"3.0", L"/c"}, {L"1.5", L"/b"}}), Results::Completion);
    const std::string text = read(settings_file());
    EXPECT_LT(text.find("\"1.5\""), text.find("\"3.0\""));
    Settings reloaded;
    reloaded.Load();
    EXPECT_EQ(reloaded.GetInstallLocations(), (std::map<std::wstring, std::wstring>{{L"1.5", L"/b"}, {L"3.0", L"/c"}}));
}

TEST(NormalizePlaylistLocation, KindOfLocation) {
    // A location maps to its kind. Paths and file: URIs give their lowercased extension, http and
    // https give uri, and a location without an extension gives itself lowercased. An empty
    // location or one ending in a dot gives empty text.
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"/home/u/list.json", L"json"},
        {L"/home/u/LIST.JSON", L"json"},
        {L"/home/u/list.txt", L"txt"},
        {L"/home/u/list.tar.GZ", L"gz"},
        {L"https://example.com/list.json", L"uri"},
        {L"HTTP://EXAMPLE.COM/list", L"uri"},
        {L"file:///home/u/list.json", L"json"},
        {L"FILE:///home/u/list.Txt", L"txt"},
        {L"/home/u/Playlist", L"/home/u/playlist"},
        {L"", L""},
        {L"/home/u/list.", L""},
    };
    for (const auto& [location, kind] : cases) EXPECT_EQ(normalize_playlist_location(location), kind) << wide_to_utf8(location);
}

// A settings file that is no regular file (a FIFO nobody writes to would
// block the host's start for ever) is refused at once, and left as it is.
TEST_F(SettingsFile, AFifoInPlaceOfTheFileIsRefusedAtOnce) {
    // mkfifo needs the folder to exist first.
    fs::create_directories(settings_file().parent_path());
    ASSERT_EQ(::mkfifo(settings_file().c_str(), 0600), 0);
    Settings s;
    EXPECT_EQ(load_settings(s), Results::Failure);
    expect_default_ports(s);
    // A save after the refusal does not replace the fifo; it is still a fifo afterward.
    s.SetTelemetryEnabled(true);
    EXPECT_EQ(fs::status(settings_file()).type(), fs::file_type::fifo);
    EXPECT_NE(log_text().find("Refused to read " + settings_file().string() + ": not a regular file"),
              std::string::npos);
}

// Rewriting the file keeps who may read it.
TEST_F(SettingsFile, ASaveKeepsTheFilesMode) {
    Settings s;
    s.Load();
    // Two modes, owner-only and owner plus group read. Each pass flips telemetry so that a real
    // save happens.
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
        fs::permissions(settings_file(), mode);
        s.SetTelemetryEnabled(!s.IsTelemetryEnabled());
        EXPECT_EQ(fs::status(settings_file()).permissions(), mode);
    }
    // With the file gone, the save makes a new one, which gets others_read again. The kept mode
    // therefore comes only from a file that already exists.
    fs::remove(settings_file());
    s.SetTelemetryEnabled(!s.IsTelemetryEnabled());
    EXPECT_EQ(fs::status(settings_file()).permissions() & fs::perms::others_read, fs::perms::others_read)
        << "a new file is made as before";
}
