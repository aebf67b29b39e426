// The register of the files the program is writing in folders of the user's:
// written down with their identity before they have their names, until they
// are placed or removed; closed at the end, when the clean-up removes what it
// names; swept at the next start for a run that was killed, removing only
// what the program provably made (through the deletion guard).
#include "app/exit_cleanup.h"
#include "backup/deletion/deletion_guard.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"
#include "platform/unfinished_outputs.h"
#include "temp_home.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

fs::path register_folder()
{
    return platform::unfinished_output_folders().front();
}

fs::path own_list()
{
    return register_folder() / fmt::format("{}.list", ::getpid());
}

std::vector<platform::UnfinishedOutput> own_listed()
{
    auto list = platform::parse_unfinished_output_list(
        qt::read_file(own_list()), static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(list);
    return list ? list->files : std::vector<platform::UnfinishedOutput> {};
}

std::vector<fs::path> listed_paths()
{
    std::vector<fs::path> paths;
    for (const auto& file : own_listed())
        paths.push_back(file.path);
    return paths;
}

platform::UnfinishedOutput made(const fs::path& path)
{
    struct stat info { };
    struct stat folder { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(::stat(path.parent_path().c_str(), &folder), 0) << path;
    return { path, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::uint64_t>(folder.st_dev), static_cast<std::uint64_t>(folder.st_ino) };
}

// A process ID that no process holds now, for a list whose run must read as
// ended: a fixed one may belong to another test's process on a busy machine.
// Above most machines' pid_max, where no process can take it meanwhile.
std::uint32_t ended_process_id(std::uint32_t after = 4'194'000)
{
    for (std::uint32_t id = after;; ++id)
        if (::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH) return id;
}

std::string this_boot()
{
    auto boot = qt::read_file("/proc/sys/kernel/random/boot_id");
    boot.erase(boot.find_last_not_of("\n") + 1);
    return boot;
}

// A run of this boot that started at a time no running process did.
std::string header(std::uint32_t pid, std::string_view boot = this_boot(), std::uint64_t started = 1)
{
    return fmt::format("quarnel-unfinished-outputs 2 {} {} {}\n", pid, boot, started);
}

std::string line(const platform::UnfinishedOutput& file)
{
    auto text = file.identified()
        ? fmt::format("F {} {} {} {} {} ", file.device, file.inode, file.folder_device, file.folder_inode,
            file.path.native().size())
        : fmt::format("N {} {} {} ", file.folder_device, file.folder_inode, file.path.native().size());
    return text + file.path.native() + "\n";
}

// Runs `work` in a child process that kills itself at its end, as a run
// killed mid-export.
void in_killed_child(const std::function<void()>& work)
{
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        work();
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

struct NamelessRefused {
    explicit NamelessRefused(bool refuse) { platform::refuse_nameless_files_for_test(refuse); }
    ~NamelessRefused() { platform::refuse_nameless_files_for_test(false); }
};

} // namespace

TEST(UnfinishedOutputs, NamedFromCreationUntilPlacedOrRemovedThenClosedAtTheEnd)
{
    qt::TempHome home;
    fs::path out = home.root() / "out\nwith a line feed";
    fs::create_directories(out);

    auto file = platform::AtomicFile::create(out / "a.txt", 0644);
    ASSERT_TRUE(file);
    auto partial = platform::ExclusiveFile::create(
        out / "b.partial", 0644, platform::ExclusiveFile::Unfinished::Named);
    ASSERT_TRUE(partial);
    EXPECT_EQ(listed_paths(), (std::vector<fs::path> { file->temporary_path(), out / "b.partial" }));
    EXPECT_EQ(own_listed(), (std::vector { made(file->temporary_path()), made(out / "b.partial") }));

    ASSERT_TRUE(file->write("whole"));
    ASSERT_TRUE(file->commit());
    partial->discard();
    // Nothing unfinished: no list, nor the folders made for it, is left.
    EXPECT_FALSE(fs::exists(own_list()));
    EXPECT_FALSE(fs::exists(own_list().parent_path()));
    EXPECT_EQ(qt::read_file(out / "a.txt"), "whole");

    auto left = platform::AtomicFile::create(out / "c.txt", 0644);
    ASSERT_TRUE(left);
    auto closed
        = platform::close_unfinished_outputs(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    ASSERT_TRUE(closed);
    ASSERT_EQ(closed->size(), 1u);
    EXPECT_EQ((*closed)[0], made(left->temporary_path()));
    // Closed: no new unfinished file is made.
    auto refused = platform::AtomicFile::create(out / "d.txt", 0644);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_number, ECANCELED);
    EXPECT_TRUE(backup::deletion::remove_unfinished_output((*closed)[0]));
    EXPECT_FALSE(fs::exists(left->temporary_path()));
    platform::remove_unfinished_output_list();
    EXPECT_FALSE(fs::exists(own_list()));
#if QUARNEL_TEST_HOOKS
    platform::reopen_unfinished_outputs();
#endif
}

// Where a file system makes no nameless file, each file is made under its
// name and its identity written down before a byte goes into it; the
// process's own temporary name is written down before its file is made.
TEST(UnfinishedOutputs, WithoutNamelessFilesTheIdentityComesBeforeAnyByte)
{
    qt::TempHome home;
    NamelessRefused refused(true);
    fs::path out = home.root() / "out";
    fs::create_directories(out);
    auto partial = platform::ExclusiveFile::create(
        out / "IMG_0001.HEIC.partial", 0644, platform::ExclusiveFile::Unfinished::Named);
    ASSERT_TRUE(partial) << partial.error().text();
    auto temporary = platform::AtomicFile::create(out / "a.txt", 0644);
    ASSERT_TRUE(temporary);
    EXPECT_EQ(own_listed(),
        (std::vector { made(out / "IMG_0001.HEIC.partial"), made(temporary->temporary_path()) }));
    auto lines = qt::read_file(own_list());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines; // header, F, N F
    // The temporary name's "N" line, then its "F" line.
    auto named_at = lines.find("\nN ");
    EXPECT_LT(named_at, lines.rfind("\nF ")) << lines;
    partial->discard();
}

// A file made by a relative path is listed by its absolute one, the only
// kind the sweep takes, and forgotten by the path it was made with.
TEST(UnfinishedOutputs, ARelativePathIsListedAbsolute)
{
    qt::TempHome home;
    auto before = fs::current_path();
    fs::current_path(home.root());
    auto file = platform::AtomicFile::create("relative.txt", 0644);
    ASSERT_TRUE(file) << file.error().text();
    auto listed = own_listed();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], made(fs::canonical(home.root()) / file->temporary_path().filename()));
    auto partial = platform::ExclusiveFile::create(
        "IMG_0001.HEIC.partial", 0644, platform::ExclusiveFile::Unfinished::Named);
    ASSERT_TRUE(partial) << partial.error().text();
    EXPECT_EQ(own_listed().back(), made(fs::canonical(home.root()) / "IMG_0001.HEIC.partial"));
    partial->discard();
    ASSERT_TRUE(file->write("x"));
    ASSERT_TRUE(file->commit());
    EXPECT_FALSE(fs::exists(own_list()));
    fs::current_path(before);
}

