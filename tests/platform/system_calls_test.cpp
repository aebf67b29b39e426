// The platform's system-call wrappers: structured failures with the texts the
// pages have always shown, opens that never block or follow a link where they
// must not, and a path opened from "/" without links, the kernel's way and
// part by part giving the same answers.
#include "platform/files/descriptors.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/sys_error.h"
#include "temp_home.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using platform::SysFault;

namespace {

using Clock = std::chrono::steady_clock;

// Turns a listing into one string such as "d sub;f file;" so that two listings compare with a
// single check.
std::string types_and_names(const std::vector<platform::FolderEntry>& entries)
{
    std::vector<std::string> shown;
    for (const auto& entry : entries) {
        // An Unknown type keeps the "?", which matches no expected string, so a listing that could
        // not tell an entry's type fails the comparison.
        const char* type = "?";
        switch (entry.type) {
        case platform::EntryType::Regular:
            type = "f";
            break;
        case platform::EntryType::Folder:
            type = "d";
            break;
        case platform::EntryType::Link:
            type = "l";
            break;
        case platform::EntryType::Other:
            type = "o";
            break;
        case platform::EntryType::Unknown:
            break;
        }
        shown.push_back(std::string(type) + " " + entry.name);
    }
    // A folder is read in no promised order. Each line begins with its type letter, so the sort
    // groups by type first and by name within it.
    std::sort(shown.begin(), shown.end());
    std::string joined;
    for (const auto& line : shown)
        joined += line + ";";
    return joined;
}

} // namespace

TEST(SysError, TextsAsThePagesShowThem)
{
    // One error has three forms: `text` names the call and the path, `os_text` leaves both out,
    // and `plain_text` also drops the "(os error N)" ending.
    struct Case {
        const char* name;
        platform::SysError error;
        const char* text;
        const char* os_text;
        const char* plain_text;
    };
    // Faults without an error number, such as NotRegular, read the same in the two short forms.
    // The Link and NotFolder rows go through sys_fault, which gives them the matching number (40
    // and 20), so they read like the kernel's own errors.
    const Case cases[] = {
        { "Errno", { "open", "/a b/c", ENOENT }, "open /a b/c: No such file or directory (os error 2)",
            "No such file or directory (os error 2)", "No such file or directory" },
        { "NoPath", { "read", {}, EINTR }, "read : Interrupted system call (os error 4)",
            "Interrupted system call (os error 4)", "Interrupted system call" },
        { "NotRegular", { "open", "/f", 0, SysFault::NotRegular }, "open /f: not a regular file",
            "not a regular file", "not a regular file" },
        { "TooLarge", { "read", "/f", 0, SysFault::TooLarge, 10 }, "read /f: file is larger than 10 bytes",
            "file is larger than 10 bytes", "file is larger than 10 bytes" },
        { "Changed", { "openat", "/d", 0, SysFault::Changed }, "openat /d: changed while it was opened",
            "changed while it was opened", "changed while it was opened" },
        { "Link", platform::sys_fault("fstatat", "/l", SysFault::LinkAtTheEnd).error(),
            "fstatat /l: Too many levels of symbolic links (os error 40)",
            "Too many levels of symbolic links (os error 40)", "Too many levels of symbolic links" },
        { "NotFolder", platform::sys_fault("openat", "/n", SysFault::NotFolder).error(),
            "openat /n: Not a directory (os error 20)", "Not a directory (os error 20)", "Not a directory" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.os_text(), c.os_text);
        EXPECT_EQ(c.error.plain_text(), c.plain_text);
        // fail_os carries an error over to a kind whose text() is already the short form, without
        // the call and the path.
        EXPECT_EQ(platform::fail_os(c.error).error().text(), c.os_text);
    }
    // is() answers for an error number or for a fault. A fault about links also counts as ELOOP,
    // while a plain EACCES carries no fault of the program's own.
    EXPECT_TRUE(platform::sys_fault("fstatat", "/l", SysFault::LinkOnTheWay).error().is(ELOOP));
    EXPECT_TRUE(platform::sys_failure("open", "/x", EACCES).error().is(EACCES));
    EXPECT_FALSE(platform::sys_failure("open", "/x", EACCES).error().is(SysFault::NotRegular));
}

