// The diagnostics bundle: one zip in the Downloads folder with a description
// of the installation, the log files and the copied crash reports, all passed
// through the redaction first. Also the Full Disk Access probe.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quarnel::housekeeping {

struct FullDiskAccessStatus {
    bool has_access = true;
    bool mobilesync_exists = false;
    bool permission_denied = false;
};

struct DiagnosticsBundleResult {
    bool success = true;
    std::string bundle_path;
    std::uint64_t size_bytes = 0;
};

// Lists the system backup folder (or MobileSync above it) to learn whether
// this process may read it. Never fails.
FullDiskAccessStatus probe_full_disk_access();

// Replaces the home path, e-mail addresses, device identifiers and phone
// numbers by fixed markers, in that order.
std::string redact_log_text(std::string_view text);

// Stages the bundle in a fresh private folder under the scratch root and zips
// it with /usr/bin/zip into a file of a new name in the Downloads folder,
// which is made first when it is missing.
// Fails with the OS error text, "Failed to execute /usr/bin/zip: …" or
// "zip process exited with code: Some(N)" / "…: None". Blocks; command worker.
Result<DiagnosticsBundleResult> build_diagnostics_bundle(const std::optional<std::filesystem::path>& log_dir);

Json to_json(const FullDiskAccessStatus& status);
Json to_json(const DiagnosticsBundleResult& result);

} // namespace quarnel::housekeeping
