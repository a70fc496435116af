/*
 * Tests diff_snapshots, which compares the previous and current monitor snapshots and returns
 * move, disconnect and connect actions. It also tests make_monitor_validation, which sets a
 * monitor's desktop mode beside its calibration. snapshot_of turns a list of Display values into a
 * Monitors snapshot with one shared calibration, using device type 5 for accepted displays and 7
 * for the rest. describe flattens each action into a string, so a case can compare the whole list
 * at once. The validation callback passed to diff_snapshots is asked per index and per side.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/StatusPoll.h"

using namespace vantle;

namespace {

// Defaults to an accepted display covering 0,0 to 3840,2160, which is the kFull rectangle.
struct Display {
    std::string name;
    bool accepted = true;
    MonitorRect rect{0, 0, 3840, 2160};
};

Monitors snapshot_of(const std::vector<Display>& displays) {
    Monitors s;
    for (const Display& d : displays) {
        MonitorRecord m;
        m.name = d.name;
        m.accepted = d.accepted;
        m.device_type = d.accepted ? 5 : 7;
        m.rectangle = d.rect;
        m.calibration = make_calibration(0.5f, 50, -7, 3840, 2160, 283, 0, 0, 0, nullptr);
        m.dpi_scale = {1, 1};
        s.monitors.push_back(std::move(m));
    }
    s.display_count = static_cast<int>(displays.size());
    return s;
}

std::string describe(const PollAction& a) {
    std::ostringstream out;
    // The array is indexed by a.kind, so these names are right only while their order matches the
    // kind values.
    const char* kinds[] = {"move", "disconnect", "connect"};
    out << kinds[a.kind] << " " << a.index;
    // Move actions print only the index and rectangle; the other kinds add the name and device
    // type.
    if (a.kind != PollAction::Move) out << " " << wide_to_utf8(a.name) << " type " << a.device_type;
    out << " at " << a.rect[0] << "," << a.rect[1] << "," << a.rect[2] << "," << a.rect[3];
    if (!a.message.empty()) out << ": " << wide_to_utf8(a.message);
    return out.str();
}

// The message tells a poll connect or disconnect apart from a connect during the initial client
// state transfer.
const std::string kPoll = ": monitor connect detected during status poll";
const std::string kGone = ": monitor disconnect detected during status poll";
const std::string kTransfer = ": monitor connect detected during initial client state transfer";
const std::string kFull = " at 0,0,3840,2160";

}  // namespace

TEST(StatusPollDiff, AnnouncesWhatChangedBetweenTwoSnapshots) {
    const Display a{"TVX-A1"}, b{"TVX-A2"}, desk{"Desk", false};
    const Display a_moved{"TVX-A1", true, {3840, 0, 7680, 2160}};
    struct Case {
        const char* what;
        std::optional<std::vector<Display>> before;
        std::vector<Display> now;
        bool initial_transfer;
        std::set<std::string> revalidated;  // names whose validation differs now
        std::vector<std::string> expected;
    };
    // Indices come from the snapshot the monitor appears in. Connects use the current one: on the
    // first poll, desk at 0 is not accepted, so TVX-A1 is 1 and TVX-A2 is 2. Disconnects use the
    // previous one: TVX-A2 at 0 and TVX-A1 at 2. An initial transfer announces accepted monitors
    // that were already present. A changed validation is announced as a fresh connect, after the
    // move when both happen.
    const Case cases[] = {
        {"first poll", std::nullopt, {desk, a, b}, false, {},
         {"connect 1 TVX-A1 type 5" + kFull + kPoll, "connect 2 TVX-A2 type 5" + kFull + kPoll}},
        {"initial transfer", std::vector<Display>{a}, {a, desk}, true, {}, {"connect 0 TVX-A1 type 5" + kFull + kTransfer}},
        {"nothing changed", std::vector<Display>{a, desk}, {a, desk}, false, {}, {}},
        {"two unplugged, in previous order", std::vector<Display>{b, desk, a}, {desk}, false, {},
         {"disconnect 0 TVX-A2 type 5" + kFull + kGone, "disconnect 2 TVX-A1 type 5" + kFull + kGone}},
        {"only ours are announced", std::vector<Display>{a}, {a, desk}, false, {}, {}},
        {"plugged in", std::vector<Display>{a}, {b, a}, false, {}, {"connect 0 TVX-A2 type 5" + kFull + kPoll}},
        {"moved", std::vector<Display>{desk, a}, {a_moved}, false, {}, {"move 0 at 3840,0,7680,2160"}},
        {"validation changed", std::vector<Display>{a, b}, {a, b}, false, {"TVX-A2"},
         {"connect 1 TVX-A2 type 5" + kFull + kPoll}},
        {"moved and revalidated", std::vector<Display>{a}, {a_moved}, false, {"TVX-A1"},
         {"move 0 at 3840,0,7680,2160", "connect 0 TVX-A1 type 5 at 3840,0,7680,2160" + kPoll}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Monitors> before =
            c.before ? std::optional<Monitors>(snapshot_of(*c.before)) : std::nullopt;
        const Monitors now = snapshot_of(c.now);
        // Builds a real validation for either side. For names in revalidated, it sets the current
        // side's bit depth to 24 so the two sides differ.
        auto validation_of = [&](int index, bool previous) {
            const Monitors& s = previous ? *before : now;
            const MonitorRecord& m = s.monitors[static_cast<std::size_t>(index)];
            auto v = std::make_shared<MonitorValidation>(make_monitor_validation(m, *m.calibration));
            if (!previous && c.revalidated.count(m.name)) v->observed_bit_depth = 24;
            return v;
        };
        std::vector<std::string> seen;
        // A missing earlier snapshot is passed as nullptr, which produces the first-poll case
        // above.
        for (const PollAction& a : diff_snapshots(before ? &*before : nullptr, now, c.initial_transfer, validation_of))
            seen.push_back(describe(a));
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(StatusPollDiff, AMissingValidationOnEitherSideIsNoChange) {
    const Monitors before = snapshot_of({{"TVX-A1"}});
    const Monitors now = snapshot_of({{"TVX-A1"}});
    for (bool missing_before : {true, false}) {
        auto validation_of = [&](int, bool previous) -> std::shared_ptr<MonitorValidation> {
            // One side yields nullptr and the other a validation with width 1 or 2. Even though
            // the widths would differ, no action results.
            if (previous == missing_before) return nullptr;
            auto v = std::make_shared<MonitorValidation>();
            v->observed_width = previous ? 1 : 2;
            return v;
        };
        EXPECT_TRUE(diff_snapshots(&before, now, false, validation_of).empty());
    }
}

TEST(StatusPollDiff, ValidationComparesTheDesktopModeWithTheCalibration) {
    MonitorRecord m;
    m.rectangle = {1920, 0, 5760, 2160};
    m.dpi_scale = {1.5f, 1.5f};
    m.orientation = 2;
    m.bit_depth = 24;
    const auto calibration = make_calibration(0.5f, 50, -7, 3840, 2160, 283, 0, 0, 0, nullptr);
    // The observed size is the rectangle's extent, 5760 - 1920 = 3840 by 2160. The expected size
    // comes from the calibration's 3840 x 2160.
    const MonitorValidation v = make_monitor_validation(m, *calibration);
    EXPECT_EQ(v.observed_width, 3840);
    EXPECT_EQ(v.observed_height, 2160);
    EXPECT_EQ(v.expected_width, 3840);
    EXPECT_EQ(v.expected_height, 2160);
    EXPECT_EQ(v.observed_scale_x, 1.5f);
    EXPECT_EQ(v.observed_orientation, 2);
    EXPECT_EQ(v.observed_bit_depth, 24);
    // Matching sizes alone do not make the record valid: with scale 1.5, orientation 2 and bit
    // depth 24 observed, IsValid is false.
    EXPECT_FALSE(v.IsValid());
}
