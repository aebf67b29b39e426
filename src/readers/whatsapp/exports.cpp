#include "readers/whatsapp/exports.h"

#include "core/ascii_text.h"
#include "core/interface_language.h"
#include "core/json_text.h"
#include "core/sqlite.h"
#include "core/thread_group.h"
#include "core/utf8.h"
#include "platform/files/descriptors.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/sys_error.h"
#include "readers/whatsapp/chats.h"
#include "readers/whatsapp/messages.h"
#include "readers/whatsapp/text.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fmt/format.h>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sqlite3.h>
#include <system_error>
#include <utility>

namespace quarnel::readers::whatsapp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::size_t max_stem_bytes = 120;

Result<void> create_export_folder(const fs::path& output_dir)
{
    if (auto made = platform::make_folders(output_dir); !made)
        return platform::fail_os_as(
            ErrorCode::FileWriteFailed, made.error(), "Failed to create export folder: ");
    return {};
}

// "{stem}.csv", or "{stem}_2.csv" and on when an earlier chat of the same
// export took the name. Names are taken without regard to ASCII case (the
// stems are ASCII): on exFAT, FAT and NTFS as other systems see it, "A.csv"
// and "a.csv" are one file, and the second chat would replace the first.
std::string unique_csv_name(const std::string& stem, std::set<std::string>& taken)
{
    auto name = stem + ".csv";
    for (int n = 2; !taken.insert(core::ascii_lower(name)).second; ++n)
        name = fmt::format("{}_{}.csv", stem, n);
    return name;
}

constexpr std::string_view csv_header = "ID,Date (UTC),Direction,Sender,Type,Message\n";
// How much an export holds before it writes: the rows stream to the file.
constexpr std::size_t write_buffer_bytes = 1 << 20;

// csv_escape's text appended to `out`, the plain stretches at once.
void append_csv_escaped(std::string& out, std::string_view text)
{
    auto start = detail::leading_white_space(text);
    if (start < text.size() && std::string_view("=+-@").find(text[start]) != std::string_view::npos)
        out += '\'';
    for (;;) {
        auto special = text.find_first_of("\"\n");
        out.append(text.substr(0, special));
        if (special == std::string_view::npos) return;
        out += text[special] == '"' ? "\"\"" : " ";
        text.remove_prefix(special + 1);
    }
}

void append_csv_row(std::string& csv, const WhatsAppMessage& m)
{
    core::append_json_value(csv, m.id);
    csv += ",\"";
    csv += m.formatted_date;
    csv += m.is_from_me ? "\",\"Outgoing\",\"" : "\",\"Incoming\",\"";
    append_csv_escaped(csv, m.sender_name.value_or(""));
    csv += "\",\"";
    append_csv_escaped(csv, m.media_type_name);
    csv += "\",\"";
    append_csv_escaped(csv, m.text ? std::string_view(*m.text) : std::string_view());
    csv += "\"\n";
}

// The texts of a commit that failed: its rename, or an earlier step.
Result<void> commit_failure(const platform::FsResult<void>& committed)
{
    if (committed) return {};
    auto stage = committed.error().operation == "rename" ? "Failed to finalize file: "
                                                         : "Failed to write temporary file: ";
    return platform::fail_os_as(ErrorCode::FileWriteFailed, committed.error(), stage);
}

// One export file written as it grows: buffered, then flushed to its
// temporary file, renamed over the target on commit; dropped uncommitted, it
// leaves nothing.
class StreamedFile {
public:
    // `mode` as platform::default_file_mode gives it: an export of many
    // files reads it once (it costs a read of /proc, more than a small file).
    static Result<StreamedFile> create(const fs::path& target, std::uint32_t mode)
    {
        auto file = platform::AtomicFile::create(target, mode);
        if (!file)
            return platform::fail_os_as(
                ErrorCode::FileWriteFailed, file.error(), "Failed to write temporary file: ");
        return StreamedFile(std::move(*file));
    }

    std::string& buffer() { return m_buffer; }
    const fs::path& temporary_path() const { return m_file.temporary_path(); }

    Result<void> flush_if_full() { return m_buffer.size() >= write_buffer_bytes ? flush() : Result<void>(); }

