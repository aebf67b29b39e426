/*
 * Decodes base64 pcap text, asks for a target through the save dialog and writes the bytes there,
 * so bad input is reported before the user is asked anything.
 */
#include "device/services/capture/pcap_export.h"

#include "core/base64.h"
#include "platform/files/paths.h"
#include "platform/sys_error.h"

#include <fmt/format.h>

namespace quarnel::device::services::capture {

Result<std::optional<std::filesystem::path>> export_pcap_file(platform::Dialogs& dialogs,
    const std::string& suggested_name, std::string_view pcap_base64,
    const std::optional<std::string>& language)
{
    auto bytes = core::base64_decode(pcap_base64);
    if (!bytes) return fail(fmt::format("Base64 decode error: {}", bytes.error().text()));
    auto chosen = dialogs.save_file({ .title = "",
        .suggested_name = suggested_name,
        .start_dir = std::nullopt,
        .filters = { { "PCAP Network Capture", { "pcap" } } },
        .buttons = platform::save_buttons(language) });
    // A dismissed dialog is a success without a path, which callers can tell from an error.
    if (!chosen) return std::optional<std::filesystem::path> {};
    // A view into the decoded buffer, which must outlive the write below.
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto written = platform::write_file_atomically(*chosen, text, 0600);
    if (!written) return platform::fail_os(ErrorCode::FileWriteFailed, written.error());
    return chosen;
}

} // namespace quarnel::device::services::capture
