// The media server: what it serves, in what ranges, and everything it refuses.
#include "platform/media_server.h"
#include "temp_home.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// A status of 0 means no complete response head arrived, so it can match no expected HTTP status.
struct Reply {
    int status = 0;
    std::string head;
    std::string body;
};

// Sends one raw request and reads the answer until the server closes.
Reply exchange(std::uint16_t port, const std::string& request)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Bounds each recv at five seconds. A server that neither answers nor closes then ends the
    // read loop with -1 and fails the test, where it would otherwise hang it.
    timeval timeout { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would kill the whole test process.
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        all.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    Reply reply;
    auto end = all.find("\r\n\r\n");
    // Twelve characters are the least that hold a status, as in "HTTP/1.1 206": the digits start
    // at offset 9. A shorter answer would make substr or stoi throw.
    if (end == std::string::npos || all.size() < 12) return reply;
    reply.status = std::stoi(all.substr(9, 3));
    reply.head = all.substr(0, end);
    reply.body = all.substr(end + 4);
    return reply;
}

// extra must be whole header lines, each ending in CRLF, because the format adds just the blank
// line that closes the head. The Host names the server's own port, since a foreign or absent Host
// is refused with 403.
Reply get(const platform::MediaServer& server, const std::string& target, const std::string& extra = {},
    const std::string& method = "GET")
{
    return exchange(server.port(),
        fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", method, target, server.port(), extra));
}

// The path part of a URL the server made.
std::string target_of(const std::string& url)
{
    auto host_end = url.find('/', std::string("http://").size());
    return url.substr(host_end);
}

// Gives every test its own folder tree and running server. The path of data is: admit a root, ask
// for a file's URL, then cut that URL into the request target and the secret that the tests reuse.
class MediaServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = home.root() / "Backup";
        fs::create_directories(root / "ab");
        qt::write_file(root / "ab" / "abcdef", "0123456789");
        // Backup2 begins with the served root's full path, so a plain string-prefix check would
        // wrongly let it in. Its text "outside" is the marker the refusal test looks for in
        // replies.
        qt::write_file(home.root() / "Backup2" / "secret", "outside");
        qt::write_file(home.root() / "elsewhere", "outside");
        auto started = platform::MediaServer::start({ .io_timeout = std::chrono::milliseconds(2000) });
        ASSERT_TRUE(started) << started.error().text();
        server = std::move(*started);
        // Must come before url_for, which refuses paths outside the admitted folders.
        ASSERT_TRUE(server->admit_root(root));
        auto url = server->url_for(root / "ab" / "abcdef");
        ASSERT_TRUE(url) << url.error().text();
        file_target = target_of(*url);
        // The target is "/secret/absolute/path". With a secret of 64 characters the second slash
        // is at index 65, and taking 65 - 1 characters from index 1 yields the secret alone.
        secret = file_target.substr(1, file_target.find('/', 1) - 1);
    }

    // Declared before server, so it is destroyed after it: the folder object outlives the server
    // that reads from it.
    qt::TempHome home;
    fs::path root;
    std::unique_ptr<platform::MediaServer> server;
    std::string file_target;
    std::string secret;
};

