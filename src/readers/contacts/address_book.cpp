/*
 * Reads the people out of an address book database with one query and turns each row into a
 * contact record. The columns the query relies on are verified before it is prepared, while the
 * person link, which some stores lack, is probed separately and replaced by NULL. A row with an
 * unreadable value costs just that person; a failure of the query itself ends the read. One
 * overload opens the backup's database and hands it to the other, which does the reading on a
 * connection that is already open.
 */
#include "readers/contacts/address_book.h"

#include "backup/format/backup_sqlite.h"
#include "core/log.h"
#include "core/sqlite.h"
#include "core/sqlite_columns.h"
#include "core/utf8.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>

namespace quarnel::readers::contacts {

namespace format = backup::format;

namespace {

constexpr std::string_view address_book_path = "Library/AddressBook/AddressBook.sqlitedb";
// The home domain holds the address book on every device; some tools that
// re-pack backups file it under a domain of its own.
constexpr std::array<std::string_view, 2> address_book_domains { "HomeDomain", "AddressBook" };

// The link a person has to its other copies (the same person from another
// account, such as iCloud and Google): ABPerson's PersonLink names a row of
// ABPersonLink, shared by every copy; -1 or NULL, none. Stores without the
// link give NULL.
std::string contacts_sql(bool with_links)
{
    // Numbers and addresses come from subqueries and not from joins, so each person stays one row;
    // joining both would pair every number with every address. GROUP_CONCAT gives NULL when there
    // is nothing to join, which is why columns 4 and 5 are read as optional. read_contact takes
    // the columns by position, so this list and its indexes must change together.
    return fmt::format(
        "SELECT p.ROWID, COALESCE(p.First, ''), COALESCE(p.Last, ''), COALESCE(p.Organization, ''), "
        "(SELECT GROUP_CONCAT(mv.value, '||') FROM ABMultiValue mv WHERE mv.record_id = p.ROWID AND "
        "mv.property = 3) AS phones, "
        "(SELECT GROUP_CONCAT(mv.value, '||') FROM ABMultiValue mv WHERE mv.record_id = p.ROWID AND "
        "mv.property = 4) AS emails, {} AS link "
        "FROM ABPerson p ORDER BY p.First ASC, p.Last ASC",
        with_links ? "(SELECT l.ROWID FROM ABPersonLink l WHERE l.ROWID = p.PersonLink)" : "NULL");
}

bool has_person_links(sqlite3* db)
{
    // Without either half the link is unknown, never an error.
    auto person = core::table_columns(db, "ABPerson");
    auto links = core::table_columns(db, "ABPersonLink");
    // SQLite refuses to prepare a statement that names a missing table or column, so both halves
    // must be there before the linked form of the query is chosen.
    return person && links && person->contains("PersonLink") && !links->empty();
}

std::string display_name(std::string_view first, std::string_view last, std::string_view organization)
{
    // The second trim removes the space left when one half is empty: " Ada " and "" join to "Ada "
    // and end as "Ada". Two blank names leave nothing, and the organization takes over.
    auto joined = fmt::format("{} {}", core::trim_white_space(first), core::trim_white_space(last));
    auto name = core::trim_white_space(joined);
    return std::string(name.empty() ? core::trim_white_space(organization) : name);
}

// The first of columns 0 to 5 that cannot be read ends the function with its error, which the
// caller logs before it goes on to the next row.
Result<BackupContact> read_contact(const core::Statement& row)
{
    BackupContact contact;
    contact.id = QZ_TRY(core::integer_column(row, 0));
    contact.first_name = QZ_TRY(core::text_column(row, 1));
    contact.last_name = QZ_TRY(core::text_column(row, 2));
    contact.organization = QZ_TRY(core::text_column(row, 3));
    contact.phone_numbers = split_multi_values(QZ_TRY(core::optional_text_column(row, 4)));
    contact.emails = split_multi_values(QZ_TRY(core::optional_text_column(row, 5)));
    contact.full_name = display_name(contact.first_name, contact.last_name, contact.organization);
    // A link that cannot be read only leaves the copy on its own.
    if (row.column_type(6) == SQLITE_INTEGER) contact.person_link = row.int64(6);
    return contact;
}

void warn_skipped_row(std::size_t index, const CommandError& reason)
{
    log::warn(log_target, "Rehber satırı {} atlandı: {}", index, reason.text());
}

} // namespace

Json to_json(const BackupContact& c)
{
    return Json { { "id", c.id }, { "firstName", c.first_name }, { "lastName", c.last_name },
        { "fullName", c.full_name }, { "organization", c.organization }, { "phoneNumbers", c.phone_numbers },
        { "emails", c.emails } };
}

Json to_json(const std::vector<BackupContact>& contacts)
{
    // Begun as an array, so that an empty address book still gives a list.
    Json list = Json::array();
    for (const auto& contact : contacts)
        list.push_back(to_json(contact));
    return list;
}

Result<format::BackupSqliteHandle> open_address_book(const format::OpenedBackup& backup)
{
    return format::open_backup_sqlite_of(
        backup, address_book_domains, address_book_path, address_book_not_found_text, "contacts");
}

Result<void> require_contacts_columns(
    sqlite3* db, std::string_view table, std::span<const std::string_view> required)
{
    auto columns = core::table_columns(db, table);
    if (!columns)
        return fail_as(ErrorCode::StoreUnreadable, "Rehber şeması okunamadı: " + columns.error().text(),
            { { "store", "contacts" } });
    // Gathered in full before failing, so that one message names all the missing columns.
    std::vector<std::string_view> missing;
    for (auto column : required)
        if (!columns->contains(column)) missing.push_back(column);
    if (!missing.empty())
        return fail_as(ErrorCode::StoreUnreadable,
            fmt::format("Rehber şeması desteklenmiyor; eksik sütunlar: {}", fmt::join(missing, ", ")),
            { { "store", "contacts" } });
    return {};
}

std::vector<std::string> split_multi_values(const std::optional<std::string>& joined)
{
    std::vector<std::string> pieces;
    if (!joined) return pieces;
    std::string_view rest = *joined;
    while (true) {
        // With no separator left, cut is npos and substr takes the whole rest, so the last piece
        // is trimmed and tested like the others. "a|| ||b" gives "a" and "b"; an empty text is one
        // blank piece and gives none.
        auto cut = rest.find("||");
        auto piece = core::trim_white_space(rest.substr(0, cut));
        if (!piece.empty()) pieces.emplace_back(piece);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 2);
    }
    return pieces;
}

