/*
 * Tests read_quilt_settings_json, which reads a picture's JSON side-car file and applies quilt
 * grid settings, a duration in milliseconds and a metadata map to a frame source. The SideCar
 * fixture writes each document to a fresh file, reads it into a StubSource, and inspects the
 * source's quilt getters and metadata through small helpers. Cases cover the quilt and rgbd media
 * types, lenient value parsing and clamping. They also include many broken or foreign files, each
 * of which must return Failure and leave the source as it was.
 */
#include "service_engine/pictures/QuiltSettingsJson.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/Variant.h"
#include "tests/pictures/FrameSourceTestSupport.h"
#include "tests/support/TempFolder.h"

namespace vantle {
namespace {

using json = nlohmann::json;

// A complete, valid quilt document. Its values make conversions visible: zoom 2 is reported as
// 0.5, and duration 7.5 s becomes 7500 ms. Removing fields such as movie, viewX or focus makes the
// read fail.
json quilt_side_car() {
    return json{{"mediaType", "quilt"},
                {"quilt_settings",
                 {{"viewX", 8}, {"viewY", 6}, {"viewTotal", 48}, {"invertViews", false}, {"aspect", 0.75}}},
                {"zoom", 2},
                {"position_x", 0.2},
                {"position_y", -0.4},
                {"duration", 7.5},
                {"depthiness", 0.3},
                {"depthInversion", false},
                {"chromaDepth", false},
                {"depthPosition", "bottom"},
                {"focus", 0.1},
                {"viewOrderReversed", false},
                {"movie", false}};
}

class SideCar : public ::testing::Test {
protected:
    // Each call writes a newly numbered file so no earlier file is overwritten. The path comes
    // back as a wide string for the reader.
    std::wstring write(const std::string& bytes) {
        auto path = folder_ / ("media" + std::to_string(++count_) + ".png.json");
        std::ofstream(path, std::ios::binary) << bytes;
        return utf8_to_wide(path.string());
    }
    std::wstring write(const json& doc) { return write(doc.dump()); }

    // duration_ is passed by reference and changes only on a successful read.
    Results read(const std::wstring& path) { return read_quilt_settings_json(source_, path, duration_); }

    // Keeps the fetched map in held_ so the returned reference outlives the local pointer. On a
    // missing key it records a failure and returns a static empty Variant, so callers can still
    // query it.
    const Variant& meta(const wchar_t* key) {
        std::shared_ptr<VariantMap> m;
        EXPECT_EQ(source_.GetMetadata(m), Results::Completion);
        static Variant none;
        if (!m || !m->count(key)) {
            ADD_FAILURE() << "no metadata key " << wide_to_utf8(key);
            return none;
        }
        held_ = m;
        return held_->at(key);
    }

    void expect_float(const wchar_t* key, float value) {
        const Variant& v = meta(key);
        EXPECT_EQ(v.Type(), VariantType::FLOAT) << wide_to_utf8(key);
        EXPECT_FLOAT_EQ(v.GetFloat(), value) << wide_to_utf8(key);
    }
    // Most integers are INT; the quilt type's cols and rows are UNSIGNED_INT.
    void expect_int(const wchar_t* key, std::int32_t value, VariantType type = VariantType::INT) {
        const Variant& v = meta(key);
        EXPECT_EQ(v.Type(), type) << wide_to_utf8(key);
        EXPECT_EQ(v.GetInt(), value) << wide_to_utf8(key);
    }
    void expect_quilt(std::uint32_t cols, std::uint32_t rows, float aspect) {
        std::uint32_t c = 0, r = 0;
        float a = 0;
        EXPECT_EQ(source_.GetQuiltColumns(c), Results::Completion);
        EXPECT_EQ(source_.GetQuiltRows(r), Results::Completion);
        EXPECT_EQ(source_.GetQuiltAspect(a), Results::Completion);
        EXPECT_EQ(c, cols);
        EXPECT_EQ(r, rows);
        EXPECT_FLOAT_EQ(a, aspect);
    }

