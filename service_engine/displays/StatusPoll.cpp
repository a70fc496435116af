/*
 * Turns two display snapshots into an ordered list of poll actions, and builds a display's
 * validation record. diff_snapshots matches displays by name through the local helpers, which read
 * only the first listed entries of a snapshot. Validations come in through the caller's callback,
 * so this code takes no lock and touches no device. Announcements carry what a broadcast needs,
 * and connects also carry the record's calibration.
 */
#include "service_engine/displays/StatusPoll.h"

#include <algorithm>

#include "service_engine/core/StringHelpers.h"

namespace vantle {

namespace {

// The number of records that may be read is the declared count cut to what the vector holds: a
// count of 5 with 3 records gives 3.
int listed(const Monitors& s) { return std::min<int>(s.display_count, static_cast<int>(s.monitors.size())); }

// There is no bounds check; every caller keeps i below listed().
const MonitorRecord& at(const Monitors& s, int i) { return s.monitors[static_cast<std::size_t>(i)]; }

// A linear scan returns the first index with that name, or -1. With duplicate names, only the
// first one can ever match.
int find_name(const Monitors& s, const std::string& name) {
    for (int i = 0; i < listed(s); ++i)
        if (at(s, i).name == name) return i;
    return -1;
}

// Fills a connect or disconnect from record i of the snapshot it is given, so a disconnect carries
// the display's index in the previous snapshot.
PollAction announcement(const Monitors& s, int i, PollAction::Kind kind, const wchar_t* message) {
    const MonitorRecord& m = at(s, i);
    PollAction a;
    a.kind = kind;
    a.device_type = m.device_type;
    a.index = i;
    a.name = utf8_to_wide(m.name);
    a.rect = m.rectangle;
    if (kind == PollAction::Connect) a.calibration = m.calibration;
    a.message = message;
    return a;
}

}  // namespace

std::vector<PollAction> diff_snapshots(const Monitors* previous, const Monitors& now, bool initial_transfer,
                                       const ValidationOf& validation_of) {
    std::vector<PollAction> actions;
    const int now_count = listed(now);
    // With no base to compare against, every accepted display becomes a connect, in current order,
    // and no moves or disconnects are produced.
    if (initial_transfer || !previous) {
        const wchar_t* message = initial_transfer ? L"monitor connect detected during initial client state transfer"
                                                  : L"monitor connect detected during status poll";
        for (int i = 0; i < now_count; ++i)
            if (at(now, i).accepted) actions.push_back(announcement(now, i, PollAction::Connect, message));
        return actions;
    }
    const Monitors& before = *previous;
    const int before_count = listed(before);

    // Indexes are kept as they are found, so nothing is searched for twice.
    std::vector<int> vanished;
    for (int p = 0; p < before_count; ++p)
        if (find_name(now, at(before, p).name) < 0) vanished.push_back(p);

    std::vector<int> appeared;
    for (int i = 0; i < now_count; ++i) {
        const int p = find_name(before, at(now, i).name);
        if (p < 0) {
            appeared.push_back(i);
            continue;
        }
        // The previous validation is asked for first, and the current one only when the previous
        // exists. A change is therefore seen only when both exist; a display that gains or loses a
        // validation is not announced again.
        const auto was = validation_of ? validation_of(p, true) : nullptr;
        const auto is = was ? validation_of(i, false) : nullptr;
        if (was && is && !(*was == *is)) appeared.push_back(i);
    }

    for (int u = 0; u < before_count; ++u) {
        for (int i = 0; i < now_count; ++i) {
            // Each previous display is paired with the first accepted current display of the same
            // name; an unaccepted match is skipped and the search goes on.
            if (at(now, i).name != at(before, u).name || !at(now, i).accepted) continue;
            if (at(before, u).rectangle != at(now, i).rectangle) {
                PollAction a;
                a.kind = PollAction::Move;
                a.index = i;
                a.rect = at(now, i).rectangle;
                actions.push_back(std::move(a));
            }
            break;
        }
    }

    for (int p : vanished)
        if (at(before, p).accepted)
            actions.push_back(announcement(before, p, PollAction::Disconnect,
                                           L"monitor disconnect detected during status poll"));
    for (int i : appeared)
        if (at(now, i).accepted)
            actions.push_back(
                announcement(now, i, PollAction::Connect, L"monitor connect detected during status poll"));
    return actions;
}

MonitorValidation make_monitor_validation(const MonitorRecord& display, const ICalibration& calibration) {
    MonitorValidation v;
    // Rectangles are left, top, right, bottom: {100, 0, 2020, 1080} gives 1920 by 1080.
    v.observed_width = display.rectangle[2] - display.rectangle[0];
    v.observed_height = display.rectangle[3] - display.rectangle[1];
    v.expected_width = calibration.ScreenW();
    v.expected_height = calibration.ScreenH();
    v.observed_scale_x = display.dpi_scale[0];
    v.observed_scale_y = display.dpi_scale[1];
    v.observed_orientation = display.orientation;
    v.observed_bit_depth = display.bit_depth;
    return v;
}

}  // namespace vantle