    Result<void> flush()
    {
        if (auto written = m_file.write(m_buffer); !written)
            return platform::fail_os_as(
                ErrorCode::FileWriteFailed, written.error(), "Failed to write temporary file: ");
        m_buffer.clear();
        return {};
    }

    Result<void> commit()
    {
        QZ_TRY_VOID(flush());
        return commit_failure(m_file.commit());
    }

    // Written out and left to `batch`, which renames it into place after one
    // flush shared by every file of the export.
    Result<void> finish(platform::AtomicFileBatch& batch)
    {
        QZ_TRY_VOID(flush());
        return commit_failure(batch.finish(std::move(m_file)));
    }

private:
    explicit StreamedFile(platform::AtomicFile file)
        : m_file(std::move(file))
    {
    }

    platform::AtomicFile m_file;
    std::string m_buffer;
};

// One chat's messages of the JSON export, which wait for the chat's count
// (written before them): in memory up to a bound, the rest in a file of
// their own beside the export that no name leads to, read back once the
// count is known. So the export's memory stays bounded, however large a chat.
class ChatMessages {
public:
    explicit ChatMessages(fs::path spill_path)
        : m_spill_path(std::move(spill_path))
    {
    }

    std::string& text() { return m_text; }

    Result<void> spill_if_full()
    {
        if (m_text.size() < write_buffer_bytes) return {};
        if (!m_spill) {
            auto written = platform::create_exclusive(m_spill_path, 0600);
            if (!written)
                return platform::fail_os_as(
                    ErrorCode::FileWriteFailed, written.error(), "Failed to write temporary file: ");
            // Read back through the same file only: one put at the name
            // between the two opens is not this export's.
            auto read = platform::open_regular_with_status(m_spill_path);
            auto made = platform::open_file_status(written->get());
            platform::remove_name_of_open_file(m_spill_path, written->get());
            if (!read)
                return platform::fail_os_as(
                    ErrorCode::FileWriteFailed, read.error(), "Failed to write temporary file: ");
            if (!made || !made->same_file(read->status))
                return platform::fail_os_as(
                    ErrorCode::FileWriteFailed, EEXIST, "Failed to write temporary file: ");
            m_spill.emplace(Spill { std::move(*written), std::move(read->fd) });
        }
        if (auto written = platform::write_all(m_spill->write.get(), m_text); !written)
            return platform::fail_os_as(
                ErrorCode::FileWriteFailed, written.error(), "Failed to write temporary file: ");
        m_spilled += m_text.size();
        m_text.clear();
        return {};
    }

    // Everything so far into `file`, in order; empty after.
    Result<void> move_to(StreamedFile& file)
    {
        if (m_spill) {
            QZ_TRY_VOID(file.flush());
            for (std::uint64_t left = m_spilled; left > 0;) {
                file.buffer().resize(
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, write_buffer_bytes)));
                auto read = platform::read_some(m_spill->read.get(), std::span(file.buffer()));
                if (!read || *read == 0) {
                    file.buffer().clear();
                    if (!read)
                        return platform::fail_os_as(
                            ErrorCode::FileWriteFailed, read.error(), "Failed to write temporary file: ");
                    return fail_as(ErrorCode::FileWriteFailed,
                        "Failed to write temporary file: the spilled messages ended early");
                }
                file.buffer().resize(*read);
                left -= *read;
                QZ_TRY_VOID(file.flush());
            }
            m_spill.reset();
            m_spilled = 0;
        }
        file.buffer() += m_text;
        m_text.clear();
        return file.flush_if_full();
    }

private:
    struct Spill {
        core::UniqueFd write;
        core::UniqueFd read;
    };
    fs::path m_spill_path;
    std::string m_text;
    std::optional<Spill> m_spill;
    std::uint64_t m_spilled = 0;
};

// A JSON text as nlohmann's dump writes it (the same escapes, the same
// refusal of invalid UTF-8), so that the streamed file equals a dumped one.
std::string json_text(std::string_view text)
{
    return nlohmann::json(text).dump();
}

