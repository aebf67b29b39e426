// One opening of a backup per command: an encrypted backup's listing reads its
// Manifest.plist once however many rows it lists, and a single-file export
// that fails half way leaves the file the user chose to replace as it was.
#include "backup/crypto/unlocked_sessions.h"
#include "backup/files/backup_files.h"
#include "backup/format/unlock_backup.h"
#include "backup_files_support.h"
#include "commands/command_table.h"
#include "temp_home.h"

#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::backup_files_test;
namespace fs = std::filesystem;

namespace {

// Opens of one file, counted by the kernel as they happen.
class OpenCounter {
public:
    explicit OpenCounter(const fs::path& file)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0) ::inotify_add_watch(m_fd, file.c_str(), IN_OPEN);
    }
    ~OpenCounter()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    // The opens reported so far; the events of calls that have returned are
    // queued already.
    int take()
    {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0) return count;
            for (char* at = buffer; at < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->mask & IN_OPEN) ++count;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    int m_fd;
};

TEST(OpenedBackup, EncryptedListingReadsManifestPlistOnce)
{
    qt::TempHome home;
    nlohmann::json desc = { { "folder", "enc" }, { "preset", "encrypted" },
        { "bulk",
            { { "count", 250 }, { "store", true }, { "size", 64 }, { "domain", "CameraRollDomain" },
                { "pathTemplate", "Media/Bulk/IMG_{i:06d}.JPG" } } } };
    auto generated = qt::generate_backups(desc, home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    const auto& enc = *generated->find("enc");
    auto session = backup::format::create_unlocked_session(enc.path, enc.password);
    ASSERT_TRUE(session) << session.error().text();
    backup::crypto::UnlockedSessionRegistry sessions;
    sessions.register_session(enc.path, *session);

    OpenCounter opens(enc.path / "Manifest.plist");
    ASSERT_TRUE(opens.ok());
    auto page = backup::files::list_backup_files(opened_backup(enc.path, sessions), "Media/Bulk/", 0);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page->files.size(), 200u);
    EXPECT_TRUE(std::all_of(page->files.begin(), page->files.end(),
        [](const auto& entry) { return entry.size_bytes == std::optional<std::uint64_t>(64); }));
    EXPECT_EQ(opens.take(), 1);
}

// Every row that reads its backup through the command's context opens it
// at most once a call, whatever the body then reads: the first call opens
// it, and the calls after it share that opening while the backup is
// unchanged (a body that opened the backup itself would show here). The
// payload of each row is made from its own arguments, so a row flagged later
// is checked too.
TEST(OpenedBackup, EveryCommandThatReadsItsBackupOpensItOnce)
{
    qt::TempHome home;
    auto generated
        = qt::generate_backups({ { "folder", "wa" }, { "preset", "whatsapp-both" } }, home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    const auto& backup = generated->backups.front();
    CommandRunner runner;
    std::size_t rows = 0;
    for (const auto& row : commands::command_table()) {
        if (!row.opens_backup) continue;
        ++rows;
        SCOPED_TRACE(row.name);
        nlohmann::json payload = nlohmann::json::object();
        for (const auto& argument : row.arguments()) {
            std::string key(argument.key);
            using enum commands::ArgumentKind;
            if (key == "backupPath")
                payload[key] = backup.path.string();
            else if (key == "outputDir")
                payload[key] = (home.root() / "out" / row.name).string();
            else if (key == "fileId")
                payload[key] = std::string(40, 'a');
            else if (argument.kind == Text)
                payload[key] = "x";
            else if (argument.kind == TextList)
                payload[key] = nlohmann::json::array();
            else if (argument.kind == Uint32 || argument.kind == Int64)
                payload[key] = 1;
            else if (argument.kind == Flag)
                payload[key] = false;
        }
        OpenCounter opens(backup.path / "Manifest.plist");
        ASSERT_TRUE(opens.ok());
        qt::call(runner.handle(), row.name, payload);
        EXPECT_EQ(opens.take(), rows == 1 ? 1 : 0);
    }
    EXPECT_GT(rows, 0u);
}

// Writes past `bytes` fail with EFBIG while it lives (the signal that would
// end the process is ignored), as on a disk that fills up.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_signal);
    }

private:
    rlimit m_old {};
    void (*m_signal)(int) = nullptr;
};

TEST(OpenedBackup, FailedSingleExportKeepsTheChosenFile)
{
    qt::TempHome home;
    nlohmann::json desc = { { "folder", "plain" },
        { "files",
            { { { "domain", "HomeDomain" }, { "path", "Documents/big.bin" }, { "size", 64 * 1024 } } } } };
    auto generated = qt::generate_backups(desc, home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    const auto& plain = *generated->find("plain");
    const auto* big = plain.find_file("HomeDomain", "Documents/big.bin");
    ASSERT_NE(big, nullptr);

    auto folder = home.root() / "out";
    fs::create_directories(folder);
    auto chosen = folder / "kept.txt";
    const std::string old_bytes = "the user's own file";
    qt::write_file(chosen, old_bytes);
    CommandRunner runner({ chosen.string() });
    qt::Reply answer;
    {
        FileSizeLimit limit(4096);
        answer = qt::call(runner.handle(), "export_backup_file",
            { { "backupPath", plain.path.string() }, { "fileId", big->file_id } });
    }
    EXPECT_FALSE(answer.ok) << answer.value();
    EXPECT_EQ(qt::read_file(chosen), old_bytes);
    // Nothing of the failed copy is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "kept.txt" }));
}

} // namespace
