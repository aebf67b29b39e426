// The address book of a backup, "AddressBook.sqlitedb": every person's names,
// display name, phone numbers and e-mail addresses.
//
// Every call opens the database afresh, only reads, and drops the handle (and
// with it any private copy) before it returns; nothing is cached. The
// functions block on the file system and SQLite: a command worker, never the
// main thread. Any number may run at once; they share nothing.
#pragma once

#include "backup/format/backup_sqlite.h"
#include "backup/format/opened_backup.h"
#include "core/json.h"
#include "core/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::contacts {

// The log target of the address-book readers.
inline constexpr std::string_view log_target = "quarnel_lib::contacts";

// The answer for a backup that holds no address book (none listed, or its
// file missing).
inline constexpr std::string_view address_book_not_found_text = "iPhone rehberi bu yedekte bulunamadı.";

inline constexpr std::array<std::string_view, 3> person_required_columns { "First", "Last", "Organization" };
inline constexpr std::array<std::string_view, 3> multi_value_required_columns { "record_id", "property",
    "value" };

// One person of the address book.
struct BackupContact {
    std::int64_t id = 0; // ABPerson ROWID
    std::string first_name; // as stored, "" for NULL
    std::string last_name;
    // First and last name, each trimmed, joined by a space and trimmed; else
    // the trimmed organization; may be empty.
    std::string full_name;
    std::string organization;
    std::vector<std::string> phone_numbers; // trimmed, empty ones left out, duplicates kept
    std::vector<std::string> emails;
    // The person-link row this copy shares with the other copies of the same
    // person (ABPerson.PersonLink, when ABPersonLink holds it); none for a
    // person on its own. Not part of the page's record.
    std::optional<std::int64_t> person_link;
};

// Keys id, firstName, lastName, fullName, organization, phoneNumbers, emails.
Json to_json(const BackupContact& contact);
Json to_json(const std::vector<BackupContact>& contacts);

// Opens "Library/AddressBook/AddressBook.sqlitedb" of a domain containing
// "HomeDomain", else of one containing "AddressBook" (ASCII case ignored,
// shortest domain first), read-only. Fails with address_book_not_found_text
// when neither holds it, otherwise with the first other failure as
// open_backup_sqlite words it (a copy that failed, a file that cannot be
// opened).
Result<backup::format::BackupSqliteHandle> open_address_book(const backup::format::OpenedBackup& backup);

// Succeeds when `table` ('"' removed from the name) has every column of
// `required`. Fails with "Rehber şeması okunamadı: " and SQLite's text, or
// "Rehber şeması desteklenmiyor; eksik sütunlar: " and the missing names in
// the order given, joined by ", " (a missing table misses them all); both
// STORE_UNREADABLE with the store "contacts".
Result<void> require_contacts_columns(
    sqlite3* db, std::string_view table, std::span<const std::string_view> required);

// The trimmed, non-empty pieces of a "||"-joined text, in order; none gives
// none.
std::vector<std::string> split_multi_values(const std::optional<std::string>& joined);

// Every person with a display name, a phone number or an e-mail address, in
// the order of the stored First, then Last (NULL first, then SQLite's
// order). Fails with the texts of open_address_book and
// require_contacts_columns (ABPerson, then ABMultiValue) and "Sorgu
// hazırlanamadı: " with SQLite's text. A row that cannot be read is left out
// with the warning "Rehber satırı N atlandı: REASON"; a failure while
// stepping (a corrupt page) fails the read with "Sorgu başarısız: " and
// SQLite's text, never a shortened list. Both "Sorgu" failures are
// STORE_UNREADABLE with the store "contacts".
Result<std::vector<BackupContact>> read_address_book_contacts(const backup::format::OpenedBackup& backup);

// The same on an address book that is already open.
Result<std::vector<BackupContact>> read_address_book_contacts(sqlite3* address_book);

} // namespace quarnel::readers::contacts
