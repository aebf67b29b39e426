// Every argument key of the command surface, each spelled once, with the kind
// it is decoded as. Table rows list these keys; bodies read values with them
// (args[key::backup_path]). A key that one command decodes as another kind
// keeps its one spelling through `as<Kind>(key)`.
#pragma once

#include "commands/arguments.h"

namespace quarnel::commands::key {

using enum ArgumentKind;

// Backups and their files.
inline constexpr ArgumentKey<Text> backup_path { "backupPath" };
inline constexpr auto backup_path_if_any = as<OptText>(backup_path);
inline constexpr ArgumentKey<Text> custom_path { "customPath" };
inline constexpr ArgumentKey<Text> source_backup_path { "sourceBackupPath" };
inline constexpr ArgumentKey<Text> older_backup_path { "olderBackupPath" };
inline constexpr ArgumentKey<Text> newer_backup_path { "newerBackupPath" };
inline constexpr ArgumentKey<Text> path { "path" };
inline constexpr ArgumentKey<Text> password { "password" };
inline constexpr ArgumentKey<Flag> save_to_keychain { "saveToKeychain" };
inline constexpr ArgumentKey<Text> target_dir { "targetDir" };
inline constexpr ArgumentKey<Text> file_id { "fileId" };
inline constexpr ArgumentKey<TextList> file_ids { "fileIds" };
inline constexpr ArgumentKey<Text> output_dir { "outputDir" };
inline constexpr ArgumentKey<Text> output_file { "outputFile" };
inline constexpr ArgumentKey<OptText> reuse_export_dir { "reuseExportDir" };
inline constexpr ArgumentKey<OptFlag> more_batches { "moreBatches" };
inline constexpr ArgumentKey<Text> query { "query" };
inline constexpr auto query_if_any = as<OptText>(query);
inline constexpr ArgumentKey<Uint32> offset { "offset" };
inline constexpr auto offset_if_any = as<OptUint64>(offset);
inline constexpr ArgumentKey<OptUint64> limit { "limit" };
inline constexpr ArgumentKey<JsonValue> report { "report" };
// The page's name for an audit or a comparison it may stop.
inline constexpr ArgumentKey<Text> run_id { "runId" };
inline constexpr auto run_id_if_any = as<OptText>(run_id);

// Devices.
inline constexpr ArgumentKey<Text> udid { "udid" };
inline constexpr auto udid_if_any = as<OptText>(udid);
inline constexpr ArgumentKey<Text> device_udid { "deviceUdid" };
inline constexpr auto device_udid_if_any = as<OptText>(device_udid);
inline constexpr ArgumentKey<Flag> network { "network" };
inline constexpr auto network_if_any = as<OptFlag>(network);
inline constexpr ArgumentKey<Text> bundle_id { "bundleId" };
inline constexpr ArgumentKey<Text> base64_image { "base64Image" };
inline constexpr ArgumentKey<OptText> diag_type { "diagType" };
inline constexpr ArgumentKey<Text> filename { "filename" };
inline constexpr ArgumentKey<Text> kind { "kind" };
inline constexpr ArgumentKey<OptText> language { "language" };
inline constexpr ArgumentKey<OptUint64> max_packets { "maxPackets" };
inline constexpr ArgumentKey<OptUint64> max_bytes { "maxBytes" };
inline constexpr ArgumentKey<OptUint64> duration_secs { "durationSecs" };
inline constexpr ArgumentKey<OptText> process_filter { "processFilter" };
inline constexpr ArgumentKey<Text> pcap_base64 { "pcapBase64" };

// Messages and contacts.
inline constexpr ArgumentKey<OptText> account_type { "accountType" };
inline constexpr ArgumentKey<Text> chat_jid { "chatJid" };
inline constexpr ArgumentKey<TextList> chat_jids { "chatJids" };
inline constexpr ArgumentKey<Int64> message_id { "messageId" };
inline constexpr ArgumentKey<Text> chat_identifier { "chatIdentifier" };
// A message window's filter: "all", "text" or "media".
inline constexpr ArgumentKey<OptText> message_filter { "filter" };
inline constexpr ArgumentKey<Text> folder_path { "folderPath" };
inline constexpr ArgumentKey<Text> thread_id { "threadId" };

// Files the page hands over.
inline constexpr ArgumentKey<Text> suggested_name { "suggestedName" };
inline constexpr ArgumentKey<Text> content { "content" };

// The shell's own commands.
inline constexpr ArgumentKey<Text> url { "url" };
inline constexpr ArgumentKey<Int64> code { "code" };
inline constexpr ArgumentKey<OptText> level { "level" };
inline constexpr ArgumentKey<Text> message { "message" };

} // namespace quarnel::commands::key