// Every open that takes outside files: a FIFO is refused at once (a plain open
// would wait for a writer forever), a link only where it may be followed.
TEST(RegularFileOpens, RefuseWhatIsNoRegularFileWithoutWaiting)
{
    qt::TempHome home;
    fs::path root = home.root();
    qt::write_file(root / "file", "abc");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_directory(root / "folder");
    fs::create_symlink(root / "file", root / "link");
    // The folder the relative opens start from. It is the same folder as `root`, so both kinds of
    // open reach the same entries.
    core::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.is_open());

    struct Case {
        const char* name;
        std::string entry;
        platform::Follow follow;
        // Expected: a regular file (`error` 0, no fault) or the failure.
        int error;
        SysFault fault;
        const char* page_text; // the text the page reads of open_regular's error
        // open_regular_at takes no Follow argument and refuses a link in both link rows, so its
        // outcome needs columns separate from open_regular's.
        int at_error; // open_regular_at's
        SysFault at_fault;
    };
    using platform::Follow;
    // Only ENOSYS counts as a kernel without openat2. With another failure the checks below still
    // run and report it instead of being passed over.
    auto probe = platform::open_regular_beneath_with_status(folder.get(), "file");
    bool has_openat2 = probe || probe.error().error_number != ENOSYS;
    // Success is the pair of error 0 and SysFault::Os. The Folder row shows the two opens
    // disagreeing: open_regular gives the system's EISDIR, open_regular_at the NotRegular fault
    // with error 0.
    const Case cases[] = {
        { "Regular", "file", Follow::Yes, 0, SysFault::Os, nullptr, 0, SysFault::Os },
        { "LinkFollowed", "link", Follow::Yes, 0, SysFault::Os, nullptr, ELOOP, SysFault::Os },
        { "LinkRefused", "link", Follow::No, ELOOP, SysFault::Os,
            "Too many levels of symbolic links (os error 40)", ELOOP, SysFault::Os },
        { "Fifo", "fifo", Follow::Yes, 0, SysFault::NotRegular, "not a regular file", 0,
            SysFault::NotRegular },
        { "Folder", "folder", Follow::No, EISDIR, SysFault::Os, "Is a directory (os error 21)", 0,
            SysFault::NotRegular },
        { "Missing", "none", Follow::No, ENOENT, SysFault::Os, "No such file or directory (os error 2)",
            ENOENT, SysFault::Os },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = Clock::now();
        auto opened = platform::open_regular(root / c.entry, c.follow);
        auto at = platform::open_regular_at(folder.get(), c.entry);
        // The bound covers both opens together. The fifo has no writer, so an open that waited for
        // one would not return at all.
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
        // Both halves are needed: the Fifo row has error 0 too, and only its fault marks it as a
        // failure.
        bool regular = c.error == 0 && c.fault == SysFault::Os;
        ASSERT_EQ(opened.has_value(), regular);
        if (!regular) {
            EXPECT_EQ(opened.error().error_number, c.error);
            EXPECT_EQ(opened.error().fault, c.fault);
            // The error names the path as the caller gave it: the full path here, and only the
            // entry's name for the open relative to a folder.
            EXPECT_EQ(opened.error().path, root / c.entry);
            EXPECT_EQ(platform::fail_os(opened.error()).error().text(), c.page_text);
        }
        bool at_regular = c.at_error == 0 && c.at_fault == SysFault::Os;
        ASSERT_EQ(at.has_value(), at_regular);
        if (!at_regular) {
            EXPECT_EQ(at.error().error_number, c.at_error);
            EXPECT_EQ(at.error().fault, c.at_fault);
            EXPECT_EQ(at.error().path, fs::path(c.entry));
        }
        // Below a folder in one call: as open_regular_at.
        if (!has_openat2) continue;
        auto beneath = platform::open_regular_beneath_with_status(folder.get(), c.entry);
        ASSERT_EQ(beneath.has_value(), at_regular);
        if (!at_regular) {
            EXPECT_EQ(beneath.error().error_number, c.at_error);
            EXPECT_EQ(beneath.error().fault, c.at_fault);
        }
    }

    // A link on the way is refused as the file itself would be, and so is a
    // path that leaves the folder.
    fs::create_directory_symlink(root / "folder", root / "to_folder");
    qt::write_file(root / "folder/inner", "x");
    // The skip stands after the loop, so a kernel without openat2 still checks the other two
    // opens. It leaves the test, so nothing below it runs there.
    if (!has_openat2) GTEST_SKIP() << "no openat2";
    auto inner = platform::open_regular_beneath_with_status(folder.get(), "folder/inner");
    ASSERT_TRUE(inner) << inner.error().os_text();
    EXPECT_EQ(inner->status.size, 1u);
    // The link leads to a folder inside the starting one and the file exists, so only the rule
    // against links on the way can refuse this path.
    auto through_link = platform::open_regular_beneath_with_status(folder.get(), "to_folder/inner");
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().error_number, ELOOP);
    core::UniqueFd inside(::open((root / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // From `folder`, "../file" names the regular file made at the start. EXDEV therefore says the
    // path left the folder, not that the file is missing.
    auto outside = platform::open_regular_beneath_with_status(inside.get(), "../file");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().error_number, EXDEV);
    // An absolute path would start from "/" and ignore the folder's descriptor. Only the refusal
    // is demanded here, not a particular error number.
    EXPECT_FALSE(platform::open_regular_beneath_with_status(folder.get(), "/etc/hostname"));
}

// Both ways of opening run through one table, so they must agree on the error number, on the fault
// and on the part of the path they blame.
TEST(FolderWithoutLinks, NamesWhereALinkOrAFileStands)
{
    qt::TempHome home;
    // The temporary tree may itself lie behind a link (a /tmp that is one):
    // the walks start from its real path.
    fs::path root = fs::canonical(home.root());
    fs::create_directories(root / "a/b/c");
    qt::write_file(root / "a/file", "x");
    fs::create_directory_symlink(root / "a/b", root / "a/to_b");
    // The target "b" is resolved from the folder holding the link, so this link leads to the same
    // folder as the absolute one above it.
    fs::create_directory_symlink("b", root / "a/relative_b");

    struct Case {
        const char* name;
        fs::path path;
        int error; // 0: opened
        SysFault fault;
        // For a walk that stops on the way this is the first part that stopped it, not the path
        // asked for: a/to_b/c fails at a/to_b. Paths refused for their form are named whole.
        fs::path where; // the part the failure names
    };
    // Dots and doubled slashes are dropped, so "a/./b//c" opens as "a/b/c". A ".." is refused with
    // EINVAL even where it would lead to an existing folder. "/proc/self" is itself a link, so the
    // walk stops there and never comes to "cwd". "/" has no last name to hand back and is refused
    // as well.
    const Case cases[] = {
        { "Folder", root / "a/b/c", 0, SysFault::Os, {} },
        { "FolderWithDots", root / "a/./b//c", 0, SysFault::Os, {} },
        { "LinkOnTheWay", root / "a/to_b/c", ELOOP, SysFault::LinkOnTheWay, root / "a/to_b" },
        { "RelativeLinkOnTheWay", root / "a/relative_b/c", ELOOP, SysFault::LinkOnTheWay,
            root / "a/relative_b" },
        { "LinkAtTheEnd", root / "a/to_b", ELOOP, SysFault::LinkAtTheEnd, root / "a/to_b" },
        { "FileOnTheWay", root / "a/file/c", ENOTDIR, SysFault::NotFolder, root / "a/file" },
        { "FileAtTheEnd", root / "a/file", ENOTDIR, SysFault::NotFolder, root / "a/file" },
        { "MissingOnTheWay", root / "a/none/c", ENOENT, SysFault::Os, root / "a/none" },
        { "MissingAtTheEnd", root / "a/b/none", ENOENT, SysFault::Os, root / "a/b/none" },
        { "MagicLinkOnTheWay", "/proc/self/cwd", ELOOP, SysFault::LinkOnTheWay, "/proc/self" },
        { "Up", root / "a/../a/b", EINVAL, SysFault::Os, root / "a/../a/b" },
        { "Relative", "a/b", EINVAL, SysFault::Os, "a/b" },
        { "Root", "/", EINVAL, SysFault::Os, "/" },
    };
    using Open = platform::SysResult<platform::FolderWithoutLinks> (*)(const fs::path&);
    // The two functions share one signature, so a plain function pointer is enough to run the same
    // rows through each.
    const std::pair<const char*, Open> ways[] = {
        { "openat2", &platform::open_folder_without_links },
        { "part by part", &platform::open_folder_part_by_part },
    };
    for (const auto& [way, open] : ways) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(way) + ": " + c.name);
            auto opened = open(c.path);
            if (c.error == 0) {
                ASSERT_TRUE(opened) << opened.error().text();
                // Both rows that succeed name the same folder, so one set of expectations serves
                // them, and the returned path must be the tidied one.
                EXPECT_EQ(opened->path, root / "a/b/c");
                EXPECT_EQ(opened->name, "c");
                auto status = platform::link_status(root / "a/b/c");
                ASSERT_TRUE(status);
                // Folders are compared by identity, not by path text: the status taken by the open
                // must belong to the very folder that a separate look at the path finds.
                EXPECT_TRUE(opened->status.same_file(*status));
                auto parent = platform::link_status(root / "a/b");
                ASSERT_TRUE(parent);
                EXPECT_TRUE(opened->parent_status.same_file(*parent));
                // The parent descriptor is where the entry is removed from.
                auto entry = platform::status_at(opened->parent.get(), opened->name);
                ASSERT_TRUE(entry);
                EXPECT_TRUE(entry->same_file(*status));
                continue;
            }
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().error_number, c.error);
            EXPECT_EQ(opened.error().fault, c.fault);
            EXPECT_EQ(opened.error().path, c.where);
        }
    }
}

