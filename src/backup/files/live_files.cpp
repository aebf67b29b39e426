#include "backup/files/live_files.h"

#include "backup/format/backup_sqlite.h"
#include "core/command_error.h"
#include "core/file_names.h"
#include "core/handles.h"
#include "core/unicode_text.h"
#include "core/utf8.h"
#include "device/afc/afc_client.h"
#include "device/transport/usbmux_client.h"
#include "platform/dialogs.h"
#include "platform/files/paths.h"
#include "platform/sys_error.h"

#include <algorithm>
#include <fmt/format.h>

namespace quarnel::backup::files {

namespace fs = std::filesystem;
using device::afc::AfcClient;
using device::afc::AfcFileInfo;

namespace {

constexpr std::string_view attribute_kind = "st_ifmt";
constexpr std::string_view attribute_size = "st_size";
constexpr std::string_view kind_directory = "S_IFDIR";
constexpr std::string_view kind_link = "S_IFLNK";

} // namespace

Result<void> pair_unless_blank(
    device::pairing::PairedDeviceCache& pairing, std::string_view udid, device::pairing::DeviceLink link)
{
    if (core::is_blank(udid)) return {};
    return device::pairing::ensure_paired(pairing, udid, link);
}

// The conduit of the device `udid` names, or of the first attached device for
// an empty UDID: the pair record is looked up by the device's own UDID, so
// the first device's serial number stands in for an empty one.
Result<AfcClient> open_live_conduit(std::string_view udid)
{
    auto devices = QZ_TRY(device::transport::usbmux_list_devices());
    std::uint32_t device_id = QZ_TRY(device::transport::choose_device_id(devices, udid));
    std::string device_udid(udid.empty() ? devices.front().serial_number : udid);
    return device::afc::open_service_connection(device_id, device_udid, AfcClient::service_name);
}

namespace {

std::optional<std::string_view> attribute(const AfcFileInfo& info, std::string_view key)
{
    auto found = info.find(std::string(key));
    if (found == info.end()) return std::nullopt;
    return found->second;
}

class DeviceWalker {
public:
    explicit DeviceWalker(AfcClient& client)
        : m_client(client)
    {
    }

    Result<LiveWalk> walk()
    {
        std::vector<std::string> queue(std::begin(live_root_folders), std::end(live_root_folders));
        for (int level = 1; level <= live_walk_levels && !queue.empty() && !is_full(); ++level) {
            std::vector<std::string> next;
            for (const auto& folder : queue) {
                QZ_TRY_VOID(walk_folder(folder, next));
                if (is_full()) return std::move(m_walk);
            }
            queue = std::move(next);
        }
        return std::move(m_walk);
    }

private:
    bool is_full() const { return m_walk.entries.size() >= live_walk_max_entries; }

    Result<void> walk_folder(const std::string& folder, std::vector<std::string>& next)
    {
        // A status for the folder (missing, refused) affects only that folder;
        // a failure is the connection's, and every later request would fail
        // the same way or wait out its time-out.
        auto names = QZ_TRY(device::afc::afc_list_directory_of(m_client, folder));
        if (!names) return {};
        for (auto& name : *names) {
            if (name == "." || name == "..") continue;
            std::string path = folder + "/" + name;
            if (!validate_live_path(path)) continue;
            auto info = QZ_TRY(file_info(path));
            if (info && attribute(*info, attribute_kind) == kind_directory) {
                if (next.size() < live_walk_max_queued_folders)
                    next.push_back(std::move(path));
                else
                    m_walk.truncated = true;
                continue;
            }
            std::optional<std::uint64_t> size;
            if (info)
                if (auto text = attribute(*info, attribute_size)) size = parse_live_size(*text);
            m_walk.entries.push_back(BackupFileEntry {
                .file_id = std::string(live_file_id_prefix) + path,
                .name = std::move(name),
                .domain = std::string(live_media_domain),
                .relative_path = std::move(path),
                .size_bytes = size,
            });
            if (is_full()) {
                m_walk.truncated = true;
                return {};
            }
        }
        return {};
    }

    // None when the device has no attributes for the path: the entry is then
    // a file of unknown size. A path the client refuses to send is refused
    // here, so that a failed request is either the device's answer or the
    // connection's. Folders are queued only after this check.
    Result<std::optional<AfcFileInfo>> file_info(const std::string& path)
    {
        if (!device::afc::normalize_afc_path(path)) return std::optional<AfcFileInfo>();
        return device::afc::afc_file_info_of(m_client, path);
    }

