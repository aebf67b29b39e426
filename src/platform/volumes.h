// Mounted volumes on Linux, and whether one counts as external.
//
// A volume is a mount point under the folders where desktops mount disks
// ("/media", "/run/media", "/mnt"), read from the mount table. Whether it is
// internal comes from the sysfs facts of its block device: a removable disk,
// a disk on a USB bus or an SD card in a card reader is external; any other
// block device is internal; a volume without a block device (a network share,
// a FUSE mount without a device) is unknown, and `is_external_volume` then
// falls back to its size.
//
// Tests point the layer at a fake tree with QUARNEL_VOLUME_ROOT (see
// `volume_sources`). Every function reads the files afresh, blocks on file
// I/O only, never fails and may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::platform {

// Where the layer reads its facts from.
struct VolumeSources {
    std::filesystem::path mount_table = "/proc/self/mountinfo";
    std::filesystem::path sysfs = "/sys";
    // Folders whose mount points (the folder itself or anything below it) are volumes.
    std::vector<std::filesystem::path> roots = { "/media", "/run/media", "/mnt" };
    // udev's links from file-system labels to block devices.
    std::filesystem::path label_links = "/dev/disk/by-label";
};

// The real sources; or, when the environment variable QUARNEL_VOLUME_ROOT
// names a folder R, a fake tree: R/"mountinfo" (in the format of
// /proc/self/mountinfo, mount points written as absolute paths inside R),
// R/"sys" in place of /sys, the roots R/"media", R/"run/media", R/"mnt", and
// R/"dev/disk/by-label" for the label links.
VolumeSources volume_sources();

// One line of the mount table.
struct MountEntry {
    std::filesystem::path mount_point; // escapes ("\040" for a blank) decoded
    unsigned device_major = 0; // of the file system's st_dev
    unsigned device_minor = 0;
    std::string fs_type;
    std::string source; // the mounted device, such as "/dev/sdb1"
};

// Every parsable line of the mount table, in order; none when it cannot be read.
std::vector<MountEntry> read_mount_table(const std::filesystem::path& mount_table);

struct Volume {
    std::string name; // the mount point's last component, invalid UTF-8 replaced
    std::filesystem::path path; // the mount point
    MountEntry mount;
    // The file system mounted at "/" seen again through another mount point
    // (a bind mount): the startup volume, never a volume of its own.
    bool is_startup_volume = false;
};

// The mounted volumes, in mount-table order. A mount point mounted over
// again is listed once, at the place and with the facts of the last mount
// (the one that is visible). An unreadable table gives none.
std::vector<Volume> list_volumes(const VolumeSources& sources = volume_sources());

// Whether the volume mounted at `path` (compared component by component) is
// internal: false for a removable disk, a disk on a USB bus, an SD card, or a
// device-mapper volume (such as an encrypted one) standing on any of them;
// true for any other block device; none when `path` is no mount point or its
// file system has no block device that sysfs describes.
std::optional<bool> volume_is_internal(
    const std::filesystem::path& path, const VolumeSources& sources = volume_sources());

// Whether a volume counts as external and may hold backups: the negation of
// `volume_is_internal` when that is known, else whether `total_bytes` (its
// total size, 0 when unknown) is at least 4 GiB.
bool is_external_volume(const std::filesystem::path& path, std::uint64_t total_bytes,
    const VolumeSources& sources = volume_sources());

// Whether a volume is a place for backups, the one rule of the volume list
// and of the raw-backup scan: not the startup volume (seen again through a
// bind mount, or named as the startup volume's own label is: its name on
// this computer; an unlabelled one has none, so no disk is hidden for the
// name a file manager shows in its place), and external by
// `is_external_volume` with `total_bytes`.
bool is_backup_volume(const Volume& volume, std::uint64_t total_bytes,
    const std::optional<std::string>& startup_label, const VolumeSources& sources = volume_sources());

// Whether two paths name the same path component by component, so that a
// trailing or doubled "/" (and a "." inside) makes no difference. Nothing is
// resolved: no symbolic link, no "..". Pure.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `path` is `folder` or lies below it, component by component. Pure.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// The label of the file system mounted at "/": the name of the label link
// (udev's "\x20" escapes decoded, invalid UTF-8 replaced) that leads to the
// device mounted there, matched by device number or by the resolved source
// path. None when "/" is not in the mount table or its device has no label.
std::optional<std::string> startup_volume_label(const VolumeSources& sources = volume_sources());

} // namespace quarnel::platform