TEST(FolderCalls, ListStatusAndRemoveWithoutFollowingLinks)
{
    qt::TempHome home;
    fs::path root = home.root() / "t";
    fs::create_directories(root / "sub");
    qt::write_file(root / "file", "abc");
    // This file and the folder behind "folder_link" lie outside `root`, so a call that followed a
    // link would read or remove something the checks can see.
    qt::write_file(home.root() / "outside", "keep");
    fs::create_symlink(home.root() / "outside", root / "link");
    fs::create_directory_symlink(home.root(), root / "folder_link");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    auto folder = platform::open_folder(root);
    ASSERT_TRUE(folder) << folder.error().text();

    // The links appear as "l" although one leads to a file and the other to a folder: a listing
    // tells the entry's own type. The fifo has no letter of its own and falls under "o".
    const char* expected = "d sub;f file;l folder_link;l link;o fifo;";
    auto first = platform::list_folder(folder->get());
    ASSERT_TRUE(first);
    EXPECT_EQ(types_and_names(*first), expected);
    // A second listing of the same descriptor starts at the beginning again.
    auto second = platform::list_folder(folder->get());
    ASSERT_TRUE(second);
    EXPECT_EQ(types_and_names(*second), expected);
    auto by_path = platform::list_folder(root);
    ASSERT_TRUE(by_path);
    EXPECT_EQ(types_and_names(*by_path), expected);
    auto missing = platform::list_folder(root / "none");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ENOENT));
    EXPECT_EQ(missing.error().path, root / "none");

    // Without a Follow argument the status is the link's own; the next call asks for the target
    // instead.
    auto link = platform::status_at(folder->get(), "link");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->is_link());
    auto target = platform::status_at(folder->get(), "link", platform::Follow::Yes);
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->is_regular());
    // Four bytes are the length of "keep", so the status is of the file outside and not of the
    // three-byte "file" in this folder.
    EXPECT_EQ(target->size, 4u);
    EXPECT_TRUE(platform::status_at(folder->get(), "fifo")->is_fifo());
    // One name of the folder, never a path through it.
    EXPECT_TRUE(platform::status_at(folder->get(), "sub/..").error().is(EINVAL));
    EXPECT_TRUE(platform::open_folder_at(folder->get(), "..").error().is(EINVAL));

    auto into_link = platform::open_folder_at(folder->get(), "folder_link");
    ASSERT_FALSE(into_link);
    // Opening a link as a folder without following it may fail on either ground, being a link or
    // not being a folder, so both numbers are accepted.
    EXPECT_TRUE(into_link.error().is(ELOOP) || into_link.error().is(ENOTDIR)) << into_link.error().text();
    auto sub = platform::open_folder_at(folder->get(), "sub");
    ASSERT_TRUE(sub);
    auto sub_status = platform::open_file_status(sub->get());
    auto root_status = platform::open_file_status(folder->get());
    ASSERT_TRUE(sub_status && root_status);
    // "sub" is an ordinary folder on its parent's file system, while "/proc" below has a file
    // system of its own. The caller passes the statuses of the entry and of the folder holding it,
    // in that order.
    EXPECT_FALSE(platform::is_mount_root_at(folder->get(), "sub", *sub_status, *root_status));
    auto proc = platform::open_folder("/proc");
    auto slash = platform::open_folder("/");
    ASSERT_TRUE(proc && slash);
    EXPECT_TRUE(platform::is_mount_root_at(slash->get(), "proc", *platform::open_file_status(proc->get()),
        *platform::open_file_status(slash->get())));
    // Opens the link itself, which an ordinary open cannot do: the status read through the
    // descriptor must still say link.
    auto link_itself = platform::open_path_at(folder->get(), "link");
    ASSERT_TRUE(link_itself);
    EXPECT_TRUE(platform::open_file_status(link_itself->get())->is_link());

    // A link goes as a link, its target stays; a folder only when empty.
    ASSERT_TRUE(platform::remove_at(folder->get(), "link", platform::RemoveKind::File));
    // A link to a folder is removed as a File, because the entry is the link. Taking it for a
    // folder would be the wrong kind of removal.
    ASSERT_TRUE(platform::remove_at(folder->get(), "folder_link", platform::RemoveKind::File));
    EXPECT_EQ(qt::read_file(home.root() / "outside"), "keep");
    qt::write_file(root / "sub/inner", "x");
    // The file written just above makes "sub" non-empty. Removal does not descend into a folder,
    // so the caller must empty it first.
    auto not_empty = platform::remove_at(folder->get(), "sub", platform::RemoveKind::Folder);
    ASSERT_FALSE(not_empty);
    EXPECT_TRUE(not_empty.error().is(ENOTEMPTY));
    // The error knows only the name given relative to the descriptor, not the full path.
    EXPECT_EQ(not_empty.error().path, "sub");
    EXPECT_TRUE(platform::remove_at(folder->get(), "..", platform::RemoveKind::Folder).error().is(EINVAL));
    // The file "sub/inner" exists, so EINVAL comes from the slash in the name. The removal that
    // works goes through the descriptor of "sub" itself.
    EXPECT_TRUE(
        platform::remove_at(folder->get(), "sub/inner", platform::RemoveKind::File).error().is(EINVAL));
    EXPECT_TRUE(platform::remove_at(sub->get(), "inner", platform::RemoveKind::File));
    // This succeeds only after the line above emptied the folder; `sub` is still open and does not
    // stand in the way.
    EXPECT_TRUE(platform::remove_at(folder->get(), "sub", platform::RemoveKind::Folder));
    EXPECT_FALSE(fs::exists(root / "sub"));
}