TEST(UnfinishedOutputs, ListsAreReadByLengthAndACutLineEndsThem)
{
    std::string with_line_feed = "/x/.a\nb.quarnel-1-2.tmp";
    auto content = header(7, "b0a7", 99)
        + fmt::format("N 1 2 {0} {1}\nN 1 2 8 /y/c.txt\nF 3 4 1 2 {0} {1}\nF 5 6 1 2 8 /y/d.txt\n",
            with_line_feed.size(), with_line_feed)
        + "F 7 8 1 2 8 /y/c.txt\nX 8 /y/d.txt\nF 1 1 1 1 9 /y/../e.x\nF 1 1 1 1 6 y/f.x\nF 9 9 1 2 100 "
          "/z/cut";
    // A path's last line holds; a path out of its normal form is passed over.
    auto list = platform::parse_unfinished_output_list(content, 7);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->boot_id, "b0a7");
    EXPECT_EQ(list->started, 99u);
    EXPECT_EQ(list->files,
        (std::vector<platform::UnfinishedOutput> {
            { with_line_feed, 3, 4, 1, 2 }, { "/y/c.txt", 7, 8, 1, 2 } }));
    for (std::string odd :
        { header(8) + "F 1 1 1 1 6 /a.tmp\n", std::string("quarnel-unfinished-outputs 1 7 - 0\n"),
            std::string("F 1 1 1 1 6 /a.tmp\n"), header(7).substr(0, 20) })
        EXPECT_FALSE(platform::parse_unfinished_output_list(odd, 7)) << odd;

    EXPECT_EQ(platform::unfinished_output_list_owner("4242.list"), 4242u);
    for (const char* name : { "list", ".list", "12a.list", "-1.list", "+1.list", "4242.lst", "0.list",
             "04242.list", "4194304.list", "4294967295.list", "99999999999.list" })
        EXPECT_EQ(platform::unfinished_output_list_owner(name), std::nullopt) << name;
}