    const test::TempFolder folder_{"vantle-sidecar"};
    int count_ = 0;
    StubSource source_;
    // A sentinel that shows whether the reader wrote a duration.
    std::int32_t duration_ = -99;
    std::shared_ptr<VariantMap> held_;
};

TEST_F(SideCar, QuiltDescribesGridZoomAndDuration) {
    ASSERT_EQ(read(write(quilt_side_car())), Results::Completion);
    expect_quilt(8, 6, 0.75f);
    EXPECT_EQ(duration_, 7500);
    expect_int(L"isRGBD", 0);
    // The crop positions are half the file's 0.2 and −0.4.
    expect_float(L"zoom", 0.5f);
    expect_float(L"crop_pos_x", 0.1f);
    expect_float(L"crop_pos_y", -0.2f);
    expect_int(L"cols", 8, VariantType::UNSIGNED_INT);
    expect_int(L"rows", 6, VariantType::UNSIGNED_INT);
    expect_float(L"aspect", 0.75f);
    EXPECT_EQ(meta(L"zoom").Name(), L"zoom");
    // Exactly the seven keys checked above, and no others.
    EXPECT_EQ(held_->size(), 7u);
}

TEST_F(SideCar, RgbdBecomesANineByFiveQuiltWithDepthSettings) {
    json doc = quilt_side_car();
    doc["mediaType"] = "rgbd";
    doc["depthPosition"] = "left";
    doc["depthInversion"] = true;
    ASSERT_EQ(read(write(doc)), Results::Completion);
    // rgbd forces a 9 × 5 grid whatever viewX and viewY say, while the source aspect still follows
    // the file's 0.75.
    expect_quilt(9, 5, 0.75f);
    EXPECT_EQ(duration_, 7500);
    expect_int(L"isRGBD", 1);
    expect_float(L"depthiness", 0.3f);
    // Unlike zoom, this Variant's name differs from its key.
    EXPECT_EQ(meta(L"depthiness").Name(), L"Depthiness");
    expect_int(L"depth_loc", 3);
    // focus, depth_cutoff, the 4096 quilt sizes and the aspect metadata of 1.0 are fixed values
    // here, not the file's 0.1 and 0.75.
    expect_float(L"focus", 0.0f);
    expect_int(L"depth_inversion", 1);
    expect_int(L"chroma_depth", 0);
    expect_float(L"zoom", 0.5f);
    expect_float(L"crop_pos_x", 0.2f);
    expect_float(L"crop_pos_y", -0.4f);
    expect_float(L"depth_cutoff", 0.25f);
    expect_float(L"quilt_size_x", 4096.0f);
    expect_float(L"quilt_size_y", 4096.0f);
    expect_int(L"cols", 9);
    expect_int(L"rows", 5);
    expect_float(L"aspect", 1.0f);
    EXPECT_EQ(held_->size(), 15u);

    // Matching is exact: an unknown word or another letter case falls back to 0, the same as
    // bottom.
    const std::pair<const char*, int> positions[] = {
        {"bottom", 0}, {"top", 1}, {"right", 2}, {"left", 3}, {"middle", 0}, {"LEFT", 0}};
    for (auto [text, loc] : positions) {
        doc["depthPosition"] = text;
        ASSERT_EQ(read(write(doc)), Results::Completion) << text;
        expect_int(L"depth_loc", loc);
    }
}

TEST_F(SideCar, AspectOfZeroOrBelowBecomesMinusOne) {
    for (const char* type : {"quilt", "rgbd"}) {
        for (double aspect : {0.0, -1.5}) {
            json doc = quilt_side_car();
            doc["mediaType"] = type;
            doc["quilt_settings"]["aspect"] = aspect;
            ASSERT_EQ(read(write(doc)), Results::Completion) << type;
            float a = 0;
            source_.GetQuiltAspect(a);
            EXPECT_FLOAT_EQ(a, -1.0f) << type << " " << aspect;
            // In rgbd mode the aspect metadata is normally 1.0, yet an unusable aspect still turns
            // it into −1.
            expect_float(L"aspect", -1.0f);
        }
    }
}

TEST_F(SideCar, ValuesAreReadLeniently) {
    json doc = quilt_side_car();
    doc["mediaType"] = "rgbd";
    // Numeric strings are parsed, a whole float serves as a count, and integers stand for
    // booleans, with any non-zero value (here 2) reading as 1.
    doc["zoom"] = "4";
    doc["duration"] = "2.25";
    doc["quilt_settings"]["viewX"] = 8.0;
    doc["quilt_settings"]["invertViews"] = 1;
    doc["depthInversion"] = 2;
    doc["chromaDepth"] = 0;
    ASSERT_EQ(read(write(doc)), Results::Completion);
    expect_float(L"zoom", 0.25f);
    EXPECT_EQ(duration_, 2250);
    expect_int(L"depth_inversion", 1);
    expect_int(L"chroma_depth", 0);
}

TEST_F(SideCar, ZoomOfZeroOrBelowIsIgnored) {
    for (const char* type : {"quilt", "rgbd"}) {
        for (double zoom : {0.0, -2.0}) {
            json doc = quilt_side_car();
            doc["mediaType"] = type;
            doc["zoom"] = zoom;
            ASSERT_EQ(read(write(doc)), Results::Completion) << type << " " << zoom;
            // The zoom metadata falls back to 1.0, and the crop position reads 0.1 for both media
            // types.
            expect_float(L"zoom", 1.0f);
            expect_float(L"crop_pos_x", 0.1f);
        }
    }
}

TEST_F(SideCar, DurationIsClampedToTheMillisecondCount) {
    const std::pair<double, std::int32_t> cases[] = {
        {7.5, 7500}, {0.0015, 1}, {0, 0}, {-3, 0}, {1e9, std::numeric_limits<std::int32_t>::max()},
        {1e300, std::numeric_limits<std::int32_t>::max()}};
    for (auto [seconds, ms] : cases) {
        json doc = quilt_side_car();
        doc["duration"] = seconds;
        ASSERT_EQ(read(write(doc)), Results::Completion) << seconds;
        EXPECT_EQ(duration_, ms) << seconds;
    }
}

TEST_F(SideCar, Latin1FileStillReads) {
    std::string text = quilt_side_car().dump();
    // Inserts a title field straight after the opening brace; the read must still succeed.
    text.insert(1, "\"title\":\"caf\xE9\",");
    ASSERT_EQ(read(write(text)), Results::Completion);
    expect_quilt(8, 6, 0.75f);
}

TEST_F(SideCar, BrokenOrForeignFilesChangeNothing) {
    // Sets one metadata key and a 4 × 3 grid with aspect 2.0 so any change made by a failing read
    // shows up.
    auto before = std::make_shared<VariantMap>();
    before->emplace(L"tag", Variant(7, L"tag"));
    source_.SetMetadata(before);
    source_.SetQuiltColumns(4);
    source_.SetQuiltRows(3);
    source_.SetQuiltAspect(2.0f);

    // Builds a variant of the valid document with one edit applied.
    auto edited = [](auto edit) {
        json doc = quilt_side_car();
        edit(doc);
        return doc.dump();
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // Missing fields, wrong value types, unusable counts, malformed text, excessive nesting and a
    // file padded with spaces past kMaxSideCarBytes must all be rejected.
    const Case cases[] = {
        {"no movie", edited([](json& d) { d.erase("movie"); })},
        {"no viewX", edited([](json& d) { d["quilt_settings"].erase("viewX"); })},
        {"no focus", edited([](json& d) { d.erase("focus"); })},
        {"video media type", edited([](json& d) { d["mediaType"] = "video"; })},
        {"media type a number", edited([](json& d) { d["mediaType"] = 5; })},
        {"zoom a boolean", edited([](json& d) { d["zoom"] = true; })},
        {"zoom a word", edited([](json& d) { d["zoom"] = "two"; })},
        {"duration not finite", edited([](json& d) { d["duration"] = "nan"; })},
        {"duration null", edited([](json& d) { d["duration"] = nullptr; })},
        {"quilt settings a list", edited([](json& d) { d["quilt_settings"] = json::array({8, 6}); })},
        {"viewX a word", edited([](json& d) { d["quilt_settings"]["viewX"] = "eight"; })},
        {"viewX zero", edited([](json& d) { d["quilt_settings"]["viewX"] = 0; })},
        {"viewY negative", edited([](json& d) { d["quilt_settings"]["viewY"] = -6; })},
        {"viewX beyond 32 bits", edited([](json& d) { d["quilt_settings"]["viewX"] = 1e12; })},
        {"depthPosition a number", edited([](json& d) { d["depthPosition"] = 3; })},
        {"movie a string", edited([](json& d) { d["movie"] = "yes"; })},
        {"truncated", quilt_side_car().dump().substr(0, 40)},
        {"not JSON", "mediaType=quilt"},
        {"empty file", ""},
        {"top level list", "[1, 2, 3]"},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']')},
        {"over 1 MiB", quilt_side_car().dump() + std::string(kMaxSideCarBytes, ' ')},
    };
    for (const Case& c : cases) {
        // Resets the sentinel each time so one case cannot hide another's write.
        duration_ = -99;
        EXPECT_EQ(read(write(c.text)), Results::Failure) << c.name;
        EXPECT_EQ(duration_, -99) << c.name;
        std::shared_ptr<VariantMap> m;
        ASSERT_EQ(source_.GetMetadata(m), Results::Completion) << c.name;
        // The metadata, duration and grid must all stay as set above, so the reader may commit
        // nothing until the whole file is accepted.
        EXPECT_EQ(m->size(), 1u) << c.name;
        EXPECT_EQ(m->count(L"tag"), 1u) << c.name;
        expect_quilt(4, 3, 2.0f);
    }
    EXPECT_EQ(read(utf8_to_wide((folder_ / "absent.json").string())), Results::Failure);
    // A folder path fails just as a missing file does.
    EXPECT_EQ(read(utf8_to_wide(folder_.path().string())), Results::Failure);  // a folder
}

TEST_F(SideCar, BrokenFileIsLoggedWithItsPath) {
    std::wstring path = write(std::string("{\"mediaType\": "));
    ASSERT_EQ(read(path), Results::Failure);
    auto logger = get_logger();
    // The cast reaches the concrete Logger to learn the file it writes to.
    auto* file_logger = dynamic_cast<Logger*>(logger.get());
    ASSERT_NE(file_logger, nullptr);
    // Flushes queued log lines to the file before it is read back.
    logger->ProcessQueue();
    std::ifstream in(file_logger->FilePath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("ignoring side-car " + wide_to_utf8(path) + ": not valid JSON"), std::string::npos);
}

}  // namespace
}  // namespace vantle
