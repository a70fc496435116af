#pragma once
// Other processes: how many run a given executable, and starting one that
// outlives this process.
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vantle::os {

// The running processes whose executable's file name equals `name`, letter
// case ignored. Read from /proc/<pid>/exe, since a process's short name is
// cut to 15 bytes; processes whose executable cannot be read are not counted.
// An executable replaced in place (as package upgrades do) still counts.
int count_processes_named(const std::string& name);
// This process's fellow instances (itself included): those of them run by
// this user with the same roaming folder (read from each one's environment),
// so hosts of other users and other settings folders never count.
int count_instances_named(const std::string& name);

// An advisory lock on a file, taken for the rest of this process's life. The
// lock belongs to the file itself, so it is one lock however the path to it
// is spelled (a trailing slash, a symlink), and of two processes asking at
// the same instant exactly one gets it. Never passed to child processes; it
// ends with the process.
enum class LifeLock { Held, HeldByAnother, Unavailable };
// Held when this process holds it now (taken at this or an earlier call),
// HeldByAnother while another process does, Unavailable when the file
// cannot be opened or made.
LifeLock lock_for_life(const std::filesystem::path& file);

// Starts argv[0] with the arguments in a session of its own, with standard
// input and output on /dev/null and no other descriptor of this process.
// Does not wait for it. The child's id, or -1 with `error` set.
pid_t spawn_detached(const std::vector<std::string>& argv, std::string& error);

}  // namespace vantle::os
