/*
 * Gives tests a fake mount table with its sysfs entries, helpers to measure a tree and to date a
 * file, and a guard that makes a backup appear to be running. The volume methods create folders
 * and links at once but keep their table lines in m_lines, so write() has to follow the last of
 * them.
 */
#include "housekeeping_fixtures.h"

#include "backup/direct/direct_backup_job.h"
#include "temp_home.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

using namespace quarnel::commands;
using namespace quarnel::shell::headless;

namespace quarnel::housekeeping_test {

namespace fs = std::filesystem;
namespace qt = quarnel::testing;

FakeVolumes::FakeVolumes(fs::path root)
    : m_root(std::move(root))
{
    fs::create_directories(m_root / "sys/dev/block");
    fs::create_directories(m_root / "dev/disk/by-label");
    fs::create_directories(media());
    // The startup volume's source is an empty file inside the tree, which gives the by-label link
    // a target to resolve to.
    qt::write_file(m_root / "dev/root-disk", "");
    m_lines.push_back(
        fmt::format("1 0 8:2 / / rw,relatime - ext4 {} rw", (m_root / "dev/root-disk").string()));
}

void FakeVolumes::label_startup_volume(const std::string& escaped_label)
{
    // The label becomes the link's name as it stands, so the caller passes it already escaped.
    fs::create_symlink(m_root / "dev/root-disk", m_root / "dev/disk/by-label" / escaped_label);
}

fs::path FakeVolumes::add_volume(const std::string& name, bool usb)
{
    unsigned minor = m_next_minor;
    m_next_minor += 16;
    // Each disk takes 16 minor numbers, and its first partition is one above the disk. Minor 16
    // gives sdb with partition 8:17, and minor 32 gives sdc with 8:33.
    std::string disk = fmt::format("sd{}", static_cast<char>('b' + minor / 16 - 1));
    fs::path bus = usb ? fs::path("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0")
                       : fs::path("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0");
    fs::path disk_folder = m_root / "sys/devices" / bus / "block" / disk;
    fs::path partition = disk_folder / (disk + "1");
    fs::create_directories(partition);
    // This is 0 for USB disks too, so only the device path tells the two kinds apart.
    qt::write_file(disk_folder / "removable", "0\n");
    qt::write_file(partition / "partition", "1\n");
    fs::create_directory_symlink(partition, m_root / "sys/dev/block" / fmt::format("8:{}", minor + 1));
    fs::path mount_point = media() / name;
    fs::create_directories(mount_point);
    std::string escaped;
    for (char c : mount_point.string())
        escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    m_lines.push_back(fmt::format(
        "{} 1 8:{} / {} rw,relatime - ext4 /dev/{}1 rw", m_lines.size() + 1, minor + 1, escaped, disk));
    return mount_point;
}

fs::path FakeVolumes::add_root_bind(const std::string& name)
{
    fs::path mount_point = media() / name;
    fs::create_directories(mount_point);
    // The line repeats the startup volume's device number and source, with /srv as the root field,
    // so it shows a folder of that volume and not a second one. The name isn't escaped here and
    // must have no spaces.
    m_lines.push_back(fmt::format("{} 1 8:2 /srv {} rw,relatime - ext4 {} rw", m_lines.size() + 1,
        mount_point.string(), (m_root / "dev/root-disk").string()));
    return mount_point;
}

void FakeVolumes::write() const
{
    std::string text;
    for (const auto& line : m_lines)
        text += line + "\n";
    qt::write_file(m_root / "mountinfo", text);
}

TreeSize tree_size(const fs::path& folder)
{
    TreeSize size;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // is_regular_file() follows links, so without the second check a link to a file would
        // count as another file with its target's size.
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        size.bytes += entry.file_size();
        size.files += 1;
    }
    return size;
}

void set_mtime(const fs::path& path, std::chrono::system_clock::time_point moment)
{
    auto since = moment.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // Only the part below a second goes here: 1.5 s becomes 1 and 500000000.
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    timespec times[2] = { { seconds.count(), nanos.count() }, { seconds.count(), nanos.count() } };
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

RunningBackup::RunningBackup(backup::direct::DirectBackupState& state, const std::string& target)
    : m_state(state)
{
    // The lock covers just the assignment. The job stays in the slot until the destructor clears
    // it, so `state` must outlive this object.
    auto guard = m_state.slot.mutex.lock();
    m_state.slot.job = backup::direct::DirectBackupJob { .target_dir = target };
}

RunningBackup::~RunningBackup()
{
    auto guard = m_state.slot.mutex.lock();
    m_state.slot.job.reset();
}

} // namespace quarnel::housekeeping_test
