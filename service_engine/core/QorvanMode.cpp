#include "service_engine/core/QorvanMode.h"

#include <atomic>
#include <cstdlib>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/Settings.h"

namespace vantle {

namespace {
struct PluginState {
    std::recursive_mutex lock;
    std::shared_ptr<IQorvanMode> plugin;
    std::unique_ptr<os::DynamicLibrary> module;
    std::atomic<bool> unavailable{false};
};
PluginState& plugin_state() {
    static auto* state = new PluginState;
    return *state;
}

// The library is looked for beside our own module, never on the search path,
// so a stray libqmode.so elsewhere is not picked up. VANTLE_QMODE_PATH names
// another folder (tests use it).
std::filesystem::path qmode_library_path() {
    const char* folder = std::getenv("VANTLE_QMODE_PATH");
    if (folder && *folder) return std::filesystem::path(folder) / "libqmode.so";
    auto self = os::module_path_of(reinterpret_cast<const void*>(&load_qorvan_mode));
    return self.parent_path() / "libqmode.so";
}
}  // namespace

QorvanModeTeardownSafeWrapper::QorvanModeTeardownSafeWrapper(std::shared_ptr<IQorvanMode> plugin,
                                                             std::unique_lock<std::recursive_mutex> lock)
    : lock_(std::move(lock)), plugin_(std::move(plugin)) {}

int QorvanModeTeardownSafeWrapper::Operation0(tray_menu_item* entry, const std::string& serial, ITray* tray) {
    return plugin_->Operation0(entry, serial, tray);
}

int QorvanModeTeardownSafeWrapper::GetOverrideCalibration(const std::string& serial,
                                                          std::shared_ptr<ICalibration>* calibration) {
    return plugin_->GetOverrideCalibration(serial, calibration);
}

void QorvanModeTeardownSafeWrapper::Shutdown() { plugin_->Shutdown(); }

std::recursive_mutex& qorvan_mode_lock() { return plugin_state().lock; }

bool qorvan_mode_unavailable() { return plugin_state().unavailable.load(); }
void set_qorvan_mode_unavailable(bool unavailable) { plugin_state().unavailable.store(unavailable); }

std::shared_ptr<IQorvanMode> get_qorvan_mode() {
    auto& s = plugin_state();
    if (s.unavailable.load()) return {};
    std::unique_lock lock(s.lock);
    if (!s.plugin) return {};
    auto plugin = s.plugin;
    return std::make_shared<QorvanModeTeardownSafeWrapper>(std::move(plugin), std::move(lock));
}

bool qorvan_mode_held() {
    auto& s = plugin_state();
    std::lock_guard lock(s.lock);
    return s.plugin != nullptr;
}

void adopt_qorvan_mode(std::shared_ptr<IQorvanMode> plugin, std::unique_ptr<os::DynamicLibrary> module) {
    auto& s = plugin_state();
    std::lock_guard lock(s.lock);
    s.plugin = std::move(plugin);
    s.module = std::move(module);
}

void load_qorvan_mode(const std::shared_ptr<Settings>& settings) {
    auto& s = plugin_state();
    std::lock_guard lock(s.lock);
    auto module = os::DynamicLibrary::Open(qmode_library_path());
    if (!module) {
        s.unavailable.store(true);
        return;
    }
    auto create = reinterpret_cast<NewQmodeFunction>(module->Symbol("new_qmode"));
    IQorvanMode* raw = create ? create(settings) : nullptr;
    if (!raw) {
        // Without its object the plug-in is as good as absent.
        log_wide(Warning, L"Display-mode plug-in found without its creation export; running without it");
        s.unavailable.store(true);
        return;
    }
    s.plugin = std::shared_ptr<IQorvanMode>(raw);
    s.module = std::move(module);
}

void unload_qorvan_mode() {
    auto& s = plugin_state();
    std::lock_guard lock(s.lock);
    if (!s.plugin) return;
    // The library is unloaded even when the plug-in's shutdown throws.
    struct Unload {
        PluginState& s;
        ~Unload() {
            s.plugin.reset();
            s.module.reset();
        }
    } unload{s};
    s.plugin->Shutdown();
}

}  // namespace vantle