TEST_F(MediaServerTest, ServesWholeFilesAndRanges)
{
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_TRUE(file_target.ends_with(root.string() + "/ab/abcdef")) << file_target;

    struct Case {
        const char* name;
        std::string range; // header value, or empty for none
        int status;
        std::string body;
        std::string content_range;
    };
    // Both ends of a range are inclusive and the last byte of this file is 9. So 2-5 is four
    // bytes, the suffix -3 starts at 10 - 3 = 7, and 8-100 is cut to 8-9. A start of 10 is already
    // past the end. Refused ranges get 416 with the file's size, not the whole file.
    const Case cases[] = {
        { "Whole", "", 200, "0123456789", "" },
        { "Closed", "bytes=2-5", 206, "2345", "bytes 2-5/10" },
        { "Open", "bytes=7-", 206, "789", "bytes 7-9/10" },
        { "Suffix", "bytes=-3", 206, "789", "bytes 7-9/10" },
        { "PastTheEndIsCut", "bytes=8-100", 206, "89", "bytes 8-9/10" },
        { "StartBeyondTheFile", "bytes=10-", 416, "", "bytes */10" },
        { "SeveralRanges", "bytes=0-1,4-5", 416, "", "bytes */10" },
        { "OtherUnit", "items=0-1", 416, "", "bytes */10" },
        { "Backwards", "bytes=5-2", 416, "", "bytes */10" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = get(*server, file_target, c.range.empty() ? "" : "Range: " + c.range + "\r\n");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        if (!c.content_range.empty()) {
            EXPECT_NE(reply.head.find("Content-Range: " + c.content_range), std::string::npos) << reply.head;
        }
    }

    // HEAD must announce the same length as GET, 10, and still send no body.
    auto head = get(*server, file_target, {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.head.find("Content-Length: 10"), std::string::npos);
    EXPECT_NE(head.head.find("Accept-Ranges: bytes"), std::string::npos);
    EXPECT_EQ(head.body, "");
}

TEST_F(MediaServerTest, RefusesWhatItDoesNotServe)
{
    // Nobody writes to this FIFO, so a plain blocking open for reading would stall. The server has
    // to recognise it and answer 403 instead.
    ASSERT_EQ(::mkfifo((root / "ab" / "fifo").c_str(), 0600), 0);
    fs::create_symlink(home.root() / "elsewhere", root / "ab" / "link");
    // Escapes just the root and appends rest untouched, so a case can carry its own escapes,
    // including malformed ones such as %zz.
    auto in_root = [&](const std::string& rest) {
        return "/" + secret + platform::percent_encode_path(root.string()) + rest;
    };
    // Has the length of a real secret, so the refusal cannot come from the length alone.
    const std::string wrong_secret = std::string(64, '0');

    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // Requests are spelled out raw because several need a wrong or absent Host, which get cannot
    // send. DotDotEscape decodes to /ab/../../elsewhere, a file that does exist, so its 403 shows
    // the path was judged after decoding. 404 is kept for a missing name inside the root.
    // OversizedHead also lacks a Host, yet expects 400, so the size of the head is judged first.
    const Case cases[] = {
        { "WrongSecret",
            fmt::format("GET /{}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", wrong_secret,
                (root / "ab/abcdef").string(), server->port()),
            403 },
        { "NoSecret",
            fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", (root / "ab/abcdef").string(),
                server->port()),
            403 },
        { "SiblingWithTheRootsName",
            fmt::format("GET /{}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", secret,
                (home.root() / "Backup2/secret").string(), server->port()),
            403 },
        { "DotDotEscape",
            fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", in_root("/ab/..%2F..%2Felsewhere"),
                server->port()),
            403 },
        { "LinkOutOfTheRoot",
            fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", in_root("/ab/link"), server->port()),
            403 },
        { "Folder",
            fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", in_root("/ab"), server->port()),
            403 },
        { "Fifo",
            fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", in_root("/ab/fifo"), server->port()),
            403 },
        { "Missing",
            fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", in_root("/ab/none"), server->port()),
            404 },
        { "NulByte",
            fmt::format(
                "GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", in_root("/ab/abcdef%00x"), server->port()),
            400 },
        { "BadEscape",
            fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", in_root("/ab/%zz"), server->port()),
            400 },
        { "Post", fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", file_target, server->port()),
            405 },
        { "OtherHost",
            fmt::format("GET {} HTTP/1.1\r\nHost: evil.example:{}\r\n\r\n", file_target, server->port()),
            403 },
        { "NoHost", fmt::format("GET {} HTTP/1.1\r\n\r\n", file_target), 403 },
        { "NotHttp", "HELLO\r\n\r\n", 400 },
        { "OversizedHead",
            fmt::format("GET {} HTTP/1.1\r\nX: {}\r\n\r\n", file_target, std::string(10000, 'a')), 400 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = exchange(server->port(), c.request);
        EXPECT_EQ(reply.status, c.status) << reply.head;
        // Both files beyond the root contain this word, so leaked content fails the case even when
        // the status is right.
        EXPECT_EQ(reply.body.find("outside"), std::string::npos);
    }
}

TEST_F(MediaServerTest, MakesUrlsOnlyForServedRegularFiles)
{
    fs::create_symlink(home.root() / "elsewhere", root / "ab" / "link");
    struct Case {
        const char* name;
        fs::path path;
        std::string error;
    };
    // Holds fragments of the messages, so the rest of the wording may vary. LinkOut expects the
    // same error as Outside: a link is judged by where it leads, not by where it lies.
    const Case cases[] = {
        { "Outside", home.root() / "elsewhere", "is outside the served folders" },
        { "Sibling", home.root() / "Backup2" / "secret", "is outside the served folders" },
        { "LinkOut", root / "ab" / "link", "is outside the served folders" },
        { "Folder", root / "ab", "is not a regular file" },
        { "Missing", root / "ab" / "none", "not found" },
        { "Relative", "ab/abcdef", "is not absolute" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto url = server->url_for(c.path);
        // Must be fatal, since the next line reads the error, which a successful result does not
        // have.
        ASSERT_FALSE(url);
        EXPECT_NE(url.error().text().find(c.error), std::string::npos) << url.error().text();
    }

    // A file name that needs escaping comes back whole.
    qt::write_file(root / "a b%ç.mov", "movie");
    // The name holds a space, a literal percent sign and a non-ASCII letter. The percent sign must
    // itself be escaped, or the server would read it as the start of a broken escape. Fetching the
    // URL below proves that encoding and decoding agree.
    auto url = server->url_for(root / "a b%ç.mov");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->starts_with(server->origin() + "/"));
    EXPECT_EQ(url->find(' '), std::string::npos);
    auto reply = get(*server, target_of(*url));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "movie");
    EXPECT_NE(reply.head.find("Content-Type: video/quicktime"), std::string::npos);
}

