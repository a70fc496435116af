#pragma once
// Which monitors the system drives: the attached ones, or those of a
// simulated-display file. VANTLE_SIMULATED_DISPLAYS names a file to use
// whatever is attached; VANTLE_FALLBACK_DISPLAYS one to use only while no
// maker display is attached (the run script names the shipped one), so a
// machine with one attached shows on it. Each change of choice is logged in
// one Info line.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/display/DisplayBackend.h"

namespace vantle {

inline constexpr const char* kFallbackDisplaysVariable = "VANTLE_FALLBACK_DISPLAYS";

class DisplayChoice final : public display::DisplayBackend {
public:
    // Without a fallback the attached monitors are always the choice.
    DisplayChoice(std::unique_ptr<display::DisplayBackend> attached, std::unique_ptr<display::DisplayBackend> fallback,
                  std::string fallback_name = {});
    display::DisplayEnumeration enumerate() override;
    // The kind of the backend the last enumeration chose.
    std::string_view kind() const override;

private:
    std::unique_ptr<display::DisplayBackend> attached_, fallback_;
    const std::string fallback_name_;
    std::mutex mutex_;
    std::atomic<bool> on_fallback_{false};
};

// The choice the environment asks for.
std::unique_ptr<display::DisplayBackend> make_chosen_display_backend();

}  // namespace vantle
