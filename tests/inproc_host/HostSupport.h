#pragma once
// What the host suites share: the loaded library's functions, the process's
// thread names, a bounded wait and simulated maker displays placed on screen.
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantle::test {

inline std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

inline bool has_thread(const std::string& name) {
    for (const auto& n : thread_names())
        if (n == name) return true;
    return false;
}

template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Monitor {
    bool maker;  // the maker's display, else an ordinary one
    int x, y, width, height;
};

// The EDID of a shipped simulated display, in hex.
inline std::string shipped_edid(const std::string& name) {
    std::ifstream shipped(std::filesystem::path(VANTLE_SOURCE_DIR) / "assets/simulated-displays.json");
    std::stringstream text;
    text << shipped.rdbuf();
    const std::string json = text.str();
    const auto monitor = json.find("\"" + name + "\"");
    const auto edid = json.find("\"edid\"", monitor);
    const auto start = json.find('"', json.find(':', edid) + 1);
    return json.substr(start + 1, json.find('"', start + 1) - start - 1);
}

// A simulated-display file with these monitors, with the EDIDs of the shipped
// maker display and desktop monitor.
inline std::string simulated_displays(const std::filesystem::path& folder, const std::vector<Monitor>& monitors) {
    const std::string maker_edid = shipped_edid("SIM-TVX-A"), desk_edid = shipped_edid("SIM-DESK-1");
    const auto path = folder / "displays.json";
    std::ofstream out(path);
    out << R"({"monitors": [)";
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Monitor& m = monitors[i];
        out << (i ? ", " : "") << R"({"name": ")" << (m.maker ? "SIM-TVX-A" : "SIM-DESK") << R"(", "rect": {"x": )"
            << m.x << R"(, "y": )" << m.y << R"(, "width": )" << m.width << R"(, "height": )" << m.height
            << R"(}, "refresh": 60, "rotation": 0, "bit_depth": 32, "dpi_scale": 100, "primary": )"
            << (i == 0 ? "true" : "false") << R"(, "edid": ")" << (m.maker ? maker_edid : desk_edid) << R"("})";
    }
    out << "]}";
    return path.string();
}

// Points this process at the private Xvfb, with these monitors simulated on
// it; the display's name, or null when the run has no private Xvfb.
inline const char* use_private_display(const std::filesystem::path& folder, const std::vector<Monitor>& monitors) {
    const char* display = std::getenv("VANTLE_TEST_X_DISPLAY");
    if (!display || !*display) return nullptr;
    setenv("DISPLAY", display, 1);
    setenv("VANTLE_SIMULATED_DISPLAYS", simulated_displays(folder, monitors).c_str(), 1);
    return display;
}

// The text the library logged in this process's roaming folder.
inline std::string library_log() {
    std::string text;
    const char* roaming = std::getenv("XDG_CONFIG_HOME");
    if (!roaming) return text;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(roaming, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() != ".log") continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream file;
        file << in.rdbuf();
        text += file.str();
    }
    return text;
}

}  // namespace vantle::test
