/*
 * Checks from two sides which names the built library exports. First it reads the library file's
 * dynamic symbol table through nm, then it loads the library with dlopen and looks each name up.
 * kApi is the expectation both tests share. The first test needs the exported set to equal kApi
 * exactly. The second needs every kApi name to resolve in a loaded copy, and it then calls the
 * teardown entry before unloading.
 */
#include <dlfcn.h>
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
    // -D reads the dynamic table and --defined-only drops the symbols the library imports, so only
    // what it exports is listed; the quotes keep a path with spaces as one shell argument.
    const std::string command = "nm -D --defined-only '" + library + "'";
    // pclose as the deleter closes the pipe and reaps nm on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    // A failed popen yields an empty set, which the first test reports as "nm found nothing"
    // instead of a confusing set mismatch.
    if (!pipe) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::istringstream fields(line);
        std::string value, type, name;
        // Each defined symbol prints as value, type and name, e.g. "0000000000012a40 T
        // vantle_version", and only the third field is kept; a line with fewer fields is skipped.
        if (fields >> value >> type >> name) names.insert(name);
    }
    return names;
}

}  // namespace

// The C API, every name unmangled.
const char* const kApi[] = {
    "initialize_vantle",
    "uninitialize_vantle",
    "vantle_version",
    "instance_window_gl",
    "instance_window_dx",
    "instance_offscreen_window",
    "show_window",
    "lock_rendering",
    "unlock_rendering",
    "window_dimensions",
    "max_texture_size",
    "set_interop_quilt_texture_gl",
    "draw_interop_quilt_texture_gl",
    "quiltify_rgbd",
    "save_texture_to_file_gl",
    "save_image_to_file",
    "register_texture_dx",
    "unregister_texture_dx",
    "save_texture_to_file_dx",
    "draw_interop_quilt_texture_dx",
    "create_texture_dx",
    "release_texture_dx",
    "copy_texture_dx",
    "get_calibration",
    "set_calibration",
    "get_device_name",
    "get_device_serial",
    "get_default_quilt_settings",
    "device_from_resource_dx",
    "release_device_dx",
    "get_calibration_template_count",
    "get_calibration_template",
    "get_calibration_template_config_version",
    "get_calibration_template_device_name",
    "get_calibration_template_serial",
    "poll_keyboard_state",
    "register_keydown_callback",
    "unregister_keydown_callback",
    "register_keyup_callback",
    "unregister_keyup_callback",
    "register_mouse_l_buttondown_callback",
    "unregister_mouse_l_buttondown_callback",
    "register_mouse_l_buttonup_callback",
    "unregister_mouse_l_buttonup_callback",
    "register_mouse_r_buttondown_callback",
    "unregister_mouse_r_buttondown_callback",
    "register_mouse_r_buttonup_callback",
    "unregister_mouse_r_buttonup_callback",
    "register_mouse_m_buttondown_callback",
    "unregister_mouse_m_buttondown_callback",
    "register_mouse_m_buttonup_callback",
    "unregister_mouse_m_buttonup_callback",
    "register_mousemove_callback",
    "unregister_mousemove_callback",
    "register_mousewheel_callback",
    "unregister_mousewheel_callback",
};

TEST(InprocExports, OnlyTheCApiLeavesTheLibrary) {
    const std::set<std::string> names = defined_dynamic_symbols(VANTLE_INPROC_LIBRARY);
    ASSERT_FALSE(names.empty()) << "nm found nothing in " << VANTLE_INPROC_LIBRARY;
    const std::set<std::string> api(std::begin(kApi), std::end(kApi));
    // Guards kApi itself: a duplicated entry would shrink the set below 56 and let a missing name
    // go unnoticed.
    EXPECT_EQ(api.size(), 56u);
    // Exact equality: an extra exported symbol (a mangled C++ name or one from a linked-in
    // library) fails just as a missing API name does, and gtest prints both sets.
    EXPECT_EQ(names, api);
}

TEST(InprocExports, ALoadedLibraryResolvesEveryName) {
    // Kept mapped after dlclose: what the libraries it pulls in keep for the
    // process's life would otherwise read as leaks.
    void* library = dlopen(VANTLE_INPROC_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << dlerror();
    // Streaming the name makes each failure say which symbol did not resolve.
    for (const char* name : kApi) EXPECT_NE(dlsym(library, name), nullptr) << name;
    // Its threads (the log writer starts at load) end in the teardown, which
    // a host runs before it unloads the library (the unload runs it too).
    auto uninitialize = reinterpret_cast<bool (*)()>(dlsym(library, "uninitialize_vantle"));
    ASSERT_NE(uninitialize, nullptr);
    // The test expects teardown to return true without a prior initialize_vantle call in this
    // test.
    EXPECT_TRUE(uninitialize());
    // RTLD_NODELETE leaves the code mapped after this, as the comment at the dlopen explains.
    dlclose(library);
}