// One message of the JSON export at the depth of a chat's "messages" array,
// its keys in byte order and indented by two blanks, as dump(2) writes it.
// Its texts were read as valid UTF-8, so they are written as dump writes them.
void append_json_message(std::string& out, const WhatsAppMessage& m)
{
    auto field = [&](std::string_view key_line) -> std::string& {
        out += key_line;
        return out;
    };
    out += "      {\n";
    core::append_json_string(field("        \"chatJid\": "), m.chat_jid);
    core::append_json_string(field(",\n        \"formattedDate\": "), m.formatted_date);
    core::append_json_value(field(",\n        \"id\": "), m.id);
    core::append_json_value(field(",\n        \"isFromMe\": "), m.is_from_me);
    core::append_json_value(field(",\n        \"mediaType\": "), m.media_type);
    core::append_json_string(field(",\n        \"mediaTypeName\": "), m.media_type_name);
    core::append_json_value(field(",\n        \"senderName\": "), m.sender_name);
    core::append_json_value(field(",\n        \"status\": "), m.status);
    core::append_json_value(field(",\n        \"text\": "), m.text);
    core::append_json_value(field(",\n        \"timestamp\": "), m.timestamp);
    out += "\n      }";
}

std::string leads_csv(const std::vector<WhatsAppChat>& chats)
{
    std::string csv(byte_order_mark);
    csv += "Phone Number,Contact Name,Is Group,Total Messages,Unread Count,Last Active Date (UTC),Last "
           "Message "
           "Preview\n";
    for (const auto& c : chats)
        csv += fmt::format("\"{}\",\"{}\",\"{}\",{},{},\"{}\",\"{}\"\n",
            csv_escape(c.phone_number.value_or("")), csv_escape(c.name), c.is_group ? "Yes" : "No",
            c.message_count, c.unread_count, c.last_message_date_formatted,
            csv_escape(c.last_message_text.value_or("")));
    return csv;
}

std::string path_text(const fs::path& path)
{
    return core::path_to_utf8_lossy(path);
}

} // namespace

std::string csv_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 1);
    append_csv_escaped(out, text);
    return out;
}

std::string csv_file_stem_for_jid(std::string_view jid)
{
    std::string stem;
    for (std::size_t at = 0; at < jid.size();) {
        auto code_point = detail::code_point_at(jid, at);
        auto c = code_point.value;
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        stem += kept ? static_cast<char>(c) : '_';
        at += code_point.length;
    }
    auto first = stem.find_first_not_of('_');
    if (first == std::string::npos) return "chat_export";
    stem = stem.substr(first, stem.find_last_not_of('_') - first + 1);
    // JIDs are short; a longer one would make a name the file system refuses.
    if (stem.size() > max_stem_bytes) stem.resize(max_stem_bytes);
    return stem;
}

Result<void> write_export_file_atomic(const fs::path& target, std::string_view bytes)
{
    auto folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (auto made = platform::make_folders(folder); !made)
        return platform::fail_os_as(ErrorCode::FileWriteFailed, made.error(), "Failed to create folder: ");

    auto file = platform::AtomicFile::create(target, platform::default_file_mode());
    if (!file)
        return platform::fail_os_as(
            ErrorCode::FileWriteFailed, file.error(), "Failed to write temporary file: ");
    if (auto written = file->write(bytes); !written)
        return platform::fail_os_as(
            ErrorCode::FileWriteFailed, written.error(), "Failed to write temporary file: ");
    return commit_failure(file->commit());
}

// The CSV export's files written on a thread of their own while the calling
// thread reads the store and formats the rows, in the order the rows come:
// creating, writing and closing 2,000 small files costs the system more than
// reading their rows, and the two overlap. What the writer is handed is
// bounded; it does with it exactly what the reader did one chat after the
// other, so the files after a failure are the same.
class CsvFileWriter {
public:
    CsvFileWriter(fs::path output_dir, std::uint32_t mode, platform::AtomicFileBatch& finished)
        : m_output_dir(std::move(output_dir))
        , m_mode(mode)
        , m_finished(finished)
    {
        try {
            m_thread.start([this] { run(); });
            m_threaded = true;
        } catch (const std::system_error&) {
            // No thread to be had: each piece is written as it is handed.
        }
    }

    ~CsvFileWriter() { end(Piece::Kind::Abandon); }

