/*
 * Serves display queries from two snapshots held behind one recursive lock: the current one,
 * replaced by each refresh, and the previous one, set by each status poll. A calibration is looked
 * up first as the display-mode plug-in's override, keyed by the display name, then in the
 * snapshot, and last from a legacy panel read over SDL. Paths that consult the plug-in while
 * holding our lock take the plug-in lock first. Slow work such as HID reads, firmware queries,
 * broadcasts and window moves runs after both locks are released.
 */
#include "service_engine/displays/SystemInformation.h"

#include <SDL2/SDL.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "platform/os/Os.h"
#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/IWindow.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/QorvanMode.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/HumanInterfaceDevice.h"
#include "service_engine/displays/StatusPoll.h"

namespace vantle {

namespace {

constexpr int kFirstDisplaySearchLimit = 10;
// Legacy panels show up as joysticks with this in their name.
constexpr const char* kLegacyPanelJoystickName = "Ostrel";

// Exact comparison of every interface value. A copy made from the document is kept only if it
// reproduces all of them, floats included.
bool same_values(const Calibration& copy, const ICalibration& source) {
    return copy.ScreenW() == source.ScreenW() && copy.ScreenH() == source.ScreenH() &&
           copy.Pitch() == source.Pitch() && copy.Slope() == source.Slope() && copy.Center() == source.Center() &&
           copy.DPI() == source.DPI() && copy.FlipImageX() == source.FlipImageX() &&
           copy.CellPatternMode() == source.CellPatternMode() &&
           copy.SubpixelCellCount() == source.SubpixelCellCount();
}

// The plug-in lock, taken ahead of ours by the operations that consult the
// plug-in while holding our lock, so the two are always taken in that order
// (also when the plug-in comes or goes meanwhile).
std::unique_lock<std::recursive_mutex> hold_plugin_lock() {
    // With no plug-in mode available, this returns a lock that owns nothing, so callers check
    // owns_lock before unlocking.
    if (qorvan_mode_unavailable()) return {};
    return std::unique_lock<std::recursive_mutex>(qorvan_mode_lock());
}

}  // namespace

// ---- Helpers ----------------------------------------------------------------

void register_system_information() {
    // Each call of the factory builds a fresh instance, whose constructor refreshes once.
    set_system_information_factory([] { return std::make_shared<SystemInformation>(); });
}

// There are two routes. The first parses the source's JSON document so that extra fields survive.
// The second, used if that fails or disagrees, rebuilds from the interface values. Serial and
// firmware version are set on either result.
std::shared_ptr<Calibration> copy_calibration(const ICalibration& source) {
    const std::string source_path = wide_to_utf8(source.SourcePath());
    const nlohmann::ordered_json& document = source.Document();
    std::shared_ptr<Calibration> copy;
    if (document.is_object() && !document.empty()) {
        // From the document, so the values outside the interface come along too.
        copy = std::make_shared<Calibration>(
            document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), source_path);
        // A failed parse or any differing value discards the copy, and the rebuild below runs
        // instead.
        if (copy->ParseFailed() || !same_values(*copy, source)) copy.reset();
    }
    if (!copy) {
        // Cell offsets are fractions of the screen, scaled here to pixels, six per cell in R, G, B
        // order with x before y: ROffsetX 0.25 on a 1920-wide screen gives 480.
        std::vector<SubpixelOffsets> cells;
        source.SubpixelCells(cells);
        const float w = static_cast<float>(source.ScreenW());
        const float h = static_cast<float>(source.ScreenH());
        std::vector<float> pixels;
        for (const SubpixelOffsets& c : cells) {
            for (float v : {c.ROffsetX * w, c.ROffsetY * h, c.GOffsetX * w, c.GOffsetY * h, c.BOffsetX * w,
                            c.BOffsetY * h})
                pixels.push_back(v);
        }
        // When the source is flipped (FlipImageX above 0.5), the centre passed on is 0.5 lower:
        // 0.3 becomes -0.2.
        const float center = source.Center() - (source.FlipImageX() > 0.5f ? 0.5f : 0.0f);
        copy = make_calibration(center, source.Pitch(), source.Slope(), source.ScreenW(), source.ScreenH(),
                                source.DPI(), source.FlipImageX(), source.CellPatternMode(),
                                static_cast<int>(cells.size()), pixels.empty() ? nullptr : pixels.data());
        copy->SetSourcePath(source_path);
        // The document is still attached on this route, so fields outside the interface stay
        // readable.
        if (document.is_object()) copy->MutableDocument() = document;
    }
    copy->SetSerial(source.Serial());
    copy->SetFirmwareVersion(source.FirmwareVersion());
    return copy;
}