TEST(ExclusiveFile, NeverReplacesAndRemovesOnlyWhatItMade)
{
    qt::TempHome home;
    fs::path root = home.root();
    qt::write_file(root / "theirs", "their bytes");
    fs::create_symlink(root / "nowhere", root / "dangling");

    auto taken = platform::ExclusiveFile::create(root / "theirs", 0644);
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().is(EEXIST));
    // An exclusive create fails on a link even when its target is missing. Following the link
    // would have made "nowhere", which the check below rules out.
    auto through_link = platform::ExclusiveFile::create(root / "dangling", 0644);
    ASSERT_FALSE(through_link);
    EXPECT_TRUE(through_link.error().is(EEXIST));
    EXPECT_FALSE(fs::exists(root / "nowhere"));
    EXPECT_EQ(qt::read_file(root / "theirs"), "their bytes");

    {
        // Leaving the block without close() is what drops the file: the destructor removes the
        // half-written one.
        auto dropped = platform::ExclusiveFile::create(root / "dropped", 0644);
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->write("part"));
    }
    EXPECT_FALSE(fs::exists(root / "dropped"));

    auto kept = platform::ExclusiveFile::create(root / "kept", 0600);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->write("whole"));
    EXPECT_EQ(kept->bytes_written(), 5u);
    // close() is the step that keeps the file. Until it succeeds, discarding or destroying the
    // object removes what was made.
    ASSERT_TRUE(kept->close());
    EXPECT_EQ(qt::read_file(root / "kept"), "whole");

    // Kept once closed: a late discard leaves it.
    kept->discard();
    EXPECT_EQ(qt::read_file(root / "kept"), "whole");
    // Judged late, while still open: removed while the name names the file
    // made, not once someone else's file stands there.
    auto late = platform::ExclusiveFile::create(root / "late", 0600);
    ASSERT_TRUE(late);
    late->discard();
    EXPECT_FALSE(fs::exists(root / "late"));
    auto replaced = platform::ExclusiveFile::create(root / "replaced", 0600);
    ASSERT_TRUE(replaced);
    // The object still holds its own file open, so that file's inode cannot be given to the new
    // one. This keeps the two apart although they share a name.
    fs::remove(root / "replaced");
    qt::write_file(root / "replaced", "someone's");
    replaced->discard();
    EXPECT_EQ(qt::read_file(root / "replaced"), "someone's");

    auto made = platform::make_folder(root / "made", 0700);
    ASSERT_TRUE(made);
    // A folder that already stands is an error, not a silent success, so a caller can tell whether
    // it made the folder itself.
    EXPECT_TRUE(platform::make_folder(root / "made", 0700).error().is(EEXIST));
    auto temporary = platform::make_temporary_folder(root / "tmp-XXXXXX");
    ASSERT_TRUE(temporary) << temporary.error().text();
    EXPECT_TRUE(fs::is_directory(*temporary));
    // The six X are replaced in place, so the name keeps its length: 4 characters of "tmp-" and 6
    // more make 10.
    EXPECT_EQ(temporary->filename().string().size(), 10u);
}

