/*
 * Checks how EDID bytes and display enumerations become a Monitors snapshot. It covers the name,
 * device type and acceptance of each display, the lens values carried as base64 in the serial
 * descriptor, calibrations from templates and from drive files, logging of calibration changes,
 * and the choice between attached and simulated displays. Helpers build EDID blocks by hand,
 * either ordinary blocks with replaced text descriptors or maker blocks from the EDID maker, and
 * wrap them in MonitorInfo records that stand for enumerated outputs. The MonitorSnapshot fixture
 * gives each test an empty drive root of its own, so a calibration file exists only when the test
 * writes one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "platform/display/SimulatedDisplayBackend.h"
#include "platform/display/XRandRDisplayBackend.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/displays/DisplayChoice.h"
#include "service_engine/displays/DriveRoots.h"
#include "service_engine/displays/MonitorIdentity.h"
#include "service_engine/displays/Monitors.h"
#include "tests/support/ProcessLog.h"
#include "tests/support/TempFolder.h"
#include "tools/edid_maker/EdidMaker.h"

using namespace vantle;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One field of every display of a snapshot, in index order.
template <class T>
std::vector<T> column(const Monitors& snapshot, T MonitorRecord::*field) {
    // Reads the field through a pointer to member, so one helper serves every column, such as
    // handle, name or accepted, and its result compares directly with a vector literal.
    std::vector<T> values;
    for (const MonitorRecord& m : snapshot.monitors) values.push_back(m.*field);
    return values;
}

// Gives the standard base64 of the two floats' eight raw bytes in host byte order, which is the
// form a serial descriptor carries lens values in (kLens below).
std::string base64_of_floats(float a, float b) {
    // Encoded by hand here so the decoder is checked against an independent encoder.
    std::uint8_t raw[8];
    std::memcpy(raw, &a, 4);
    std::memcpy(raw + 4, &b, 4);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The groups start at i = 0, 3 and 6. The last group has only bytes 6 and 7, so its third
    // character is real and its fourth is '='. The result is always 12 characters ending in
    // exactly one '='.
    for (int i = 0; i < 8; i += 3) {
        const unsigned n = raw[i] << 16 | (i + 1 < 8 ? raw[i + 1] << 8 : 0) | (i + 2 < 8 ? raw[i + 2] : 0);
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += i + 1 < 8 ? alphabet[n >> 6 & 63] : '=';
        out += i + 2 < 8 ? alphabet[n & 63] : '=';
    }
    return out;
}

// A descriptor's 13 text bytes exactly as given (line feed and padding included).
void put_descriptor(Bytes& edid, std::size_t offset, std::uint8_t tag, const std::string& text13) {
    // The whole 18-byte slot is cleared first, so an empty text leaves zeros after the tag, and
    // bytes 0 to 2 stay zero.
    std::fill(edid.begin() + offset, edid.begin() + offset + 18, 0);
    edid[offset + 3] = tag;
    // Text longer than 13 bytes is cut at 13. Shorter text is copied as is, and the rest of the
    // slot stays zero.
    std::copy(text13.begin(), text13.begin() + std::min<std::size_t>(13, text13.size()), edid.begin() + offset + 5);
}

// Ends short text the way EDID text descriptors do: one line feed, then spaces up to 13 bytes. For
// example, "TVX-P00042" has 10 bytes and becomes that text plus '\n' and two spaces. Text of 13
// bytes or more gets no line feed.
std::string padded(const std::string& text) {
    std::string t = text;
    if (t.size() < 13) t += '\n';
    while (t.size() < 13) t += ' ';
    return t;
}

// An ordinary EDID whose two text descriptors are replaced; an empty optional leaves the slot a dummy.
Bytes edid_with(std::optional<std::string> name13, std::optional<std::string> serial13, float center = 0.5f) {
    // Slots 72 and 90 are two of the EDID's four 18-byte descriptor slots. Both are first made
    // dummy descriptors (tag 0x10), so nothing of the base block's own text survives when an
    // optional is empty.
    EdidBlock base = make_ordinary_edid({});
    Bytes e(base.begin(), base.end());
    put_descriptor(e, 72, 0x10, "");
    put_descriptor(e, 90, 0x10, "");
    if (name13) put_descriptor(e, 72, 0xFC, *name13);
    if (serial13) put_descriptor(e, 90, 0xFF, *serial13);
    // Writes the float's four raw bytes over EDID bytes 12 to 15. The identity test reads them
    // back as the calibration's RawCenter (0.25 there).
    std::memcpy(e.data() + 12, &center, 4);
    return e;
}

// A record for one enumerated output. Its handle is derived from the output name, so records with
// distinct names get the handles that the order test compares. The rectangle is fixed at 1920x1080
// unless a test overrides it.
display::MonitorInfo record(Bytes edid, std::string output = "SIM-1", std::string hardware_id = "ABC1234") {
    display::MonitorInfo m;
    m.handle = display::handle_for_output(output);
    m.rect = {0, 0, 1920, 1080};
    m.output_name = std::move(output);
    m.hardware_id = std::move(hardware_id);
    m.edid = std::move(edid);
    return m;
}

// The block comes from the EDID maker, which writes the device type, unit and, when given, the
// pitch into it. The later tests rely on names such as "TVX-A000001" coming from type 5 with unit
// "000001".
Bytes maker_edid(int type, const std::string& unit, std::optional<float> pitch = std::nullopt) {
    MakerDisplayDescription description;
    description.device_type = type;
    description.unit = unit;
    description.pitch = pitch;
    const EdidBlock block = make_maker_edid(description);
    return Bytes(block.begin(), block.end());
}

// The lens values that every accepted case in the identity table carries in its serial descriptor.
// Template calibrations built from it report pitch 49.5 and slope -6.5.
const std::string kLens = base64_of_floats(49.5f, -6.5f);

// Every test sees only its own empty drive roots, never the real mounts.
class MonitorSnapshot : public ::testing::Test {
protected:
    // The override makes the calibration-file search look only at base_/drive. That folder is
    // empty until put_calibration_file writes into it.
    void SetUp() override {
        base_ = folder_.path();
        fs::create_directories(base_ / "drive");
        set_drive_roots_override(std::vector<fs::path>{base_ / "drive"});
    }
    // Clears the override so that tests without the fixture, and later tests, use the normal drive
    // roots again.
    void TearDown() override {
        set_drive_roots_override(std::nullopt);
    }
    // Writes one calibration file under the test's drive root with the given serial. Its pitch of
    // 47 differs from every EDID and template value used here, so a pitch of 47 shows that the
    // file was chosen.
    fs::path put_calibration_file(const std::string& serial) {
        const fs::path file = base_ / "drive" / "TVX_calibration" / "visual.json";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << R"({"serial":")" << serial
                            << R"(","pitch":{"value":47.0},"slope":{"value":-5.0},"center":{"value":0.1},)"
                               R"("screenW":{"value":2560.0},"screenH":{"value":1600.0},"invView":{"value":1.0},)"
                               R"("DPI":{"value":338.0},"viewCone":{"value":40.0},"flipSubp":{"value":0.0},)"
                               R"("flipImageX":{"value":0.0},"flipImageY":{"value":0.0}})";
        return file;
    }
    // Built with the fixture and declared before base_, so SetUp can take its path.
    const test::TempFolder folder_{"vantle-monitors"};
    fs::path base_;
};

}  // namespace

// Each case builds an EDID with the given name and serial descriptors and a raw center of 0.25,
// always with hardware id "ABC1234". It then checks the identity and whether a template
// calibration follows, and under which composed serial.
TEST(MonitorIdentity, NamesAndEdidsGiveTypeAcceptanceAndTemplateCalibration) {
    struct Case {
        const char* what;
        std::optional<std::string> name13, serial13;
        std::string name;
        bool accepted;
        int type;
        const char* calibration_serial;  // nullptr: no template calibration
    };
    // The name descriptor decides both the type and the template serial. Prefixes that share a
    // first letter are checked longest first (PT before P, 8K before 8). A lower-case prefix still
    // matches, while an underscore does not. "seven bytes" has ten base64 characters, which give
    // seven bytes, one short of two floats, so no calibration results. Without a name descriptor
    // the name is empty when only a serial exists, and is the hardware id when neither descriptor
    // exists.
    const Case cases[] = {
        {"model F unit", padded("TVX-A1234567"), padded(kLens), "TVX-A1234567", true, 5, "TVX-A123456"},
        {"PT before P", padded("TVX-PT1234"), padded(kLens), "TVX-PT1234", true, 4, "TVX-EMOD-T1234"},
        {"P", padded("TVX-P00042"), padded(kLens), "TVX-P00042", true, 4, "TVX-EMOD-00042"},
        {"8K before 8", padded("TVX-8K123"), padded(kLens), "TVX-8K123", true, 3, nullptr},
        {"8 other", padded("TVX-8Y1"), padded(kLens), "TVX-8Y1", true, 6, "TVX-BY1"},
        {"8X has code X", padded("TVX-8X1"), padded(kLens), "TVX-8X1", true, 6, nullptr},
        {"B", padded("TVX-B000007"), padded(kLens), "TVX-B000007", true, 6, "TVX-B000007"},
        {"Q", padded("TVX-Q55"), padded(kLens), "TVX-Q55", true, 9, "TVX-Q55"},
        {"unknown letter", padded("TVX-Z12"), padded(kLens), "TVX-Z12", true, 7, nullptr},
        {"underscore is foreign", padded("TVX_SOMETHING"), padded(kLens), "TVX_SOMETHING", false, 7, nullptr},
        {"LQ079 panel", padded("LQ079XXX"), padded(kLens), "LQ079XXX", true, 4, nullptr},
        {"8K monitor", padded("DELL UP3218K"), padded(kLens), "DELL UP3218K", true, 3, nullptr},
        {"viewer", std::string("TAVRIX-VIEWER"), padded(kLens), "TAVRIX-VIEWER", true, 0, nullptr},
        {"model B", padded("TVXL"), padded(kLens), "TVXL", true, 1, nullptr},
        {"model C", padded("TVXLP"), padded(kLens), "TVXLP", true, 2, nullptr},
        {"plain TVX", padded("TVX12345"), padded(kLens), "TVX12345", true, 0, nullptr},
        {"lower case dash", padded("tvx-D000001"), padded(kLens), "tvx-D000001", true, 8, "TVX-D000001"},
        {"lower case plain", padded("tvx123"), padded(kLens), "tvx123", true, 7, nullptr},
        {"code X", padded("TVX-AX12345"), padded(kLens), "TVX-AX12345", true, 5, nullptr},
        {"seven bytes", padded("TVX-A000001"), padded("AAAAAAAAAA"), "TVX-A000001", true, 5, nullptr},
        {"no serial descriptor", padded("TVX-A000001"), std::nullopt, "TVX-A000001", true, 5, nullptr},
        {"line feed and padding", std::string("TVX-A1\n      "), padded(kLens), "TVX-A1", true, 5, "TVX-A1"},
        {"only a serial", std::nullopt, padded(kLens), "", false, 7, nullptr},
        {"neither descriptor", std::nullopt, std::nullopt, "ABC1234", false, 7, nullptr},
        {"ordinary monitor", padded("DELL U2720Q"), padded("CFV9N83"), "DELL U2720Q", false, 7, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes edid = edid_with(c.name13, c.serial13, 0.25f);
        const MonitorIdentity id = identify_monitor(edid, "ABC1234");
        EXPECT_EQ(id.name, c.name);
        EXPECT_EQ(id.accepted, c.accepted);
        EXPECT_EQ(id.device_type, c.type);
        // The serial text goes in as found. The calibration's pitch and slope come from its
        // decoded floats, and its raw center comes from EDID bytes 12 to 15.
        auto calibration = template_calibration_for_edid(id.device_type, id.name, id.serial_text, edid);
        if (!c.calibration_serial) {
            EXPECT_FALSE(calibration);
            continue;
        }
        ASSERT_TRUE(calibration);
        EXPECT_EQ(calibration->Serial(), c.calibration_serial);
        EXPECT_FLOAT_EQ(calibration->Pitch(), 49.5f);
        EXPECT_FLOAT_EQ(calibration->Slope(), -6.5f);
        EXPECT_FLOAT_EQ(calibration->RawCenter(), 0.25f);
    }
}

// Covers an empty EDID and one byte short of a full block (127 of 128 bytes). Both fall back to
// the hardware id as the name, with type 7 and no descriptors.
TEST(MonitorIdentity, AMonitorWithoutUsableEdidIsNeverOurs) {
    const Bytes full = maker_edid(5, "000001");
    for (const Bytes& edid : {Bytes{}, Bytes(full.begin(), full.begin() + 127)}) {
        const MonitorIdentity id = identify_monitor(edid, "TVX1005");
        EXPECT_EQ(id.name, "TVX1005");  // even a hardware id that looks like ours
        EXPECT_FALSE(id.accepted);
        EXPECT_EQ(id.device_type, 7);
        EXPECT_FALSE(id.has_descriptors);
    }
}

// Each pair is the input text and the bytes expected from it. Decoding keeps every complete
// four-character group and a partial tail of two or three characters, then stops at '=', at the
// end of the text, or at the first character outside the standard alphabet.
TEST(SerialBase64, StopsAtPaddingEndOrForeignCharacter) {
    const std::pair<const char*, Bytes> cases[] = {
        {"", {}},
        {"Q", {}},                            // a lone last character gives nothing
        {"QQ", {'A'}},
        {"QUI", {'A', 'B'}},
        {"QUJD", {'A', 'B', 'C'}},
        {"QUJDRA==", {'A', 'B', 'C', 'D'}},
        {"QUJD=QUJD", {'A', 'B', 'C'}},       // nothing after the first '='
        {"QUJDRA\nxx", {'A', 'B', 'C', 'D'}}, // the descriptor's line feed ends it
        {"QU*JD", {'A'}},                     // the group before the stop still counts
        {"+/+/", {0xFB, 0xFF, 0xBF}},
        {"-_-_", {}},                         // the URL alphabet is not this one
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decode_serial_base64(text), bytes);
    }
}

TEST(TemplateCalibration, MergesEdidLensValuesIntoTheTemplate) {
    // Template 5 with unit "000042". The serial reported is the template's serial followed by the
    // unit, while the JSON document keeps the template's own serial field and takes the three lens
    // values. The screen size stays the template's 3840x2160.
    auto c = make_calibration_from_template(device_calibration_template[5], "000042", 49.5f, -6.5f, 0.25f);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->ParseFailed());
    EXPECT_EQ(c->Serial(), "TVX-A000042");
    EXPECT_EQ(c->Document()["serial"], "TVX-A");  // the document keeps the template serial
    EXPECT_EQ(c->Document()["pitch"]["value"].get<float>(), 49.5f);
    EXPECT_EQ(c->Document()["slope"]["value"].get<float>(), -6.5f);
    EXPECT_EQ(c->Document()["center"]["value"].get<float>(), 0.25f);
    EXPECT_EQ(nlohmann::ordered_json::parse(c->JsonText()), c->Document());
    EXPECT_EQ(c->SourcePathUtf8(), "");
    EXPECT_EQ(c->ScreenW(), 3840);
    EXPECT_EQ(c->ScreenH(), 2160);
    // Derived values follow the merged lens, not the template's.
    const float expected_pitch = std::cos(std::atan(1.0f / -6.5f)) * (3840.0f * 49.5f / 283.0f);
    EXPECT_FLOAT_EQ(c->ShaderPitch(), expected_pitch);
    EXPECT_FLOAT_EQ(c->ShaderSlope(), 2160.0f / (3840.0f * -6.5f));
    EXPECT_FLOAT_EQ(c->Center(), 0.25f);
}

TEST(TemplateCalibration, CellsStayNormalisedAndAnEmptyTemplateFailsButCarriesTheLens) {
    // Template 13 has two subpixel cells. The expected offsets are fractions of the screen's pixel
    // dimensions, so a merge must keep them normalised and not leave them as raw values.
    auto cells = make_calibration_from_template(device_calibration_template[13], "1", 44.0f, -7.0f, 0.0f);
    ASSERT_EQ(cells->SubpixelCellCount(), 2);
    EXPECT_FLOAT_EQ(cells->SubpixelCell(0).ROffsetX, -0.25f / 2160.0f);
    EXPECT_FLOAT_EQ(cells->SubpixelCell(0).GOffsetY, 0.28f / 3840.0f);

    // Type 17 is recognised from its name but has no template.
    const Bytes edid = edid_with(padded("TVX-M000001"), padded(kLens), 0.5f);
    // Unlike the snapshot, which drops such a calibration (see
    // TemplatesThatCannotDriveTheLensAreNotKept), this call returns it. ParseFailed is set, the
    // serial is the bare unit without a template prefix, and the lens values from the EDID are
    // still filled in.
    auto empty = template_calibration_for_edid(17, "TVX-M000001", kLens, edid);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->ParseFailed());
    EXPECT_EQ(empty->Serial(), "000001");
    EXPECT_FLOAT_EQ(empty->Pitch(), 49.5f);
    EXPECT_FLOAT_EQ(empty->RawCenter(), 0.5f);
    EXPECT_TRUE(empty->Document().contains("pitch"));
}

TEST_F(MonitorSnapshot, ListsFollowTheRecordsInOrder) {
    const Bytes maker = maker_edid(5, "000001");
    auto m0 = record(maker, "DP-1", "TVX1005");
    // The rectangle is left, top, right and bottom, so this display is 3840x2160, matching
    // template 5's screen size.
    m0.rect = {1920, 0, 5760, 2160};
    m0.rotation = 90;
    m0.bits_per_pixel = 24;
    m0.dpi_scale_percent = 150;
    // No EDID, so the name falls back to the hardware id "HDMI-1", the type is 7 and there is no
    // calibration.
    auto m1 = record({}, "HDMI-1", "HDMI-1");
    m1.rotation = 270;

    const Monitors snapshot(CalibrationList{}, std::vector<display::MonitorInfo>{m0, m1});
    EXPECT_EQ(snapshot.display_count, 2);
    EXPECT_EQ(column(snapshot, &MonitorRecord::handle), (std::vector<std::uint64_t>{m0.handle, m1.handle}));
    EXPECT_EQ(snapshot.monitors[0].rectangle, (MonitorRect{1920, 0, 5760, 2160}));
    EXPECT_EQ(column(snapshot, &MonitorRecord::name), (std::vector<std::string>{"TVX-A000001", "HDMI-1"}));
    EXPECT_EQ(column(snapshot, &MonitorRecord::accepted), (std::vector<bool>{true, false}));
    EXPECT_EQ(column(snapshot, &MonitorRecord::device_type), (std::vector<std::int32_t>{5, 7}));
    EXPECT_EQ(snapshot.monitors[0].edid.size(), 128u);
    EXPECT_TRUE(snapshot.monitors[1].edid.empty());
    ASSERT_TRUE(snapshot.monitors[0].calibration);
    EXPECT_EQ(snapshot.monitors[0].calibration->Serial(), "TVX-A000001");
    EXPECT_FALSE(snapshot.monitors[1].calibration);
    // A dpi_scale_percent of 150 becomes a factor of 1.5 on both axes.
    EXPECT_EQ(snapshot.monitors[0].dpi_scale, (std::array<float, 2>{1.5f, 1.5f}));
    // Rotations of 90 and 270 degrees map to orientations 2 and 4. m1 leaves bits_per_pixel unset,
    // and the snapshot reports a depth of 32 for it.
    EXPECT_EQ(column(snapshot, &MonitorRecord::orientation), (std::vector<std::int32_t>{2, 4}));
    EXPECT_EQ(column(snapshot, &MonitorRecord::bit_depth), (std::vector<std::int32_t>{24, 32}));

    // Copying a snapshot shares the calibration objects instead of rebuilding them, so their
    // pointers compare equal.
    const Monitors copy(snapshot);
    EXPECT_EQ(column(copy, &MonitorRecord::name), column(snapshot, &MonitorRecord::name));
    EXPECT_EQ(copy.monitors[0].calibration.get(), snapshot.monitors[0].calibration.get());  // records are shared
    EXPECT_EQ(Monitors().display_count, 0);
}

TEST_F(MonitorSnapshot, TwoUnitsOfOneModelEachKeepTheirOwnEdid) {
    // Both units are type 6, so they share the hardware id below. Each unit's pitch must come from
    // its own EDID and not from a lookup keyed by that id.
    const Bytes a = maker_edid(6, "000001", 41.0f);
    const Bytes b = maker_edid(6, "000002", 43.0f);
    // Same maker and product code, so the same hardware id.
    const Monitors snapshot(CalibrationList{}, std::vector<display::MonitorInfo>{
                                                   record(a, "DP-1", "TVX1006"),
                                                   record(b, "DP-2", "TVX1006")});
    EXPECT_EQ(column(snapshot, &MonitorRecord::name), (std::vector<std::string>{"TVX-B000001", "TVX-B000002"}));
    ASSERT_TRUE(snapshot.monitors[0].calibration && snapshot.monitors[1].calibration);
    EXPECT_FLOAT_EQ(snapshot.monitors[0].calibration->Pitch(), 41.0f);
    EXPECT_FLOAT_EQ(snapshot.monitors[1].calibration->Pitch(), 43.0f);
}

TEST_F(MonitorSnapshot, DriveFileIsSearchedForEveryDisplayEvenWithoutAName) {
    // The file's serial matches only the first display's name. The second display keeps its
    // template, and the last two have empty names.
    const fs::path file = put_calibration_file("TVX-A000001");
    const Bytes maker = maker_edid(5, "000001");
    const Bytes other = maker_edid(5, "000002");
    const Monitors snapshot(CalibrationList{}, std::vector<display::MonitorInfo>{
                                                   record(maker, "DP-1"),
                                                   record(other, "DP-2"),
                                                   record(edid_with(std::nullopt, padded(kLens)), "DP-3"),
                                                   record({}, "DP-4")});
    ASSERT_TRUE(snapshot.monitors[0].calibration);
    EXPECT_EQ(snapshot.monitors[0].calibration->SourcePath(), utf8_to_wide(file.string()));
    EXPECT_FLOAT_EQ(snapshot.monitors[0].calibration->Pitch(), 47.0f);
    ASSERT_TRUE(snapshot.monitors[1].calibration);  // no file of its own: keeps its template
    EXPECT_EQ(snapshot.monitors[1].calibration->SourcePath(), L"");
    // A serial-only EDID has an empty name, which takes the first file found.
    ASSERT_TRUE(snapshot.monitors[2].calibration);
    EXPECT_EQ(snapshot.monitors[2].calibration->SourcePath(), utf8_to_wide(file.string()));
    EXPECT_FALSE(snapshot.monitors[2].accepted);
    // Without an EDID the search runs with an empty name too, and takes the
    // first file; the display is not accepted, so it never hands it out.
    ASSERT_TRUE(snapshot.monitors[3].calibration);
    EXPECT_EQ(snapshot.monitors[3].calibration->SourcePath(), utf8_to_wide(file.string()));
    EXPECT_FALSE(snapshot.monitors[3].accepted);
}

// The NaN pitch is written into the maker EDID. The third display shows that a normal EDID of the
// same type still yields a calibration. Two passes stand for two snapshot rebuilds.
TEST_F(MonitorSnapshot, TemplatesThatCannotDriveTheLensAreNotKept) {
    const float nan = std::nanf("");
    const test_support::ProcessLogMark mark;
    for (int pass = 0; pass < 2; ++pass) {
        // Type 17 has no template to parse; NaN lens bytes in an EDID.
        const Monitors snapshot(CalibrationList{}, std::vector<display::MonitorInfo>{
                                                       record(maker_edid(17, "000001"), "DP-1"),
                                                       record(maker_edid(5, "000002", nan), "DP-2"),
                                                       record(maker_edid(5, "000003"), "DP-3")});
        // Both displays stay accepted even though neither keeps a calibration.
        EXPECT_TRUE(snapshot.monitors[0].accepted && snapshot.monitors[1].accepted);
        EXPECT_FALSE(snapshot.monitors[0].calibration);
        EXPECT_FALSE(snapshot.monitors[1].calibration);
        EXPECT_TRUE(snapshot.monitors[2].calibration);
    }
    // Snapshots are rebuilt every second: the fault is logged once.
    EXPECT_EQ(mark.Count("[Error] Calibration values in the EDID of TVX-A000002 are unusable, ignored: pitch is not "
                         "a finite number"),
              1u);
}

TEST(MonitorEnumeration, ALastingFaultIsLoggedOnce) {
    // A backend whose enumeration returns no monitors together with whatever text is held in
    // error. An empty error means a good pass.
    struct Refusing final : display::DisplayBackend {
        display::DisplayEnumeration enumerate() override { return {{}, error}; }
        std::string_view kind() const override { return "simulated"; }
        std::string error = "file refused";
    } backend;
    const test_support::ProcessLogMark mark;
    // Three failing passes log one warning. After the good pass, the next failure logs again, for
    // two in all.
    for (int pass = 0; pass < 3; ++pass) (void)Monitors(CalibrationList{}, backend);
    backend.error.clear();
    (void)Monitors(CalibrationList{}, backend);
    backend.error = "file refused";
    (void)Monitors(CalibrationList{}, backend);
    EXPECT_EQ(mark.Count("[Warning] Display enumeration failed: file refused"), 2u);  // again after a good pass
}

TEST_F(MonitorSnapshot, DriveFileFoundForAnOrdinaryMonitorByItsName) {
    // The ordinary EDID names itself "Desk Monitor" (see the shipped-file test). A file with that
    // serial is found even though the display is not accepted.
    put_calibration_file("Desk Monitor");
    const EdidBlock block = make_ordinary_edid({});
    const Bytes desk(block.begin(), block.end());
    const Monitors snapshot(CalibrationList{}, std::vector<display::MonitorInfo>{record(desk)});
    EXPECT_FALSE(snapshot.monitors[0].accepted);
    ASSERT_TRUE(snapshot.monitors[0].calibration);
    EXPECT_EQ(snapshot.monitors[0].calibration->Serial(), "Desk Monitor");
}

TEST_F(MonitorSnapshot, ShippedSimulatedFileHasOneOfOursAndAnOrdinaryMonitor) {
    // The drive root is empty here, so any calibration must come from a template. The desk monitor
    // has none, and display 1 gets template 5 with its unit.
    display::SimulatedDisplayBackend backend(fs::path(VANTLE_SOURCE_DIR) / "assets" / "simulated-displays.json");
    const Monitors snapshot(CalibrationList{}, backend);
    ASSERT_EQ(snapshot.display_count, 2);
    EXPECT_EQ(snapshot.monitors[0].name, "Desk Monitor");
    EXPECT_FALSE(snapshot.monitors[0].accepted);
    EXPECT_EQ(snapshot.monitors[0].device_type, 7);
    EXPECT_FALSE(snapshot.monitors[0].calibration);

    EXPECT_EQ(snapshot.monitors[1].name, "TVX-A000123");
    EXPECT_TRUE(snapshot.monitors[1].accepted);
    EXPECT_EQ(snapshot.monitors[1].device_type, 5);
    ASSERT_TRUE(snapshot.monitors[1].calibration);
    EXPECT_EQ(snapshot.monitors[1].calibration->Serial(), "TVX-A000123");
    // The template's screen size matches the display's rectangle width and height.
    EXPECT_EQ(snapshot.monitors[1].calibration->ScreenW(), snapshot.monitors[1].rectangle[2] - snapshot.monitors[1].rectangle[0]);
    EXPECT_EQ(snapshot.monitors[1].calibration->ScreenH(), snapshot.monitors[1].rectangle[3] - snapshot.monitors[1].rectangle[1]);

    // The file is what scripts/make-simulated-displays.sh makes from today's EDID maker.
    auto hex = [](const std::vector<std::uint8_t>& bytes) {
        EdidBlock block{};
        std::copy(bytes.begin(), bytes.end(), block.begin());
        return edid_to_hex(block);
    };
    EXPECT_EQ(hex(snapshot.monitors[0].edid), edid_to_hex(make_ordinary_edid({})));
    EXPECT_EQ(hex(snapshot.monitors[1].edid), hex(maker_edid(5, "000123")));
}

TEST(CalibrationState, LoggedOnlyWhenTheListsDiffer) {
    // a_again is equal to a but a separate object, moved differs only in its center, and b is
    // another type. Lists are compared by value, not by pointer.
    auto a = make_calibration_from_template(device_calibration_template[5], "000001", 50.0f, -7.0f, 0.5f);
    auto a_again = make_calibration_from_template(device_calibration_template[5], "000001", 50.0f, -7.0f, 0.5f);
    auto moved = make_calibration_from_template(device_calibration_template[5], "000001", 50.0f, -7.0f, 0.6f);
    auto b = make_calibration_from_template(device_calibration_template[6], "000002", 42.0f, -6.0f, 0.3f);

    EXPECT_TRUE(calibration_state_entries({}, {}).empty());
    EXPECT_TRUE(calibration_state_entries({a, b}, {a_again, b}).empty());
    // A null entry on either side counts as equal to whatever stands in that place on the other
    // side.
    EXPECT_TRUE(calibration_state_entries({a, nullptr}, {nullptr, b}).empty());  // an empty side counts as equal
    // Once any place differs, one entry is produced for every non-null calibration of the new
    // list, not just for the changed one.
    EXPECT_EQ(calibration_state_entries({a, b}, {moved, b}).size(), 2u);     // one differs: all are logged
    EXPECT_EQ(calibration_state_entries({a}, {a_again, nullptr, b}).size(), 2u);  // length changed, empties skipped

    // NaN (a type without a template has no screen size) and infinities equal themselves.
    auto no_screen = [] { return make_calibration(0.1f, 47.0f, -5.0f, 0, 0, 338.0f, 0.0f, 0, 0, nullptr); };
    auto infinite = [] {
        return make_calibration(std::numeric_limits<float>::infinity(), 47.0f, -5.0f, 3840, 2160, 338.0f, 0, 0, 0,
                                nullptr);
    };
    ASSERT_TRUE(std::isnan(no_screen()->ShaderSlope()));
    EXPECT_TRUE(calibration_state_entries({no_screen(), infinite()}, {no_screen(), infinite()}).empty());
    EXPECT_EQ(calibration_state_entries({no_screen()}, {a}).size(), 1u);

    const auto appeared = calibration_state_entries({}, {a});
    ASSERT_EQ(appeared.size(), 1u);
    std::wostringstream expected;
    // The floats are put through the same wide stream as the code under test, so the expectation
    // follows its formatting. Pitch 50 prints without a decimal point.
    expected << L"Calibration State Changed:\n\tSerial: TVX-A000001\n\tScreenW: 3840\n\tScreenH: 2160\n\tCenter: "
             << a->Center() << L"\n\tSlope: " << a->ShaderSlope() << L"\n\tPitch: 50\n\tShader Pitch: "
             << a->ShaderPitch() << L"\n\tSubpixel Cell Count: 0\n";
    EXPECT_EQ(appeared[0], expected.str());
}

TEST_F(MonitorSnapshot, CalibrationStateNamesTheFileItWasLoadedFrom) {
    const fs::path file = put_calibration_file("TVX-A000001");
    const Bytes maker = maker_edid(5, "000001");
    const Monitors snapshot(CalibrationList{}, std::vector<display::MonitorInfo>{record(maker)});
    const auto entries = calibration_state_entries({}, snapshot.Calibrations());
    ASSERT_EQ(entries.size(), 1u);
    // For a calibration from a file, the file line comes right before the serial line.
    EXPECT_NE(entries[0].find(L"\tCalibration loaded by file: " + utf8_to_wide(file.string()) + L"\n\tSerial: TVX-A000001\n"),
              std::wstring::npos);
}

// scripts/test.sh starts an Xvfb with RandR and names it here.
TEST_F(MonitorSnapshot, XvfbShowsOneOrdinaryMonitor) {
    // Skips rather than fails when no Xvfb was started for this run.
    const char* name = std::getenv("VANTLE_TEST_X_DISPLAY");
    if (!name || !*name) GTEST_SKIP() << "VANTLE_TEST_X_DISPLAY is not set (scripts/test.sh starts an Xvfb)";
    std::string error;
    auto backend = display::XRandRDisplayBackend::open(name, &error);
    ASSERT_NE(backend, nullptr) << error;
    const Monitors snapshot(CalibrationList{}, *backend);
    ASSERT_EQ(snapshot.display_count, 1);
    EXPECT_FALSE(snapshot.monitors[0].accepted);
    EXPECT_EQ(snapshot.monitors[0].device_type, 7);
    EXPECT_FALSE(snapshot.monitors[0].calibration);
    // The Xvfb output starts at x = 0, and its right edge is beyond it.
    EXPECT_EQ(snapshot.monitors[0].rectangle[0], 0);
    EXPECT_GT(snapshot.monitors[0].rectangle[2], 0);
}

// The run script's fallback file stands in only while no maker display is
// attached; a display plugged in later takes over at the next poll, and each
// change of choice is one Info line.
TEST(DisplayChoice, TheAttachedMakerDisplayWinsOverTheFallbackFile) {
    struct Attached final : display::DisplayBackend {
        // Returns whatever the test last stored in seen, so each step can change what is attached
        // without building a new backend.
        display::DisplayEnumeration enumerate() override { return seen; }
        std::string_view kind() const override { return "xrandr"; }
        display::DisplayEnumeration seen;
    };
    const EdidBlock desk = make_ordinary_edid({});
    const Bytes desk_edid(desk.begin(), desk.end());
    const display::DisplayEnumeration desk_only{{record(desk_edid, "HDMI-1")}, ""};
    const display::DisplayEnumeration with_maker{
        {record(desk_edid, "HDMI-1"), record(maker_edid(5, "000001"), "DP-1")}, ""};
    const display::DisplayEnumeration failed{{}, "no X"};
    const fs::path shipped = fs::path(VANTLE_SOURCE_DIR) / "assets" / "simulated-displays.json";
    const std::string fell_back = "[Info] Displays: no maker display attached (xrandr): the simulated monitors of " +
                                  shipped.string();
    const std::string attached = "[Info] Displays: the attached monitors (xrandr), a maker display among them";

    auto owned = std::make_unique<Attached>();
    // The reference stays valid after the move, because the object lives on the heap and choice
    // now owns it.
    Attached& real = *owned;
    DisplayChoice choice(std::move(owned), std::make_unique<display::SimulatedDisplayBackend>(shipped),
                         shipped.string());
    struct Step {
        const char* what;
        display::DisplayEnumeration attached;
        std::vector<std::string> outputs;  // of the enumeration handed on
        std::string_view kind;
    };
    // Each step gives what is attached and then the output names and kind that the choice hands
    // on. The file's monitors are named SIM-DESK-1 and SIM-TVX-A.
    const std::vector<Step> steps = {
        {"only a desk monitor: the file's", desk_only, {"SIM-DESK-1", "SIM-TVX-A"}, "simulated"},
        {"the enumeration fails: the file's", failed, {"SIM-DESK-1", "SIM-TVX-A"}, "simulated"},
        {"a maker display plugged in later", with_maker, {"HDMI-1", "DP-1"}, "xrandr"},
        {"it stays", with_maker, {"HDMI-1", "DP-1"}, "xrandr"},
        {"unplugged again", desk_only, {"SIM-DESK-1", "SIM-TVX-A"}, "simulated"},
    };
    const test_support::ProcessLogMark mark;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        real.seen = step.attached;
        std::vector<std::string> outputs;
        for (const auto& m : choice.enumerate().monitors) outputs.push_back(m.output_name);
        EXPECT_EQ(outputs, step.outputs);
        EXPECT_EQ(choice.kind(), step.kind);
    }
    // Steps one and five each log the fallback line once. A failed enumeration keeps the file's
    // monitors without another fallback line, and a maker display that stays logs no second
    // attached line.
    EXPECT_EQ(mark.Count(fell_back), 2u) << mark.Since();
    EXPECT_EQ(mark.Count(attached), 1u) << mark.Since();

    // Without a fallback the attached monitors are all there is.
    auto lone = std::make_unique<Attached>();
    lone->seen = desk_only;
    // With no fallback backend, the attached monitors are used even without a maker display.
    DisplayChoice plain(std::move(lone), nullptr);
    ASSERT_EQ(plain.enumerate().monitors.size(), 1u);
    EXPECT_EQ(plain.kind(), "xrandr");
    // The trailing line feed makes this count only the line without the "a maker display among
    // them" suffix.
    EXPECT_EQ(mark.Count("[Info] Displays: the attached monitors (xrandr)\n"), 1u) << mark.Since();
}

// A file named in VANTLE_SIMULATED_DISPLAYS is used whatever is attached;
// the fallback file only stands in for what is missing.
TEST(DisplayChoice, TheEnvironmentNamesTheFiles) {
    const fs::path shipped = fs::path(VANTLE_SOURCE_DIR) / "assets" / "simulated-displays.json";
    struct Case {
        const char* simulated;
        const char* fallback;
        std::string_view kind;
    };
    // Put back as found: other tests of this process read them.
    struct Saved {
        const char* name;
        std::optional<std::string> value;
        explicit Saved(const char* n) : name(n) {
            if (const char* v = std::getenv(n)) value = v;
        }
        ~Saved() {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    } saved[] = {Saved("DISPLAY"), Saved("VANTLE_SIMULATED_DISPLAYS"), Saved(kFallbackDisplaysVariable)};
    ::unsetenv("DISPLAY");  // no X: the DRM connectors, without a maker display here
    const auto put = [](const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    };
    // The first case names the file directly. The second names only the fallback, which is used
    // because nothing attached here is a maker display. The third names neither, and with DISPLAY
    // unset the DRM connectors through sysfs are chosen.
    for (const Case& c : {Case{shipped.c_str(), nullptr, "simulated"}, Case{nullptr, shipped.c_str(), "simulated"},
                          Case{nullptr, nullptr, "sysfs"}}) {
        SCOPED_TRACE(std::string(c.simulated ? "simulated " : "") + (c.fallback ? "fallback" : ""));
        // setenv copies the value, so the pointer into shipped only has to live for the call.
        put("VANTLE_SIMULATED_DISPLAYS", c.simulated);
        put(kFallbackDisplaysVariable, c.fallback);
        auto backend = make_chosen_display_backend();
        const auto seen = backend->enumerate();
        EXPECT_EQ(backend->kind(), c.kind);
        // Only the simulated cases have a known monitor count: the shipped file's two. The sysfs
        // count depends on the machine.
        if (c.kind == "simulated") {
            EXPECT_EQ(seen.monitors.size(), 2u);
        }
    }
}
