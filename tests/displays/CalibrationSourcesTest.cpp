/*
 * Checks how calibration files are located under drive roots and read. A fixture makes three roots
 * in a temporary folder and installs them as an override of the drive list, so each test decides
 * exactly which visual.json files exist. The tests cover matching by serial, including the short
 * form of EMOD serials, and taking the first file when the serial is empty. They also cover
 * refusing files that are oversized, binary, broken or full of unusable numbers. The process log
 * is counted to show that each refusal is written only once per fault.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/CalibrationSources.h"
#include "service_engine/displays/DriveRoots.h"
#include "tests/support/ProcessLog.h"
#include "tests/support/TempFolder.h"

using namespace vantle;
namespace fs = std::filesystem;

namespace {

// Builds a complete calibration text in which only the serial varies; its other values pass the
// value checks, so a test can break one member at a time.
std::string calibration_with_serial(const std::string& serial) {
    return R"({"configVersion":"3.0","serial":")" + serial +
           R"(","pitch":{"value":50.0},"slope":{"value":-7.0},"center":{"value":0.5},"screenW":{"value":3840.0},)"
           R"("screenH":{"value":2160.0},"invView":{"value":1.0},"DPI":{"value":283.0},"viewCone":{"value":40.0},)"
           R"("flipSubp":{"value":0.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0}})";
}

// Three drive roots in a temporary folder; the search sees only these.
class DriveSearch : public ::testing::Test {
protected:
    // The roots are listed as empty, first, second; the empty-serial test depends on the search
    // visiting them in this order.
    void SetUp() override {
        base_ = folder_.path();
        for (const char* r : {"empty", "first", "second"}) fs::create_directories(base_ / r);
        set_drive_roots_override(std::vector<fs::path>{base_ / "empty", base_ / "first", base_ / "second"});
    }
    void TearDown() override {
        // Installs an empty root list so that the roots of this fixture do not carry into later
        // tests.
        set_drive_roots_override(std::vector<fs::path>{});
    }
    // Every root keeps its calibration at the same relative path, TVX_calibration/visual.json.
    fs::path file_on(const char* root) { return base_ / root / "TVX_calibration" / "visual.json"; }
    fs::path put(const char* root, const std::string& content) {
        fs::create_directories(file_on(root).parent_path());
        // Binary mode writes the content byte for byte, which the binary-file test needs, and the
        // temporary stream is closed at the end of the statement, so the file is complete before
        // put returns it.
        std::ofstream(file_on(root), std::ios::binary) << content;
        return file_on(root);
    }
    const test::TempFolder folder_{"vantle-drives"};
    fs::path base_;
};

}  // namespace

TEST_F(DriveSearch, SecondRootMatchesAfterTheFirstIsPassedOver) {
    put("first", calibration_with_serial("TVX-A111"));
    const fs::path second = put("second", calibration_with_serial("TVX-A222"));
    // The first root holds a valid file with another serial, so the search must pass over it
    // instead of stopping at the first file it reads.
    auto found = Calibration().FindOnDrives("TVX-A222");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Serial(), "TVX-A222");
    EXPECT_EQ(found->SourcePathUtf8(), second.string());
    EXPECT_FLOAT_EQ(found->Pitch(), 50.0f);

    std::string path;
    // A miss returns empty text and leaves the output path empty.
    EXPECT_EQ(find_calibration_on_drives("TVX-A333", path), "");
    EXPECT_EQ(path, "");
    EXPECT_FALSE(Calibration().FindOnDrives("TVX-A333"));
}

TEST_F(DriveSearch, EmptySerialTakesTheFirstFile) {
    const fs::path first = put("first", calibration_with_serial("TVX-A111"));
    put("second", calibration_with_serial("TVX-A222"));
    std::string path;
    // With an empty serial, the "empty" root has no file, so the file on "first" is taken, and its
    // text comes back unchanged.
    EXPECT_EQ(find_calibration_on_drives("", path), calibration_with_serial("TVX-A111"));
    EXPECT_EQ(path, first.string());
    auto found = Calibration().FindOnDrives("");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Serial(), "TVX-A111");
}

TEST_F(DriveSearch, EmodSerialsMatchTheirShortForm) {
    put("second", calibration_with_serial("TVX-EMOD-12345"));
    // The file carries the EMOD form of the serial; both that form and the short form with P
    // before the same digits find it.
    for (const char* wanted : {"TVX-P12345", "TVX-EMOD-12345"}) {
        auto found = Calibration().FindOnDrives(wanted);
        ASSERT_TRUE(found) << wanted;
        EXPECT_EQ(found->Serial(), "TVX-EMOD-12345");
    }
    // One digit fewer finds nothing in either form, so the digits must match in full.
    EXPECT_FALSE(Calibration().FindOnDrives("TVX-P1234"));
    EXPECT_FALSE(Calibration().FindOnDrives("TVX-EMOD-1234"));
}

TEST_F(DriveSearch, BrokenJsonIsNeverFoundButLoadsAsAFailedRecord) {
    // The text stops inside the pitch object, so it is not valid JSON even though its serial is
    // readable.
    const fs::path broken = put("first", R"({"serial":"TVX-A111","pitch":{"value":)");
    EXPECT_FALSE(Calibration().FindOnDrives("TVX-A111"));
    EXPECT_FALSE(Calibration().FindOnDrives(""));  // the first file is taken and fails to parse

    // A file that exists but does not parse still loads as a record with ParseFailed set, while a
    // missing path or a folder loads nothing.
    auto loaded = load_calibration_file(broken.string());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->ParseFailed());
    EXPECT_FALSE(load_calibration_file((base_ / "nothing.json").string()));
    EXPECT_FALSE(load_calibration_file((base_ / "first").string()));  // a folder
}

TEST_F(DriveSearch, OversizedAndBinaryFilesAreRefused) {
    // 200 MB of nothing, sparse so it costs no disk: refused by its size, unread.
    const fs::path huge = put("first", calibration_with_serial("TVX-A111"));
    // The JSON stays at the start of the grown file, so only its size of 200 × 1024 × 1024 =
    // 209715200 bytes can cause the refusal.
    fs::resize_file(huge, 200u * 1024 * 1024);
    // The explicit length of 21 keeps the embedded zero bytes, which a constructor that stops at
    // the first zero would drop.
    const fs::path binary = put("second", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe{\"serial\"", 21));

    std::string text;
    EXPECT_EQ(read_calibration_file(huge, text), CalibrationFileRead::TooLarge);
    // The mark is taken after the direct read, so the lines counted below come only from the
    // searches that follow.
    const test_support::ProcessLogMark mark;
    EXPECT_FALSE(Calibration().FindOnDrives(""));
    EXPECT_FALSE(Calibration().FindOnDrives("TVX-A111"));
    // Searched on every poll for every display: the refusal is logged once.
    EXPECT_EQ(mark.Count("Calibration file too large, ignored: " + huge.string()), 1u);
    // Unlike the binary file, the oversized one gives no record at all when loaded by name.
    EXPECT_FALSE(load_calibration_file(huge.string()));

    auto loaded = load_calibration_file(binary.string());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->ParseFailed());

    // A good file after the refused ones is still found.
    fs::rename(binary, base_ / "empty" / "moved");
    fs::create_directories(file_on("empty").parent_path());
    put("second", calibration_with_serial("TVX-A222"));
    EXPECT_TRUE(Calibration().FindOnDrives("TVX-A222"));
}

TEST_F(DriveSearch, UnusableValuesGiveNoCalibrationAndOneErrorLine) {
    const std::string good = calibration_with_serial("TVX-A111");
    // Each pair swaps one good member for a value the checks must reject: values beyond the float
    // range (about 3.4e38), negative or zero sizes, zero DPI or slope, or a far negative view
    // cone.
    const std::pair<const char*, const char*> cases[] = {
        {R"("pitch":{"value":50.0})", R"("pitch":{"value":1e300})"},
        {R"("center":{"value":0.5})", R"("center":{"value":-1e39})"},
        {R"("screenH":{"value":2160.0})", R"("screenH":{"value":-5})"},
        {R"("screenW":{"value":3840.0})", R"("screenW":{"value":0})"},
        {R"("DPI":{"value":283.0})", R"("DPI":{"value":0})"},
        {R"("slope":{"value":-7.0})", R"("slope":{"value":0})"},
        {R"("viewCone":{"value":40.0})", R"("viewCone":{"value":-1e39})"},
    };
    for (const auto& [from, to] : cases) {
        SCOPED_TRACE(to);
        std::string bad = good;
        const auto at = bad.find(from);
        ASSERT_NE(at, std::string::npos);
        // The member text appears once in the good text, so replacing at the first match changes
        // exactly that member.
        bad.replace(at, std::string(from).size(), to);
        const fs::path file = put("first", bad);
        const test_support::ProcessLogMark mark;
        EXPECT_FALSE(Calibration().FindOnDrives("TVX-A111"));
        EXPECT_FALSE(Calibration().FindOnDrives(""));
        // Two searches read the faulty file, but only one error line is written for it.
        EXPECT_EQ(mark.Count("[Error] Calibration file holds unusable values, ignored: " + file.string()), 1u);
        // A file named outright (the video export's) gets the same checks.
        EXPECT_FALSE(load_calibration_file(file.string()));
        // Loading by name adds its own line, so the count rises from 1 to 2.
        EXPECT_EQ(mark.Count("[Error] Calibration file holds unusable values, ignored: " + file.string()), 2u);
        put("first", good);  // a good file again: the next fault is logged anew
        // Both paths accept the file again once it is good, so no refusal outlives the fault.
        EXPECT_TRUE(Calibration().FindOnDrives("TVX-A111"));
        EXPECT_TRUE(load_calibration_file(file.string()));
    }
}

TEST(CalibrationValues, UsableRecordsHaveNoProblem) {
    // The arguments run center, pitch, slope, width, height, DPI, image flip, cell pattern mode,
    // cell count and cell data. An empty problem text means the record is usable, and a DPI of -1
    // is named as the first problem.
    EXPECT_EQ(calibration_value_problem(*make_calibration(0.5f, 50, -7, 3840, 2160, 283, 0, 0, 0, nullptr)), "");
    EXPECT_EQ(calibration_value_problem(*make_calibration(0.5f, 50, -7, 3840, 2160, -1, 0, 0, 0, nullptr)),
              "DPI is not above 0");
    // 3e35 × 3840 ≈ 1.15e39 overflows float32 before any later division can bring the value back
    // into range.
    EXPECT_EQ(calibration_value_problem(*make_calibration(0.5f, 3e35f, -7, 3840, 2160, 283, 0, 0, 0, nullptr)),
              "shader pitch is not a finite number");  // finite, but not once multiplied by the width
    // Six floats make one cell; its third offset is infinite, and a cell count of 1 makes it read.
    const float cells[6] = {0, 0, std::numeric_limits<float>::infinity(), 0, 0, 0};
    EXPECT_EQ(calibration_value_problem(*make_calibration(0.5f, 50, -7, 3840, 2160, 283, 0, 0, 1, cells)),
              "a subpixel offset is not a finite number");
}