namespace {

// An atomic because the signal handler changes it while the test's main thread waits for the
// change.
std::atomic<int> s_interruptions { 0 };

// The handler must exist, since an unhandled SIGUSR1 ends the process. It does no more than count,
// as little is allowed inside a signal handler.
void count_interruption(int)
{
    s_interruptions.fetch_add(1);
}

// The scheduler state of a thread of this process ('S': asleep in a call).
char thread_state(pid_t tid)
{
    // The line reads "tid (name) state ...", and the name may itself hold spaces or brackets.
    // Searching for the last ")" steps over it: in "12 (a) b) S 1" the state is two characters
    // after that bracket.
    std::ifstream stat(fmt::format("/proc/self/task/{}/stat", tid));
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    // A thread that is gone or a line cut short gives "?", which the waiting loop treats as not
    // asleep yet.
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

} // namespace

// A signal handled without SA_RESTART interrupts a blocked read; the loop
// reads on instead of reporting EINTR.
TEST(ReadLoops, GoOnAfterASignalInterruptsTheRead)
{
    struct sigaction action { };
    action.sa_handler = count_interruption;
    sigemptyset(&action.sa_mask);
    // Leaving SA_RESTART out is the point of the test: with it the kernel would resume the read by
    // itself and the loop's own handling of EINTR would go untried.
    action.sa_flags = 0;
    struct sigaction previous { };
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    int ends[2];
    // The pipe stays empty until all the signals have been handled, so the reader has nothing to
    // return with and sleeps in its read.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    core::UniqueFd reader(ends[0]);
    core::UniqueFd writer(ends[1]);

    // /proc names threads by the kernel's id, which the pthread handle does not give, so the
    // thread reports its own. Zero means it has not started yet.
    std::atomic<pid_t> reader_tid { 0 };
    // The reading thread writes this without a lock. That is sound because the main thread looks
    // at it only after the join.
    platform::SysResult<std::string> read = std::string();
    std::thread reading([&] {
        reader_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        read = platform::read_up_to(reader.get(), 5);
    });
    // One deadline is shared by all the waits below, so none of these loops can spin forever.
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (reader_tid.load() == 0 && Clock::now() < deadline)
        std::this_thread::yield();
    // Each round waits until the reader sleeps, sends the signal, then waits until the handler has
    // run. A signal sent earlier could miss the read, and one sent while another is pending would
    // merge with it, leaving fewer than three interruptions.
    for (int round = 0; round < 3; ++round) {
        while (thread_state(reader_tid) != 'S' && Clock::now() < deadline)
            std::this_thread::yield();
        // Taken before the signal is sent: taken afterwards it could already include this round's
        // count, and the wait below would run to the deadline.
        int before = s_interruptions.load();
        ASSERT_EQ(::pthread_kill(reading.native_handle(), SIGUSR1), 0);
        while (s_interruptions.load() == before && Clock::now() < deadline)
            std::this_thread::yield();
    }
    // Twelve bytes are offered but the reader asked for at most 5, so it must return "hello" and
    // leave the rest in the pipe.
    ASSERT_TRUE(platform::write_all(writer.get(), std::string_view("hello, world")));
    reading.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(s_interruptions.load(), 3);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, "hello");
}