    // The first bytes of the file `name`: the file before it is finished.
    bool start_file(std::string name, std::string bytes)
    {
        return hand({ Piece::Kind::File, std::move(name), std::move(bytes) });
    }
    // More bytes of the file last started.
    bool write(std::string bytes) { return hand({ Piece::Kind::Bytes, {}, std::move(bytes) }); }

    // The last file is finished (`complete`) or dropped, and the writer's
    // outcome answered once it has done all it was handed (a failure of its
    // own, or an exception it met, thrown here).
    Result<void> finish(bool complete)
    {
        end(complete ? Piece::Kind::End : Piece::Kind::Abandon);
        if (m_exception) std::rethrow_exception(std::exchange(m_exception, nullptr));
        return m_failure ? Result<void>(fail(std::move(*m_failure))) : Result<void>();
    }

    // Why the writer stopped, once hand() said so (none for an exception,
    // which finish() throws).
    CommandError failure()
    {
        std::lock_guard lock(m_mutex);
        return m_failure.value_or(CommandError {});
    }

private:
    struct Piece {
        enum class Kind : std::uint8_t { File, Bytes, End, Abandon } kind;
        std::string name;
        std::string bytes;
    };
    // Bytes handed and not yet written, at most: a large chat streams through.
    static constexpr std::size_t max_waiting_bytes = 4 * write_buffer_bytes;

    // False once the writer has failed: nothing more is worth reading.
    bool hand(Piece piece)
    {
        if (!m_threaded) {
            if (!m_ended && !m_failed) process(piece);
            return !m_failed;
        }
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_failed || m_waiting_bytes < max_waiting_bytes; });
        if (m_failed) return false;
        m_waiting_bytes += piece.bytes.size();
        m_pieces.push_back(std::move(piece));
        m_ready.notify_one();
        return true;
    }

    void end(Piece::Kind kind)
    {
        if (m_ended) return;
        m_ended = true;
        if (!m_threaded) {
            Piece last { kind, {}, {} };
            if (!m_failed) process(last);
            m_file.reset();
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_pieces.push_back({ kind, {}, {} });
            m_ready.notify_one();
        }
        m_thread.join_all();
    }

    // Does what the piece says, as the reader once did chat by chat: a new
    // file finishes the one before it, the end finishes the last one, an
    // abandoned export drops it. A failure is kept and ends the writing.
    void process(Piece& piece)
    {
        try {
            Result<void> done;
            if (piece.kind == Piece::Kind::Abandon) {
                m_file.reset();
                return;
            }
            if (piece.kind == Piece::Kind::File || piece.kind == Piece::Kind::End) {
                if (m_file) done = m_file->finish(m_finished);
                m_file.reset();
                if (done && piece.kind == Piece::Kind::File) {
                    auto created = StreamedFile::create(m_output_dir / piece.name, m_mode);
                    if (created)
                        m_file.emplace(std::move(*created));
                    else
                        done = fail(std::move(created.error()));
                }
            }
            if (done && m_file) {
                m_file->buffer() += piece.bytes;
                done = m_file->flush_if_full();
            }
            if (!done) {
                m_file.reset();
                std::lock_guard lock(m_mutex);
                m_failure = std::move(done.error());
                m_failed = true;
                m_room.notify_all();
            }
        } catch (...) {
            m_file.reset();
            std::lock_guard lock(m_mutex);
            m_exception = std::current_exception();
            m_failed = true;
            m_room.notify_all();
        }
    }

    void run()
    {
        for (;;) {
            Piece piece;
            bool failed = false;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return !m_pieces.empty(); });
                piece = std::move(m_pieces.front());
                m_pieces.pop_front();
                m_waiting_bytes -= piece.bytes.size();
                failed = m_failed;
                m_room.notify_all();
            }
            // After a failure the rest is only drained until the end.
            if (!failed) process(piece);
            if (piece.kind == Piece::Kind::End || piece.kind == Piece::Kind::Abandon) break;
        }
        m_file.reset();
    }

    fs::path m_output_dir;
    std::uint32_t m_mode;
    platform::AtomicFileBatch& m_finished; // the writer's own until it has ended
    std::optional<StreamedFile> m_file; // the writer's own: the chat being written
    std::mutex m_mutex;
    std::condition_variable m_ready; // a piece is waiting
    std::condition_variable m_room; // the reader may hand more
    std::deque<Piece> m_pieces; // guarded by m_mutex
    std::size_t m_waiting_bytes = 0; // guarded by m_mutex
    bool m_failed = false; // guarded by m_mutex
    bool m_ended = false; // the reader's
    std::optional<CommandError> m_failure; // read after the end
    std::exception_ptr m_exception; // read after the end
    bool m_threaded = false;
    core::ThreadGroup m_thread; // last: it ends first
};

