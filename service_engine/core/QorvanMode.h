#pragma once
// The optional display-mode plug-in "qmode" (libqmode.so), loaded at start-up
// and unloaded by the global teardown. It may supply override calibrations
// for displays it knows by their EDID name.
#include <memory>
#include <mutex>
#include <string>

namespace vantle {

class ICalibration;
class ITray;
class Settings;
struct tray_menu_item;
namespace os {
class DynamicLibrary;
}

// The plug-in's object; the order of the operations is the plug-in's ABI.
class IQorvanMode {
public:
    // Called once per listed display while the tray menu is built: `entry` is
    // a free row of that display's submenu, which the plug-in may fill in
    // place (text, flags, callback, context); `serial` names the display.
    virtual int Operation0(tray_menu_item* entry, const std::string& serial, ITray* tray) = 0;
    // Fills *calibration for a known name or leaves it empty.
    virtual int GetOverrideCalibration(const std::string& serial, std::shared_ptr<ICalibration>* calibration) = 0;
    // Called once by the teardown before the library is unloaded.
    virtual void Shutdown() = 0;
    virtual ~IQorvanMode() = default;
};

// The plug-in's creation export "new_qmode".
using NewQmodeFunction = IQorvanMode* (*)(std::shared_ptr<Settings> settings);

// Holds the plug-in lock for its whole life, so the teardown cannot unload
// the plug-in while a caller uses it. Keep one for a single operation only.
class QorvanModeTeardownSafeWrapper : public IQorvanMode {
public:
    QorvanModeTeardownSafeWrapper(std::shared_ptr<IQorvanMode> plugin, std::unique_lock<std::recursive_mutex> lock);
    int Operation0(tray_menu_item* entry, const std::string& serial, ITray* tray) override;
    int GetOverrideCalibration(const std::string& serial, std::shared_ptr<ICalibration>* calibration) override;
    void Shutdown() override;

private:
    std::unique_lock<std::recursive_mutex> lock_;
    std::shared_ptr<IQorvanMode> plugin_;
};

std::recursive_mutex& qorvan_mode_lock();
// Set when the library did not load or lacks its creation export.
bool qorvan_mode_unavailable();
void set_qorvan_mode_unavailable(bool unavailable);

// A wrapper around the plug-in; empty when there is none (not loaded, or
// after a teardown).
std::shared_ptr<IQorvanMode> get_qorvan_mode();
bool qorvan_mode_held();

// Loads "libqmode.so" from the folder (see initialize_at_load for which) and
// keeps its object; sets the unavailable flag when it cannot.
void load_qorvan_mode(const std::shared_ptr<Settings>& settings);
// Keeps a plug-in object and the library it came from (may be null).
void adopt_qorvan_mode(std::shared_ptr<IQorvanMode> plugin, std::unique_ptr<os::DynamicLibrary> module);
// Shuts the plug-in down, drops it and unloads its library. Caller holds
// qorvan_mode_lock().
void unload_qorvan_mode();

}  // namespace vantle
