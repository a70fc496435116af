#pragma once
// A tray without a desktop shell: one hidden tray window per process, its
// notification icon, popup menus kept as id -> row tables, the window's
// message queue and an open-file chooser. Everything lives on the thread
// that runs the tray loop; tests read the state and steer the popup and the
// chooser through hooks.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle::tray_platform {

// ---- The hidden window --------------------------------------------------------

// False when a test refused it (see refuse_window) or it already exists.
bool create_window();
void destroy_window();
bool window_exists();
// While set, create_window fails (a tray that cannot be made).
void refuse_window(bool refuse);

// ---- The notification icon ---------------------------------------------------

using IconHandle = std::uintptr_t;  // 0: none
// An icon read from an ".ico" file; 0 when the file is missing or is no icon.
IconHandle load_icon(const std::wstring& path);
void destroy_icon(IconHandle icon);

void add_icon();
// Shows the icon (may be 0: the icon stays blank).
void modify_icon(IconHandle icon);
void remove_icon();

struct IconState {
    bool present = false;
    IconHandle shown = 0;
    int adds = 0;
    int modifies = 0;
    int removes = 0;
    int live_icons = 0;  // loaded and not yet destroyed
};
IconState icon_state();

// ---- Popup menus -----------------------------------------------------------------

using MenuHandle = std::uintptr_t;  // 0: none

struct MenuRow {
    std::wstring text;
    bool separator = false;
    bool disabled = false;
    bool checked = false;
    void* data = nullptr;
    MenuHandle submenu = 0;
    MenuHandle menu = 0;  // the menu the row is in
};

MenuHandle create_popup_menu();
// A separator takes a position but no command id.
void insert_separator(MenuHandle menu, unsigned position);
void insert_item(MenuHandle menu, unsigned id, MenuRow row);
// Searches the menu and its submenus by command id.
bool find_item(MenuHandle menu, unsigned id, MenuRow& row);
// Destroys the menu and its submenus.
void destroy_menu(MenuHandle menu);
// The menu's own rows in their order, with their ids (positions for
// separators); submenus are not opened.
std::vector<std::pair<unsigned, MenuRow>> menu_rows(MenuHandle menu);
// Every row of the menu and its submenus by id (separators by position).
std::map<unsigned, MenuRow> menu_table(MenuHandle menu);
int live_menus();

// Shows the menu and returns the chosen id, 0 for none. Without a chooser
// nothing is chosen.
unsigned track_popup_menu(MenuHandle menu);
void set_popup_chooser(std::function<unsigned(MenuHandle menu)> chooser);
int popups_shown();

// ---- Messages -------------------------------------------------------------------

enum class MessageKind { Command, IconNotify, Quit };
struct Message {
    MessageKind kind = MessageKind::Command;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
};
inline constexpr unsigned kLeftButtonUp = 514;
inline constexpr unsigned kRightButtonUp = 517;
inline constexpr unsigned kMiddleButtonUp = 520;

void post_message(Message message);
void post_quit();
// Takes the oldest message without waiting.
bool peek_message(Message& message);
void clear_messages();

// ---- The open-file chooser ------------------------------------------------------

struct FileChooserRequest {
    std::vector<std::pair<std::wstring, std::wstring>> filters;  // label, patterns
    std::wstring initial_folder;
    std::wstring default_extension;
    std::size_t buffer_characters = 0;
    bool file_must_exist = false;
};
// The chosen path, or nothing when cancelled. A test's answer comes first
// (used once); then the desktop's dialog while the desktop tray is open;
// without either it is always cancelled. A chosen file that cannot be taken
// gives nothing, with why in `refused`.
std::optional<std::wstring> choose_open_file(const FileChooserRequest& request, std::string* refused = nullptr);
void set_file_chooser_answer(std::optional<std::wstring> path);
// What the loop does while the desktop's dialog waits for its answer: run a
// few times a second on the loop's thread, so requests and clicked rows are
// served meanwhile. True ends the dialog unanswered. Empty: nothing.
void set_dialog_wait_work(std::function<bool()> work);
bool run_dialog_wait_work();
std::optional<FileChooserRequest> last_file_chooser_request();

// UTF-8 of a wide text; what is no character becomes U+FFFD.
std::string utf8_of(const std::wstring& text);

// ---- Outside the tray -----------------------------------------------------------

// Starts a program with its arguments, no shell in between, without waiting
// for it; false when it could not be started.
bool spawn_detached(const std::string& program, const std::vector<std::string>& arguments);

// SIGINT and SIGTERM set a flag the tray loop reads.
void install_stop_signal_handlers();
bool stop_signal_received();
void clear_stop_signal();

// Drops every window, icon, menu, message and hook (tests).
void reset();

}  // namespace vantle::tray_platform
