#pragma once
// What a display status poll announces: the difference between the snapshot
// of the last poll and the current one, worked out without any lock, as a
// list of actions that the system information service then delivers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service_engine/displays/MonitorValidation.h"
#include "service_engine/displays/Monitors.h"

namespace vantle {

struct PollAction {
    enum Kind { Move, Disconnect, Connect } kind = Connect;
    int device_type = 0;
    int index = 0;
    std::wstring name;
    MonitorRect rect{};
    std::shared_ptr<ICalibration> calibration;  // connects: for the firmware read
    std::wstring message;
};

// A display's validation in the previous (true) or the current snapshot;
// empty when it has none.
using ValidationOf = std::function<std::shared_ptr<MonitorValidation>(int index, bool previous)>;

// Without a previous snapshot, or for an initial transfer: a connect for every
// accepted display. Otherwise, by display name: a move for every accepted
// display whose rectangle changed; a disconnect for every accepted display
// that vanished, in previous order; then a connect for every accepted display
// that appeared or whose validation changed, in current order.
std::vector<PollAction> diff_snapshots(const Monitors* previous, const Monitors& current, bool initial_transfer,
                                       const ValidationOf& validation_of);

// The display's desktop mode next to what the calibration expects.
MonitorValidation make_monitor_validation(const MonitorRecord& display, const ICalibration& calibration);

}  // namespace vantle
