#include "platform/tray/HeadlessTray.h"

#include "platform/tray/DesktopTray.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace vantle::tray_platform {

namespace {

struct Menu {
    // Rows by id; separators by position.
    std::map<unsigned, MenuRow> rows;
};

struct State {
    std::mutex mutex;
    bool window = false;
    bool refuse = false;
    IconState icon;
    std::set<IconHandle> icons;
    IconHandle next_icon = 1;
    std::map<MenuHandle, Menu> menus;
    MenuHandle next_menu = 1;
    std::function<unsigned(MenuHandle)> chooser;
    int popups = 0;
    std::deque<Message> messages;
    std::optional<std::wstring> answer;
    std::optional<FileChooserRequest> last_request;
    std::function<bool()> dialog_wait_work;
};

State& state() {
    static auto* s = new State;
    return *s;
}

// Lock-free, so the signal handler may set it.
std::atomic<bool> g_signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);
extern "C" void on_stop_signal(int) { g_signalled.store(true); }

}  // namespace

std::string utf8_of(const std::wstring& text) {
    std::string out;
    for (wchar_t wc : text) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {

bool find_in(State& s, MenuHandle menu, unsigned id, MenuRow& row, int depth) {
    auto it = s.menus.find(menu);
    if (it == s.menus.end() || depth > 64) return false;
    for (const auto& [key, r] : it->second.rows) {
        if (!r.separator && key == id) {
            row = r;
            return true;
        }
        if (r.submenu && find_in(s, r.submenu, id, row, depth + 1)) return true;
    }
    return false;
}

void table_of(State& s, MenuHandle menu, std::map<unsigned, MenuRow>& out, int depth) {
    auto it = s.menus.find(menu);
    if (it == s.menus.end() || depth > 64) return;
    for (const auto& [key, r] : it->second.rows) {
        out[key] = r;
        if (r.submenu) table_of(s, r.submenu, out, depth + 1);
    }
}

void destroy_in(State& s, MenuHandle menu, int depth) {
    auto it = s.menus.find(menu);
    if (it == s.menus.end() || depth > 64) return;
    Menu taken = std::move(it->second);
    s.menus.erase(it);
    for (const auto& [key, r] : taken.rows)
        if (r.submenu) destroy_in(s, r.submenu, depth + 1);
}

}  // namespace

bool create_window() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.refuse || s.window) return false;
    s.window = true;
    return true;
}

void destroy_window() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.window = false;
}

bool window_exists() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.window;
}

void refuse_window(bool refuse) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.refuse = refuse;
}

IconHandle load_icon(const std::wstring& path) {
    // An icon file starts with a zero word and the type word 1.
    std::ifstream in(utf8_of(path), std::ios::binary);
    char header[4] = {};
    if (!in.read(header, 4) || header[0] != 0 || header[1] != 0 || header[2] != 1 || header[3] != 0) return 0;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    IconHandle icon = s.next_icon++;
    s.icons.insert(icon);
    s.icon.live_icons = static_cast<int>(s.icons.size());
    return icon;
}

void destroy_icon(IconHandle icon) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.icons.erase(icon);
    s.icon.live_icons = static_cast<int>(s.icons.size());
    if (s.icon.shown == icon) s.icon.shown = 0;
}

void add_icon() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.icon.present = true;
    ++s.icon.adds;
}

void modify_icon(IconHandle icon) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.icon.present) return;
    s.icon.shown = s.icons.count(icon) ? icon : 0;
    ++s.icon.modifies;
}

void remove_icon() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.icon.present) return;
    s.icon.present = false;
    s.icon.shown = 0;
    ++s.icon.removes;
}

IconState icon_state() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.icon;
}

MenuHandle create_popup_menu() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    MenuHandle menu = s.next_menu++;
    s.menus[menu];
    return menu;
}

void insert_separator(MenuHandle menu, unsigned position) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.menus.find(menu);
    if (it == s.menus.end()) return;
    MenuRow row;
    row.separator = true;
    row.menu = menu;
    it->second.rows[position] = row;
}

void insert_item(MenuHandle menu, unsigned id, MenuRow row) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.menus.find(menu);
    if (it == s.menus.end()) return;
    row.menu = menu;
    row.separator = false;
    it->second.rows[id] = std::move(row);
}

bool find_item(MenuHandle menu, unsigned id, MenuRow& row) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return find_in(s, menu, id, row, 0);
}

void destroy_menu(MenuHandle menu) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    destroy_in(s, menu, 0);
}

std::vector<std::pair<unsigned, MenuRow>> menu_rows(MenuHandle menu) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.menus.find(menu);
    if (it == s.menus.end()) return {};
    return {it->second.rows.begin(), it->second.rows.end()};
}

std::map<unsigned, MenuRow> menu_table(MenuHandle menu) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::map<unsigned, MenuRow> out;
    table_of(s, menu, out, 0);
    return out;
}

int live_menus() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.menus.size());
}

unsigned track_popup_menu(MenuHandle menu) {
    std::function<unsigned(MenuHandle)> chooser;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        ++s.popups;
        chooser = s.chooser;
    }
    // Outside the lock: the chooser may read the menu.
    return chooser ? chooser(menu) : 0;
}

void set_popup_chooser(std::function<unsigned(MenuHandle)> chooser) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.chooser = std::move(chooser);
}

int popups_shown() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.popups;
}

void post_message(Message message) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.messages.push_back(message);
}

void post_quit() { post_message({MessageKind::Quit, 0, 0}); }

bool peek_message(Message& message) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.messages.empty()) return false;
    message = s.messages.front();
    s.messages.pop_front();
    return true;
}

void clear_messages() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.messages.clear();
}

std::optional<std::wstring> choose_open_file(const FileChooserRequest& request, std::string* refused) {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.last_request = request;
        if (s.answer) return std::exchange(s.answer, std::nullopt);
    }
    // Outside the lock: the desktop's dialog runs until the user answers.
    std::string why;
    auto chosen = desktop_tray_open() ? desktop_choose_open_file(request, why) : std::nullopt;
    if (refused) *refused = why;
    return chosen;
}

void set_dialog_wait_work(std::function<bool()> work) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.dialog_wait_work = std::move(work);
}

bool run_dialog_wait_work() {
    std::function<bool()> work;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        work = s.dialog_wait_work;
    }
    // Outside the lock: the work posts and takes messages.
    return work && work();
}

void set_file_chooser_answer(std::optional<std::wstring> path) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.answer = std::move(path);
}

std::optional<FileChooserRequest> last_file_chooser_request() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.last_request;
}

bool spawn_detached(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    // Reaped aside, so the opener never lingers as a zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

void install_stop_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stop_signal_received() { return g_signalled.load(); }
void clear_stop_signal() { g_signalled.store(false); }

void reset() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.window = false;
    s.refuse = false;
    s.icon = {};
    s.icons.clear();
    s.menus.clear();
    s.chooser = nullptr;
    s.popups = 0;
    s.messages.clear();
    s.answer.reset();
    s.last_request.reset();
}

}  // namespace vantle::tray_platform
