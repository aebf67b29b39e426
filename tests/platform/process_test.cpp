// Replacing the process: the exec's failure comes back as an error, and no
// descriptor opened without close-on-exec reaches the new program.
#include "platform/process.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace quarnel;

namespace {

// Runs `body` in a forked child and answers its exit status (-1 when it did
// not exit normally).
template<typename Body> int in_child(Body body)
{
    pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(ReplaceProcess, FailureIsTheExecsError)
{
    auto failed = platform::replace_process("/nonexistent/quarnel-program", { "quarnel" });
    EXPECT_EQ(failed.operation, "execv");
    EXPECT_EQ(failed.path, "/nonexistent/quarnel-program");
    EXPECT_TRUE(failed.is(ENOENT));
    EXPECT_EQ(failed.plain_text(), "No such file or directory");
}

TEST(ReplaceProcess, RunsTheProgramWithoutLeakingDescriptors)
{
    // The child opens a descriptor without close-on-exec, then becomes a
    // shell that tells whether that descriptor is still open in it.
    int status = in_child([] {
        int fd = ::open("/dev/null", O_RDONLY);
        if (fd < 3) return 90;
        std::string check = fmt::format("if [ -e /proc/self/fd/{} ]; then exit 3; else exit 7; fi", fd);
        (void)platform::replace_process("/bin/sh", { "sh", "-c", check });
        return 91;
    });
    EXPECT_EQ(status, 7);
}