TEST(ReadLoops, ReadAtCopyAndWriteAll)
{
    qt::TempHome home;
    fs::path root = home.root();
    std::string content(200'000, '\0');
    // The letters repeat every 26 bytes, so the content at an offset can be worked out, and a part
    // copied to the wrong place would show.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    qt::write_file(root / "source", content);
    auto source = platform::open_regular(root / "source");
    ASSERT_TRUE(source);

    char part[4];
    // Offset 27 is 27 % 26 = 1 letter past "a", so the four bytes from there are "bcde".
    auto got = platform::read_at(source->get(), std::span(part), 27);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string_view(part, *got), "bcde");
    // Reading exactly at the end of the file is a success of zero bytes, not an error.
    EXPECT_EQ(*platform::read_at(source->get(), std::span(part), content.size()), 0u);

    auto copy = platform::create_exclusive(root / "copy", 0600);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(platform::create_exclusive(root / "copy", 0600).error().is(EEXIST));
    auto copied = platform::copy_contents(source->get(), copy->get());
    ASSERT_TRUE(copied) << copied.error().text();
    EXPECT_EQ(*copied, content.size());
    // The file was created with 0600, so the 0640 found below can only come from this call on the
    // open descriptor.
    ASSERT_TRUE(platform::set_mode(copy->get(), 0640));
    ASSERT_TRUE(platform::sync_file_system(copy->get()));
    EXPECT_EQ(qt::read_file(root / "copy"), content);
    EXPECT_EQ(platform::file_status(root / "copy")->permissions(), 0640u);

    // Through a pipe the kernel copy is refused and the loop does the job.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    core::UniqueFd pipe_in(ends[0]);
    core::UniqueFd pipe_out(ends[1]);
    // The 14 bytes fit into the pipe's buffer, so this write returns although nobody is reading
    // yet.
    ASSERT_TRUE(platform::write_all(pipe_out.get(), std::string_view("through a pipe")));
    // The copy reads until the end of its input, and a pipe ends only when its last writer is
    // closed. Left open, it would make the copy wait forever.
    pipe_out.reset();
    auto appended = platform::open_for_append(root / "log", 0600);
    ASSERT_TRUE(appended);
    ASSERT_TRUE(platform::write_all(appended->get(), std::string_view("first; ")));
    // The count covers only the 14 bytes copied here. They land after "first; ", which was written
    // through the same descriptor.
    auto from_pipe = platform::copy_contents(pipe_in.get(), appended->get());
    ASSERT_TRUE(from_pipe) << from_pipe.error().text();
    EXPECT_EQ(*from_pipe, 14u);
    EXPECT_EQ(qt::read_file(root / "log"), "first; through a pipe");

    auto failed = platform::read_some(-1, std::span(part));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(EBADF));
    EXPECT_EQ(failed.error().operation, "read");
}

