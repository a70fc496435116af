/*
 * Tests how drive roots are found: parse_mount_roots turns mount table text into the mount points
 * of block devices, listing removable ones first, and is_removable_block_device reads the
 * removable flag from a sysfs-like tree built in a temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/display/Drives.h"
#include "tests/support/TempFolder.h"

using namespace vantle::display;
namespace fs = std::filesystem;

TEST(DriveRoots, BlockDeviceMountsWithRemovableMediaFirst) {
    const std::string mounts =
        "/dev/sda2 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/sdb1 /media/user/CAL\\040STICK vfat rw 0 0\n"
        "/dev/sda1 /boot/efi vfat rw 0 0\n"
        "/dev/sda2 / ext4 rw 0 0\n"
        "garbage\n";
    // The predicate decides which devices are removable; here only /dev/sdb1 is.
    auto roots = parse_mount_roots(mounts, [](const std::string& dev) { return dev == "/dev/sdb1"; });
    // The proc and tmpfs lines and the line without fields are dropped, the repeated / is listed
    // once, \040 becomes a space, and the removable stick comes before the fixed disk's mounts.
    EXPECT_EQ(roots, (std::vector<fs::path>{"/media/user/CAL STICK", "/", "/boot/efi"}));
}

TEST(DriveRoots, RemovableFlagIsReadFromTheDiskOfAPartition) {
    const vantle::test::TempFolder folder("vantle-sys");
    const fs::path& sys = folder.path();
    fs::create_directories(sys / "devices" / "sdb" / "sdb1");
    fs::create_directories(sys / "devices" / "sda" / "sda1");
    std::ofstream(sys / "devices" / "sdb" / "removable") << "1\n";
    std::ofstream(sys / "devices" / "sda" / "removable") << "0\n";
    // The partition files mark sdb1 and sda1 as partitions, so their removable flag comes from the
    // disk directory above them.
    std::ofstream(sys / "devices" / "sdb" / "sdb1" / "partition") << "1\n";
    std::ofstream(sys / "devices" / "sda" / "sda1" / "partition") << "1\n";
    fs::create_directories(sys / "class");
    // The entries under class are links into devices, where a partition's directory sits inside
    // its disk's directory.
    for (const char* dev : {"sdb", "sda"}) fs::create_directory_symlink(sys / "devices" / dev, sys / "class" / dev);
    fs::create_directory_symlink(sys / "devices" / "sdb" / "sdb1", sys / "class" / "sdb1");
    fs::create_directory_symlink(sys / "devices" / "sda" / "sda1", sys / "class" / "sda1");

    EXPECT_TRUE(is_removable_block_device("/dev/sdb1", sys / "class"));
    EXPECT_TRUE(is_removable_block_device("/dev/sdb", sys / "class"));
    EXPECT_FALSE(is_removable_block_device("/dev/sda1", sys / "class"));
    // A device with no entry under class counts as not removable.
    EXPECT_FALSE(is_removable_block_device("/dev/nvme9n1", sys / "class"));
}
