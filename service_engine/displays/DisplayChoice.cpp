/*
 * A display backend that, on each enumeration, returns the attached monitors or, when a fallback
 * is set and none of them is a maker display, the fallback's simulated monitors. The choice is
 * kept in an atomic so kind() can report it without the mutex, and both outcomes log under one
 * key, so only a switch adds a line.
 */
#include "service_engine/displays/DisplayChoice.h"

#include <algorithm>
#include <cstdlib>

#include "platform/display/SimulatedDisplayBackend.h"
#include "service_engine/core/Logger.h"
#include "service_engine/displays/MonitorIdentity.h"

namespace vantle {

namespace {

bool has_maker_display(const display::DisplayEnumeration& seen) {
    return std::any_of(seen.monitors.begin(), seen.monitors.end(), [](const display::MonitorInfo& m) {
        // One monitor that identify_monitor accepts is enough to keep the attached list.
        return identify_monitor(m.edid, m.hardware_id).accepted;
    });
}

std::string attached_text(display::DisplayBackend& backend, bool with_fallback) {
    if (auto* simulated = dynamic_cast<display::SimulatedDisplayBackend*>(&backend))
        return "Displays: the simulated monitors of " + simulated->file().string() + " (" +
               display::SimulatedDisplayBackend::kEnvironmentVariable + ")";
    std::string text = "Displays: the attached monitors (" + std::string(backend.kind()) + ")";
    // The note is added only when a fallback exists and was not taken.
    return with_fallback ? text + ", a maker display among them" : text;
}

}  // namespace

DisplayChoice::DisplayChoice(std::unique_ptr<display::DisplayBackend> attached,
                             std::unique_ptr<display::DisplayBackend> fallback, std::string fallback_name)
    : attached_(std::move(attached)), fallback_(std::move(fallback)), fallback_name_(std::move(fallback_name)) {}

display::DisplayEnumeration DisplayChoice::enumerate() {
    // Held through the fallback's enumeration too, so the stored choice and the returned list come
    // from the same call.
    std::lock_guard lock(mutex_);
    display::DisplayEnumeration seen = attached_->enumerate();
    // Looked at on every poll, so a display plugged in later takes over.
    const bool fall_back = fallback_ && !has_maker_display(seen);
    // Stored before either branch returns; when true, fallback_ is non-null, which kind() relies
    // on.
    on_fallback_.store(fall_back);
    if (!fall_back) {
        log_on_change("display choice", Info, attached_text(*attached_, fallback_ != nullptr));
        return seen;
    }
    log_on_change("display choice", Info,
                  "Displays: no maker display attached (" + std::string(attached_->kind()) +
                      "): the simulated monitors of " + fallback_name_);
    return fallback_->enumerate();
}

std::string_view DisplayChoice::kind() const { return on_fallback_.load() ? fallback_->kind() : attached_->kind(); }

std::unique_ptr<display::DisplayBackend> make_chosen_display_backend() {
    auto attached = display::make_display_backend();
    std::unique_ptr<display::DisplayBackend> fallback;
    std::string name;
    // A file asked for by name is used as it is, fallback or not.
    const char* file = std::getenv(kFallbackDisplaysVariable);
    // No fallback when the variable is unset or empty, or when the attached backend is already
    // simulated; the DisplayChoice then always returns the attached monitors.
    if (file && *file && !dynamic_cast<display::SimulatedDisplayBackend*>(attached.get())) {
        name = file;
        fallback = std::make_unique<display::SimulatedDisplayBackend>(name);
    }
    return std::make_unique<DisplayChoice>(std::move(attached), std::move(fallback), std::move(name));
}

}  // namespace vantle