namespace {

// Lists one level only and includes names that begin with a dot, so a temporary file left behind
// shows up in the comparisons.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(AtomicFileBatch, RenamesEveryFileOnlyAfterTheSharedFlush)
{
    qt::TempHome home;
    auto root = home.root() / "out";
    fs::create_directories(root);
    // Creates and writes one file, then moves it into the batch, which decides its fate from then
    // on. A failed assertion in here leaves only this lambda; the failure is recorded and the test
    // goes on.
    auto finish = [&](platform::AtomicFileBatch& batch, const char* name, std::string_view content) {
        auto file = platform::AtomicFile::create(root / name, 0640);
        ASSERT_TRUE(file) << file.error().text();
        ASSERT_TRUE(file->write(content));
        ASSERT_TRUE(batch.finish(std::move(*file)));
    };

    {
        platform::AtomicFileBatch batch;
        finish(batch, "a.csv", "bir");
        finish(batch, "b.csv", "iki");
        // Finished, closed, and still under their temporary names.
        auto waiting = names_in(root);
        // Exactly two entries: the temporary files lie in the target folder itself, and neither
        // final name exists before the commit.
        ASSERT_EQ(waiting.size(), 2u);
        for (const auto& name : waiting)
            EXPECT_TRUE(name.starts_with(".") && name.ends_with(".tmp")) << name;
        ASSERT_TRUE(batch.commit());
        EXPECT_EQ(names_in(root), (std::vector<std::string> { "a.csv", "b.csv" }));
        EXPECT_EQ(qt::read_file(root / "b.csv"), "iki");
        struct stat info { };
        ASSERT_EQ(::stat((root / "a.csv").c_str(), &info), 0);
        // The mask removes the file type from the mode. The 0640 given at creation must survive
        // the temporary name and the rename.
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }

    // Dropped before its commit: nothing of it is left.
    {
        // The batch is destroyed at the end of this block without a commit, which removes its
        // temporary file. The files committed earlier are not its concern and stay.
        platform::AtomicFileBatch batch;
        finish(batch, "c.csv", "üç");
    }
    EXPECT_EQ(names_in(root), (std::vector<std::string> { "a.csv", "b.csv" }));

    // A rename that fails stops there: those before it are in place, it and
    // the rest are gone.
    fs::create_directories(root / "taken.csv" / "inside");
    // Files are renamed in the order they were finished. "d.csv" is placed, "taken.csv" fails
    // because a file cannot replace a folder, and "e.csv" is dropped without being tried. A commit
    // is therefore not all or nothing.
    platform::AtomicFileBatch batch;
    finish(batch, "d.csv", "dört");
    finish(batch, "taken.csv", "beş");
    finish(batch, "e.csv", "altı");
    auto committed = batch.commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().operation, "rename");
    EXPECT_EQ(names_in(root), (std::vector<std::string> { "a.csv", "b.csv", "d.csv", "taken.csv" }));
    // The failed commit also emptied the batch, so committing again has nothing to do and
    // succeeds.
    EXPECT_TRUE(batch.commit()) << "empty after a failure";

    // Many files in two folders: all flushed, then every one in place with
    // its content.
    auto many = home.root() / "many";
    fs::create_directories(many / "sub");
    platform::AtomicFileBatch large;
    constexpr std::size_t count = 128;
    for (std::size_t i = 0; i < count; ++i) {
        // Odd numbers go to "sub" and even ones to "many", so neighbours in the batch lie in
        // different folders and both must be handled.
        auto folder = i % 2 ? many / "sub" : many;
        auto file = platform::AtomicFile::create(folder / fmt::format("{}.csv", i), 0600);
        ASSERT_TRUE(file) << file.error().text();
        ASSERT_TRUE(file->write(fmt::format("row {}", i)));
        ASSERT_TRUE(large.finish(std::move(*file)));
    }
    ASSERT_TRUE(large.commit());
    // Of the 128 files 64 lie here, and the folder "sub" itself is one more entry: 65. The last
    // number, 127, is odd and so is found in "sub".
    EXPECT_EQ(names_in(many).size(), count / 2 + 1);
    EXPECT_EQ(names_in(many / "sub").size(), count / 2);
    EXPECT_EQ(qt::read_file(many / "sub" / "127.csv"), "row 127");
}

