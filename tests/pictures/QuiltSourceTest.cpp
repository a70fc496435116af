#include "service_engine/pictures/QuiltSource.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ProcessLog.h"

namespace vantle {
namespace {

struct NameCase {
    const char* name;
    std::int32_t columns;
    std::int32_t rows;
    float aspect;
};

class QuiltSettingsFromName : public ::testing::TestWithParam<NameCase> {};

TEST_P(QuiltSettingsFromName, ReadsWhatItCanAndKeepsDefaultsForTheRest) {
    const NameCase& c = GetParam();
    std::int32_t columns = -7, rows = -7;
    float aspect = -7.0f;
    parse_quilt_settings_from_name(c.name, columns, rows, aspect);
    EXPECT_EQ(columns, c.columns) << c.name;
    EXPECT_EQ(rows, c.rows) << c.name;
    EXPECT_FLOAT_EQ(aspect, c.aspect) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, QuiltSettingsFromName,
    ::testing::Values(
        NameCase{"default-quilt_qs5x9a1.78.jpg", 5, 9, 1.78f},
        NameCase{"/media/qs3x3a2.0/holo_qs8x6a0.75.mp4", 8, 6, 0.75f},  // the last "qs" wins
        NameCase{"clip_qs5x9.mp4", 5, 9, 1.0f},                         // no "a": default aspect
        NameCase{"clip_qs4x8_beach.mov", 4, 8, 1.0f},                   // "a" of beach, empty aspect text
        NameCase{"clip_qs5a1.5.mp4", 5, 9, 1.0f},                       // no "x": aspect not looked for
        NameCase{"clip_qs7a1.5.mp4", 5, 9, 1.0f},
        NameCase{"clip_qsAx9a1.0.mp4", 5, 9, 1.0f},
        NameCase{"clip_qs11x4a0.5.png", 11, 4, 0.5f},
        NameCase{"clip_qs 6x2a1.5.png", 6, 2, 1.5f},                    // leading space before columns
        NameCase{"clip_qs+6x2a1.5.png", 6, 2, 1.5f},
        NameCase{"clip_qs8x6a1.2.3.png", 8, 6, 1.2f},                   // the number ends at the second '.'
        NameCase{"clip_qs8x6a.5.png", 8, 6, 0.5f},
        NameCase{"clip_qs8x6a..png", 8, 6, 1.0f},
        NameCase{"clip_qs8xa1.5.png", 8, 9, 1.5f},                      // empty rows text
        NameCase{"clip_qs99999999999x6a1.5.png", 5, 6, 1.5f},           // columns out of range
        NameCase{"clip_qs8x99999999999a1.5.png", 8, 9, 1.5f},
        NameCase{"clip_qs8x6a1" "000000000000000000000000000000000000000000000000.png", 8, 6, 1.0f},
        NameCase{"clip_qs0x6a1.5.png", 5, 6, 1.5f},                     // zero and negative counts are unusable
        NameCase{"clip_qs8x0a1.5.png", 8, 9, 1.5f},
        NameCase{"clip_qs-3x6a1.5.png", 5, 6, 1.5f},
        NameCase{"clip_qs8x6a0.png", 8, 6, 1.0f},                       // so is a zero aspect
        NameCase{"QS8x6a1.5.png", 5, 9, 1.0f},                          // exact case only
        NameCase{"q", 5, 9, 1.0f},
        NameCase{"", 5, 9, 1.0f},
        NameCase{"plain.jpg", 5, 9, 1.0f}));

// A URI's password and token stay out of every line, whichever path the
// parse takes.
TEST(QuiltSettingsFromNameLog, NeverShowsAUrisSecrets) {
    for (const char* uri : {"http://user:secret@h/clip_qs8x6a1.5.png?token=hidden",
                            "http://user:secret@h/plain.png?token=hidden", "rtsp://user:secret@h/qs8.mp4?token=hidden",
                            "http://user:secret@h/clip_qs8x6.png?token=hidden"}) {
        const test_support::ProcessLogMark mark;
        std::int32_t columns = 0, rows = 0;
        float aspect = 0;
        parse_quilt_settings_from_name(uri, columns, rows, aspect);
        const std::string log = mark.Since();
        EXPECT_NE(log.find("://***@h/"), std::string::npos) << log;
        EXPECT_EQ(log.find("secret"), std::string::npos) << log;
        EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
    }
}

// A playlist shows its pictures again and again: what a name lacks is said
// the first time that name is read, never at each showing.
TEST(QuiltSettingsFromNameLog, WarnsOncePerName) {
    struct Case {
        const char* name;
        const char* warning;
    };
    for (const Case& c : {Case{"/pictures/once-plain.jpg", "name for quilt settings: no qs"},
                          Case{"/pictures/once_qs8.jpg", "name for quilt settings: no x"},
                          Case{"/pictures/once_qs8x6.jpg", "name for aspect ratio"},
                          Case{"/pictures/once_qs0x6a1.5.jpg", "couldn't parse views x"}}) {
        const test_support::ProcessLogMark mark;
        for (int showing = 0; showing < 3; ++showing) {
            std::int32_t columns = 0, rows = 0;
            float aspect = 0;
            parse_quilt_settings_from_name(c.name, columns, rows, aspect);
        }
        EXPECT_EQ(mark.Count(c.warning), 1u) << c.name << "\n" << mark.Since();
        EXPECT_EQ(mark.Count("[Warning]"), 1u) << c.name << "\n" << mark.Since();
    }
}

}  // namespace
}  // namespace vantle
