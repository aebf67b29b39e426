/*
 * Turns the text of a mount table into entries and follows an entry's block device through sysfs
 * to decide whether a volume is internal or external. An entry leads by device number, or else by
 * source name, to a resolved sysfs folder, and the attributes, parents and underlying devices
 * found there give the answer. "Not known" travels upward as an empty optional until
 * is_external_volume replaces it with a size test. Where several entries share a mount point, the
 * loops let the last one win, so the order of the table must be kept.
 */
#include "platform/volumes.h"

#include "core/ascii_text.h"
#include "core/utf8.h"
#include "platform/paths.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace quarnel::platform {

namespace fs = std::filesystem;

// A mount table is a few kilobytes; a cap keeps a runaway fake from eating memory.
constexpr std::size_t max_mount_table_bytes = 16 * 1024 * 1024;
// Device-mapper volumes stand on other block devices; real stacks are two or three deep.
constexpr int max_device_stack_depth = 8;
// Compared with >=, so a volume of exactly 4,294,967,296 bytes already counts as external.
constexpr std::uint64_t external_size_threshold = 4'294'967'296; // 4 GiB

// The joined paths are not checked here: a root that does not exist shows only later, as a mount
// table that yields no entries.
VolumeSources volume_sources()
{
    auto fake_root = env_value("QUARNEL_VOLUME_ROOT");
    if (!fake_root) return {};
    fs::path root(*fake_root);
    // The right-hand parts must stay relative: joining an absolute path such as "/media" would
    // discard the root and point at the real system.
    return VolumeSources {
        .mount_table = root / "mountinfo",
        .sysfs = root / "sys",
        .roots = { root / "media", root / "run/media", root / "mnt" },
        .label_links = root / "dev/disk/by-label",
    };
}

// The components that matter for comparison: empty ones (from "//" or a
// trailing "/") and "." after the first component are dropped.
static std::vector<std::string> components_of(const fs::path& path)
{
    // The root "/" is a component of its own, so "/media/usb/" becomes "/", "media", "usb" and
    // never equals the relative "media/usb". A leading "." is kept, so "./a" and "a" differ as
    // well.
    std::vector<std::string> parts;
    for (const auto& element : path) {
        const std::string& text = element.native();
        if (text.empty()) continue;
        if (text == "." && !parts.empty()) continue;
        parts.push_back(text);
    }
    return parts;
}

bool same_path(const fs::path& a, const fs::path& b)
{
    return components_of(a) == components_of(b);
}

// Whole components are compared, not characters: "/media/usb" lies within "/media", but "/media2"
// does not.
bool path_is_within(const fs::path& path, const fs::path& folder)
{
    auto inner = components_of(path);
    auto outer = components_of(folder);
    // Also keeps std::equal, which is given no end for the second range, from reading past the end
    // of inner.
    if (outer.size() > inner.size()) return false;
    return std::equal(outer.begin(), outer.end(), inner.begin());
}

