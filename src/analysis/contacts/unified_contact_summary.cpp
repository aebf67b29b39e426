#include "analysis/contacts/unified_contact_summary.h"

#include "backup/format/backup_sqlite.h"
#include "backup/format/folder_classification.h"
#include "core/plist.h"
#include "core/unicode_text.h"
#include "readers/contacts/phone_key.h"
#include "readers/sms/sms_conversations.h"
#include "readers/whatsapp/chats.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace quarnel::analysis::contacts {

namespace {

namespace ab = readers::contacts;
namespace wa = readers::whatsapp;

// A source the backup does not hold is empty; one that is there and cannot
// be read fails the summary, which would otherwise say of a person in the
// address book that they are not in the contacts.
template<typename Record> Result<std::vector<Record>> or_empty(Result<std::vector<Record>> read)
{
    if (read) return std::move(*read);
    if (read.error().is(ErrorCode::StoreMissing)) return std::vector<Record> {};
    return std::unexpected(std::move(read.error()));
}

struct MessageCounts {
    std::int64_t whatsapp = 0;
    std::int64_t sms = 0;
};

// The persons that hold each key, every person once (by one of its copies).
using ContactIndex = std::unordered_map<std::string, std::vector<const ab::BackupContact*>>;

// Linked copies of one person (the address book's person links) are one
// holder: a number both copies hold is the person's, not ambiguous.
bool same_person(const ab::BackupContact& a, const ab::BackupContact& b)
{
    return &a == &b || (a.person_link && a.person_link == b.person_link);
}

ContactIndex index_contacts(const std::vector<ab::BackupContact>& contacts, const ab::PhoneKeys& keys)
{
    ContactIndex index;
    for (const auto& contact : contacts) {
        for (const auto& number : contact.phone_numbers) {
            auto key = keys.key(number);
            if (!key) continue;
            auto& holders = index[*key];
            auto same = std::find_if(holders.begin(), holders.end(),
                [&](const ab::BackupContact* held) { return same_person(*held, contact); });
            if (same == holders.end())
                holders.push_back(&contact);
            else if ((*same)->full_name.empty() && !contact.full_name.empty())
                *same = &contact; // the copy with a name speaks for the person
        }
    }
    return index;
}

// The first spelling of each key, in the order the sources are offered.
using ShownNumbers = std::unordered_map<std::string, std::string>;

void offer_shown_number(ShownNumbers& shown, const ab::PhoneKeys& keys, const std::string& written)
{
    auto key = keys.key(written);
    if (!key) return;
    auto trimmed = std::string_view(written);
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
        trimmed.remove_suffix(1);
    shown.try_emplace(*key, trimmed);
}

UnifiedContactSummary unified_summary_row(const std::string& key, const ContactIndex& index,
    const std::unordered_map<std::string, MessageCounts>& counts, const ShownNumbers& shown)
{
    UnifiedContactSummary row;
    row.phone_number = key;
    auto spelled = shown.find(key);
    row.display_phone = spelled != shown.end() ? spelled->second : key;
    if (auto held = index.find(key); held != index.end()) {
        row.display_name = held->second.front()->full_name;
        row.appears_in_contacts = true;
    } else {
        row.display_name = row.display_phone;
    }
    if (auto counted = counts.find(key); counted != counts.end()) {
        row.whatsapp_message_count = counted->second.whatsapp;
        row.sms_count = counted->second.sms;
    }
    return row;
}

// The device's region as the backup tells it: the region of the device's own
// number ("Phone Number" of Info.plist), else the region of its locale
// ("AppleLocale" of the global preferences); empty when it tells neither.
std::string device_region(const backup::format::OpenedBackup& backup)
{
    if (auto info = backup.info_plist(); info && info->as_dict())
        if (const auto* number = core::dict_string(*info, "Phone Number"))
            if (auto region = ab::region_of_phone_number(*number)) return *region;
    auto preferences = backup::format::find_backup_file_like_domain(
        backup, "HomeDomain", "Library/Preferences/.GlobalPreferences.plist");
    if (!preferences || !*preferences) return {};
    auto list = backup::format::read_property_list_file(**preferences);
    if (!list || !list->as_dict()) return {};
    const auto* locale = core::dict_string(*list, "AppleLocale");
    if (!locale) return {};
    return ab::region_of_locale(*locale).value_or("");
}

} // namespace

Json to_json(const UnifiedContactSummary& row)
{
    return Json { { "displayName", row.display_name }, { "phoneNumber", row.phone_number },
        { "whatsappMessageCount", row.whatsapp_message_count }, { "smsCount", row.sms_count },
        { "appearsInContacts", row.appears_in_contacts }, { "displayPhone", row.display_phone } };
}

