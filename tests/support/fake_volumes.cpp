/*
 * Builds, under one root folder, the directories, small text files and symlinks that stand in for
 * sysfs, plus a mount table. Sysfs entries reach the disk at once, while mount() only collects
 * lines in m_lines until write_table() writes them out. A partition must be added before a mapper
 * that stands on it, because the mapper reads the partition's link.
 */
#include "fake_volumes.h"

#include "backup_builder.h"

#include <fmt/format.h>

namespace quarnel::backup_test {

namespace fs = std::filesystem;

FakeVolumeTree::FakeVolumeTree(fs::path root)
    : m_root(std::move(root))
{
    fs::create_directories(m_root / "sys/dev/block");
    fs::create_directories(m_root / "sys/class/block");
    fs::create_directories(m_root / "media");
    // Every system has its root file system; the fake's lives on a SATA disk.
    add_partition("sda", "sda2", 8, 2, Bus::Sata);
    mount("/dev/sda2", 8, 2, "/");
}

platform::VolumeSources FakeVolumeTree::sources() const
{
    return { .mount_table = m_root / "mountinfo",
        .sysfs = m_root / "sys",
        .roots = { m_root / "media", m_root / "run/media", m_root / "mnt" } };
}

// The bus shows mainly in the path, and disks on one bus differ only in the last component.
// RemovableSata shares its path with Sata, and Emmc with SdCard; add_partition() tells those pairs
// apart through the files it writes.
fs::path FakeVolumeTree::device_folder(const std::string& disk, Bus bus) const
{
    fs::path devices = m_root / "sys/devices";
    switch (bus) {
    case Bus::Usb:
        return devices / "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block" / disk;
    case Bus::Sata:
    case Bus::RemovableSata:
        return devices / "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block" / disk;
    case Bus::Nvme:
        return devices / "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/block" / disk;
    case Bus::SdCard:
    case Bus::Emmc:
        return devices / "pci0000:00/0000:00:1c.0/0000:02:00.0/mmc_host/mmc0/mmc0:aaaa/block" / disk;
    }
    return devices / disk;
}

void FakeVolumeTree::add_partition(
    const std::string& disk, const std::string& name, unsigned major, unsigned minor, Bus bus)
{
    fs::path disk_folder = device_folder(disk, bus);
    fs::path partition = disk_folder / name;
    fs::create_directories(partition);
    write_text(disk_folder / "removable", bus == Bus::RemovableSata ? "1\n" : "0\n");
    write_text(partition / "partition", "1\n");
    if (bus == Bus::SdCard) write_text(disk_folder / "device/type", "SD\n");
    if (bus == Bus::Emmc) write_text(disk_folder / "device/type", "MMC\n");
    fs::path by_number = m_root / "sys/dev/block" / fmt::format("{}:{}", major, minor);
    // Creating a symlink over an existing one throws, so the old link goes first. That lets a test
    // add 8:2, which the constructor has already placed on SATA, again on another bus.
    fs::remove(by_number);
    fs::create_directory_symlink(partition, by_number);
    fs::path by_name = m_root / "sys/class/block" / name;
    fs::remove(by_name);
    fs::create_directory_symlink(partition, by_name);
}

void FakeVolumeTree::add_mapper(
    const std::string& name, unsigned major, unsigned minor, const std::vector<std::string>& slaves)
{
    fs::path folder = m_root / "sys/devices/virtual/block" / name;
    fs::create_directories(folder / "slaves");
    write_text(folder / "removable", "0\n");
    // Reading the class link gives the partition's device folder, so the slave link points
    // straight there. It throws when the slave was never added.
    for (const auto& slave : slaves)
        fs::create_directory_symlink(
            fs::read_symlink(m_root / "sys/class/block" / slave), folder / "slaves" / slave);
    fs::create_directory_symlink(folder, m_root / "sys/dev/block" / fmt::format("{}:{}", major, minor));
    fs::create_directory_symlink(folder, m_root / "sys/class/block" / name);
}

void FakeVolumeTree::mount(const std::string& source, unsigned major, unsigned minor,
    const fs::path& mount_point, const std::string& fs_type)
{
    // A mount point outside the tree, such as the constructor's "/", gets a table line but no
    // folder.
    if (mount_point.native().starts_with(m_root.native())) fs::create_directories(mount_point);
    std::string escaped;
    for (char c : mount_point.native())
        escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    // Both numbers come from the count before the push: the first line has mount ID 30 and
    // shared:1, the next 31 and shared:2.
    m_lines.push_back(fmt::format("{} 1 {}:{} / {} rw,relatime shared:{} - {} {} rw", 30 + m_lines.size(),
        major, minor, escaped, m_lines.size() + 1, fs_type, source));
}

void FakeVolumeTree::write_table() const
{
    std::string text;
    for (const auto& line : m_lines)
        text += line + "\n";
    write_text(m_root / "mountinfo", text);
}

} // namespace quarnel::backup_test