// The kernel writes blanks, tabs, newlines and backslashes in paths as
// three-digit octal escapes ("\040").
static std::string decode_mount_escapes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash with fewer than three characters behind it, or with other characters than
        // octal digits, is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            auto digits = text.substr(i + 1, 3);
            bool octal
                = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; });
            if (octal) {
                // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank; "\134" gives 64 + 24 + 4 = 92, a
                // backslash.
                out.push_back(static_cast<char>(
                    ((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0')));
                // Together with the loop's own step this passes all four characters, so a decoded
                // backslash is not read again: "\134040" yields the text "\040", not a blank.
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Gives none for a line that lacks a needed field or whose device numbers do not parse;
// read_mount_table then skips that line and goes on.
static std::optional<MountEntry> parse_mount_line(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source, ...
    if (fields.size() < 9) return std::nullopt;
    // The number of optional fields varies, so type and source are counted from the "-". Without
    // optional fields it stands at index 6, with type and source at 7 and 8, which makes the nine
    // fields required above.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-")
        ++separator;
    // Also catches a line without any "-", where separator has run up to fields.size().
    if (separator + 2 >= fields.size()) return std::nullopt;

    MountEntry entry;
    auto numbers = fields[2];
    auto colon = numbers.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto major = numbers.substr(0, colon);
    auto minor = numbers.substr(colon + 1);
    auto device_major = core::parse_unsigned<decltype(entry.device_major)>(major);
    auto device_minor = core::parse_unsigned<decltype(entry.device_minor)>(minor);
    if (!device_major || !device_minor) return std::nullopt;
    entry.device_major = *device_major;
    entry.device_minor = *device_minor;
    // Decoding has to wait until the line is split: a blank decoded earlier would look like the
    // end of a field.
    entry.mount_point = decode_mount_escapes(fields[4]);
    entry.fs_type = decode_mount_escapes(fields[separator + 1]);
    entry.source = decode_mount_escapes(fields[separator + 2]);
    return entry;
}

std::vector<MountEntry> read_mount_table(const fs::path& mount_table)
{
    std::ifstream in(mount_table, std::ios::binary);
    if (!in) return {};
    std::string text;
    char buffer[16384];
    // The last block usually comes up short, which puts the stream in a failed state, so gcount
    // decides whether its bytes are kept. The read after it takes nothing and ends the loop.
    while (text.size() < max_mount_table_bytes && (in.read(buffer, sizeof buffer) || in.gcount() > 0))
        text.append(buffer, static_cast<std::size_t>(in.gcount()));

    std::vector<MountEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline is still parsed; start then moves past the end and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        if (auto entry = parse_mount_line(std::string_view(text).substr(start, end - start)))
            entries.push_back(std::move(*entry));
        start = end + 1;
    }
    return entries;
}

std::vector<Volume> list_volumes(const VolumeSources& sources)
{
    auto table = read_mount_table(sources.mount_table);
    // Stays empty when nothing is mounted at "/", and then no volume is marked as the startup
    // volume. Device numbers are compared rather than mount points, which is how a bind mount of
    // the same file system is recognised.
    std::optional<std::pair<unsigned, unsigned>> startup_device;
    for (const auto& entry : table)
        if (same_path(entry.mount_point, "/"))
            startup_device = std::pair { entry.device_major, entry.device_minor };

    std::vector<Volume> volumes;
    for (const auto& entry : table) {
        bool under_root = std::any_of(sources.roots.begin(), sources.roots.end(),
            [&](const fs::path& root) { return path_is_within(entry.mount_point, root); });
        if (!under_root) continue;
        // The earlier entry is erased and the new one appended, not replaced in place: mounts at
        // a, b and a again are listed as b, a.
        std::erase_if(volumes, [&](const Volume& v) { return same_path(v.path, entry.mount_point); });
        auto parts = components_of(entry.mount_point);
        volumes.push_back(Volume {
            .name = parts.empty() ? std::string() : core::utf8_lossy(parts.back()),
            .path = entry.mount_point,
            .mount = entry,
            .is_startup_volume
            = startup_device && *startup_device == std::pair { entry.device_major, entry.device_minor },
        });
    }
    return volumes;
}

// A sysfs attribute is one short line.
static std::optional<std::string> read_attribute(const fs::path& path)
{
    // Trailing blanks and newlines are cut so that "1\n" compares equal to "1". A missing file
    // gives none, which equals no text, so callers can compare without testing first.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(256, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// The sysfs folder of the mount's block device, resolved. FUSE mounts (NTFS
// and exFAT disks often are) carry an anonymous device number, so their
// source device is looked up by name instead.
static std::optional<fs::path> block_device_folder(const MountEntry& entry, const fs::path& sysfs)
{
    std::error_code error;
    if (entry.device_major != 0) {
        // The sysfs entry, such as "dev/block/8:17", is a link. Resolving it gives the device's
        // place in the device tree, whose parent folders hangs_on_usb and the partition test rely
        // on.
        auto folder = fs::canonical(
            sysfs / "dev/block" / fmt::format("{}:{}", entry.device_major, entry.device_minor), error);
        if (!error) return folder;
    }
    // Also tried when a real device number leads nowhere in sysfs. Only the last component counts:
    // "/dev/sdb1" is looked up as "class/block/sdb1".
    if (entry.source.starts_with("/dev/")) {
        auto name = fs::path(entry.source).filename();
        if (!name.empty()) {
            auto folder = fs::canonical(sysfs / "class/block" / name, error);
            if (!error) return folder;
        }
    }
    return std::nullopt;
}

// True when the device path passes through a USB bus ("usb1", "usb2", ...).
static bool hangs_on_usb(const fs::path& device_folder, const fs::path& sysfs_root)
{
    // Only the part below the sysfs root is searched, so a folder called "usb1" above a fake tree
    // does not count. Both paths must be resolved already, or the relative path would be
    // meaningless.
    for (const auto& element : device_folder.lexically_relative(sysfs_root)) {
        const std::string& text = element.native();
        // The number is required so that "usb1" matches while names such as "usbmisc" do not.
        if (text.size() > 3 && text.starts_with("usb")
            && core::parse_unsigned<std::uint32_t>(std::string_view(text).substr(3)))
            return true;
    }
    return false;
}

static std::optional<bool> block_device_is_internal(
    const fs::path& device_folder, const fs::path& sysfs_root, int depth)
{
    std::error_code error;
    // A partition's facts are those of the disk that holds it.
    fs::path disk
        = fs::exists(device_folder / "partition", error) ? device_folder.parent_path() : device_folder;

    // A device-mapper or RAID volume is external when any device below it is.
    std::vector<fs::path> slaves;
    // A disk without a "slaves" folder sets the error and leaves the list empty; it is then judged
    // by its own attributes further down.
    for (fs::directory_iterator it(disk / "slaves", error), end; !error && it != end; it.increment(error)) {
        auto slave = fs::canonical(it->path(), error);
        if (!error) slaves.push_back(slave);
        // canonical reports through the same variable the loop tests, so without this one
        // unresolvable link would end the listing.
        error.clear();
    }
    // The mounted device has depth 0, so lower devices are followed from depths 0 to 7. A device
    // at depth 8 is judged by its own attributes, which bounds the recursion.
    if (!slaves.empty() && depth < max_device_stack_depth) {
        bool all_internal = true;
        for (const auto& slave : slaves) {
            auto internal = block_device_is_internal(slave, sysfs_root, depth + 1);
            // One external device settles the answer, so a volume spanning an internal disk and a
            // USB disk is external whichever is listed first.
            if (internal && !*internal) return false;
            if (!internal) all_internal = false;
        }
        if (all_internal) return true;
        return std::nullopt;
    }

    if (read_attribute(disk / "removable") == "1") return false;
    // USB hard disks commonly report "removable" as 0, so the test above does not find them.
    if (hangs_on_usb(disk, sysfs_root)) return false;
    // An SD card says "SD"; soldered eMMC storage says "MMC".
    if (read_attribute(disk / "device/type") == "SD") return false;
    return true;
}

std::optional<bool> volume_is_internal(const fs::path& path, const VolumeSources& sources)
{
    auto table = read_mount_table(sources.mount_table);
    // Points into table, which must stay alive and unchanged while found is in use.
    const MountEntry* found = nullptr;
    for (const auto& entry : table)
        if (same_path(entry.mount_point, path)) found = &entry;
    if (!found) return std::nullopt;
    auto device = block_device_folder(*found, sources.sysfs);
    if (!device) return std::nullopt;
    std::error_code error;
    // The device folder is already resolved, so the root has to be resolved too; if sysfs were
    // reached through a link, the two would not share a prefix.
    auto sysfs_root = fs::canonical(sources.sysfs, error);
    if (error) return std::nullopt;
    return block_device_is_internal(*device, sysfs_root, 0);
}

bool is_external_volume(const fs::path& path, std::uint64_t total_bytes, const VolumeSources& sources)
{
    // The condition asks whether an answer exists, not what it is: a known internal disk returns
    // false here whatever its size.
    if (auto internal = volume_is_internal(path, sources)) return !*internal;
    return total_bytes >= external_size_threshold;
}

// udev writes bytes outside its safe set as "\xHH".
bool is_backup_volume(const Volume& volume, std::uint64_t total_bytes,
    const std::optional<std::string>& startup_label, const VolumeSources& sources)
{
    // Without a startup label the name test is skipped, and only the device number can exclude the
    // volume.
    if (volume.is_startup_volume || (startup_label && volume.name == *startup_label)) return false;
    return is_external_volume(volume.path, total_bytes, sources);
}

static std::string decode_label_escapes(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        // Both digits must be read for the escape to count: "\x20" gives 32, a blank, while in
        // "\x2g" from_chars stops after one digit and the text is copied unchanged.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x'
            && std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16).ptr
                == text.data() + i + 4) {
            out += static_cast<char>(value);
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::optional<std::string> startup_volume_label(const VolumeSources& sources)
{
    const MountEntry* startup = nullptr;
    auto table = read_mount_table(sources.mount_table);
    for (const auto& entry : table)
        if (same_path(entry.mount_point, "/")) startup = &entry;
    if (!startup) return std::nullopt;
    std::error_code error;
    std::optional<fs::path> source;
    // A source that is no path, such as "overlay", is not resolved against the working directory;
    // the device number alone can then match.
    if (fs::path(startup->source).is_absolute()) {
        auto resolved = fs::canonical(startup->source, error);
        if (!error) source = resolved;
    }
    for (fs::directory_iterator it(sources.label_links, error), end; !error && it != end;
         it.increment(error)) {
        // Separate from the loop's error, so that a dangling label link is skipped without ending
        // the search.
        std::error_code entry_error;
        auto device = fs::canonical(it->path(), entry_error);
        if (entry_error) continue;
        struct stat info { };
        // st_rdev means something only for device files, hence the block device test. File systems
        // such as btrfs report an anonymous number at "/", and there the resolved source path
        // makes the match.
        bool same_number = ::stat(device.c_str(), &info) == 0 && S_ISBLK(info.st_mode)
            && major(info.st_rdev) == startup->device_major && minor(info.st_rdev) == startup->device_minor;
        if (same_number || (source && *source == device))
            return core::utf8_lossy(decode_label_escapes(it->path().filename().native()));
    }
    return std::nullopt;
}

} // namespace quarnel::platform
