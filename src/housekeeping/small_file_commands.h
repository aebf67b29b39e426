// The page's small file commands: the default export folder, saving a text the
// page produced, showing the log folder.
#pragma once

#include "core/result.h"
#include "platform/dialogs.h"
#include "platform/opener.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quarnel::housekeeping {

// "Downloads/Quarnel_Export" under the home folder (the XDG download folder on
// Linux), or "./Quarnel_Export" without a home. Never fails; creates nothing.
std::filesystem::path default_export_dir();

// Asks for a file with the save dialog (name preset) and writes `content`
// there: into a temporary file in the same folder, then renamed over the
// chosen name, so a failed write never destroys what the user had. None when
// the dialog is closed; KQZ::FILE_WRITE_FAILED::<OS error text> when writing
// fails. The dialog's buttons speak `language` (none: the toolkit's).
// Command worker (the dialog runs on the main thread).
Result<std::optional<std::filesystem::path>> save_text_file(platform::Dialogs& dialogs,
    const std::string& suggested_name, const std::string& content,
    const std::optional<std::string>& language);

// Creates the application log folder and opens it in the file manager.
Result<void> open_log_folder(const std::optional<std::filesystem::path>& log_dir, platform::Opener& opener);

} // namespace quarnel::housekeeping