std::shared_ptr<ICalibration> override_calibration(IQorvanMode& plugin, const std::string& serial) {
    // The plug-in's record is dropped before the caller lets go of the
    // plug-in: its deleter is the plug-in's code.
    std::shared_ptr<ICalibration> theirs;
    try {
        plugin.GetOverrideCalibration(serial, &theirs);
        // No override means an empty result, not an error.
        if (!theirs) return {};
        std::shared_ptr<ICalibration> ours = copy_calibration(*theirs);
        // Destroyed here, while the caller still holds the plug-in whose code deletes it.
        theirs.reset();
        return ours;
    } catch (const std::exception& e) {
        log_utf8(Warning, std::string("Display-mode plug-in failed on an override calibration: ") + e.what());
    } catch (...) {
        log_wide(Warning, L"Display-mode plug-in failed on an override calibration");
    }
    // The call may have filled the pointer before throwing, so it is released before leaving.
    theirs.reset();
    return {};
}

namespace {
// Whether the plug-in has an override for the name; nothing of it is kept.
bool plugin_knows(IQorvanMode& plugin, const std::string& serial) {
    // Any exception from the plug-in counts as not known.
    std::shared_ptr<ICalibration> theirs;
    try {
        plugin.GetOverrideCalibration(serial, &theirs);
    } catch (...) {
        theirs.reset();
        return false;
    }
    const bool known = theirs != nullptr;
    theirs.reset();
    return known;
}
}  // namespace

// Reads in 64 KiB chunks. gcount catches the short final read, and bad() separates a read error
// from ordinary end of file.
Results sha256_of_file(const std::filesystem::path& path, std::string& hex) {
    hex.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return Results::Failure;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return Results::Failure;
    std::vector<char> buffer(64 * 1024);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize n = in.gcount();
        if (n > 0 && EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
            return Results::Failure;
    }
    if (in.bad()) return Results::Failure;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return Results::Failure;
    static const char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: a byte 0xA3 becomes "a3". SHA-256 gives 32 bytes, so 64 digits.
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return Results::Completion;
}

// ---- BaseSystemInformation --------------------------------------------------

template <class Snapshot>
std::shared_ptr<Snapshot> BaseSystemInformation<Snapshot>::SnapshotLocked(bool previous) {
    // The mutex is recursive, so callers already holding lock_ may call this again. The current
    // snapshot is created on first use; the previous one stays null until the first poll.
    std::lock_guard lock(lock_);
    if (previous) return previous_;
    if (!current_) current_ = std::make_shared<Snapshot>();
    return current_;
}

template <class Snapshot>
std::shared_ptr<const Snapshot> BaseSystemInformation<Snapshot>::CurrentSnapshot() {
    // The shared pointer keeps the returned snapshot alive even after a refresh or poll replaces
    // it.
    return SnapshotLocked(false);
}

template <class Snapshot>
std::shared_ptr<const Snapshot> BaseSystemInformation<Snapshot>::PreviousSnapshot() {
    return SnapshotLocked(true);
}