TEST(UnfinishedOutputs, OnlyTheProgramsOwnMarkedFilesAreRemoved)
{
    qt::TempHome home;
    fs::path out = home.root() / "out";
    fs::create_directories(out / "other");
    auto write = [&](const std::string& name) {
        qt::write_file(out / name, "x");
        return made(out / name);
    };
    auto temporary = write(".a.txt.quarnel-12-3.tmp");
    write(".a.txt.quarnel-12-3.tmp-journal");
    auto partial = write("IMG_0001.HEIC.partial");
    auto unmarked = write("a.txt");
    auto other_file = write(".b.txt.quarnel-12-4.tmp");
    write("users.txt");
    // The user's file in its place now: another inode (made while the first lived).
    fs::rename(out / "users.txt", out / ".b.txt.quarnel-12-4.tmp");
    auto to_link = write(".c.quarnel-1-1.tmp");
    fs::remove(out / ".c.quarnel-1-1.tmp");
    fs::create_symlink(out / "a.txt", out / ".c.quarnel-1-1.tmp");
    // The right file, but said to be in another folder than it was made in.
    auto moved = write("IMG_0002.HEIC.partial");
    moved.folder_inode = made(out / "other").inode;

    EXPECT_TRUE(backup::deletion::remove_unfinished_output(temporary));
    EXPECT_FALSE(fs::exists(out / ".a.txt.quarnel-12-3.tmp-journal")) << "its journal goes with it";
    EXPECT_TRUE(backup::deletion::remove_unfinished_output(partial));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(unmarked));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(other_file));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(to_link));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(moved));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output({ "relative/.a.quarnel-1-1.tmp", 1, 1, 1, 1 }));
    EXPECT_TRUE(fs::exists(out / "a.txt"));
    EXPECT_TRUE(fs::exists(out / ".b.txt.quarnel-12-4.tmp"));
    EXPECT_TRUE(fs::is_symlink(out / ".c.quarnel-1-1.tmp"));
    EXPECT_TRUE(fs::exists(out / "IMG_0002.HEIC.partial"));
    EXPECT_FALSE(fs::exists(out / ".a.txt.quarnel-12-3.tmp"));
    EXPECT_FALSE(fs::exists(out / "IMG_0001.HEIC.partial"));

    for (const char* name :
        { ".a.quarnel-1-2.tmp", ".a.quarnel-1-2.tmp-wal", "a.partial", ".x.y.quarnel-10-20.tmp" })
        EXPECT_TRUE(backup::deletion::is_unfinished_output_name(name)) << name;
    for (const char* name : { "a.tmp", ".a.quarnel--2.tmp", ".a.quarnel-1-.tmp", "a.quarnel-1-2.tmp",
             ".partial", ".a.quarnel-1-2.tmpx", ".quarnel-1-2.tmp" })
        EXPECT_FALSE(backup::deletion::is_unfinished_output_name(name)) << name;
}