Result<std::vector<BackupContact>> read_address_book_contacts(sqlite3* db)
{
    // Checked before the query is prepared, so that an unknown schema is reported by its missing
    // columns and not as SQLite's prepare error.
    QZ_TRY_VOID(require_contacts_columns(db, "ABPerson", person_required_columns));
    QZ_TRY_VOID(require_contacts_columns(db, "ABMultiValue", multi_value_required_columns));
    auto statement = core::Statement::prepare(db, contacts_sql(has_person_links(db)));
    if (!statement)
        return backup::format::fail_store_read(
            "Sorgu hazırlanamadı: " + statement.error().text(), "contacts");

    std::vector<BackupContact> contacts;
    // The index counts from 0 and includes the rows left out, so the number in a warning is the
    // row's place in the query's result, not in the returned list.
    for (std::size_t index = 0;; ++index) {
        auto row = statement->step();
        if (!row)
            return backup::format::fail_store_read("Sorgu başarısız: " + row.error().text(), "contacts");
        if (!*row) break;
        auto contact = read_contact(*statement);
        if (!contact) {
            warn_skipped_row(index, contact.error());
            continue;
        }
        // A person without a name, a number or an address shows nothing.
        if (contact->full_name.empty() && contact->phone_numbers.empty() && contact->emails.empty()) continue;
        // A person known only by an organization gets this far, since full_name falls back to it.
        contacts.push_back(std::move(*contact));
    }
    return contacts;
}

Result<std::vector<BackupContact>> read_address_book_contacts(const format::OpenedBackup& backup)
{
    // The handle has to stay in scope until the read is done, because the connection belongs to
    // it. The contacts hold their own strings and outlast it.
    auto handle = QZ_TRY(open_address_book(backup));
    return read_address_book_contacts(handle.db());
}

} // namespace quarnel::readers::contacts
