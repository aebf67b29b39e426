/*
 * Measures how many rows of the personal databases read with the expected types. Each diagnosis
 * opens its database, checks the schema and describes its queries as probes: SQL plus the expected
 * type of each result column. The probes run one after another into a single list of outcomes,
 * which is then summed up into counts and warnings. A bad row is only counted, but a failure to
 * open, prepare or step ends the diagnosis with an error and no partial counts.
 */
#include "analysis/read_diagnostics/read_diagnostics.h"

#include "core/sqlite.h"
#include "core/utf8.h"
#include "readers/contacts/address_book.h"
#include "readers/sms/sms_database.h"
#include "readers/whatsapp/chat_store.h"

#include <fmt/format.h>
#include <map>
#include <sqlite3.h>

namespace quarnel::analysis::read_diagnostics {

namespace {

namespace sms = readers::sms;
namespace contacts = readers::contacts;
namespace wa = readers::whatsapp;

enum class Kind { Integer, Text, Number };

// What one result column must hold. Matched to the query by position, so a probe's SQL and its
// column list must change together.
struct ProbeColumn {
    Kind kind;
    // Whether NULL makes the row fail. An optional column may be NULL, but a value in it must
    // still have the right kind.
    bool required;
};

constexpr ProbeColumn required_integer { Kind::Integer, true };
constexpr ProbeColumn required_text { Kind::Text, true };
constexpr ProbeColumn optional_integer { Kind::Integer, false };
constexpr ProbeColumn optional_text { Kind::Text, false };
constexpr ProbeColumn optional_number { Kind::Number, false };

// A date this far from the epoch, in either unit, is no date a device wrote.
constexpr std::uint64_t date_magnitude_limit = std::uint64_t { 1 } << 62;

struct Probe {
    std::string sql;
    std::vector<ProbeColumn> columns;
    // The reason for a value of the wrong kind in this probe. Outcomes keep a view of it beyond
    // the probe's run, so it must be text that outlives them, such as the header's constants.
    std::string_view malformed;
    // The column whose failures are "malformed date", in the Messages probe.
    std::optional<int> date_column = std::nullopt;
};

// Tests the type of the cell itself, because SQLite can store a value of another type than its
// column declares. Text must also be valid UTF-8; a blob or a number in a text column does not
// read.
bool reads_as(const core::Statement& row, int column, Kind kind)
{
    int type = row.column_type(column);
    switch (kind) {
    case Kind::Integer:
        return type == SQLITE_INTEGER;
    case Kind::Number:
        return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
    case Kind::Text:
        return type == SQLITE_TEXT && core::is_valid_utf8(row.text(column));
    }
    return false;
}

RowOutcome row_outcome(const core::Statement& row, const Probe& probe)
{
    // The first column that does not read decides.
    for (int column = 0; column < static_cast<int>(probe.columns.size()); ++column) {
        const auto& expected = probe.columns[static_cast<std::size_t>(column)];
        if (row.is_null(column)) {
            if (expected.required) return null_required_column;
            continue;
        }
        // Without a date column the optional is empty and equals no index, so the probe's own
        // reason is used.
        if (!reads_as(row, column, expected.kind))
            return column == probe.date_column ? malformed_date : probe.malformed;
    }
    // Reached only when all columns have the right kind, so the date is an integer here. A NULL
    // date passes.
    if (probe.date_column && !row.is_null(*probe.date_column)) {
        auto date = row.int64(*probe.date_column);
        // Negated as unsigned because the smallest 64-bit integer has no positive counterpart: its
        // magnitude comes out as 2^63 and is refused, where a signed negation would overflow.
        auto magnitude = date < 0 ? std::uint64_t { 0 } - static_cast<std::uint64_t>(date)
                                  : static_cast<std::uint64_t>(date);
        if (magnitude >= date_magnitude_limit) return malformed_date;
    }
    return std::nullopt;
}

Result<void> run_probe(sqlite3* db, const Probe& probe, std::vector<RowOutcome>& outcomes)
{
    auto statement = QZ_TRY(core::Statement::prepare(db, probe.sql));
    while (QZ_TRY(statement.step()))
        outcomes.push_back(row_outcome(statement, probe));
    return {};
}

Result<ReadDiagnostics> run_probes(sqlite3* db, std::span<const Probe> probes)
{
    // Shared by all probes, so the result doesn't tell the tables apart. With 3 chats that read
    // and 100 messages of which 2 have a bad date, attempted is 103, parsed 101, skipped 2, and
    // the one warning is "2 rows: malformed date".
    std::vector<RowOutcome> outcomes;
    for (const auto& probe : probes)
        QZ_TRY_VOID(run_probe(db, probe, outcomes));
    return summarize_row_outcomes(outcomes);
}

bool has_zstatus_column(const wa::ColumnSet& message_columns)
{
    return message_columns.contains("ZSTATUS");
}

// Builds the message query from the columns this store has, because naming an absent one would
// make the prepare fail. An absent column is replaced by a constant of the same type, so the query
// always gives eight columns in the order the message probe lists them.
std::string whatsapp_message_sql(const wa::ColumnSet& columns)
{
    auto item = [&](const char* column, const char* present, const char* absent) {
        return columns.contains(column) ? present : absent;
    };
    // ZMESSAGESTATUS wins when both status columns exist, and ZSTATUS is read only in its absence.
    const char* status = columns.contains("ZMESSAGESTATUS") ? "COALESCE(ZMESSAGESTATUS,0)"
        : has_zstatus_column(columns)                       ? "COALESCE(ZSTATUS,0)"
                                                            : "0";
    return fmt::format(
        "SELECT Z_PK,{},ZMESSAGEDATE,COALESCE(ZISFROMME,0),{},{},{},ZCHATSESSION FROM ZWAMESSAGE",
        item("ZTEXT", "COALESCE(ZTEXT,'')", "''"), status,
        item("ZMESSAGETYPE", "COALESCE(ZMESSAGETYPE,0)", "0"),
        item("ZFROMJID", "COALESCE(ZFROMJID,'')", "''"));
}

} // namespace

Json to_json(const ReadDiagnostics& d)
{
    return Json { { "attempted", d.attempted }, { "parsed", d.parsed }, { "skipped", d.skipped },
        { "warnings", d.warnings } };
}

ReadDiagnostics summarize_row_outcomes(std::span<const RowOutcome> outcomes)
{
    ReadDiagnostics diagnostics;
    // Keyed by the text of the reason, so the same reason from two probes, such as a NULL in a
    // required column, is counted in one line.
    std::map<std::string_view, std::uint64_t> by_reason;
    for (const auto& outcome : outcomes) {
        ++diagnostics.attempted;
        if (outcome)
            ++by_reason[*outcome];
        else
            ++diagnostics.parsed;
    }
    diagnostics.skipped = diagnostics.attempted - diagnostics.parsed;
    for (const auto& [reason, count] : by_reason)
        diagnostics.warnings.push_back(fmt::format("{} rows: {}", count, reason));
    return diagnostics;
}

Result<ReadDiagnostics> diagnose_sms_reads(const backup::format::OpenedBackup& backup)
{
    auto handle = QZ_TRY(sms::open_sms_db(backup));
    constexpr sms::SmsTable tables[]
        = { sms::SmsTable::Chat, sms::SmsTable::Message, sms::SmsTable::ChatMessageJoin };
    QZ_TRY(sms::require_sms_schema(handle.db(), tables));
    // The message probe's closing 1 is the zero-based position of `date` in its query. Text and
    // date stay optional, so a message without either still reads. COALESCE turns a NULL flag or
    // service into a value, which leaves `chat_identifier` as the one column here that can fail
    // for NULL.
    const Probe probes[] = {
        { "SELECT chat_identifier,display_name,service_name FROM chat",
            { required_text, optional_text, optional_text }, malformed_conversation_row },
        { "SELECT text,date,COALESCE(is_from_me,0),COALESCE(service,'') FROM message",
            { optional_text, optional_integer, required_integer, required_text }, malformed_message_row, 1 },
    };
    return run_probes(handle.db(), probes);
}

Result<ReadDiagnostics> diagnose_contacts_reads(const backup::format::OpenedBackup& backup)
{
    auto handle = QZ_TRY(contacts::open_address_book(backup));
    QZ_TRY_VOID(
        contacts::require_contacts_columns(handle.db(), "ABPerson", contacts::person_required_columns));
    // COALESCE makes a missing name part an empty text, so a person fails only for a value that
    // isn't text or isn't valid UTF-8.
    const Probe probes[] = {
        { "SELECT COALESCE(First,''),COALESCE(Last,''),COALESCE(Organization,'') FROM ABPerson",
            { required_text, required_text, required_text }, malformed_contact_row },
    };
    return run_probes(handle.db(), probes);
}

Result<ReadDiagnostics> diagnose_whatsapp_reads(const backup::format::OpenedBackup& backup)
{
    auto handle = QZ_TRY(wa::open_whatsapp_chat_storage(backup, wa::WhatsAppAccountType::Any));
    QZ_TRY(wa::require_whatsapp_columns(handle.db(), "ZWACHATSESSION",
        { "Z_PK", "ZCONTACTJID", "ZPARTNERNAME", "ZUNREADCOUNT", "ZLASTMESSAGEDATE", "ZMESSAGECOUNTER" }));
    // The returned set also decides which optional columns the message query names.
    auto message_columns = QZ_TRY(wa::require_whatsapp_columns(
        handle.db(), "ZWAMESSAGE", { "Z_PK", "ZMESSAGEDATE", "ZISFROMME", "ZCHATSESSION" }));
    // The dates may be integers or floating-point numbers and may be NULL. Neither probe names a
    // date column, so their size isn't checked and a wrong type counts as a malformed row. Z_PK
    // and ZCHATSESSION have no COALESCE: a message without a chat session counts as a NULL in a
    // required column.
    const Probe probes[] = {
        { "SELECT Z_PK,COALESCE(ZCONTACTJID,''),COALESCE(ZPARTNERNAME,''),COALESCE(ZUNREADCOUNT,0),"
          "ZLASTMESSAGEDATE,COALESCE(ZMESSAGECOUNTER,0) FROM ZWACHATSESSION",
            { required_integer, required_text, required_text, required_integer, optional_number,
                required_integer },
            malformed_chat_row },
        { whatsapp_message_sql(message_columns),
            { required_integer, required_text, optional_number, required_integer, required_integer,
                required_integer, required_text, required_integer },
            malformed_message_row },
    };
    return run_probes(handle.db(), probes);
}

} // namespace quarnel::analysis::read_diagnostics
