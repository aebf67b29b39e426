// How well the personal databases of a backup can be read: the Messages
// database, the address book and the WhatsApp chat store. Each diagnosis
// opens its database as the readers do, checks the same required columns,
// then reads every row of the main tables with the types the readers expect
// and counts the rows that read, the rows that do not and why. It never
// returns row content, only counts and reason lines; nothing is written or
// kept.
//
// Blocks on the file system and SQLite: a command worker, never the main
// thread. Any number may run at once.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::analysis::read_diagnostics {

// The reasons a probe row does not read.
inline constexpr std::string_view null_required_column = "NULL required column";
inline constexpr std::string_view malformed_conversation_row = "malformed conversation row";
inline constexpr std::string_view malformed_date = "malformed date";
inline constexpr std::string_view malformed_message_row = "malformed message row";
inline constexpr std::string_view malformed_contact_row = "malformed contact row";
inline constexpr std::string_view malformed_chat_row = "malformed chat row";

struct ReadDiagnostics {
    std::uint64_t attempted = 0; // parsed + skipped
    std::uint64_t parsed = 0;
    std::uint64_t skipped = 0;
    // "N rows: REASON", one per reason, ordered by the reason byte by byte.
    std::vector<std::string> warnings;
};

// Keys attempted, parsed, skipped, warnings.
Json to_json(const ReadDiagnostics& diagnostics);

// What one probe row gave: none when it read, else its reason.
using RowOutcome = std::optional<std::string_view>;

ReadDiagnostics summarize_row_outcomes(std::span<const RowOutcome> outcomes);

// The chat probe of `chat`, then the message probe of `message`. Fails with
// the texts of open_sms_db and require_sms_columns, or with SQLite's own text
// when a probe cannot be prepared or stepped.
Result<ReadDiagnostics> diagnose_sms_reads(const backup::format::OpenedBackup& backup);

// The person probe of ABPerson. Fails with the texts of open_address_book
// and require_contacts_columns (ABPerson only), or SQLite's own text.
Result<ReadDiagnostics> diagnose_contacts_reads(const backup::format::OpenedBackup& backup);

// The chat probe of ZWACHATSESSION, then the message probe of ZWAMESSAGE,
// in the store of any WhatsApp account. Fails with the texts of
// open_whatsapp_chat_storage and require_whatsapp_columns, or SQLite's own
// text.
Result<ReadDiagnostics> diagnose_whatsapp_reads(const backup::format::OpenedBackup& backup);

} // namespace quarnel::analysis::read_diagnostics
