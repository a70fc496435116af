/*
 * Runs every orchestration verb through a VerbAtlas, using one ordered table whose rows share
 * state: the orchestration named show, the listed displays, the windows opened per head and the
 * autostart settings. SetUp points XDG_CONFIG_HOME at a temporary folder, so settings and written
 * playlists land under it. It also installs factories that hand the verbs the test's displays and
 * record every window they open. Each row may run a setup, then invokes its verb with parameters
 * whose <GUID>, <APPDATA> and <TMP> are replaced at run time, compares the JSON of the results
 * with an expected text given the same replacements, and finally runs its check. After the table,
 * playlist names that would leave the folder are tried, and the folder's final contents are
 * listed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "service_engine/core/Logger.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/displays/MonitorValidation.h"
#include "service_engine/framesources/Playlist.h"
#include "service_engine/orchestration/OrchestrationVerbs.h"
#include "tests/pictures/FrameSourceTestSupport.h"
#include "tests/support/FakeSystemInformation.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/TempFolder.h"

using namespace vantle;
using namespace vantle::test;

namespace {

struct Display {
    // The defaults describe a third-party display at the origin, with no serial, calibration or
    // validation.
    explicit Display(std::string serial = "", int type = kThirdPartyDeviceType,
                     std::shared_ptr<ICalibration> calibration = {}, int x = 0, int y = 0,
                     std::optional<MonitorValidation> validation = {})
        : serial(std::move(serial)), type(type), calibration(std::move(calibration)), x(x), y(y),
          validation(validation) {}
    std::string serial;
    int type;
    std::shared_ptr<ICalibration> calibration;
    int x, y;
    std::optional<MonitorValidation> validation;
};

// Displays as the test lists them; all of them holographic.
class ListedDisplays : public FakeSystemInformation {
public:
    ListedDisplays() : FakeSystemInformation(nullptr, 0) {}
    // Replaces the whole list under the mutex, so a row's setup can swap the displays while verbs
    // query them.
    void Set(std::vector<Display> displays) {
        std::lock_guard lock(mutex_);
        displays_ = std::move(displays);
    }
    Results GetDisplayCount(int& count) override {
        std::lock_guard lock(mutex_);
        count = static_cast<int>(displays_.size());
        return Results::Completion;
    }
    // Every index in range counts as holographic; an index outside the range gives false and
    // ErrorInParams.
    Results IsHolographicDisplay(int index, bool& out, bool) override {
        std::lock_guard lock(mutex_);
        out = Find(index) != nullptr;
        return out ? Results::Completion : Results::ErrorInParams;
    }
    // An out-of-range index leaves serial as it was and still answers Completion. The type and
    // rect queries below behave the same way.
    Results GetDisplaySerial(int index, std::string& serial, bool) override {
        std::lock_guard lock(mutex_);
        if (auto* d = Find(index)) serial = d->serial;
        return Results::Completion;
    }
    Results GetDeviceType(int index, int& type) override {
        std::lock_guard lock(mutex_);
        if (auto* d = Find(index)) type = d->type;
        return Results::Completion;
    }
    // A missing display or a display without calibration answers Failure with a null calibration.
    Results GetCalibration(int index, std::shared_ptr<ICalibration>& calibration, bool) override {
        std::lock_guard lock(mutex_);
        auto* d = Find(index);
        calibration = d ? d->calibration : nullptr;
        return calibration ? Results::Completion : Results::Failure;
    }
    // Only the position is filled in; width and height stay as the caller had them.
    Results GetDisplayRect(int index, int& x, int& y, int&, int&, bool) override {
        std::lock_guard lock(mutex_);
        if (auto* d = Find(index)) x = d->x, y = d->y;
        return Results::Completion;
    }
    // Answers Failure when there is no validation; otherwise the caller gets its own copy of it.
    Results ValidateDisplay(int index, std::shared_ptr<MonitorValidation>& validation, bool) override {
        std::lock_guard lock(mutex_);
        auto* d = Find(index);
        if (!d || !d->validation) return Results::Failure;
        validation = std::make_shared<MonitorValidation>(*d->validation);
        return Results::Completion;
    }

private:
    // Negative indexes and indexes past the end both give nullptr.
    const Display* Find(int index) const {
        return index >= 0 && index < static_cast<int>(displays_.size()) ? &displays_[index] : nullptr;
    }
    std::mutex mutex_;
    std::vector<Display> displays_;
};

using Params = std::vector<std::pair<std::wstring, Variant>>;

// Wraps a wide literal as a WSTRING Variant for the parameter lists.
Variant text(const wchar_t* value) { return Variant(std::wstring(value)); }

// The search resumes after the inserted text, so a replacement that contains from is not searched
// again. For example, replacing "<GUID>" with "{A}" in "x<GUID>y<GUID>" gives "x{A}y{A}".
std::wstring replace_all(std::wstring s, const std::wstring& from, const std::wstring& to) {
    for (auto at = s.find(from); at != std::wstring::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// Reads the whole file as bytes, for the playlist and settings checks.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Exact, but for "<NEW GUID>": any text shaped as a GUID stands there.
bool matches(const std::string& got, const std::string& expected) {
    static const std::string kPlaceholder = "<NEW GUID>";
    std::string pattern;
    std::size_t from = 0;
    // Each stretch of expected between placeholders has its regex metacharacters escaped, and each
    // placeholder becomes an upper-case hex GUID in braces. regex_match then needs the whole of
    // got to fit. For example, "v<NEW GUID>." becomes v, then the GUID pattern, then \. .
    for (auto at = expected.find(kPlaceholder);; at = expected.find(kPlaceholder, from)) {
        for (char c : expected.substr(from, at == std::string::npos ? std::string::npos : at - from)) {
            if (std::strchr(R"(\^$.|?*+()[]{})", c)) pattern += '\\';
            pattern += c;
        }
        if (at == std::string::npos) break;
        pattern += R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})";
        from = at + kPlaceholder.size();
    }
    return std::regex_match(got, std::regex(pattern));
}

// The unknown-GUID rows send this value and expect it echoed back with status
// UnknownOrchestration.
const std::wstring kUnknown = L"{00000000-0000-0000-0000-000000000000}";

class ContextVerbs : public testing::Test {
protected:
    void SetUp() override {
        // The earlier value is kept so TearDown can put it back; nullopt means the variable was
        // unset.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_xdg_ = old;
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        // The factory hands out the single displays_ object, as the ASSERT confirms, so a Set in a
        // row's setup changes what every verb sees.
        set_system_information_factory([this] { return displays_; });
        ASSERT_EQ(get_system_information(), displays_);
        // A window for any head asked: the verb itself keeps to the displays.
        set_window_factory([this](int& index, std::shared_ptr<WindowShareParams>) -> std::shared_ptr<IWindow> {
            auto window = std::make_shared<FakeWindow>(false, index);
            std::lock_guard lock(windows_mutex_);
            // A later window for the same index replaces the earlier one in the map.
            windows_[index] = window;
            return window;
        });
        register_verbs(atlas_, orchestration_verb_table());
    }
    void TearDown() override {
        // Removes the orchestrations the rows may have left and clears the autostart entry, so
        // this state does not carry into other tests. The teardown of the globals must then report
        // Completion.
        for (const wchar_t* name : {L"show", L"", L"other"}) remove_orchestration(name, 0);
        get_settings()->SetAutostartPlaylist(-1, L"", L"");
        set_window_factory({});
        EXPECT_EQ(teardown_globals(), Results::Completion);
        set_system_information_factory({});
        if (old_xdg_) ::setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }

    // The GUID of the orchestration named "show" while it is registered; the
    // last one seen after it left.
    std::wstring Guid() {
        for (const auto& o : list_orchestrations())
            if (o->Name() == L"show") guid_ = o->GUID();
        return guid_;
    }
    // count is checked first, so asking about a head that has no window does not insert an empty
    // entry. The rows use nullptr to see that no window was made.
    std::shared_ptr<FakeWindow> Window(int index) {
        std::lock_guard lock(windows_mutex_);
        return windows_.count(index) ? windows_[index] : nullptr;
    }
    std::filesystem::path AppData() const { return config_ / "Tavrix" / "Vantle"; }
    std::wstring Substitute(const std::wstring& s) {
        // "<NEW GUID>" contains no "<GUID>", so it survives untouched for matches. Guid() is
        // looked up on every call, so the text follows the current orchestration.
        return replace_all(replace_all(replace_all(s, L"<GUID>", Guid()), L"<APPDATA>", utf8_to_wide(AppData().string())),
                           L"<TMP>", utf8_to_wide(config_.path().string()));
    }

    TempFolder config_{"vantle-context-verbs"};
    std::optional<std::string> old_xdg_;
    // This object is shared with the system-information factory for the whole test.
    std::shared_ptr<ListedDisplays> displays_ = std::make_shared<ListedDisplays>();
    std::mutex windows_mutex_;
    // Keyed by head index and filled by the window factory, under windows_mutex_.
    std::map<int, std::shared_ptr<FakeWindow>> windows_;
    VerbAtlas atlas_;
    std::wstring guid_;
};

std::wstring status(const wchar_t* name) {
    // The status entry ends the object, so no comma follows it. echo is always followed by more
    // fields, so it ends with one.
    return std::wstring(LR"("status":{"name":"status","type":"WSTRING","value":")") + name + L"\"}";
}
std::wstring echo(const wchar_t* text) {
    return std::wstring(LR"("orchestration":{"name":"orchestration","type":"WSTRING","value":")") + text + L"\"},";
}
// One display of the twelve: third-party, no calibration, nothing to report.
std::wstring plain_display(int i) {
    // The hwid is "D" + i and x is 100*i, matching how the twelve displays are built: display 3
    // gives hwid D3, index 3 and x 300.
    const std::wstring n = std::to_wstring(i);
    return L"\"" + n + LR"(":{"name":")" + n +
           LR"(","type":"VARIANT_MAP","value":{"calibration":{"name":"calibration","type":"WSTRING","value":""},)"
           LR"("defaultQuilt":{"name":"defaultQuilt","type":"WSTRING","value":"{}"},)"
           LR"("hardwareVersion":{"name":"hardwareVersion","type":"WSTRING","value":"thirdparty"},)"
           LR"("hwid":{"name":"hwid","type":"WSTRING","value":"D)" + n +
           LR"("},"index":{"name":"index","type":"UNSIGNED_INT","value":)" + n +
           LR"(},"state":{"name":"state","type":"WSTRING","value":"ok"},)"
           LR"("windowCoords":{"name":"windowCoords","type":"INT2","value":{"x":)" + std::to_wstring(100 * i) +
           LR"(,"y":0}}}})";
}

TEST_F(ContextVerbs, EveryVerbAndItsEdges) {
    auto playlist_of = [](std::vector<std::wstring> paths) {
        auto playlist = std::make_shared<Playlist>();
        for (auto& p : paths) playlist->AppendEntry(std::make_shared<PathEntry>(p));
        return playlist;
    };
    // Stores a playlist under name on the orchestration show. If the ASSERT fails here, it only
    // leaves the lambda.
    auto store = [&](const std::wstring& name, std::shared_ptr<IPlaylist> playlist) {
        ASSERT_EQ(get_orchestration(Guid(), 1)->SetPlaylist(name, std::move(playlist)), Results::Completion);
    };
    // Returns a checker of the autostart entry read for head -1. A row's check runs it later;
    // calling it straight away checks the current state.
    auto stored = [](std::wstring name, std::wstring path) {
        return [name, path] {
            std::wstring n, p;
            get_settings()->GetAutostartPlaylist(-1, n, p);
            EXPECT_EQ(n, name);
            EXPECT_EQ(p, path);
        };
    };
    auto calibration = [](float pitch, float slope, int w, int h, float dpi) {
        return std::make_shared<Calibration>(0.f, pitch, slope, w, h, dpi, 0.f, 0, 0, nullptr);
    };
    // Observed 1280x720 against an expected 1536x2048, at a 16-bit depth. The matching row reports
    // exactly these two problems, resolution and bit depth, with 32 as the expected depth.
    MonitorValidation two_problems;
    two_problems.observed_width = 1280, two_problems.observed_height = 720;
    two_problems.expected_width = 1536, two_problems.expected_height = 2048;
    two_problems.observed_scale_x = two_problems.observed_scale_y = 1;
    two_problems.observed_orientation = 1;
    two_problems.observed_bit_depth = 16;
    // The same validation with size and depth brought in line, so its display reports no problems.
    MonitorValidation matching = two_problems;
    matching.observed_width = 1536, matching.observed_height = 2048, matching.observed_bit_depth = 32;
    std::vector<Display> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(Display("D" + std::to_string(i), kThirdPartyDeviceType, nullptr, 100 * i, 0));
    std::wstring twelve_json;
    // The answer's keys come in string order, so "10" and "11" sort between "1" and "2".
    for (int i : {0, 1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9}) twelve_json += (twelve_json.empty() ? L"" : L",") + plain_display(i);

    // Both type-10 displays in the validation row report this quilt entry.
    const std::wstring model_j_p_quilt =
        LR"("defaultQuilt":{"name":"defaultQuilt","type":"WSTRING",)"
        LR"("value":"{ \"quiltAspect\" : 0.5625,   \"quiltX\" : 4092,  \"quiltY\" : 4092,  \"tileX\" : 11, \"tileY\" : 6}"},)";
    // Parameters for generate_shader_parameters on head 0; "<GUID>" is replaced when the row runs.
    auto render_target = [](int width, int height) {
        return Params{{L"orchestration", text(L"<GUID>")}, {L"head_index", Variant(0)},
                      {L"render_pos_x", Variant(0)},         {L"render_pos_y", Variant(0)},
                      {L"render_width", Variant(width)},     {L"render_height", Variant(height)}};
    };
    auto shader = [](const wchar_t* pitch, const wchar_t* slope) {
        return LR"({"name":"value",)" + echo(L"<GUID>") +
               LR"("payload":{"name":"payload","type":"VARIANT_MAP","value":{"head_index":{"name":"head_index","type":"INT","value":0},)"
               LR"("processed_pitch":{"name":"processed_pitch","type":"FLOAT","value":)" + pitch +
               LR"(},"processed_slope":{"name":"processed_slope","type":"FLOAT","value":)" + slope + L"}}}," +
               status(L"Completion") + L"}";
    };
    auto camera = [](int head, const wchar_t* hhov, const wchar_t* vfov, const wchar_t* cone) {
        return LR"({"name":"value",)" + echo(L"<GUID>") +
               LR"("payload":{"name":"payload","type":"VARIANT_MAP","value":{"hHOV":{"name":"hHOV","type":"FLOAT","value":)" +
               hhov + LR"(},"head_index":{"name":"head_index","type":"INT","value":)" + std::to_wstring(head) +
               LR"(},"vFOV":{"name":"vFOV","type":"FLOAT","value":)" + vfov +
               LR"(},"viewCone":{"name":"viewCone","type":"FLOAT","value":)" + cone + L"}}}," + status(L"Completion") +
               L"}";
    };
    // A verb that fails on its own terms still returns Completion from Invoke. The message goes in
    // the payload and the status reads Failure.
    auto failure = [](const wchar_t* message) {
        return LR"({"name":"value",)" + echo(L"<GUID>") +
               LR"("payload":{"name":"payload","type":"VARIANT_MAP","value":{"message":{"name":"message","type":"WSTRING","value":")" +
               message + L"\"}}}," + status(L"Failure") + L"}";
    };
    // set_autostart_playlist and get_autostart_playlist both answer with this text for the stored
    // file; <TMP> becomes the temporary folder when the texts are compared.
    const std::wstring list_entry =
        LR"({"name":"value",)" + echo(L"list") +
        LR"("payload":{"name":"payload","type":"VARIANT_MAP","value":{)"
        LR"("playlist_name":{"name":"playlist_name","type":"WSTRING","value":"list"},)"
        LR"("playlist_path":{"name":"playlist_path","type":"WSTRING","value":"<TMP>/list.m3u"}}},)" +
        status(L"Completion") + L"}";
    const std::wstring show_entry =
        LR"({"name":"value",)" + echo(L"show") +
        LR"("payload":{"name":"payload","type":"VARIANT_MAP","value":{)"
        LR"("playlist_name":{"name":"playlist_name","type":"WSTRING","value":"show"}}},)" +
        status(L"Completion") + L"}";
    // setup runs before the verb and check runs after it; an empty std::function is skipped.
    struct Row {
        const char* what;
        std::function<void()> setup;
        const wchar_t* verb;
        Params params;
        Results returned;
        std::wstring results;
        std::function<void()> check;
    };
    const Params show_head0 = {{L"orchestration", text(L"<GUID>")}, {L"head_index", Variant(0)},
                               {L"show_window", Variant(false)}};
    // The rows run in order and build on each other. Entering show twice holds two references, so
    // the first exit leaves it registered and the second removes it. Later rows still send the
    // removed GUID, because Guid() keeps the last one seen. Substitute calls made while the table
    // is built, as in the stored(...) arguments, can rely only on <TMP> and <APPDATA>, since no
    // orchestration exists yet.
    const std::vector<Row> rows = {
        // Entry and information.
        {"enter without a name", {}, L"enter_orchestration", {}, Results::ErrorInParams, L"{}", {}},
        {"enter show", {}, L"enter_orchestration", {{L"name", text(L"show")}}, Results::Completion,
         LR"({"name":"value",)" + echo(L"show") + LR"("payload":{"name":"payload","type":"WSTRING","value":"<GUID>"},)" +
             status(L"Completion") + L"}",
         {}},
        {"enter show again: the same GUID, two references", {}, L"enter_orchestration", {{L"name", text(L"show")}},
         Results::Completion,
         LR"({"name":"value",)" + echo(L"show") + LR"("payload":{"name":"payload","type":"WSTRING","value":"<GUID>"},)" +
             status(L"Completion") + L"}",
         [&] {
             // Entering a name that is already registered reuses its orchestration and counts a
             // second reference.
             EXPECT_EQ(get_orchestration(Guid(), 1)->ReferenceCount(), 2);
             EXPECT_EQ(get_orchestration(Guid(), 1)->Name(), L"show");
         }},
        {"enter an empty name: no orchestration echoed", {}, L"enter_orchestration", {{L"name", text(L"")}},
         Results::Completion,
         LR"({"name":"value","payload":{"name":"payload","type":"WSTRING","value":"<NEW GUID>"},)" +
             status(L"Completion") + L"}",
         [&] { EXPECT_NE(get_orchestration(L"", 0)->GUID(), Guid()); }},
        {"exit without a GUID", {}, L"exit_orchestration", {}, Results::ErrorInParams, L"{}", {}},
        {"exit an unknown GUID", {}, L"exit_orchestration", {{L"orchestration", text(kUnknown.c_str())}},
         Results::Completion,
         LR"({"name":"value",)" + echo(kUnknown.c_str()) +
             LR"("payload":{"name":"payload","type":"UNSIGNED_INT","value":0},)" + status(L"UnknownOrchestration") + L"}",
         {}},
        {"exit once of two", {}, L"exit_orchestration", {{L"orchestration", text(L"<GUID>")}}, Results::Completion,
         LR"({"name":"value",)" + echo(L"<GUID>") + LR"("payload":{"name":"payload","type":"UNSIGNED_INT","value":1},)" +
             status(L"Completion") + L"}",
         {}},
        {"versions ignore their parameters", {}, L"vantle_version", {{L"name", text(L"x")}}, Results::Completion,
         LR"({"name":"value","payload":{"name":"payload","type":"WSTRING","value":"2.4.7"},)" + status(L"Completion") + L"}",
         {}},
        {"api version", {}, L"api_version", {}, Results::Completion,
         LR"({"name":"value","payload":{"name":"payload","type":"WSTRING","value":"0.1.0"},)" + status(L"Completion") + L"}",
         {}},
        {"show_window without its flag", {}, L"show_window",
         {{L"orchestration", text(L"<GUID>")}, {L"head_index", Variant(0)}}, Results::ErrorInParams, L"{}", {}},
        {"hide the window of head 0", [&] { displays_->Set({Display(), Display()}); }, L"show_window", show_head0,
         Results::Completion, LR"({"name":"value",)" + echo(L"<GUID>") + status(L"Completion") + L"}",
         [&] {
             // The setup listed two displays, so head 0 is valid and the factory made a window for
             // it.
             ASSERT_TRUE(Window(0));
             // Shows lists every show or hide call in order; hiding is recorded as false.
             EXPECT_EQ(Window(0)->Shows(), std::vector<bool>{false});
         }},
        {"show it again", {}, L"show_window",
         {{L"orchestration", text(L"<GUID>")}, {L"head_index", Variant(0)}, {L"show_window", Variant(true)}},
         Results::Completion, LR"({"name":"value",)" + echo(L"<GUID>") + status(L"Completion") + L"}",
         [&] { EXPECT_EQ(Window(0)->Shows(), (std::vector<bool>{false, true})); }},
        {"show_window for a head that names no display", {}, L"show_window",
         {{L"orchestration", text(L"<GUID>")}, {L"head_index", Variant(2)}, {L"show_window", Variant(true)}},
         Results::Completion,
         failure(L"invalid head_index"),
         [&] { EXPECT_FALSE(Window(2)); }},
        {"show_window for a head below -1", {}, L"show_window",
         {{L"orchestration", text(L"<GUID>")}, {L"head_index", Variant(-7)}, {L"show_window", Variant(true)}},
         Results::Completion,
         failure(L"invalid head_index"),
         [&] { EXPECT_FALSE(Window(-7)); }},
        {"show_window for an unknown GUID", {}, L"show_window",
         {{L"orchestration", text(kUnknown.c_str())}, {L"head_index", Variant(0)}, {L"show_window", Variant(true)}},
         Results::Completion, LR"({"name":"value",)" + echo(kUnknown.c_str()) + status(L"UnknownOrchestration") + L"}",
         [&] { EXPECT_EQ(Window(0)->Shows().size(), 2u); }},
        {"the last exit removes it", {}, L"exit_orchestration", {{L"orchestration", text(L"<GUID>")}},
         Results::Completion,
         LR"({"name":"value",)" + echo(L"<GUID>") + LR"("payload":{"name":"payload","type":"UNSIGNED_INT","value":0},)" +
             status(L"Completion") + L"}",
         [&] { EXPECT_FALSE(get_orchestration(Guid(), 1)); }},
        {"a removed orchestration is unknown", {}, L"show_window", show_head0, Results::Completion,
         LR"({"name":"value",)" + echo(L"<GUID>") + status(L"UnknownOrchestration") + L"}", {}},
        {"a removed orchestration to the display verbs", {}, L"available_output_devices",
         {{L"orchestration", text(L"<GUID>")}}, Results::Completion, LR"({"name":"value",)" + status(L"UnknownOrchestration") + L"}",
         {}},

        // Display queries, on a new orchestration of the same name.
        {"enter show anew", {}, L"enter_orchestration", {{L"name", text(L"show")}}, Results::Completion,
         LR"({"name":"value",)" + echo(L"show") + LR"("payload":{"name":"payload","type":"WSTRING","value":"<GUID>"},)" +
             status(L"Completion") + L"}",
         {}},
        {"no displays", [&] { displays_->Set(std::vector<Display>{}); }, L"available_output_devices", {{L"orchestration", text(L"<GUID>")}},
         Results::Completion,
         LR"({"name":"value",)" + echo(L"<GUID>") + LR"("payload":{"name":"payload","type":"VARIANT_MAP","value":{}},)" +
             status(L"Completion") + L"}",
         {}},
        {"twelve displays in key order", [&] { displays_->Set(twelve); }, L"available_output_devices",
         {{L"orchestration", text(L"<GUID>")}}, Results::Completion,
         LR"({"name":"value",)" + echo(L"<GUID>") + LR"("payload":{"name":"payload","type":"VARIANT_MAP","value":{)" +
             twelve_json + L"}}," + status(L"Completion") + L"}",
         {}},
        {"a matching display and the two-problem display",
         [&] {
             // M's validation matches, so it reports no Display Problems. P's calibration JSON
             // comes back as a string, its position keeps the negative x, and its two problems
             // appear under Display Problems.
             displays_->Set({Display("M", 10, nullptr, 0, 0, matching),
                             Display("P", 10, std::make_shared<Calibration>(
                                                  R"({"serial":"P","pitch":{"value":50},"slope":{"value":-6},"center":{"value":0.5}})",
                                                  ""),
                                     -1536, 20, two_problems)});
         },
         L"available_output_devices", {{L"orchestration", text(L"<GUID>")}}, Results::Completion,
         LR"({"name":"value",)" + echo(L"<GUID>") + LR"("payload":{"name":"payload","type":"VARIANT_MAP","value":{)"
             LR"("0":{"name":"0","type":"VARIANT_MAP","value":{"calibration":{"name":"calibration","type":"WSTRING","value":""},)" +
             model_j_p_quilt +
             LR"("hardwareVersion":{"name":"hardwareVersion","type":"WSTRING","value":"model_j_p"},)"
             LR"("hwid":{"name":"hwid","type":"WSTRING","value":"M"},"index":{"name":"index","type":"UNSIGNED_INT","value":0},)"
             LR"("state":{"name":"state","type":"WSTRING","value":"ok"},)"
             LR"("windowCoords":{"name":"windowCoords","type":"INT2","value":{"x":0,"y":0}}}},)"
             LR"("1":{"name":"1","type":"VARIANT_MAP","value":{"Display Problems":{"name":"Display Problems","type":"VARIANT_MAP","value":{)"
             LR"("Invalid Bit Depth":{"name":"Invalid Bit Depth","type":"VARIANT_MAP","value":{)"
             LR"("errorType":{"name":"errorType","type":"WSTRING","value":"Invalid Bit Depth"},)"
             LR"("expectedBitDepth":{"name":"expectedBitDepth","type":"UNSIGNED_INT","value":32},)"
             LR"("observedBitDepth":{"name":"observedBitDepth","type":"UNSIGNED_INT","value":16}}},)"
             LR"("Invalid Resolution":{"name":"Invalid Resolution","type":"VARIANT_MAP","value":{)"
             LR"("errorType":{"name":"errorType","type":"WSTRING","value":"Invalid Resolution"},)"
             LR"("expectedHeight":{"name":"expectedHeight","type":"UNSIGNED_INT","value":2048},)"
             LR"("expectedWidth":{"name":"expectedWidth","type":"UNSIGNED_INT","value":1536},)"
             LR"("observedHeight":{"name":"observedHeight","type":"UNSIGNED_INT","value":720},)"
             LR"("observedWidth":{"name":"observedWidth","type":"UNSIGNED_INT","value":1280}}}}},)"
             LR"("calibration":{"name":"calibration","type":"WSTRING",)"
             LR"("value":"{\"serial\":\"P\",\"pitch\":{\"value\":50},\"slope\":{\"value\":-6},\"center\":{\"value\":0.5}}"},)" +
             model_j_p_quilt +
             LR"("hardwareVersion":{"name":"hardwareVersion","type":"WSTRING","value":"model_j_p"},)"
             LR"("hwid":{"name":"hwid","type":"WSTRING","value":"P"},"index":{"name":"index","type":"UNSIGNED_INT","value":1},)"
             LR"("state":{"name":"state","type":"WSTRING","value":"ok"},)"
             LR"("windowCoords":{"name":"windowCoords","type":"INT2","value":{"x":-1536,"y":20}}}}}},)" +
             status(L"Completion") + L"}",
         {}},
        {"generate_shader_parameters without render_pos_x", {}, L"generate_shader_parameters",
         {{L"orchestration", text(L"<GUID>")}, {L"head_index", Variant(0)}, {L"render_pos_y", Variant(0)},
          {L"render_width", Variant(1536)}, {L"render_height", Variant(2048)}},
         Results::ErrorInParams, L"{}", {}},
        {"pitch and slope", [&] { displays_->Set({Display("C", 10, calibration(50, -1, 1, 6, 324), 0, 0)}); },
         L"generate_shader_parameters", render_target(1536, 2048), Results::Completion,
         shader(L"233.8118896484375", L"-0.2222222238779068"), {}},
        {"a zero DPI gives null, not bad JSON", [&] { displays_->Set({Display("C", 10, calibration(50, -1, 1, 6, 0), 0, 0)}); },
         L"generate_shader_parameters", render_target(0, 0), Results::Completion, shader(L"null", L"null"), {}},
        {"no calibration", [&] { displays_->Set({Display()}); }, L"generate_shader_parameters",
         render_target(1536, 2048), Results::Completion, failure(L"unable to load calibration"), {}},
        {"camera of model_j_p", [&] { displays_->Set({Display("J", 10), Display("T", kThirdPartyDeviceType)}); },
         L"get_camera_parameters", {{L"orchestration", text(L"<GUID>")}, {L"head_index", Variant(0)}},
         Results::Completion, camera(0, L"7.75", L"13.729999542236328", L"58.0"), {}},
        {"camera of thirdparty", {}, L"get_camera_parameters",
         {{L"orchestration", text(L"<GUID>")}, {L"head_index", Variant(1)}}, Results::Completion,
         camera(1, L"0.0", L"0.0", L"0.0"), {}},
        {"camera of an unknown GUID", {}, L"get_camera_parameters",
         {{L"orchestration", text(kUnknown.c_str())}, {L"head_index", Variant(1)}}, Results::Completion,
         LR"({"name":"value",)" + status(L"UnknownOrchestration") + L"}", {}},

        // Autostart.
        {"set an existing file", [&] { config_.write("list.m3u", "a.png\n"); }, L"set_autostart_playlist",
         {{L"head_index", Variant(0)}, {L"orchestration", text(L"<GUID>")}, {L"playlist_name", text(L"list")},
          {L"playlist_path", text(L"<TMP>/list.m3u")}},
         Results::Completion, list_entry, stored(L"list", Substitute(L"<TMP>/list.m3u"))},
        {"get it back", {}, L"get_autostart_playlist", {{L"head_index", Variant(3)}, {L"orchestration", text(L"<GUID>")}},
         Results::Completion, list_entry, {}},
        {"a path that does not exist keeps the entry", {}, L"set_autostart_playlist",
         {{L"head_index", Variant(0)}, {L"orchestration", text(L"<GUID>")}, {L"playlist_name", text(L"gone")},
          {L"playlist_path", text(L"<TMP>/gone.m3u")}},
         Results::Completion, LR"({"name":"value",)" + echo(L"gone") + status(L"FileNotFound") + L"}",
         stored(L"list", Substitute(L"<TMP>/list.m3u"))},
        // Read at every start of the host: a FIFO there would wedge it.
        {"a FIFO is refused and keeps the entry",
         [&] { ASSERT_EQ(::mkfifo((config_ / "pipe.m3u").c_str(), 0600), 0); }, L"set_autostart_playlist",
         {{L"head_index", Variant(0)}, {L"orchestration", text(L"<GUID>")}, {L"playlist_name", text(L"pipe")},
          {L"playlist_path", text(L"<TMP>/pipe.m3u")}},
         Results::Completion, failure(L"the playlist path is not a regular file"),
         [&, kept = stored(L"list", Substitute(L"<TMP>/list.m3u"))] {
             // kept was built along with the table; it checks that the entry stored by the first
             // autostart row is still there.
             kept();
             // The FIFO is removed so that it does not appear in the folder listing at the end.
             std::filesystem::remove(config_ / "pipe.m3u");
         }},
        {"an empty path clears it", {}, L"set_autostart_playlist",
         {{L"head_index", Variant(0)}, {L"orchestration", text(L"<GUID>")}, {L"playlist_name", text(L"list")},
          {L"playlist_path", text(L"")}},
         Results::Completion,
         LR"({"name":"value",)" + echo(L"list") +
             LR"("payload":{"name":"payload","type":"VARIANT_MAP","value":{"":{"name":"","type":"WSTRING","value":"list"}}},)" +
             status(L"Completion") + L"}",
         stored(L"", L"")},
        {"get after the clear", {}, L"get_autostart_playlist", {{L"head_index", Variant(0)}, {L"orchestration", text(L"<GUID>")}},
         Results::Completion,
         LR"({"name":"value","payload":{"name":"payload","type":"VARIANT_MAP","value":{)"
         LR"("playlist_name":{"name":"playlist_name","type":"WSTRING","value":""},)"
         LR"("playlist_path":{"name":"playlist_path","type":"WSTRING","value":""}}},)" +
             status(L"Completion") + L"}",
         {}},
        {"a name the orchestration does not hold", {}, L"set_named_autostart_playlist",
         {{L"head_index", Variant(0)}, {L"orchestration", text(L"<GUID>")}, {L"playlist_name", text(L"show")}},
         Results::Completion, failure(L"playlist not found"), stored(L"", L"")},
        {"show.m3u, head 0", [&] { store(L"show", playlist_of({L"/media/a.png", L"/media/b.mp4"})); },
         L"set_named_autostart_playlist",
         {{L"head_index", Variant(0)}, {L"orchestration", text(L"<GUID>")}, {L"playlist_name", text(L"show")}},
         Results::Completion, show_entry,
         [&] {
             // The named playlist is written under AppData with one path per line, each line
             // ending in CRLF.
             EXPECT_EQ(read_file(AppData() / "show.m3u"), "/media/a.png\r\n/media/b.mp4\r\n");
             // stored returns a checker, which is called at once here.
             stored(L"show", Substitute(L"<APPDATA>/show.m3u"))();
             // The settings file on disk now refers to show.m3u.
             EXPECT_NE(read_file(AppData() / "settings.json").find("show.m3u"), std::string::npos);
         }},
        {"show.m3u, head 3 answers the same", {}, L"set_named_autostart_playlist",
         {{L"head_index", Variant(3)}, {L"orchestration", text(L"<GUID>")}, {L"playlist_name", text(L"show")}},
         Results::Completion, show_entry, stored(L"show", Substitute(L"<APPDATA>/show.m3u"))},
        {"the named playlist's file cannot be written",
         [&] {
             store(L"blocked", playlist_of({L"/media/a.png"}));
             // A directory where blocked.m3u would go makes writing the file fail, so the earlier
             // entry for show stays.
             std::filesystem::create_directories(AppData() / "blocked.m3u");
         },
         L"set_named_autostart_playlist",
         {{L"head_index", Variant(0)}, {L"orchestration", text(L"<GUID>")}, {L"playlist_name", text(L"blocked")}},
         Results::Completion, failure(L"unable to write playlist"), stored(L"show", Substitute(L"<APPDATA>/show.m3u"))},
        {"an empty name clears", {}, L"set_named_autostart_playlist",
         {{L"head_index", Variant(0)}, {L"orchestration", text(L"<GUID>")}, {L"playlist_name", text(L"")}},
         Results::Completion,
         LR"({"name":"value","payload":{"name":"payload","type":"VARIANT_MAP","value":{"":{"name":"","type":"WSTRING","value":""}}},)" +
             status(L"Completion") + L"}",
         stored(L"", L"")},
        {"autostart with an unknown GUID", {}, L"get_autostart_playlist",
         {{L"head_index", Variant(0)}, {L"orchestration", text(kUnknown.c_str())}}, Results::Completion,
         LR"({"name":"value",)" + status(L"UnknownOrchestration") + L"}", {}},
        {"autostart without head_index", {}, L"get_autostart_playlist", {{L"orchestration", text(L"<GUID>")}},
         Results::ErrorInParams, L"{}", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.setup) row.setup();
        VariantMap params;
        for (const auto& [key, value] : row.params) {
            // Each value is copied with its key as its name; only WSTRING values have their
            // placeholders replaced.
            Variant v(value, key);
            if (v.Is(VariantType::WSTRING)) v.SetWString(Substitute(v.GetWString()));
            params.insert_or_assign(key, v);
        }
        VariantMap results;
        // Rows that return ErrorInParams expect an empty results map, which renders as "{}".
        EXPECT_EQ(atlas_.Invoke(row.verb, params, results), row.returned);
        std::wstring json;
        // Wrapping the results in a Variant named value gives the {"name":"value",...} text the
        // rows expect.
        Variant(results, L"value").ToJsonText(json);
        // On a mismatch, EXPECT_PRED2 prints both texts.
        EXPECT_PRED2(matches, wide_to_utf8(json), wide_to_utf8(Substitute(row.results)));
        if (row.check) row.check();
    }

    // Names that would leave the folder: refused, nothing written or stored.
    const std::wstring refused[] = {L"..", L".", L"a\\b", L"../up", L"c:x", std::wstring(L"nul\0x", 5)};
    for (const auto& name : refused) {
        SCOPED_TRACE(wide_to_utf8(name));
        // A playlist is stored under each name, so the refusal cannot come from a missing
        // playlist.
        store(name, playlist_of({L"/media/a.png"}));
        VariantMap params{{L"head_index", Variant(0, L"head_index")},
                          {L"orchestration", Variant(Guid(), L"orchestration")},
                          {L"playlist_name", Variant(name, L"playlist_name")}};
        VariantMap results;
        EXPECT_EQ(atlas_.Invoke(L"set_named_autostart_playlist", params, results), Results::Completion);
        std::wstring json;
        Variant(results, L"value").ToJsonText(json);
        // A refusal gives Failure with no payload. The text is compared exactly, with no GUID
        // pattern.
        EXPECT_EQ(json, Substitute(LR"({"name":"value",)" + echo(L"<GUID>") + status(L"Failure") + L"}"));
        // The entry stays cleared, as the table's last set_named row left it.
        stored(L"", L"")();
    }
    // Everything under the configuration folder but the log folder.
    const std::string logs = "Tavrix/Vantle " + wide_to_utf8(version_string());
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(config_.path())) {
        const std::string file = std::filesystem::relative(entry.path(), config_.path()).string();
        // rfind at position 0 works as a prefix test.
        if (file.rfind(logs, 0) != 0) files.push_back(file);
    }
    std::sort(files.begin(), files.end());
    // list.m3u comes from the first autostart row, and show.m3u and settings.json from the named
    // set. blocked.m3u is the directory made to block writing. Nothing appears for the refused
    // names or the removed FIFO.
    EXPECT_EQ(files, (std::vector<std::string>{"Tavrix", "Tavrix/Vantle", "Tavrix/Vantle/blocked.m3u",
                                               "Tavrix/Vantle/settings.json", "Tavrix/Vantle/show.m3u", "list.m3u"}));
}

}  // namespace