template <class Snapshot>
int BaseSystemInformation<Snapshot>::FirstHolographicDisplay(bool previous) {
    // Each probe may consult the plug-in, so a display with an override counts even when the
    // snapshot does not accept it.
    for (int i = 0; i < kFirstDisplaySearchLimit; ++i) {
        bool holographic = false;
        if (IsHolographicDisplay(i, holographic, previous) == Results::Completion && holographic) return i;
    }
    return -1;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::Refresh() {
    {
        std::lock_guard lock(lock_);
        CalibrationList previous_calibrations;
        if (current_) previous_calibrations = current_->Calibrations();
        // The new snapshot is built from the old one's calibrations, so they carry over across
        // refreshes. Readers holding the old pointer keep the old snapshot.
        current_ = std::make_shared<Snapshot>(std::move(previous_calibrations));
    }
    // From here on IsPolling reports true.
    enumerated_.store(true);
    os::yield_thread();
    return Results::Completion;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::IsHolographicDisplay(int index, bool& holographic, bool previous) {
    // The plug-in is taken before our lock and kept until it is released.
    auto plugin = get_qorvan_mode();
    // A display the plug-in has an override for counts as holographic without looking at the
    // snapshot.
    if (plugin) {
        std::string serial;
        if (GetDisplaySerial(index, serial, previous) == Results::Completion && plugin_knows(*plugin, serial)) {
            holographic = true;
            return Results::Completion;
        }
    }
    // An index outside the snapshot leaves holographic untouched and returns ErrorInParams;
    // otherwise the record's accepted flag decides.
    Results result = Results::ErrorInParams;
    {
        std::lock_guard lock(lock_);
        auto s = SnapshotLocked(previous);
        if (const MonitorRecord* m = s ? s->At(index) : nullptr) {
            holographic = m->accepted;
            result = Results::Completion;
        }
    }
    plugin.reset();
    os::yield_thread();
    return result;
}

// The lookup order is the plug-in override, then the snapshot's calibration for a holographic
// display, then a legacy panel found among the SDL joysticks.
template <class Snapshot>
Results BaseSystemInformation<Snapshot>::GetCalibration(int index, std::shared_ptr<ICalibration>& calibration,
                                                        bool previous) {
    auto plugin = get_qorvan_mode();
    calibration.reset();
    // Resolved first, so index -1 also gets the plug-in's override.
    if (index == -1) index = FirstHolographicDisplay(previous);
    if (plugin) {
        std::string serial;
        if (GetDisplaySerial(index, serial, previous) == Results::Completion) {
            if (auto ours = override_calibration(*plugin, serial)) {
                calibration = std::move(ours);
                return Results::Completion;
            }
        }
    }
    Results result = Results::Failure;
    bool holographic = false;
    if (IsHolographicDisplay(index, holographic, previous) == Results::Completion && holographic) {
        std::lock_guard lock(lock_);
        auto s = SnapshotLocked(previous);
        const MonitorRecord* m = s ? s->At(index) : nullptr;
        if (m && m->calibration) {
            calibration = m->calibration;
            result = Results::Completion;
        }
    }
    // The slow HID read-out below needs neither the plug-in nor our lock.
    plugin.reset();
    os::yield_thread();
    if (calibration) return result;

    const int joysticks = SDL_NumJoysticks();
    // With no joysticks and nothing found above, result is still Failure here.
    if (joysticks < 1) return result;
    // The loop stops at the first panel whose calibration reads successfully.
    for (int i = 0; i < joysticks && !calibration; ++i) {
        SDL_Joystick* joystick = SDL_JoystickOpen(i);
        const char* name = SDL_JoystickNameForIndex(i);
        if (name && std::strstr(name, kLegacyPanelJoystickName)) {
            std::shared_ptr<Calibration> read;
            HumanInterFaceDevice hid;
            if (hid.ReadCalibration(read) == Results::Completion && read) calibration = std::move(read);
        }
        // Closed whether or not it is still attached, so no handle is left open.
        if (joystick) SDL_JoystickClose(joystick);
    }
    return Results::Completion;
}

template <class Snapshot>
std::shared_ptr<ICalibration> BaseSystemInformation<Snapshot>::StoredCalibration(int index, bool previous) {
    // Like GetCalibration without the device read, so it can run under our lock.
    if (auto plugin = get_qorvan_mode()) {
        std::string serial;
        if (GetDisplaySerial(index, serial, previous) == Results::Completion)
            if (auto ours = override_calibration(*plugin, serial)) return ours;
    }
    std::lock_guard lock(lock_);
    auto s = SnapshotLocked(previous);
    const MonitorRecord* m = s ? s->At(index) : nullptr;
    return m ? m->calibration : nullptr;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::ReadFirmwareVersion(std::shared_ptr<ICalibration> calibration) {
    // The firmware version is written into the given object, so every holder of that same
    // calibration sees it.
    if (!calibration) return Results::ErrorInParams;
    calibration->SetFirmwareVersion(
        query_firmware_version(kFirmwareQueryVendorId, kFirmwareQueryProductId, std::nullopt));
    return Results::Completion;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::GetDisplayCount(int& count) {
    {
        std::lock_guard lock(lock_);
        // SnapshotLocked(false) never returns null, so this works before any refresh.
        count = SnapshotLocked(false)->display_count;
    }
    os::yield_thread();
    return Results::Completion;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::GetDisplayRect(int index, int& x, int& y, int& width, int& height,
                                                        bool previous) {
    Results result = Results::Failure;
    {
        std::lock_guard lock(lock_);
        auto s = SnapshotLocked(previous);
        if (const MonitorRecord* m = s ? s->At(index) : nullptr) {
            const MonitorRect& r = m->rectangle;
            x = r[0];
            y = r[1];
            width = r[2] - r[0];
            // Right minus left and bottom minus top: {0, 0, 1920, 1080} gives x 0, y 0, 1920 by
            // 1080.
            height = r[3] - r[1];
            result = Results::Completion;
        }
    }
    os::yield_thread();
    return result;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::GetMonitorHandle(int index, MonitorHandle& handle) {
    Results result = Results::ErrorInParams;
    {
        std::lock_guard lock(lock_);
        auto s = SnapshotLocked(false);
        // Only the current snapshot is read; handle is left untouched when the index is out of
        // range.
        if (const MonitorRecord* m = s->At(index)) {
            handle = static_cast<MonitorHandle>(m->handle);
            result = Results::Completion;
        }
    }
    os::yield_thread();
    return result;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::GetReservedDisplayValue(int, int&) {
    // Snapshots hold no such values.
    return Results::Failure;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::GetDeviceType(int index, int& device_type) {
    std::unique_lock<std::recursive_mutex> plugin;
    // Resolving -1 consults the plug-in while lock_ is held, so the plug-in lock is taken first to
    // keep the lock order.
    if (index == -1) plugin = hold_plugin_lock();
    {
        std::lock_guard lock(lock_);
        if (index == -1) index = FirstHolographicDisplay(false);
        auto s = SnapshotLocked(false);
        // Bounds are checked against the vector, not display_count; device_type is unchanged when
        // the index is out of range.
        if (index >= 0 && static_cast<std::size_t>(index) < s->monitors.size())
            device_type = s->monitors[static_cast<std::size_t>(index)].device_type;
    }
    if (plugin.owns_lock()) plugin.unlock();
    os::yield_thread();
    // Callers read only the out value.
    return Results::Failure;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::GetDisplaySerial(int index, std::string& serial, bool previous) {
    // The serial is the record's name, the same key the plug-in's overrides use.
    const Results result = EntryOf(index, previous, &MonitorRecord::name, serial);
    os::yield_thread();
    return result;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::GetAssetsFolder(std::wstring& folder) {
    folder.clear();
    return Results::NotImplemented;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::GetCalibrationFolder(int index, std::wstring& folder) {
    folder.clear();
    std::shared_ptr<ICalibration> calibration;
    // Index -1 is passed through to GetCalibration, which resolves it. Only whether a calibration
    // came back matters, not the result code.
    GetCalibration(index, calibration, false);
    if (!calibration) return Results::Failure;
    // Template and plug-in calibrations have no file; their folder would be
    // the filesystem root.
    const std::wstring source = calibration->SourcePath();
    std::error_code ec;
    if (source.empty() || !std::filesystem::is_regular_file(std::filesystem::path(source), ec)) return Results::Failure;
    std::wstring file_name, parent;
    split_path(source, file_name, parent);
    // Gives the folder above the file's own folder, written as its parent plus "/../".
    folder = parent + L"/../";
    return Results::Completion;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::HashSyncedFile(int index, const std::wstring& file_name, std::string& hash) {
    hash.clear();
    // The name comes from clients; it must not reach outside the folder.
    if (!is_plain_file_name(file_name)) return Results::ErrorInParams;
    std::wstring folder;
    GetCalibrationFolder(index, folder);
    // An empty folder covers every way GetCalibrationFolder can fail.
    if (folder.empty()) return Results::FileNotFound;
    std::wstring path = folder;
    // Guards the separator so the name is not glued onto the folder's last component.
    if (path.back() != L'/') path += L'/';
    path += file_name;
    std::error_code ec;
    const std::filesystem::path file(path);
    if (!std::filesystem::is_regular_file(file, ec)) return Results::FileNotFound;
    // A hashing failure is reported as FileNotFound, with the hash left empty.
    if (sha256_of_file(file, hash) != Results::Completion) {
        hash.clear();
        return Results::FileNotFound;
    }
    return Results::Completion;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::PollStatus(bool initial_transfer) {
    // Taken before lock_ because the validation callback below consults the plug-in while lock_ is
    // held.
    auto plugin = hold_plugin_lock();
    std::vector<PollAction> actions;
    std::vector<std::shared_ptr<Orchestration>> orchestrations;
    {
        // The changes are worked out under the lock; firmware reads,
        // broadcasts and window moves wait until it is released.
        std::lock_guard lock(lock_);
        // A copy, so a refresh during delivery cannot change what was compared. The copy then
        // becomes the base for the next poll.
        auto fresh = std::make_shared<Snapshot>(*SnapshotLocked(false));
        // Listed under the lock, but used only during delivery.
        orchestrations = list_orchestrations();
        // On the first poll previous_ is null, so every accepted display is announced as a
        // connect.
        actions = diff_snapshots(previous_.get(), *fresh, initial_transfer, [this](int index, bool previous) {
            std::shared_ptr<MonitorValidation> validation;
            ValidateDisplay(index, validation, previous);
            return validation;
        });
        previous_ = std::move(fresh);
    }
    if (plugin.owns_lock()) plugin.unlock();
    // Delivery runs with both locks released.
    DeliverPollActions(actions, orchestrations);
    return Results::Completion;
}

template <class Snapshot>
void BaseSystemInformation<Snapshot>::DeliverPollActions(
    std::vector<PollAction>& actions, const std::vector<std::shared_ptr<Orchestration>>& orchestrations) {
    for (PollAction& a : actions) {
        const int width = a.rect[2] - a.rect[0];
        const int height = a.rect[3] - a.rect[1];
        // Each action has its own try block, so one failing delivery does not stop the rest.
        try {
            if (a.kind == PollAction::Move) {
                std::shared_ptr<IWindow> window;
                {
                    std::lock_guard lock(head_window_lock());
                    // A move only repositions the head window registered for that current index,
                    // and only while that window is shown; moves are never broadcast.
                    auto it = head_window_map().find(a.index);
                    if (it != head_window_map().end()) window = it->second;
                }
                bool shown = false;
                if (window && window->IsShown(&shown) == Results::Completion && shown)
                    window->SetPosition(a.rect[0], a.rect[1], width, height);
                continue;
            }
            // The firmware version is read before the broadcasts for a connect that carries a
            // calibration.
            if (a.kind == PollAction::Connect && a.calibration) ReadFirmwareVersion(a.calibration);
            for (auto& orchestration : orchestrations) {
                if (!orchestration) continue;
                if (a.kind == PollAction::Connect)
                    orchestration->BroadcastMonitorConnect(a.device_type, a.index, a.name, a.rect[0], a.rect[1], width,
                                                           height, true, a.message);
                else
                    orchestration->BroadcastMonitorDisconnect(a.device_type, a.index, a.name, a.rect[0], a.rect[1],
                                                              width, height, true, a.message);
            }
        } catch (const std::exception& e) {
            log_utf8(Error, std::string("Display status change could not be delivered: ") + e.what());
        } catch (...) {
            log_wide(Error, L"Display status change could not be delivered");
        }
    }
}

template <class Snapshot>
bool BaseSystemInformation<Snapshot>::IsPolling() {
    return enumerated_.load();
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::ValidateDisplay(int index, std::shared_ptr<MonitorValidation>& validation,
                                                         bool previous) {
    // Plug-in lock, then lock_. Both are recursive, so the nested calls below may lock them again,
    // including when this runs inside PollStatus's callback.
    auto plugin = hold_plugin_lock();
    validation.reset();
    try {
        std::lock_guard lock(lock_);
        bool holographic = false;
        // An index out of range or a display that is not holographic gives Failure with an empty
        // validation.
        if (IsHolographicDisplay(index, holographic, previous) != Results::Completion || !holographic)
            return Results::Failure;
        // The stored calibration (or the plug-in's): a device read-out here
        // would hold our lock for as long as the panel takes to answer.
        std::shared_ptr<ICalibration> calibration = StoredCalibration(index, previous);
        if (!calibration) return Results::Failure;
        auto s = SnapshotLocked(previous);
        const MonitorRecord* display = s ? s->At(index) : nullptr;
        if (!display) return Results::Failure;
        auto record = std::make_shared<MonitorValidation>(make_monitor_validation(*display, *calibration));
        validation = std::move(record);
        return Results::Completion;
    } catch (...) {
        validation.reset();
        return Results::Failure;
    }
}

template <class Snapshot>
template <class T>
Results BaseSystemInformation<Snapshot>::EntryOf(int index, bool previous, T MonitorRecord::*field, T& out) {
    // The field is copied under the lock; out is untouched on Failure.
    std::lock_guard lock(lock_);
    auto s = SnapshotLocked(previous);
    const MonitorRecord* m = s ? s->At(index) : nullptr;
    if (!m) return Results::Failure;
    out = m->*field;
    return Results::Completion;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::GetDisplayScale(int index, std::pair<float, float>& scale, bool previous) {
    std::array<float, 2> entry{};
    const Results result = EntryOf(index, previous, &MonitorRecord::dpi_scale, entry);
    if (result == Results::Completion) scale = {entry[0], entry[1]};
    return result;
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::GetDisplayOrientation(int index, int& orientation, bool previous) {
    return EntryOf(index, previous, &MonitorRecord::orientation, orientation);
}

template <class Snapshot>
Results BaseSystemInformation<Snapshot>::GetDisplayBitDepth(int index, int& bits_per_pixel, bool previous) {
    return EntryOf(index, previous, &MonitorRecord::bit_depth, bits_per_pixel);
}

// Explicit instantiation so that the definitions in this file serve the header's extern template.
template class BaseSystemInformation<Monitors>;

// ---- SystemInformation ------------------------------------------------------

SystemInformation::SystemInformation() { Refresh(); }

Results SystemInformation::GetAssetsFolder(std::wstring& folder) {
    folder.clear();
    // Example: an executable at /opt/app/bin/host gives /opt/app/bin/assets/; an empty path yields
    // Failure and no folder.
    const std::filesystem::path executable = os::executable_path();
    if (executable.empty()) return Results::Failure;
    folder = utf8_to_wide((executable.parent_path() / "assets").string()) + L"/";
    return Results::Completion;
}

}  // namespace vantle
