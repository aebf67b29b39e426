/*
 * Builds the default export path from the downloads folder, else from the working directory.
 */
#include "lib/small_file_commands.h"

#include "platform/paths.h"

namespace quarnel {

std::filesystem::path default_export_dir() {
    if (auto downloads = platform::downloads_dir()) return *downloads / "Quarnel_Export";
    return "./Quarnel_Export";
}

} // namespace quarnel