// Each way a file gets a name where nothing stands, as a file system that
// refuses RENAME_NOREPLACE makes the program take it: the file arrives whole
// under a free name, and a taken name stays the other file's.
TEST(NoReplaceRenamer, EveryWayPlacesWholeFilesAndNeverReplaces)
{
    qt::TempHome home;
    for (auto way :
        { platform::NoReplaceWay::Rename, platform::NoReplaceWay::Link, platform::NoReplaceWay::Reserve }) {
        SCOPED_TRACE(std::string(platform::no_replace_way_name(way)));
        // Each way works in a folder of its own, named after it, so a pass meets no files from the
        // one before.
        auto root = home.root() / std::string(platform::no_replace_way_name(way));
        fs::create_directories(root);
        // Comes before the renamer is built, which then reports this way for the folder. The
        // choice is kept by folder and not in the renamer, so the batch further down follows it as
        // well.
        platform::force_no_replace_way(root, way);
        platform::NoReplaceRenamer renamer(root);
        EXPECT_EQ(renamer.way(), way);
        qt::write_file(root / ".a.tmp", "yeni");
        qt::write_file(root / "taken.jpg", "kullanıcının");

        auto refused = renamer.place(root / ".a.tmp", root / "taken.jpg");
        ASSERT_FALSE(refused);
        // A taken name is reported as EEXIST in all three ways, so a caller can try another name
        // without knowing how the file would be placed.
        EXPECT_EQ(refused.error().error_number, EEXIST);
        EXPECT_EQ(qt::read_file(root / "taken.jpg"), "kullanıcının");
        EXPECT_EQ(qt::read_file(root / ".a.tmp"), "yeni") << "the finished file waits for the next name";

        // The same temporary file that was refused above is placed now, so a refusal neither
        // consumes nor damages it.
        ASSERT_TRUE(renamer.place(root / ".a.tmp", root / "free.jpg"));
        EXPECT_EQ(qt::read_file(root / "free.jpg"), "yeni");
        EXPECT_EQ(names_in(root), (std::vector<std::string> { "free.jpg", "taken.jpg" }));
        struct stat info { };
        ASSERT_EQ(::stat((root / "free.jpg").c_str(), &info), 0);
        // Placing by a link gives the file two names for a moment. A count of 1 shows that the
        // temporary one was taken away afterwards.
        EXPECT_EQ(info.st_nlink, 1u) << "no second name is left";

        // A batch takes its folder's way too.
        platform::AtomicFileBatch batch;
        // One name is already taken by the file placed above and the other is free, so a single
        // batch meets both cases.
        for (const char* name : { "free.jpg", "b.jpg" }) {
            auto file = platform::AtomicFile::create(root / name, 0644);
            ASSERT_TRUE(file) << file.error().text();
            ASSERT_TRUE(file->write(std::string("batch ") + name));
            ASSERT_TRUE(batch.finish(std::move(*file)));
        }
        // Called with the path that was taken, it answers the next one to try: "free.jpg" becomes
        // "2_free.jpg" in the same folder. "b.jpg" is free and keeps its name.
        auto placed = batch.commit_as_new([](const fs::path& taken) -> std::optional<fs::path> {
            return taken.parent_path() / ("2_" + taken.filename().string());
        });
        // One result for each file, in the order they were finished, holding the path where it
        // really ended up; placed[0] therefore belongs to "free.jpg".
        ASSERT_EQ(placed.size(), 2u);
        ASSERT_TRUE(placed[0] && placed[1]);
        EXPECT_EQ(placed[0]->filename(), "2_free.jpg");
        EXPECT_EQ(qt::read_file(root / "free.jpg"), "yeni");
        EXPECT_EQ(qt::read_file(root / "2_free.jpg"), "batch free.jpg");
        EXPECT_EQ(qt::read_file(root / "b.jpg"), "batch b.jpg");
        EXPECT_EQ(
            names_in(root), (std::vector<std::string> { "2_free.jpg", "b.jpg", "free.jpg", "taken.jpg" }));
        // Sets the folder back to the plain rename, so the forced way does not outlast this pass.
        platform::force_no_replace_way(root, platform::NoReplaceWay::Rename);
    }
}
