// The desktop toolkit and the indicator library are needed by the tray's
// module alone: the library that applications embed, and the host, load them
// only when the host's tray opens the module.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The NEEDED entries of an ELF file's dynamic section, as readelf lists them.
std::vector<std::string> needed_libraries(const std::string& file) {
    std::vector<std::string> names;
    const std::string command = "readelf -d --wide '" + file + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        const std::string text = line;
        if (text.find("(NEEDED)") == std::string::npos) continue;
        const auto open = text.find('['), close = text.find(']', open);
        if (open != std::string::npos && close != std::string::npos)
            names.push_back(text.substr(open + 1, close - open - 1));
    }
    return names;
}

bool is_desktop_toolkit(const std::string& name) {
    for (const char* prefix : {"libgtk", "libgdk", "libayatana", "libappindicator", "libdbusmenu", "libatk"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(TrayModule, OnlyTheModuleNeedsTheDesktopToolkit) {
    struct Case {
        const char* file;
        bool toolkit;
    };
    const Case cases[] = {{VANTLE_INPROC_LIBRARY, false}, {VANTLE_HOST_EXECUTABLE, false}, {VANTLE_TRAY_MODULE, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto needed = needed_libraries(c.file);
        ASSERT_FALSE(needed.empty()) << "readelf listed nothing";
        std::string toolkit;
        for (const auto& name : needed)
            if (is_desktop_toolkit(name)) toolkit += name + " ";
        EXPECT_EQ(!toolkit.empty(), c.toolkit) << toolkit;
    }
}

}  // namespace
