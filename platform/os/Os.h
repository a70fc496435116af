#pragma once
// Operating-system services the rest of the system uses: threads, clocks,
// folders, dynamic libraries, the debugger check, GUIDs and the keep-awake
// request.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vantle::os {

// Threads and time.
void yield_thread();
void sleep_ms(unsigned milliseconds);
std::uint32_t current_thread_id();           // small, stable per thread
std::int64_t system_thread_id();             // the kernel's id, as in /proc/self/task
void set_current_thread_name(const std::string& name);  // truncated to 15 bytes
void raise_current_thread_priority();         // best effort, never real-time
std::int64_t steady_now_us();                 // monotonic microseconds
// Sleeps until the monotonic clock (the steady clock's epoch, in ns) reaches
// the deadline; returns at once for one in the past. Wakes within tens of
// microseconds, less with the timer slack below.
void sleep_until_steady_ns(std::int64_t deadline_ns);
// The calling thread's timer slack at its smallest, so its timed sleeps wake
// on time rather than up to the default 50 us late.
void minimise_timer_slack();

// Hands the heap's free memory back to the system (the allocator keeps it
// otherwise, in each thread's arena); best effort.
void return_freed_memory();

// Folders. The roaming folder is $XDG_CONFIG_HOME, else <home>/.config; the
// home folder is $HOME, else the user's entry in the password database.
std::filesystem::path roaming_folder();
std::filesystem::path profile_folder();
// The roaming folder of a process of this user with these two variables
// (empty when unset).
std::filesystem::path roaming_folder_for(const std::string& xdg_config_home, const std::string& home);
std::filesystem::path temp_folder();
// True when the environment names a session bus ($DBUS_SESSION_BUS_ADDRESS,
// or a socket at $XDG_RUNTIME_DIR/bus). Without one the bus library would
// start a bus of its own, so callers that would reach it leave it alone.
bool session_bus_named();
// /proc/self/exe; for a file replaced in place (as upgrades do) the file now
// at that path, not the " (deleted)" text the link reads.
std::filesystem::path executable_path();
// The file of the executable or shared library that holds the address
// (a function of that module); empty when none does.
std::filesystem::path module_path_of(const void* address);
// Keeps the module that holds the address mapped until the process ends,
// whoever closes it (dlopen with RTLD_NODELETE on its own path); its path,
// empty when it could not. Too late once the module's own unload has begun.
std::filesystem::path keep_module_loaded(const void* address);

// Writes a fresh temporary file beside the target (made with mkstemp, so a
// planted name cannot redirect it), syncs it and renames it into place; false,
// with the old file untouched, when any step fails.
bool write_file_atomically(const std::filesystem::path& path, const std::string& bytes);

// The whole of a regular file of at most max_bytes, the size checked on the
// open file before anything is read (so a swap after a check cannot slip
// past it). A file that shrinks while it is read gives what was there.
enum class FileRead { Ok, NotFound, TooLarge, OpenFailed, ReadFailed };
FileRead read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes, std::string& text);

// A library opened with dlopen; closed when the object goes.
class DynamicLibrary {
public:
    static std::unique_ptr<DynamicLibrary> Open(const std::filesystem::path& path, std::string* error = nullptr);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    void* Symbol(const char* name) const;
    const std::filesystem::path& Path() const { return path_; }

private:
    DynamicLibrary(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::filesystem::path path_;
};

// True while a debugger (any tracer) is attached to this process.
bool debugger_attached();

// A fresh random GUID as 16 bytes.
std::array<std::uint8_t, 16> new_guid();

// Asks the machine not to sleep while at least one request stands.
void keep_awake_begin();
void keep_awake_end();
int keep_awake_requests();

}  // namespace vantle::os