Result<WhatsAppExportResult> write_whatsapp_csv_export(const backup::format::OpenedBackup& backup,
    const std::vector<std::string>& chat_jids, const fs::path& output_dir, WhatsAppAccountType account)
{
    QZ_TRY_VOID(create_export_folder(output_dir));
    auto store = QZ_TRY(open_whatsapp_chat_storage(backup, account));
    WhatsAppExportResult result { .export_path = path_text(output_dir) };
    std::set<std::string> taken;
    // The file of the chat being read: made at its first message, finished
    // when the next chat begins, so a chat without messages has none. The
    // files finished are renamed into place together, after one flush: the
    // files finished before a failure too, as chat by chat they were.
    platform::AtomicFileBatch finished;
    Result<void> read;
    Result<void> written;
    {
        CsvFileWriter writer(output_dir, platform::default_file_mode(), finished);
        std::optional<std::size_t> file_chat;
        std::string bytes; // of the chat's file, not yet handed to the writer
        // The writer's failure stops the reading; its own words are answered.
        auto stopped = [&] { return fail(writer.failure()); };
        read = for_each_whatsapp_message(
            store.db(), chat_jids, [&](std::size_t chat, WhatsAppMessage message) -> Result<void> {
                if (chat != file_chat) {
                    // The chat before is finished as this one's file is made.
                    if (!bytes.empty() && !writer.write(std::exchange(bytes, {}))) return stopped();
                    std::string start(byte_order_mark);
                    start += csv_header;
                    if (!writer.start_file(
                            unique_csv_name(csv_file_stem_for_jid(chat_jids[chat]), taken), std::move(start)))
                        return stopped();
                    file_chat = chat;
                    result.exported_chats_count += 1;
                }
                append_csv_row(bytes, message);
                result.total_messages_count += 1;
                if (bytes.size() >= write_buffer_bytes && !writer.write(std::exchange(bytes, {})))
                    return stopped();
                return {};
            });
        if (read && !bytes.empty()) writer.write(std::exchange(bytes, {}));
        written = writer.finish(static_cast<bool>(read));
    }
    auto committed = commit_failure(finished.commit());
    QZ_TRY_VOID(written);
    if (!read) return fail(std::move(read.error()));
    QZ_TRY_VOID(committed);
    return result;
}

Result<WhatsAppExportResult> write_whatsapp_json_export(const backup::format::OpenedBackup& backup,
    const std::vector<std::string>& chat_jids, const fs::path& output_dir, WhatsAppAccountType account)
{
    QZ_TRY_VOID(create_export_folder(output_dir));
    auto store = QZ_TRY(open_whatsapp_chat_storage(backup, account));
    auto target = output_dir / "whatsapp_export.json";
    auto file = QZ_TRY(StreamedFile::create(target, platform::default_file_mode()));
    auto& out = file.buffer();

    // A chat's count comes before its messages, so one chat's messages wait
    // in `messages` until the next chat begins; the chats before it are out.
    ChatMessages messages(fs::path(file.temporary_path()) += ".messages");
    std::size_t count = 0;
    std::size_t written_chats = 0;
    std::uint64_t total = 0;
    auto write_chat = [&]() -> Result<void> {
        out += written_chats == 0 ? "[\n" : ",\n";
        fmt::format_to(std::back_inserter(out), "  {{\n    \"chatJid\": {},\n    \"messageCount\": {},\n",
            json_text(chat_jids[written_chats]), count);
        if (count == 0)
            out += "    \"messages\": []\n  }";
        else {
            out += "    \"messages\": [\n";
            QZ_TRY_VOID(messages.move_to(file));
            out += "\n    ]\n  }";
        }
        count = 0;
        ++written_chats;
        return file.flush_if_full();
    };
    try {
        QZ_TRY_VOID(for_each_whatsapp_message(
            store.db(), chat_jids, [&](std::size_t chat, WhatsAppMessage message) -> Result<void> {
                while (written_chats < chat)
                    QZ_TRY_VOID(write_chat());
                if (count > 0) messages.text() += ",\n";
                append_json_message(messages.text(), message);
                ++count;
                ++total;
                return messages.spill_if_full();
            }));
        while (written_chats < chat_jids.size())
            QZ_TRY_VOID(write_chat());
    } catch (const nlohmann::json::exception& error) {
        return fail(fmt::format("Failed to serialize JSON: {}", error.what()));
    }
    store.close();
    out += written_chats == 0 ? "[]" : "\n]";
    QZ_TRY_VOID(file.commit());
    return WhatsAppExportResult { chat_jids.size(), total, path_text(target) };
}

