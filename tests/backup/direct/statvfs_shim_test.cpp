// The library injected into the engine, loaded into a real process.
#include "backup/direct/backup_environment.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::backup::direct;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;

// Starts Python with the shim preloaded and reads its standard output through a pipe. The child
// prints the free space worked out in two ways, then a line through C stdio, then sleeps, so that
// line arrives in time only if the stream flushes at the newline. The parent stops reading at that
// line or at its deadline, kills and reaps the child, and only then judges the text.
TEST(StatvfsShim, ReportsGenerousSpaceAndLineBuffersOutput)
{
    qt::TempHome home;
    auto shim = resolve_statvfs_shim();
    ASSERT_TRUE(shim);
    EXPECT_EQ(shim->filename(), "libstatvfs_shim.so");

    // Python reads statvfs through glibc; its C-level printf shows whether
    // the C stream flushes at the newline, before the program ends.
    const std::string script = "import ctypes, os, sys, time\n"
                               "s = os.statvfs(sys.argv[1])\n"
                               "print(s.f_bavail * s.f_frsize, s.f_bavail * s.f_bsize, flush=True)\n"
                               "ctypes.CDLL(None).printf(b'progress line\\n')\n"
                               "time.sleep(10)\n";
    int out[2];
    // Both pipe ends close in the child at exec; the copy that adddup2 puts on descriptor 1 does
    // not carry the flag and stays open.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string preload = "LD_PRELOAD=" + shim->string();
    std::string tmp = home.tmp().string();
    const char* argv[] = { "/usr/bin/python3", "-c", script.c_str(), tmp.c_str(), nullptr };
    // This is the child's whole environment, so nothing from the test's own reaches it.
    const char* envp[] = { preload.c_str(), nullptr };
    pid_t pid = -1;
    ASSERT_EQ(
        ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), const_cast<char**>(envp)),
        0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string text;
    // Five seconds is shorter than the child's ten-second sleep, so output flushed only at exit
    // would come too late.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (text.find("progress line\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd entry { out[0], POLLIN, 0 };
        // The 100 ms limit brings the loop back to its deadline check while the child is silent.
        if (::poll(&entry, 1, 100) <= 0) continue;
        char buffer[256];
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(out[0]);

    EXPECT_NE(text.find("progress line\n"), std::string::npos) << text;
    std::uint64_t by_fragment = 0, by_block = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "%lu %lu", &by_fragment, &by_block), 2) << text;
    // 1 << 42 is 4 TiB. Both products are checked because a caller may multiply the block count by
    // either size field.
    EXPECT_GE(by_fragment, std::uint64_t(1) << 42);
    EXPECT_GE(by_block, std::uint64_t(1) << 42);
}
