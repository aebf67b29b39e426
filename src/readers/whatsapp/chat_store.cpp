#include "readers/whatsapp/chat_store.h"

#include "backup/format/manifest_index.h"
#include "core/apple_time.h"
#include "core/log.h"
#include "core/sqlite.h"
#include "core/utc_time.h"

#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace quarnel::readers::whatsapp {

namespace fs = std::filesystem;
using backup::format::BackupSqliteHandle;
using backup::format::OpenedBackup;

namespace {

// The database in exactly `domain`. The lookup by fragment behind
// open_backup_sqlite then finds this very domain, the shortest one that
// contains its own name.
Result<BackupSqliteHandle> open_in_domain(const OpenedBackup& backup, std::string_view domain)
{
    auto file_id = backup::format::find_file_id(backup.index(), domain, backup::raw::chat_storage_file_name);
    if (!file_id) return fail("Manifest query error: " + file_id.error().text());
    if (!*file_id)
        return fail_as(ErrorCode::StoreMissing,
            fmt::format("SQLite dosyası bulunamadı: {}", backup::raw::chat_storage_file_name),
            { { "store", "whatsapp" }, { "file", std::string(backup::raw::chat_storage_file_name) } });
    return backup::format::open_backup_sqlite(backup, domain, backup::raw::chat_storage_file_name);
}

} // namespace

Result<BackupSqliteHandle> open_whatsapp_chat_storage(const OpenedBackup& backup, WhatsAppAccountType account)
{
    auto candidates = backup::raw::chat_storage_candidates(account);
    CommandError last;
    for (auto domain : candidates.domains) {
        auto store = candidates.exact
            ? open_in_domain(backup, domain)
            : backup::format::open_backup_sqlite(backup, domain, backup::raw::chat_storage_file_name);
        if (store) return store;
        // An account's store that is there and cannot be read is the answer,
        // not the absence of the next candidate.
        if (!store.error().is(ErrorCode::StoreMissing)) return fail(std::move(store).error());
        last = std::move(store).error();
    }
    return fail(std::move(last));
}

Result<ColumnSet> require_whatsapp_columns(
    sqlite3* db, std::string_view table, std::initializer_list<std::string_view> required)
{
    auto columns = core::table_columns(db, table);
    if (!columns)
        return fail_as(ErrorCode::StoreUnreadable, "WhatsApp şeması okunamadı: " + columns.error().text(),
            { { "store", "whatsapp" } });
    std::vector<std::string_view> missing;
    for (auto column : required)
        if (!columns->contains(column)) missing.push_back(column);
    if (!missing.empty())
        return fail_as(ErrorCode::StoreUnreadable,
            fmt::format("WhatsApp şeması desteklenmiyor; eksik sütunlar: {}", fmt::join(missing, ", ")),
            { { "store", "whatsapp" } });
    return columns;
}

std::int64_t whatsapp_date_to_unix_ms(double seconds)
{
    double ms = (seconds + core::apple_epoch_offset_seconds) * 1000.0;
    if (std::isnan(ms)) return 0;
    // 2^63 is exact in a double; every double at or above it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (ms >= limit) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

std::optional<double> readable_whatsapp_date(const core::Statement& row, int column)
{
    auto date = core::optional_number_column(row, column);
    if (date) return *date;
    log::warn(log_target, "WhatsApp tarihi okunamadı: {}", date.error().text());
    return std::nullopt;
}

std::string format_whatsapp_date(std::optional<double> seconds)
{
    std::string text;
    append_whatsapp_date(text, seconds);
    return text;
}

void append_whatsapp_date(std::string& out, std::optional<double> seconds)
{
    using namespace std::chrono;
    if (!seconds) {
        out += "Unknown";
        return;
    }
    auto ms = whatsapp_date_to_unix_ms(*seconds);
    auto whole_seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    auto day = whole_seconds / 86400 - (whole_seconds % 86400 < 0 ? 1 : 0);
    auto second_of_day = whole_seconds - day * 86400;
    // Four-digit years only; the rest is no date a phone wrote.
    constexpr auto first_day = sys_days(year(0) / January / 1).time_since_epoch().count();
    constexpr auto end_day = sys_days(year(10000) / January / 1).time_since_epoch().count();
    if (day < first_day || day >= end_day) {
        out += "Unknown";
        return;
    }
    core::append_utc_date_time(out, year_month_day { sys_days(days(day)) }, second_of_day);
}

} // namespace quarnel::readers::whatsapp