TEST(AtomicFile, TemporaryNameFitsAFolderEntryForTheLongestTarget)
{
    qt::TempHome home;
    std::string longest(platform::max_name_bytes, 'n');
    auto name = platform::temporary_name_for(longest, 123456789);
    EXPECT_LE(name.size(), platform::max_name_bytes);
    EXPECT_TRUE(name.ends_with(fmt::format(".quarnel-{}-123456789.tmp", ::getpid())));
    EXPECT_TRUE(backup::deletion::is_unfinished_output_name(name));
    auto file = platform::AtomicFile::create(home.root() / longest, 0644);
    ASSERT_TRUE(file) << file.error().os_text();
    ASSERT_TRUE(file->write("x"));
    EXPECT_TRUE(file->commit());
    EXPECT_EQ(qt::read_file(home.root() / longest), "x");
}

// A process killed between naming a file and saying what it made leaves a
// name alone: the next start removes it only where the name is that
// process's own temporary name. A partial name never stands alone (it is
// reached by a rename after its identity), so one without an identity is
// never the program's: no time after a crash makes it so.
TEST(UnfinishedOutputs, ANameWithoutItsFileIsRemovedOnlyWhereItIsTheEndedProcesssOwn)
{
    qt::TempHome home;
    fs::path out = home.root() / "out";
    fs::create_directories(out);
    auto unidentified = [&](const std::string& name) {
        qt::write_file(out / name, "x");
        auto file = made(out / name);
        file.device = file.inode = 0;
        return file;
    };
    auto own = unidentified(".a.txt.quarnel-866-4.tmp");
    auto another_process = unidentified(".a.txt.quarnel-8660-4.tmp");
    auto partial = unidentified("IMG_0001.HEIC.partial");
    auto linked_twice = unidentified(".d.quarnel-866-7.tmp");
    fs::create_hard_link(out / ".d.quarnel-866-7.tmp", out / "users-copy");
    fs::create_symlink(out / "users.txt", out / ".b.quarnel-866-5.tmp");
    auto link = made(out / "users-copy");
    link.path = out / ".b.quarnel-866-5.tmp";
    link.device = link.inode = 0;

    EXPECT_FALSE(backup::deletion::remove_unfinished_output(own)) << "no ended owner given";
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(another_process, 866));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(partial, 866));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(linked_twice, 866));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(link, 866));
    EXPECT_TRUE(backup::deletion::remove_unfinished_output(own, 866));
    EXPECT_FALSE(fs::exists(own.path));
    for (const auto* kept : { &another_process, &partial, &linked_twice })
        EXPECT_TRUE(fs::exists(kept->path)) << kept->path;
    EXPECT_TRUE(fs::is_symlink(link.path));
}