Result<WhatsAppExportResult> export_whatsapp_leads(
    const backup::format::OpenedBackup& backup, const fs::path& output_dir, WhatsAppAccountType account)
{
    QZ_TRY_VOID(create_export_folder(output_dir));
    auto chats = QZ_TRY(read_whatsapp_chats(backup, account, LastMessageText::Whole));
    auto target = output_dir / "whatsapp_customer_leads.csv";
    QZ_TRY_VOID(write_export_file_atomic(target, leads_csv(chats)));
    return WhatsAppExportResult { chats.size(), 0, path_text(target) };
}

namespace {

using SqliteBackup = std::unique_ptr<sqlite3_backup, core::CFree<sqlite3_backup_finish>>;

// SQLite's online backup of `from` into the file at `path`, then the copy
// set to a rollback journal, so that the one file holds everything.
Result<void> copy_database(sqlite3* from, const fs::path& path)
{
    auto to = QZ_TRY(core::open_sqlite_for_writing(path));
    SqliteBackup copy(sqlite3_backup_init(to.get(), "main", from, "main"));
    if (!copy) return fail(core::sqlite_error_text(to.get(), sqlite3_errcode(to.get())));
    int rc = sqlite3_backup_step(copy.get(), -1);
    copy.reset();
    if (rc != SQLITE_DONE) return fail(core::sqlite_error_text(to.get(), rc));
    QZ_TRY_VOID(core::execute_sql(to.get(), "PRAGMA journal_mode=DELETE"));
    return {};
}

} // namespace

Result<std::string> export_whatsapp_database(const backup::format::OpenedBackup& backup,
    WhatsAppAccountType account, platform::Dialogs& dialogs, const std::optional<std::string>& language)
{
    constexpr core::DialogText title { .english = "Save the ChatStorage.sqlite file",
        .turkish = "ChatStorage.sqlite Dosyasını Kaydet",
        .unnamed = "ChatStorage.sqlite Dosyasını Kaydet" };
    QZ_TRY(backup::raw::locate_whatsapp_chat_storage_file(backup, account));
    auto chosen = dialogs.save_file({ .title = title.in(language),
        .suggested_name = "ChatStorage.sqlite",
        .start_dir = {},
        .buttons = platform::save_buttons(language) });
    if (!chosen) return fail_as(ErrorCode::UserCancelled, "CANCELLED");
    auto store = QZ_TRY(open_whatsapp_chat_storage(backup, account));

    auto file = platform::AtomicFile::create_for_export(*chosen, platform::default_file_mode());
    if (!file) return platform::fail_os_as(ErrorCode::FileWriteFailed, file.error(), "Dosya kopyalanamadı: ");
    if (auto copied = copy_database(store.db(), file->temporary_path()); !copied) {
        file->discard();
        return fail_as(ErrorCode::FileWriteFailed, "Dosya kopyalanamadı: " + copied.error().text());
    }
    if (auto committed = file->commit(); !committed)
        return platform::fail_os_as(ErrorCode::FileWriteFailed, committed.error(), "Dosya kopyalanamadı: ");
    // Another path where the destination refused the name chosen.
    return path_text(file->target());
}

} // namespace quarnel::readers::whatsapp
