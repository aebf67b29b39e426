#include "backup/catalog/backup_locations.h"

#include "core/handles.h"
#include "core/path_handle.h"
#include "core/utf8.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/paths.h"
#include "platform/sys_error.h"

#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>

namespace quarnel::backup::catalog {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view locations_file_name = "backup_locations.json";
constexpr std::string_view locations_key = "locations";
// A list of folders is a few kilobytes; a larger file is not ours.
constexpr std::size_t max_locations_file_bytes = 16 * 1024 * 1024;

// Serialises every read-change-write of the file within the process, so two
// registrations running at once cannot drop each other's entry. std::mutex is
// constant-initialised and has no destructor to run at exit.
constinit std::mutex s_locations_mutex;

std::string home_missing_text()
{
    return "Ev dizini bulunamadı.";
}

CommandError write_failed(const platform::SysError& error)
{
    CommandError failure = platform::os_failure(error, "Kayıtlı konumlar dosyasına yazılamadı: ");
    failure.with_code(ErrorCode::FileWriteFailed);
    return failure;
}

std::optional<std::string> read_whole_file(const fs::path& file)
{
    auto text = platform::read_regular(file, max_locations_file_bytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

BackupLocationsConfig read_config(const fs::path& file)
{
    auto text = read_whole_file(file);
    if (!text) return {};
    return detail::parse_backup_locations(*text).value_or(BackupLocationsConfig {});
}

// Writes the new text beside the file and renames it into place: a reader, or
// a process that died half way, only ever sees the old file or the new one.
Result<void> replace_file(const fs::path& file, std::string_view text)
{
    auto written = platform::write_file_atomically(file, text, platform::default_file_mode());
    if (!written) return fail(write_failed(written.error()));
    return {};
}

Result<void> write_config(const fs::path& file, const BackupLocationsConfig& config)
{
    auto text = QZ_TRY(detail::serialize_backup_locations(config));
    return replace_file(file, text);
}

} // namespace

namespace detail {

std::string location_entry_text(const fs::path& folder)
{
    // A handle, so that a folder whose name is not UTF-8 is found again.
    return core::handle_of(platform::canonical_or_same(folder));
}

Result<std::string> serialize_backup_locations(const BackupLocationsConfig& config)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object[std::string(locations_key)] = config.locations;
    try {
        return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::ordered_json::exception& error) {
        return fail(fmt::format("Konfigürasyon serileştirilemedi: {}", error.what()));
    }
}

std::optional<BackupLocationsConfig> parse_backup_locations(std::string_view text)
{
    // The parser keeps the last of two equal keys; a file that names the list
    // twice is as broken as one that names it never, so count them.
    int list_keys = 0;
    auto count_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == locations_key) ++list_keys;
        return true;
    };
    auto value = nlohmann::json::parse(text, count_keys, false);
    if (value.is_discarded() || !value.is_object() || list_keys != 1) return std::nullopt;
    const auto& list = value[std::string(locations_key)];
    if (!list.is_array()) return std::nullopt;
    BackupLocationsConfig config;
    for (const auto& element : list) {
        if (!element.is_string()) return std::nullopt;
        config.locations.push_back(element.get<std::string>());
    }
    return config;
}

} // namespace detail

std::optional<fs::path> backup_locations_file()
{
    auto folder = platform::app_support_dir();
    if (!folder) return std::nullopt;
    return *folder / locations_file_name;
}

Result<void> append_backup_location(const fs::path& folder)
{
    auto file = backup_locations_file();
    if (!file) return fail_as(ErrorCode::HomeDirMissing, home_missing_text());
    // A folder that cannot be made shows up as the write's failure below.
    (void)platform::make_folders(file->parent_path());
    std::string entry = detail::location_entry_text(folder);

    std::lock_guard lock(s_locations_mutex);
    auto config = read_config(*file);
    if (std::ranges::find(config.locations, entry) != config.locations.end()) return {};
    config.locations.push_back(std::move(entry));
    return write_config(*file, config);
}

Result<void> unregister_backup_location(const fs::path& folder)
{
    auto file = backup_locations_file();
    if (!file) return fail_as(ErrorCode::HomeDirMissing, home_missing_text());
    std::string entry = detail::location_entry_text(folder);

    std::lock_guard lock(s_locations_mutex);
    if (!platform::file_status(*file)) return {};
    auto config = read_config(*file);
    std::erase(config.locations, entry);
    return write_config(*file, config);
}

std::vector<fs::path> read_backup_locations()
{
    auto file = backup_locations_file();
    if (!file) return {};
    // The file is only ever replaced whole, so reading needs no lock.
    auto config = read_config(*file);
    std::vector<fs::path> present;
    for (const auto& entry : config.locations) {
        auto path = core::path_from_handle(entry);
        if (path.find('\0') != std::string::npos) continue;
        if (platform::file_status(path)) present.emplace_back(std::move(path));
    }
    return present;
}

} // namespace quarnel::backup::catalog
