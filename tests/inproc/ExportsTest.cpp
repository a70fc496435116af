#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

// The names of the dynamic symbols the library defines.
std::set<std::string> defined_dynamic_symbols(const std::string& library) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + library + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::istringstream fields(line);
        std::string value, type, name;
        if (fields >> value >> type >> name) names.insert(name);
    }
    return names;
}

}  // namespace

TEST(InprocExports, OnlyTheCApiLeavesTheLibrary) {
    const std::set<std::string> names = defined_dynamic_symbols(VANTLE_INPROC_LIBRARY);
    ASSERT_FALSE(names.empty()) << "nm found nothing in " << VANTLE_INPROC_LIBRARY;
    EXPECT_EQ(names.count("vantle_version"), 1u);
    for (const std::string& name : names) {
        EXPECT_NE(name.rfind("_Z", 0), 0u) << "C++ name exported: " << name;
        EXPECT_EQ(name.rfind("vantle_", 0), 0u) << "not part of the C API: " << name;
    }
}
