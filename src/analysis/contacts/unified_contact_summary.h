// Whom the owner of a device exchanged messages with, and where: one row per
// phone number found in the address book, a WhatsApp chat (either account)
// or a Messages conversation, with the message counts of each and whether a
// contact holds it. Numbers meet on their phone key (normalize_phone_key),
// so one number written in different ways is one row: a national form meets
// its international one also where the national number is shorter than ten
// digits (readers::contacts::PhoneKeys).
//
// Blocks on the file system and SQLite (it runs the three readers one after
// another): a command worker, never the main thread. Only reads; nothing is
// kept between calls and nothing is logged.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/json.h"
#include "readers/contacts/address_book.h"
#include "readers/sms/sms_records.h"
#include "readers/whatsapp/records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarnel::analysis::contacts {

struct UnifiedContactSummary {
    // The full name of the contact that holds the number (also when empty),
    // else the shown number.
    std::string display_name;
    std::string phone_number; // the phone key, digits only
    // The number as a person reads it: as the address book stores it, else a
    // WhatsApp number in international form ("+" and its digits), else the
    // Messages conversation's identifier as stored. Never the key, whose
    // last ten digits drop the country code of a longer number.
    std::string display_phone;
    std::int64_t whatsapp_message_count = 0;
    std::int64_t sms_count = 0;
    bool appears_in_contacts = false;
};

// Keys displayName, phoneNumber, whatsappMessageCount, smsCount,
// appearsInContacts, displayPhone.
Json to_json(const UnifiedContactSummary& row);
Json to_json(const std::vector<UnifiedContactSummary>& rows);

// What the join reads of a backup; a source the backup does not hold is empty.
struct ContactSources {
    std::vector<readers::contacts::BackupContact> contacts;
    std::vector<readers::whatsapp::WhatsAppChat> chats; // the standard account's, then the business one's
    std::vector<readers::sms::SmsConversation> conversations;
    // The device's region (ISO 3166, "MG") as the backup tells it, or empty:
    // the country of the national numbers it holds.
    std::string region;
};

// Reads the three sources. The chats are those of the standard and the
// business account; only when neither gives a chat, those of any WhatsApp
// store. A source that is not in the backup (StoreMissing) is empty; one that
// is there and cannot be read fails with its reason, so that no person is
// said not to be in contacts that could not be read.
Result<ContactSources> read_contact_sources(const backup::format::OpenedBackup& backup);

// The rows of the sources, ordered by sort_contact_summaries. A number two
// different persons hold is ambiguous: it gives no row and its messages
// are counted nowhere. A contact that lists one number twice keeps it, and
// so do the linked copies of one person (person_link): they are one person,
// named by the first copy with a name.
std::vector<UnifiedContactSummary> join_contact_sources(const ContactSources& sources);

// Ascending by the display name under Unicode's default lower-case mapping
// (the same in every language: a capital I becomes a dotted small i),
// compared as UTF-8 bytes; equal names by phone key.
void sort_contact_summaries(std::vector<UnifiedContactSummary>& rows);

// join_contact_sources of read_contact_sources.
Result<std::vector<UnifiedContactSummary>> get_unified_contact_summary(
    const backup::format::OpenedBackup& backup);

} // namespace quarnel::analysis::contacts
