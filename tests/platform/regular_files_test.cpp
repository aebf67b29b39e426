// Reading outside files: only regular ones, and never waiting on the open.
#include "platform/files/regular_files.h"
#include "temp_home.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

// Each row reads one kind of entry with a limit of 11 bytes and expects either its content or the
// exact error text. The one read over the limit stands apart below the loop, since it needs a
// limit of its own.
TEST(ReadRegularFile, OnlyRegularFilesWithinTheLimit)
{
    qt::TempHome home;
    fs::path root = home.root();
    qt::write_file(root / "small", "abc");
    // Eleven bytes on purpose: exactly the limit used in the loop, so that read succeeds, and one
    // byte over the limit of 10 used after it.
    qt::write_file(root / "large", std::string(11, 'x'));
    qt::write_file(root / "empty", "");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_directory(root / "folder");
    fs::create_symlink(root / "small", root / "link");
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string socket_path = (root / "sock").string();
    // copy() adds no terminator. The zeroed address and the last byte left out of the count keep
    // the path terminated.
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    // Binding alone creates the socket's entry in the folder; the test needs no listen or accept,
    // because the open itself is refused.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        const char* name;
        fs::path path;
        const char* content; // null: fails with `error`
        const char* error;
    };
    // The NUL row guards against a path cut short: up to the NUL it names the existing "small", so
    // passing it on as a C string would read "abc" instead of failing.
    const Case cases[] = {
        { "Regular", root / "small", "abc", nullptr },
        { "Empty", root / "empty", "", nullptr },
        { "ThroughALink", root / "link", "abc", nullptr },
        { "AtTheLimit", root / "large", "xxxxxxxxxxx", nullptr },
        { "Fifo", root / "fifo", nullptr, "not a regular file" },
        { "Folder", root / "folder", nullptr, "Is a directory (os error 21)" },
        { "Socket", root / "sock", nullptr, "No such device or address (os error 6)" },
        { "Missing", root / "none", nullptr, "No such file or directory (os error 2)" },
        { "NulInThePath", fs::path((root / "small").string() + std::string(1, '\0') + "x"), nullptr,
            "Invalid argument (os error 22)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = std::chrono::steady_clock::now();
        auto read = platform::read_regular(c.path, 11);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        if (c.content) {
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(*read, c.content);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().os_text(), c.error); // the text the page reads
        }
    }
    auto too_large = platform::read_regular(root / "large", 10);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().os_text(), "file is larger than 10 bytes");
    ::close(listener);
}