TEST(MediaContentType, SniffsTheStoresFilesWithoutExtension)
{
    struct Case {
        const char* name;
        std::string file_name;
        std::string first_bytes;
        std::string type;
    };
    // The explicit lengths keep the leading NUL bytes: four bytes of size, "ftyp", then four of
    // brand make 12. The literals are split after \x14 and \x18 because f is a hex digit and would
    // otherwise be read as part of the escape. The name 0a1b has no extension, so there the bytes
    // must decide; ByExtension has unknown bytes and falls back to the name.
    const Case cases[] = {
        { "Webm", "0a1b", std::string("\x1A\x45\xDF\xA3\x01", 5), "video/webm" },
        { "QuickTime", "0a1b",
            std::string("\0\0\0\x14"
                        "ftypqt  ",
                12),
            "video/quicktime" },
        { "Mp4", "0a1b",
            std::string("\0\0\0\x18"
                        "ftypisom",
                12),
            "video/mp4" },
        { "Jpeg", "0a1b", "\xFF\xD8\xFF\xE0", "image/jpeg" },
        { "ByExtension", "IMG_1.MOV", "????", "video/quicktime" },
        { "Unknown", "0a1b", "????", "application/octet-stream" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::media_content_type(c.file_name, c.first_bytes), c.type);
    }
}

TEST(MediaServerLife, StopsWithAConnectionStillOpen)
{
    auto server = platform::MediaServer::start();
    ASSERT_TRUE(server);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((*server)->port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A peer that never sends its request does not hold the server's end up.
    auto started = std::chrono::steady_clock::now();
    // The arrow reaches the unique_ptr inside the result, so this destroys the server itself while
    // the client's socket is still open.
    server->reset();
    // The limit is loose on purpose of the check: it tells a prompt stop from one that waits on
    // the silent peer, without depending on exact timing.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ::close(fd);
}

} // namespace
