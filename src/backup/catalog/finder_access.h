// The desktop's side of backups made outside the application: the file
// manager opened on the system's backup folder, where the macOS build would
// bring Finder forward, and the privacy settings, which a Linux desktop does
// not have (access to the folder is plain file permission there).
#pragma once

#include "core/result.h"
#include "platform/opener.h"

namespace quarnel::backup::catalog {

// Opens the file manager on the system's backup folder, or on its nearest
// existing parent while it does not exist yet. True when the file manager was
// started; false when there is no folder to show (no home folder). Fails with
// "Failed to open the file manager: {}" when the opener cannot be started.
// Never waits for the file manager; a command task.
Result<bool> open_finder_for_device(platform::Opener& opener);

// Nothing to open: there is no privacy pane that guards the folder on Linux,
// so this succeeds at once.
Result<void> open_full_disk_access_settings();

} // namespace quarnel::backup::catalog
