// The page's small file commands: the default export folder, saving a text the
// page produced, showing the log folder.
#pragma once

#include <filesystem>

namespace quarnel {

// "Downloads/Quarnel_Export" under the home folder (the XDG download folder on
// Linux), or "./Quarnel_Export" without a home. Never fails; creates nothing.
std::filesystem::path default_export_dir();

} // namespace quarnel
