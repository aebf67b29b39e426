// Writing a capture's pcap data to a file the user picks. Blocking until the
// user answers the save dialog, then on the file system; a command worker.
#pragma once

#include "core/result.h"
#include "platform/dialogs.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::device::services::capture {

// Decodes `pcap_base64` first ("Base64 decode error: {}", before any dialog
// opens), asks for the file (the suggested name, the filter "PCAP Network
// Capture" for "pcap") and writes it, replacing a file there, readable by the
// user alone: the capture shows which app talked to which server. None when
// the user closed the dialog. A write failure is FILE_WRITE_FAILED with the
// system's text; the target keeps its old content then. The dialog's buttons
// speak `language` (none: the toolkit's).
Result<std::optional<std::filesystem::path>> export_pcap_file(platform::Dialogs& dialogs,
    const std::string& suggested_name, std::string_view pcap_base64,
    const std::optional<std::string>& language);

} // namespace quarnel::device::services::capture
