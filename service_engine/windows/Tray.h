#pragma once
// The tray of host mode: its notification icon and popup menu (the model of
// TrayMenu.h applied to platform/tray), the menu's commands, and the host
// main loop. One per process, made by get_tray; none in in-process mode.
#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "platform/tray/HeadlessTray.h"
#include "service_engine/core/Tray.h"
#include "service_engine/windows/TrayMenu.h"

namespace vantle {

class IFrameSourceEventSink;
class IPlaylist;
class IService;

template <class String, class Stream>
class BaseTray : public ITray {
public:
    using ServiceProvider = std::function<std::shared_ptr<IService>()>;
    // Without a provider the loop takes the process's service.
    explicit BaseTray(ServiceProvider service = {});
    virtual ~BaseTray();
    BaseTray(const BaseTray&) = delete;
    BaseTray& operator=(const BaseTray&) = delete;

    // Each pass: at most one tray message; every 33rd pass the menu rebuilt
    // (applied only when its menu text changed) and, until it first
    // succeeds, the autostart; a 33 ms sleep; the service's posted tasks.
    // Ends on the stop flag, the quit message or the service's quit request;
    // SIGINT and SIGTERM end it as Exit does. Then tray_exit; 0.
    int Run() override;
    Results Stop() override;
    // The commands, called with the chosen row.
    virtual void SetAutostartPlaylist(tray_menu_item* item);
    virtual void ClearAutostartPlaylist(tray_menu_item* item);
    virtual void Exit(tray_menu_item* item);
    virtual void Restart(tray_menu_item* item);
    virtual void ToggleWindow(tray_menu_item* item);
    virtual void ToggleDebugView(tray_menu_item* item);

    bool Stopped() const { return stop_.load(); }
    // The sleep that ends each pass (33 ms); tests shorten it.
    void SetPassPause(unsigned milliseconds);
    std::shared_ptr<tray> AppliedModel() const { return applied_; }

protected:
    std::shared_ptr<IService> Service() const;

    std::atomic<bool> stop_{false};
    // Changed only by the loop's thread.
    std::shared_ptr<tray> applied_;
    ServiceProvider service_;
    std::atomic<unsigned> pass_pause_ms_{33};
};

extern template class BaseTray<std::wstring, std::wostringstream>;

class Tray : public WideBaseTray {
public:
    // Builds the first model and makes the hidden window and the icon. When
    // they cannot be made, writes "failed to create tray\n" to the standard
    // output and throws the int -1.
    explicit Tray(ServiceProvider service = {});
    ~Tray() override;

    // Stores the chosen file for every display (head -1). While the dialog
    // is open the loop's messages and posted tasks are served from inside it;
    // a second dialog is not opened meanwhile.
    void SetAutostartPlaylist(tray_menu_item* item) override;
    void ClearAutostartPlaylist(tray_menu_item* item) override;

private:
    // One pass of the loop's work while the dialog waits; true when the
    // loop is to end.
    bool ServeWhileDialogWaits();

    bool choosing_ = false;  // the loop's thread only
};

// The platform side; one icon per process, touched by the loop's thread only.
// 0, or -1 when the window cannot be made.
int tray_init(const std::shared_ptr<tray>& model);
void tray_update(const std::shared_ptr<tray>& model);
// The global teardown, then the icon, menu and window go.
void tray_exit();
// Ids count up from `next_id`; children take theirs before their parent.
tray_platform::MenuHandle build_native_menu(tray_menu_item* items, unsigned& next_id);
// The hidden window's handling of one message.
void tray_window_proc(const tray_platform::Message& message);
// 0, or -1 on the quit message.
int pump_tray_message();
// The platform menu now shown by the icon.
tray_platform::MenuHandle current_tray_menu();

inline constexpr unsigned kFirstTrayCommandId = 1000;

// The looping test-quilt playlist the debug view shows; supplied by the frame
// sources (register_test_quilt_playlist). Empty when the image cannot be had.
using TestQuiltPlaylistMaker =
    std::function<std::shared_ptr<IPlaylist>(const std::string& utf8_path, std::shared_ptr<IFrameSourceEventSink> sink)>;
void set_test_quilt_playlist_maker(TestQuiltPlaylistMaker maker);

}  // namespace vantle