    AfcClient& m_client;
    LiveWalk m_walk;
};

// The connection is closed when this returns, before the page is built.
Result<LiveWalk> walk_device(std::string_view udid)
{
    auto client = open_live_conduit(udid);
    if (!client) return fail(client.error().prefixed(live_connection_failure));
    return DeviceWalker(*client).walk();
}

// The byte count a finished transfer must have: the size of a regular file.
// A link reports the length of its target's name, not of what a read gives.
std::optional<std::uint64_t> expected_size(const AfcFileInfo& info)
{
    if (attribute(info, attribute_kind) == kind_link) return std::nullopt;
    auto size = attribute(info, attribute_size);
    return size ? parse_live_size(*size) : std::nullopt;
}

} // namespace

bool validate_live_path(std::string_view path)
{
    if (path.empty() || path.front() == '/') return false;
    if (path.find_first_of("\n\r\"") != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find('/', start);
        if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..")
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

bool live_entry_matches(std::string_view folded_query, const BackupFileEntry& entry)
{
    if (folded_query.empty()) return true;
    return core::search_folded_contains(entry.name, folded_query)
        || core::search_folded_contains(entry.relative_path, folded_query);
}

std::optional<std::uint64_t> parse_live_size(std::string_view text)
{
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

BackupFilePage page_live_entries(LiveWalk walk, std::string_view query, std::uint32_t offset)
{
    std::string folded = core::search_fold(query);
    std::erase_if(
        walk.entries, [&](const BackupFileEntry& entry) { return !live_entry_matches(folded, entry); });
    std::sort(walk.entries.begin(), walk.entries.end(),
        [](const BackupFileEntry& a, const BackupFileEntry& b) { return a.relative_path < b.relative_path; });
    BackupFilePage page;
    page.truncated = walk.truncated;
    if (offset < walk.entries.size()) {
        auto first = walk.entries.begin() + offset;
        auto last = first
            + static_cast<std::ptrdiff_t>(std::min<std::size_t>(live_page_size, walk.entries.end() - first));
        page.files.assign(std::make_move_iterator(first), std::make_move_iterator(last));
    }
    return page;
}

Result<BackupFilePage> walk_live_files(device::pairing::PairedDeviceCache& pairing, std::string_view udid,
    device::pairing::DeviceLink link, std::string_view query, std::uint32_t offset)
{
    QZ_TRY_VOID(pair_unless_blank(pairing, udid, link));
    LiveWalk walk = QZ_TRY(walk_device(udid));
    return page_live_entries(std::move(walk), query, offset);
}

Result<BackupFilePage> list_live_files(device::pairing::PairedDeviceCache& pairing, std::string_view udid,
    device::pairing::DeviceLink link, std::string_view query, std::uint32_t offset)
{
    return walk_live_files(pairing, udid, link, query, offset);
}

Result<std::uint64_t> download_live_file(
    std::string_view udid, std::string_view live_path, const fs::path& destination, fs::path* written)
{
    AfcClient client = QZ_TRY(open_live_conduit(udid));
    AfcFileInfo info = QZ_TRY(device::afc::afc_get_file_info(client, live_path));
    std::optional<std::uint64_t> expected = expected_size(info);
    // Received under a name of its own beside the destination, so that the
    // chosen name never shows a partial file, with 0666 less the umask like
    // any file the user saves.
    auto partial = platform::AtomicFile::create_for_export(destination, platform::default_file_mode());
    if (!partial) return platform::fail_os(partial.error());
    std::uint64_t received = QZ_TRY(device::afc::afc_read_file_to(
        client, live_path, [&](std::span<const std::byte> chunk) -> Result<void> {
            if (auto written = partial->write(chunk); !written) return platform::fail_os(written.error());
            return {};
        }));
    // A device may end a read early with a plain end-of-file answer; only the
    // size it reported tells that the file is whole.
    if (expected && received != *expected)
        return fail(fmt::format(
            "Dosya aktarımı eksik kaldı / File transfer incomplete: {} of {} bytes", received, *expected));
    if (auto placed = partial->commit(); !placed) return platform::fail_os(placed.error());
    if (written) *written = partial->target();
    return received;
}

Result<std::string> export_live_file(device::pairing::PairedDeviceCache& pairing, std::string_view udid,
    device::pairing::DeviceLink link, std::string_view file_id, platform::Dialogs& dialogs,
    const std::optional<std::string>& language)
{
    QZ_TRY_VOID(pair_unless_blank(pairing, udid, link));
    if (!file_id.starts_with(live_file_id_prefix)) return fail(std::string(invalid_live_path));
    std::string_view live_path = file_id.substr(live_file_id_prefix.size());
    if (!validate_live_path(live_path)) return fail(std::string(invalid_live_path));
    auto name = format::last_path_component(live_path);
    if (!name || !core::is_valid_utf8(*name)) return fail(std::string(invalid_live_file_name));

    platform::SaveDialogOptions options;
    options.suggested_name = core::export_file_name(*name);
    options.buttons = platform::save_buttons(language);
    auto chosen = dialogs.save_file(options);
    if (!chosen) return fail_as(ErrorCode::UserCancelled, "CANCELLED");
    fs::path written = *chosen;
    (void)QZ_TRY(download_live_file(udid, live_path, *chosen, &written));
    return core::path_to_utf8_lossy(written);
}

} // namespace quarnel::backup::files
