#include "commands/media_urls.h"

#include "backup/format/file_resolution.h"
#include "backup/layout/backup_layout.h"
#include "commands/argument_keys.h"
#include "platform/files/paths.h"
#include "platform/media_server.h"
#include "runtime/task_runtime.h"

#include <filesystem>
#include <fmt/format.h>

namespace quarnel::commands {

namespace fs = std::filesystem;

namespace {

bool holds_backup_index(const fs::path& folder)
{
    for (std::string_view name : { backup::layout::index_file, backup::layout::manifest_file })
        if (auto info = platform::file_status(folder / name); info && info->is_regular()) return true;
    return false;
}

Result<std::string> url_of(platform::MediaServer& server, const fs::path& file,
    const backup::crypto::UnlockedSessionRegistry& sessions)
{
    // A file of a backup's store lies two levels below the backup folder.
    auto folder = file.parent_path().parent_path();
    if (!folder.empty() && folder != file.root_path() && holds_backup_index(folder)) {
        auto readable = backup::format::resolve_backup_file(sessions, folder, file.filename().native());
        if (!readable) return fail(fmt::format("The file {} cannot be read from its backup", file.string()));
        // A plain backup's own store is served; an encrypted one's decrypted
        // copy lies in the scratch area, which is served already.
        auto relative = readable->lexically_relative(folder);
        if (!relative.empty() && *relative.begin() != "..") QZ_TRY_VOID(server.admit_root(folder));
        return server.url_for(*readable);
    }
    return server.url_for(file);
}

} // namespace

Result<Json> media_url(const CommandArgs& args, CommandContext& context)
{
    fs::path file(args[key::path]);
    if (!file.is_absolute()) return fail(fmt::format("The path {} is not absolute", file.string()));
    auto server = context.services.media_server();
    if (!server) return fail("The media server is not running");
    // Resolving may decrypt the whole file: work for the blocking pool.
    auto url = context.services.runtime().run_blocking(
        [&] { return url_of(*server, file, context.services.sessions()); });
    if (!url) return std::unexpected(url.error());
    return Json(*url);
}

} // namespace quarnel::commands
