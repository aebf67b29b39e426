// A fake volume tree for QUARNEL_VOLUME_ROOT: a mount table and the sysfs
// entries of the block devices behind it, laid out as the kernel lays them out.
#pragma once

#include "platform/volumes.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quarnel::backup_test {

enum class Bus { Usb, Sata, Nvme, SdCard, Emmc, RemovableSata };

class FakeVolumeTree {
public:
    explicit FakeVolumeTree(std::filesystem::path root);

    const std::filesystem::path& root() const { return m_root; }
    platform::VolumeSources sources() const;

    // A partition `name` (such as "sdb1") of a disk on `bus`, with device
    // number major:minor, and its sysfs entries.
    void add_partition(
        const std::string& disk, const std::string& name, unsigned major, unsigned minor, Bus bus);
    // A device-mapper volume (dm-N) standing on the given partitions.
    void add_mapper(
        const std::string& name, unsigned major, unsigned minor, const std::vector<std::string>& slaves);

    // A mount table line; the mount point is made as a folder when it lies in
    // the tree. Escapes blanks as the kernel does.
    void mount(const std::string& source, unsigned major, unsigned minor,
        const std::filesystem::path& mount_point, const std::string& fs_type = "ext4");
    // Writes the table (call after the last mount).
    void write_table() const;

private:
    std::filesystem::path device_folder(const std::string& disk, Bus bus) const;
    std::filesystem::path m_root;
    std::vector<std::string> m_lines;
};

} // namespace quarnel::backup_test