Json to_json(const std::vector<UnifiedContactSummary>& rows)
{
    Json list = Json::array();
    for (const auto& row : rows)
        list.push_back(to_json(row));
    return list;
}

Result<ContactSources> read_contact_sources(const backup::format::OpenedBackup& backup)
{
    ContactSources sources;
    sources.contacts = QZ_TRY(or_empty(ab::read_address_book_contacts(backup)));
    // Each account reads only its own app's stores, so a chat is counted once.
    sources.chats = QZ_TRY(or_empty(wa::read_whatsapp_chats(backup, wa::WhatsAppAccountType::Standard)));
    auto business = QZ_TRY(or_empty(wa::read_whatsapp_chats(backup, wa::WhatsAppAccountType::Business)));
    sources.chats.insert(sources.chats.end(), std::make_move_iterator(business.begin()),
        std::make_move_iterator(business.end()));
    if (sources.chats.empty())
        sources.chats = QZ_TRY(or_empty(wa::read_whatsapp_chats(backup, wa::WhatsAppAccountType::Any)));
    sources.conversations = QZ_TRY(or_empty(readers::sms::read_sms_conversations(backup)));
    sources.region = device_region(backup);
    return sources;
}

std::vector<UnifiedContactSummary> join_contact_sources(const ContactSources& sources)
{
    // Every number as written, WhatsApp's with the "+" of its international form.
    std::vector<std::string> numbers;
    for (const auto& contact : sources.contacts)
        numbers.insert(numbers.end(), contact.phone_numbers.begin(), contact.phone_numbers.end());
    for (const auto& chat : sources.chats)
        if (chat.phone_number) numbers.push_back("+" + *chat.phone_number);
    for (const auto& conversation : sources.conversations)
        numbers.push_back(conversation.chat_identifier);
    const ab::PhoneKeys phone_keys(sources.region, numbers);

    auto index = index_contacts(sources.contacts, phone_keys);
    auto ambiguous = [&](const std::string& key) {
        auto held = index.find(key);
        return held != index.end() && held->second.size() > 1;
    };

    std::unordered_map<std::string, MessageCounts> counts;
    auto count = [&](const std::optional<std::string>& number, std::int64_t messages, bool whatsapp) {
        if (!number) return;
        auto key = phone_keys.key(*number);
        if (!key || ambiguous(*key)) return;
        auto& counted = counts[*key];
        (whatsapp ? counted.whatsapp : counted.sms) += messages;
    };
    for (const auto& chat : sources.chats)
        count(chat.phone_number ? std::optional<std::string>("+" + *chat.phone_number) : std::nullopt,
            chat.message_count, true);
    for (const auto& conversation : sources.conversations)
        count(conversation.chat_identifier, conversation.message_count, false);

    std::set<std::string> keys;
    for (const auto& [key, counted] : counts)
        keys.insert(key);
    for (const auto& [key, holders] : index)
        if (holders.size() == 1) keys.insert(key);

    ShownNumbers shown;
    for (const auto& contact : sources.contacts)
        for (const auto& number : contact.phone_numbers)
            offer_shown_number(shown, phone_keys, number);
    // A WhatsApp number is the whole international number without its plus.
    for (const auto& chat : sources.chats)
        if (chat.phone_number) offer_shown_number(shown, phone_keys, "+" + *chat.phone_number);
    for (const auto& conversation : sources.conversations)
        offer_shown_number(shown, phone_keys, conversation.chat_identifier);

    std::vector<UnifiedContactSummary> rows;
    rows.reserve(keys.size());
    for (const auto& key : keys)
        rows.push_back(unified_summary_row(key, index, counts, shown));
    sort_contact_summaries(rows);
    return rows;
}

void sort_contact_summaries(std::vector<UnifiedContactSummary>& rows)
{
    std::vector<std::pair<std::string, UnifiedContactSummary>> keyed;
    keyed.reserve(rows.size());
    for (auto& row : rows)
        keyed.emplace_back(core::unicode_lower(row.display_name), std::move(row));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.phone_number < b.second.phone_number;
    });
    rows.clear();
    for (auto& [name, row] : keyed)
        rows.push_back(std::move(row));
}

Result<std::vector<UnifiedContactSummary>> get_unified_contact_summary(
    const backup::format::OpenedBackup& backup)
{
    return join_contact_sources(QZ_TRY(read_contact_sources(backup)));
}

} // namespace quarnel::analysis::contacts