// The start's sweep beside lists and folders that are forged, stale, linked
// or odd: none of them costs a user's file; every run killed mid-export has
// its files removed.
TEST(UnfinishedOutputs, TheSweepRemovesOnlyWhatAKilledRunProvablyMade)
{
    qt::TempHome home;
    fs::path out = home.downloads() / "export";
    fs::path config = home.home() / ".config/app";
    fs::create_directories(out);
    fs::create_directories(config);
    fs::create_directories(register_folder());
    fs::permissions(register_folder(), fs::perms::owner_all, fs::perm_options::replace);

    // The user's own files, under the program's kind of names among them.
    std::map<fs::path, std::string> users = {
        { home.downloads() / "video.mp4.partial", "user 1" },
        { config / "state.partial", "user 2" },
        { out / ".a.txt.quarnel-4242-1.tmp", "user 3" },
        { out / "IMG_0009.HEIC.partial", "user 4" },
        { home.root() / "list-of-the-user", "user 5" },
    };
    for (const auto& [path, content] : users)
        qt::write_file(path, content);
    auto forged = [&](std::string name, const std::string& content) {
        qt::write_file(register_folder() / name, content);
    };
    auto video = made(home.downloads() / "video.mp4.partial");
    auto state = made(config / "state.partial");
    auto wrong_folder = state;
    wrong_folder.folder_inode = made(home.downloads()).inode;
    fs::create_symlink(config, home.home() / "link-to-config");
    auto through_link = wrong_folder;
    through_link.path = home.home() / "link-to-config/state.partial";
    auto named_only = made(out / ".a.txt.quarnel-4242-1.tmp");
    named_only.device = named_only.inode = 0;
    auto users_partial = made(out / "IMG_0009.HEIC.partial");

    struct Case {
        const char* what;
        std::function<void()> set_up;
    };
    std::vector<Case> cases = {
        { "partial and temporary names without identity",
            [&] {
                auto without = video;
                without.device = without.inode = 0;
                auto state_without = state;
                state_without.device = state_without.inode = 0;
                forged("4243.list", header(4243) + line(without) + line(state_without) + line(named_only));
            } },
        { "the user's files with identity but in another folder than made",
            [&] { forged("4244.list", header(4244) + line(wrong_folder) + line(through_link)); } },
        { "a path with '..'",
            [&] {
                auto up = state;
                up.path = home.downloads() / "../.config/app/state.partial";
                forged("4245.list", header(4245) + line(up));
            } },
        { "a list with another ID in its header", [&] { forged("4246.list", header(4247) + line(state)); } },
        { "a list that is a link to the user's file",
            [&] {
                qt::write_file(home.root() / "list-of-the-user", header(4248) + line(state));
                users[home.root() / "list-of-the-user"] = header(4248) + line(state);
                fs::create_symlink(home.root() / "list-of-the-user", register_folder() / "4248.list");
            } },
        { "lists named by no valid ID",
            [&] {
                for (const char* name : { "0.list", "4294967295.list", "04249.list", "x.list" })
                    forged(name, header(0) + line(state));
            } },
        { "a list larger than any run writes",
            [&] {
                std::string big = header(4250) + line(state);
                big.resize(32u << 20, '\n');
                forged("4250.list", big);
            } },
        { "a list of another user",
            [&] {
                // Only root can give a file to another user; a regular
                // user's run leaves this case out.
                if (::geteuid() != 0) return;
                forged("4251.list", header(4251) + line(state));
                ASSERT_EQ(::chown((register_folder() / "4251.list").c_str(), 65534, 65534), 0);
            } },
        { "a list that is a FIFO",
            [&] { ASSERT_EQ(::mkfifo((register_folder() / "4252.list").c_str(), 0600), 0); } },
        { "a user's file made under a partial name after the program's was removed",
            [&] {
                auto gone = made(out / "IMG_0009.HEIC.partial");
                gone.inode += 1000000; // the program's file, another inode than the user's now there
                forged("4253.list", header(4253) + line(gone));
            } },
        { "the user's partial file named without identity, found in place of a failed creation",
            [&] {
                auto named = users_partial;
                named.device = named.inode = 0;
                forged("4254.list", header(4254) + line(named));
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.set_up();
    }
    // Lists of runs killed as they began them: empty, or a header cut short.
    auto empty_owner = ended_process_id();
    auto cut_owner = ended_process_id(empty_owner + 1);
    forged(fmt::format("{}.list", empty_owner), "");
    forged(fmt::format("{}.list", cut_owner), header(cut_owner).substr(0, 31));
    // The register's folder itself a link into the user's files, with a
    // list there: another data folder whose register is that link.
    fs::path other_data = home.root() / "other-data";
    fs::create_directories(other_data / "Quarnel");
    fs::create_directories(home.root() / "users-folder");
    qt::write_file(home.root() / "users-folder/4255.list", header(4255) + line(state));
    fs::create_symlink(home.root() / "users-folder", other_data / "Quarnel/unfinished-outputs");

    // The killed runs: nameless files, and the other way.
    std::vector<fs::path> killed_runs_files;
    for (bool refuse : { false, true }) {
        in_killed_child([&] {
            NamelessRefused refused(refuse);
            auto atomic = platform::AtomicFile::create(out / fmt::format("whole-{}.txt", refuse), 0644);
            auto partial
                = platform::ExclusiveFile::create(out / fmt::format("IMG_100{}.HEIC.partial", refuse), 0644,
                    platform::ExclusiveFile::Unfinished::Named);
            if (!atomic || !partial) ::_exit(2);
            (void)atomic->write("decrypted bytes");
            (void)partial->write("decrypted bytes");
            std::ofstream(home.root() / fmt::format("made-{}", refuse)) << atomic->temporary_path().native();
            ::kill(::getpid(), SIGKILL); // before the files' destructors could remove them
        });
        killed_runs_files.push_back(qt::read_file(home.root() / fmt::format("made-{}", refuse)));
        killed_runs_files.push_back(out / fmt::format("IMG_100{}.HEIC.partial", refuse));
    }
    // A killed run whose ID now belongs to another live process (1: init),
    // started at another time: swept all the same.
    in_killed_child([&] {
        auto partial = platform::ExclusiveFile::create(
            out / "IMG_2000.HEIC.partial", 0644, platform::ExclusiveFile::Unfinished::Named);
        if (!partial) ::_exit(2);
        auto content = qt::read_file(own_list());
        std::ofstream(register_folder() / "1.list")
            << header(1, this_boot(), 123456789012) + content.substr(content.find('\n') + 1);
        ::unlink(own_list().c_str());
        ::kill(::getpid(), SIGKILL);
    });
    killed_runs_files.push_back(out / "IMG_2000.HEIC.partial");
    for (const auto& path : killed_runs_files)
        ASSERT_TRUE(fs::exists(path)) << path;

    // A live run of the program keeps its files.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t live = ::fork();
    ASSERT_GE(live, 0);
    if (live == 0) {
        auto partial = platform::ExclusiveFile::create(
            out / "IMG_3000.HEIC.partial", 0644, platform::ExclusiveFile::Unfinished::Named);
        (void)!::write(ready[1], partial ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    EXPECT_EQ(app::sweep_unfinished_outputs(), killed_runs_files.size());
    {
        home.set_env("XDG_DATA_HOME", other_data.string());
        EXPECT_EQ(app::sweep_unfinished_outputs(), 0u);
        home.set_env("XDG_DATA_HOME", home.data_home().string());
    }
    for (const auto& path : killed_runs_files)
        EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& [path, content] : users)
        EXPECT_EQ(qt::read_file(path), content) << path;
    EXPECT_EQ(qt::read_file(home.root() / "users-folder/4255.list"), header(4255) + line(state));
    EXPECT_TRUE(fs::exists(out / "IMG_3000.HEIC.partial"));
    // The swept lists are gone; the odd ones stay, for no list the program
    // did not write is removed.
    for (const auto& name : { std::string("1.list"), std::string("4243.list"),
             fmt::format("{}.list", empty_owner), fmt::format("{}.list", cut_owner) })
        EXPECT_FALSE(fs::exists(register_folder() / name)) << name;
    for (const char* name : { "4246.list", "4248.list", "0.list", "4250.list", "4252.list" })
        EXPECT_TRUE(fs::exists(fs::symlink_status(register_folder() / name))) << name;
    if (::geteuid() == 0) {
        EXPECT_TRUE(fs::exists(register_folder() / "4251.list"));
    }

    ::kill(live, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(live, &status, 0), live);
    EXPECT_EQ(app::sweep_unfinished_outputs(), 1u);
    EXPECT_FALSE(fs::exists(out / "IMG_3000.HEIC.partial"));
    ::close(ready[0]);
    ::close(ready[1]);
}

// No list can be written where the data folder is: the register goes to the
// runtime folder; where none can be written either, no file is made.
TEST(UnfinishedOutputs, NoFileIsMadeThatNoListNames)
{
    qt::TempHome home;
    fs::path out = home.root() / "out";
    fs::create_directories(out);
    fs::create_directories(home.data_home());
    qt::write_file(home.data_home() / "Quarnel", "a file in the data folder's way");
    {
        auto file = platform::AtomicFile::create(out / "a.txt", 0644);
        ASSERT_TRUE(file) << file.error().text();
        auto list = home.runtime() / "kqz_unfinished-outputs" / fmt::format("{}.list", ::getpid());
        auto content = qt::read_file(list);
        EXPECT_NE(content.find(file->temporary_path().native()), std::string::npos) << content;
    }
    fs::create_directories(home.runtime());
    qt::write_file(home.runtime() / "kqz_unfinished-outputs", "in the way too");
    auto refused = platform::ExclusiveFile::create(
        out / "b.partial", 0644, platform::ExclusiveFile::Unfinished::Named);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(platform::SysFault::NotRecorded)) << refused.error().text();
    EXPECT_EQ(refused.error().error_number, ENOLCK);
    EXPECT_NE(refused.error().text().find("cannot write its list of unfinished files"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(out));
}

// On an exFAT drive (FUSE, which makes no nameless file and has no
// RENAME_NOREPLACE), an export's files are made and a killed run's swept.
TEST(UnfinishedOutputs, OnAnExfatDriveAKilledRunsFilesAreSwept)
{
    qt::TempHome home;
    fs::path image = home.root() / "drive.img";
    fs::path mount = home.root() / "drive";
    fs::create_directories(mount);
    auto run
        = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
    std::string loop;
    if (::geteuid() != 0
        || !run(fmt::format("truncate -s 32M '{}' && mkfs.exfat '{}'", image.string(), image.string())))
        GTEST_SKIP() << "cannot make an exFAT image here";
    auto attached = qt::run_program("/usr/sbin/losetup", { "-f", "--show", image.string() });
    loop = attached.out.substr(0, attached.out.find('\n'));
    if (attached.exit_status != 0 || loop.empty()
        || !run(fmt::format("mount.exfat-fuse '{}' '{}'", loop, mount.string()))) {
        if (!loop.empty()) run("losetup -d " + loop);
        GTEST_SKIP() << "cannot mount an exFAT image here (loop devices, FUSE)";
    }
    struct Unmount {
        std::function<void()> undo;
        ~Unmount() { undo(); }
    } unmount { [&] {
        run(fmt::format("umount '{}'", mount.string()));
        run("losetup -d " + loop);
    } };

    in_killed_child([&] {
        auto atomic = platform::AtomicFile::create(mount / "whole.txt", 0644);
        auto partial = platform::ExclusiveFile::create(
            mount / "IMG_0001.HEIC.partial", 0644, platform::ExclusiveFile::Unfinished::Named);
        if (!atomic || !partial) ::_exit(2);
        (void)atomic->write("decrypted bytes");
        (void)partial->write("decrypted bytes");
        ::kill(::getpid(), SIGKILL);
    });
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(mount))
        left.push_back(entry.path().filename().string());
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(app::sweep_unfinished_outputs(), 2u);
    EXPECT_TRUE(fs::is_empty(mount));
}

// A final name reserved for a file about to replace it, where the drive
// refuses both RENAME_NOREPLACE and links: a later start removes it only
// while it is the empty file that was made; the finished file that replaced
// it, or the same file once written, stays.
TEST(UnfinishedOutputs, AReservedFinalNameGoesOnlyWhileItIsTheEmptyFileMade)
{
    qt::TempHome home;
    fs::path out = home.root() / "out";
    fs::create_directories(out);
    auto reserve = [&](const std::string& name) {
        qt::write_file(out / name, "");
        return made(out / name);
    };
    auto left = reserve("IMG_0001.JPG");
    auto replaced = reserve("IMG_0002.JPG");
    qt::write_file(out / ".IMG_0002.JPG.quarnel-1-1.tmp", "whole");
    fs::rename(out / ".IMG_0002.JPG.quarnel-1-1.tmp", out / "IMG_0002.JPG");
    auto written = reserve("IMG_0003.JPG");
    {
        std::ofstream same(out / "IMG_0003.JPG", std::ios::app);
        same << "the user's";
    }
    qt::write_file(out / "IMG_0004.JPG", "");
    platform::UnfinishedOutput unidentified { out / "IMG_0004.JPG", 0, 0, 1 };

    EXPECT_TRUE(backup::deletion::remove_unfinished_output(left));
    EXPECT_FALSE(fs::exists(left.path));
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(replaced));
    EXPECT_EQ(qt::read_file(replaced.path), "whole");
    EXPECT_FALSE(backup::deletion::remove_unfinished_output(written));
    EXPECT_EQ(qt::read_file(written.path), "the user's");
    EXPECT_FALSE(
        backup::deletion::remove_unfinished_output(unidentified, static_cast<std::uint32_t>(::getpid())))
        << "a final name is no one's by its time alone";
    EXPECT_TRUE(fs::exists(unidentified.path));
}
