/*
 * Offers a default export folder, saves text to a file picked in a dialog, and shows the log
 * folder. Saving passes the chosen path to an atomic write, and failures travel back as results,
 * with a closed dialog kept apart from them.
 */
#include "housekeeping/small_file_commands.h"

#include "core/handles.h"
#include "platform/files/paths.h"
#include "platform/paths.h"
#include "platform/sys_error.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::housekeeping {

namespace fs = std::filesystem;

fs::path default_export_dir()
{
    if (auto downloads = platform::downloads_dir()) return *downloads / "Quarnel_Export";
    return "./Quarnel_Export";
}

// Writes all of `content` to a new file beside `target` and renames it into
// place; keeps the mode of a file it replaces.
static Result<void> write_replacing(const fs::path& target, const std::string& content)
{
    // The mode has to be read before the write, because afterwards the name belongs to the new
    // file.
    auto existing = platform::file_status(target);
    auto mode = existing ? existing->permissions() : platform::default_file_mode();
    auto written = platform::write_file_atomically(target, content, mode);
    if (!written) return platform::fail_os(ErrorCode::FileWriteFailed, written.error().error_number);
    return {};
}

Result<std::optional<fs::path>> save_text_file(platform::Dialogs& dialogs, const std::string& suggested_name,
    const std::string& content, const std::optional<std::string>& language)
{
    auto chosen = dialogs.save_file({ .title = "",
        .suggested_name = suggested_name,
        .start_dir = std::nullopt,
        .buttons = platform::save_buttons(language) });
    // Closing the dialog is a success holding an empty optional, so callers must check both the
    // result and its value.
    if (!chosen) return std::optional<fs::path> {};
    QZ_TRY_VOID(write_replacing(*chosen, content));
    return chosen;
}

Result<void> open_log_folder(const std::optional<fs::path>& log_dir, platform::Opener& opener)
{
    if (!log_dir) return fail("the application log folder cannot be resolved: no home folder");
    // Made first, so that the opener is given a folder that exists even before anything was
    // logged.
    if (auto made = platform::make_folders(*log_dir); !made) return platform::fail_os(made.error());
    return opener.open_path(*log_dir);
}

} // namespace quarnel::housekeeping
