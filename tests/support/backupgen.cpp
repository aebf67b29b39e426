/*
 * Produces device backup trees for tests by running a Python generator script, then reads the JSON
 * record it leaves into typed structs. A request flows from a JSON description through
 * generate_backups, which first tries to copy a cached tree and otherwise starts the script with
 * the description on standard input. Either way the result comes from an expected.json in the
 * output folder, turned into structs by the parse functions. The SHA-256 code names cache entries
 * and hashes test data. generated_once adds a process-wide store on top, so suites that share a
 * stem share one tree.
 */
#include "backupgen.h"
#include "build_paths.h"
#include "temporary_folder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn, so the child runs
// with the test process's environment.
extern char** environ;

namespace quarnel::testing {

namespace {

// Keeps a runaway generator from filling the test's memory.
constexpr std::size_t max_captured_bytes = 1 << 20;

// Call it directly after the failing call, while errno still holds its error. In a return
// statement the text is built before the caller's Fd locals are destroyed, so their close() cannot
// change errno first.
std::string errno_text(std::string_view what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Sole owner of one descriptor, closed on destruction; -1 means empty. It can be moved but not
// copied, since two owners would close the same number twice, and by the second close that number
// may belong to another file.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        // Without this check a self-move would close the descriptor and end up empty.
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // May be called again on an empty Fd. run_process uses it to mark a stream as finished, and
    // then tests the Fd as a bool.
    void reset()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// wait_status is the raw value from waitpid, to be read with the W* macros. out and err keep at
// most the first max_captured_bytes of each stream.
struct ProcessOutcome {
    int wait_status = 0;
    std::string out;
    std::string err;
};

// Drains one readable descriptor; returns false at end of file.
bool drain(Fd& fd, std::string& sink)
{
    std::array<char, 65536> buffer {};
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // An interrupted or not yet ready read is not the end: the descriptor stays open and the
    // caller polls it again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    // Zero is end of file, and any other error is treated the same way. Emptying the Fd takes it
    // out of the caller's next poll.
    if (n <= 0) {
        fd.reset();
        return false;
    }
    // Bytes past the limit are still read and then dropped, so the child never blocks on a full
    // pipe. With 1,048,000 bytes held, room is 576, and a read of 65,536 appends only 576.
    std::size_t room = max_captured_bytes > sink.size() ? max_captured_bytes - sink.size() : 0;
    sink.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
    return true;
}

// On Linux a status of 256 gives "exit status 1" and a status of 9 gives "signal 9".
std::string describe_status(int status)
{
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

// Runs argv with `input` on standard input, collecting standard output and
// error, and kills it when `deadline` passes.
std::expected<ProcessOutcome, std::string> run_process(
    const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds deadline)
{
    // Standard input is a socket so that a child that dies early makes the
    // write fail with EPIPE instead of raising SIGPIPE in the test process.
    int in_pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0)
        return std::unexpected(errno_text("socketpair"));
    // Each pair goes into Fd owners as soon as it exists, so every early return below closes what
    // was opened so far.
    Fd in_parent(in_pair[0]), in_child(in_pair[1]);
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe2"));
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe2"));
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 0, 1 and 2 do not inherit close-on-exec, so they survive into the child
    // while the originals close there at exec.
    posix_spawn_file_actions_adddup2(&actions, in_child.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of the arguments by this null. The pointers borrow from argv's
    // strings, which outlive the call.
    args.push_back(nullptr);
    pid_t pid = -1;
    // There is no PATH search here, so argv[0] has to be a path to the program. The error comes
    // back as the return value, not in errno, hence strerror(rc) below.
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(rc));
    // The parent must drop its copies of the child's ends. While it held a write end, the matching
    // read end would never report end of file and the loop below would run until the deadline.
    in_child.reset();
    out_write.reset();
    err_write.reset();

    // A descriptor that becomes readable when the child exits, where the
    // kernel has one; without it the wait below blocks after end of output.
    Fd pid_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    ProcessOutcome outcome;
    std::size_t written = 0;
    // A steady clock, so a change of the system time neither shortens nor extends the wait.
    auto give_up_at = std::chrono::steady_clock::now() + deadline;
    bool exited = false;
    for (;;) {
        // Closing this end is what gives the child end of file on its standard input. With empty
        // input this happens in the first round, before any poll.
        if (in_parent && written == input.size()) in_parent.reset();
        // Done once both outputs have ended and the child has exited. Without a pid_fd the exit
        // cannot be seen here, so the end of both outputs is enough and waitpid below does the
        // rest. Unsent input does not hold the loop open.
        if (!out_read && !err_read && (exited || !pid_fd)) break;
        // Rebuilt each round, because streams drop out as they finish. The exit descriptor stays
        // readable once the child has ended, so it is left out after that; otherwise poll would
        // return at once each time.
        std::vector<pollfd> fds;
        if (in_parent) fds.push_back({ in_parent.get(), POLLOUT, 0 });
        if (out_read) fds.push_back({ out_read.get(), POLLIN, 0 });
        if (err_read) fds.push_back({ err_read.get(), POLLIN, 0 });
        if (pid_fd && !exited) fds.push_back({ pid_fd.get(), POLLIN, 0 });
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up_at - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so less than 1 ms left already counts as
        // expired. The waitpid after the kill reaps the child, which would otherwise stay a zombie
        // for the rest of the test run.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            return std::unexpected("backup generator did not finish within "
                + std::to_string(deadline.count()) + " ms and was killed; its standard error so far:\n"
                + outcome.err);
        }
        int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        // A signal only restarts the round, and the time left is computed afresh, so interruptions
        // do not extend the deadline.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return std::unexpected(errno_text("poll"));
        }
        for (const auto& p : fds) {
            // After a poll that timed out, every entry is skipped here and the next round meets
            // the deadline check. A bare hang-up also sets revents, so a closed output still
            // reaches drain and is seen as end of file.
            if (p.revents == 0) continue;
            if (in_parent && p.fd == in_parent.get()) {
                // MSG_NOSIGNAL is what turns a closed peer into EPIPE, and it works only on
                // sockets. A short send is fine: written moves on by what was accepted, and the
                // next round sends the rest.
                ssize_t n
                    = ::send(in_parent.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL);
                if (n > 0)
                    written += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EINTR && errno != EAGAIN)
                    in_parent.reset(); // the child stopped reading; its status tells why
            } else if (out_read && p.fd == out_read.get()) {
                drain(out_read, outcome.out);
            } else if (err_read && p.fd == err_read.get()) {
                drain(err_read, outcome.err);
            } else if (pid_fd && p.fd == pid_fd.get()) {
                exited = true;
            }
        }
    }
    // Reaps the child and fetches its status. Until this call its pid stays reserved, so the kills
    // above cannot hit an unrelated process.
    if (::waitpid(pid, &outcome.wait_status, 0) < 0) return std::unexpected(errno_text("waitpid"));
    return outcome;
}

// A missing key, a null and a value of another type all become "", so callers cannot tell them
// from an empty string. Use optional_text where that difference matters.
std::string text_or_empty(const nlohmann::json& j, const char* key)
{
    auto it = j.find(key);
    return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

std::optional<std::string> optional_text(const nlohmann::json& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The match is exact. An unknown word fails the parse of the whole record instead of falling back
// to a default that would make tests expect the wrong thing.
std::expected<FileExpectation, std::string> parse_expectation(const std::string& text)
{
    if (text == "plaintext") return FileExpectation::Plaintext;
    if (text == "stored") return FileExpectation::Stored;
    if (text == "none") return FileExpectation::None;
    if (text == "absent") return FileExpectation::Absent;
    return std::unexpected("unknown expectation \"" + text + "\"");
}

// Required keys are read with at(), which throws a nlohmann exception when they are missing, as
// get() does on a wrong type; the callers up the chain turn that into a failure. Only an unknown
// expectation comes back as an error value.
std::expected<GeneratedFile, std::string> parse_file(
    const nlohmann::json& j, const std::filesystem::path& backup)
{
    GeneratedFile f;
    f.file_id = j.at("fileID").get<std::string>();
    f.domain = j.at("domain").get<std::string>();
    f.relative_path = j.at("relativePath").get<std::string>();
    f.flags = j.at("flags").get<int>();
    f.protection_class = j.at("protectionClass").get<std::uint32_t>();
    f.in_index = j.at("inIndex").get<bool>();
    f.size = j.at("size").get<std::uint64_t>();
    f.sha256 = text_or_empty(j, "sha256");
    f.stored = j.at("stored").get<bool>();
    // The record holds this path relative to the backup folder, so "ab/abcd" becomes
    // <backup>/ab/abcd. Without the key, stored_path keeps its initial value.
    if (auto rel = optional_text(j, "storedPath")) f.stored_path = backup / *rel;
    // The contains() check has to come first, since operator[] on a const object must not be used
    // with a missing key. A null size is passed over too.
    if (j.contains("storedSize") && j["storedSize"].is_number())
        f.stored_size = j["storedSize"].get<std::uint64_t>();
    f.stored_sha256 = text_or_empty(j, "storedSha256");
    auto expect = parse_expectation(j.at("expect").get<std::string>());
    if (!expect) return std::unexpected(expect.error());
    f.expect = *expect;
    f.app = text_or_empty(j, "app");
    return f;
}

// Has no error value of its own: a missing or mistyped required key throws, as in parse_file.
GeneratedDatabase parse_database(const nlohmann::json& j)
{
    GeneratedDatabase d;
    d.app = text_or_empty(j, "app");
    d.domain = j.at("domain").get<std::string>();
    d.relative_path = j.at("relativePath").get<std::string>();
    d.file_id = j.at("fileID").get<std::string>();
    d.journal = j.at("journal").get<std::string>();
    for (const auto& [name, counts] : j.at("tables").items())
        d.tables[name]
            = { counts.at("rows").get<std::int64_t>(), counts.at("rowsWithWal").get<std::int64_t>() };
    // Both maps are filled from the same entry under the same suffix, so a suffix found in one is
    // also in the other.
    for (const auto& [suffix, companion] : j.at("companions").items()) {
        d.companion_ids[suffix] = companion.at("fileID").get<std::string>();
        d.companion_stored[suffix] = companion.at("stored").get<bool>();
    }
    return d;
}

std::expected<GeneratedBackup, std::string> parse_backup(const nlohmann::json& j)
{
    GeneratedBackup b;
    b.folder = j.at("folder").get<std::string>();
    // Must be set before the files are parsed, because parse_file builds the stored paths from it.
    b.path = j.at("path").get<std::string>();
    b.udid = text_or_empty(j, "udid");
    b.device_name = text_or_empty(j, "deviceName");
    b.product_type = text_or_empty(j, "productType");
    b.product_version = text_or_empty(j, "productVersion");
    b.serial_number = text_or_empty(j, "serialNumber");
    b.phone_number = optional_text(j, "phoneNumber");
    b.last_backup_date = optional_text(j, "lastBackupDate");
    b.snapshot_state = optional_text(j, "snapshotState");
    b.encrypted = j.at("encrypted").get<bool>();
    b.password = text_or_empty(j, "password");
    b.layout = j.at("layout").get<std::string>();
    b.index_row_count = j.at("indexRowCount").get<std::uint64_t>();
    for (const auto& f : j.at("files")) {
        auto file = parse_file(f, b.path);
        if (!file) return std::unexpected(file.error());
        b.files.push_back(std::move(*file));
    }
    for (const auto& d : j.at("databases"))
        b.databases.push_back(parse_database(d));
    // Keeps the backup's whole JSON object, so a test can reach values that have no field here.
    b.facts = j;
    return b;
}

// All or nothing: the first backup that fails to parse ends the call with its error, and no
// partial list is returned.
std::expected<GeneratedBackups, std::string> parse_expected(
    const nlohmann::json& j, const std::filesystem::path& path)
{
    GeneratedBackups result;
    result.expected_path = path;
    result.root = j.at("outDir").get<std::string>();
    for (const auto& b : j.at("backups")) {
        auto backup = parse_backup(b);
        if (!backup) return std::unexpected(backup.error());
        result.backups.push_back(std::move(*backup));
    }
    result.expected = j;
    return result;
}

// FIPS 180-4.
class Sha256 {
public:
    // Gathers input in m_block and compresses whenever 64 bytes are full, so input may arrive in
    // pieces of any size. 100 bytes into a new object compress one block and leave 36 waiting.
    // With n == 0 nothing is touched, so a null pointer is fine then.
    void update(const unsigned char* data, std::size_t n)
    {
        m_length += n;
        while (n > 0) {
            std::size_t take = std::min(n, m_block.size() - m_used);
            std::memcpy(m_block.data() + m_used, data, take);
            m_used += take;
            data += take;
            n -= take;
            if (m_used == m_block.size()) {
                compress();
                m_used = 0;
            }
        }
    }

    // Pads and compresses through update, which changes the state, so call it once per object and
    // add no data afterwards.
    std::string hex_digest()
    {
        // Taken before the padding, because update counts the padding bytes into m_length as well.
        std::uint64_t bits = m_length * 8;
        unsigned char pad = 0x80;
        update(&pad, 1);
        unsigned char zero = 0;
        // Leaves exactly 8 bytes for the length. After "abc" and the 0x80 byte m_used is 4, so 52
        // zeros follow. With 60 bytes waiting it becomes 61: three zeros complete that block, and
        // 56 more go into the next one.
        while (m_used != 56)
            update(&zero, 1);
        // The bit count goes in with its highest byte first: for "abc" it is 24, so only length[7]
        // is set, to 0x18. These 8 bytes fill the block, which makes update compress it for the
        // last time.
        std::array<unsigned char, 8> length {};
        for (int i = 0; i < 8; ++i)
            length[7 - i] = static_cast<unsigned char>(bits >> (8 * i));
        update(length.data(), length.size());
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (std::uint32_t word : m_state)
            for (int shift = 28; shift >= 0; shift -= 4)
                out.push_back(digits[(word >> shift) & 0xF]);
        return out;
    }

private:
    // n has to lie between 1 and 31, since a shift by 32 is undefined; the calls below use 2 to
    // 25.
    static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress()
    {
        static constexpr std::array<std::uint32_t, 64> k = { 0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5,
            0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
            0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc,
            0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
            0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3,
            0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5,
            0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
            0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2 };
        std::array<std::uint32_t, 64> w {};
        // Bytes are joined highest first whatever the machine's byte order: 'a', 'b', 'c', 0x80
        // give 0x61626380. The casts keep the shift by 24 out of signed int.
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<std::uint32_t>(m_block[4 * i]) << 24
                | static_cast<std::uint32_t>(m_block[4 * i + 1]) << 16
                | static_cast<std::uint32_t>(m_block[4 * i + 2]) << 8 | m_block[4 * i + 3];
        // Each further word depends only on earlier ones; w[16] is made from w[0], w[1], w[9] and
        // w[14]. The sums are meant to wrap at 32 bits.
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // These are copies, so m_state still holds the values from before this block when the
        // results are added to it at the end.
        auto [a, b, c, d, e, f, g, h] = m_state;
        for (int i = 0; i < 64; ++i) {
            std::uint32_t t1
                = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The order matters: working from h down to a, each variable takes its neighbour's old
            // value before that neighbour is overwritten.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        std::array<std::uint32_t, 8> add = { a, b, c, d, e, f, g, h };
        for (int i = 0; i < 8; ++i)
            m_state[i] += add[i];
    }

    std::array<std::uint32_t, 8> m_state
        = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
    std::array<unsigned char, 64> m_block {};
    // Bytes waiting in m_block; below 64 whenever update returns.
    std::size_t m_used = 0;
    std::uint64_t m_length = 0;
};

// The harness's own name for a request in the generator's cache: the digest
// of the generator's sources (as the generator keys its entries) and of the
// description as nlohmann-json writes it. The generator names the entry it
// served with it (--cache-alias), so the next request for the same backups
// finds the tree without starting Python.
std::string cache_alias(const std::filesystem::path& script, const nlohmann::json& desc)
{
    std::vector<std::filesystem::path> sources;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(script.parent_path(), ec)) {
        auto name = item.path().filename().string();
        if (name.starts_with("backupgen") && name.ends_with(".py")) sources.push_back(item.path());
    }
    // Directory order is unspecified. Without sorting, the same sources could give different
    // digests and cached trees would be missed.
    std::sort(sources.begin(), sources.end());
    Sha256 h;
    auto add = [&h](std::string_view bytes) {
        h.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    };
    for (const auto& source : sources) {
        std::ifstream in(source, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        add(source.filename().string());
        // The zero bytes mark where a name and a text end, so moving characters from one to the
        // other changes the digest. The explicit length is needed because a view made from "\0"
        // alone would be empty.
        add(std::string_view("\0", 1));
        add(text.str());
        add(std::string_view("\0", 1));
    }
    // nlohmann::json keeps object keys sorted, so two descriptions that differ only in key order
    // get the same alias.
    add(desc.dump());
    return "alias-" + h.hex_digest();
}

// Every string of `value` that is `from` or a path below it, moved to `to`
// (what the generator does with the facts of a tree it copies).
void move_paths(nlohmann::json& value, const std::string& from, const std::string& to)
{
    // Goes down through objects and arrays and changes values in place; object keys stay as they
    // are.
    if (value.is_object() || value.is_array()) {
        for (auto& item : value)
            move_paths(item, from, to);
    } else if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // The '/' test keeps siblings apart: moving "/a/out" to "/b" turns "/a/out/x" into "/b/x"
        // but leaves "/a/out2" alone.
        if (text == from || (text.starts_with(from) && text.size() > from.size() && text[from.size()] == '/'))
            value = to + text.substr(from.size());
    }
}

// The tree the generator made for the same request before, copied to `out`
// as the generator would copy it; nothing when there is none, or when `out`
// is not an empty folder (the generator then says what it refuses).
std::optional<GeneratedBackups> copy_cached(
    const std::filesystem::path& alias, const std::filesystem::path& out)
{
    std::error_code ec;
    // Follows the alias to the real entry folder, and fails when there is no such alias, which is
    // the ordinary cache miss.
    auto entry = std::filesystem::canonical(alias, ec);
    if (ec || !std::filesystem::is_directory(entry / "tree", ec)) return std::nullopt;
    bool out_existed = std::filesystem::exists(out, ec);
    if (ec || (out_existed && !std::filesystem::is_empty(out, ec)) || ec) return std::nullopt;
    std::ifstream in(entry / "expected.json", std::ios::binary);
    auto facts = nlohmann::json::parse(in, nullptr, false);
    if (facts.is_discarded() || !facts.contains("outDir") || !facts["outDir"].is_string())
        return std::nullopt;
    // The generator keeps an entry while it is used.
    std::filesystem::last_write_time(entry, std::filesystem::file_time_type::clock::now(), ec);
    // Puts `out` back as it was found, so the generator can still be run on it. Emptying an
    // existing folder loses nothing of the caller's, because the check above let only an empty one
    // through.
    auto undo = [&] {
        std::error_code ignored;
        if (out_existed) {
            for (const auto& item : std::filesystem::directory_iterator(out, ignored))
                std::filesystem::remove_all(item.path(), ignored);
        } else {
            std::filesystem::remove_all(out, ignored);
        }
    };
    // Modes and links as they are; fresh timestamps, as for a tree made now.
    std::filesystem::create_directories(out, ec);
    for (const auto& item : std::filesystem::directory_iterator(entry / "tree", ec)) {
        if (ec) break;
        std::filesystem::copy(item.path(), out / item.path().filename(),
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
        if (ec) break;
    }
    // Also covers a tree folder that could not be opened: the loop then has no rounds and ec keeps
    // the error.
    if (ec) {
        undo();
        return std::nullopt;
    }
    // The old root is passed as a copy. outDir is itself one of the strings being rewritten, so a
    // reference to it would change in the middle of the walk.
    move_paths(facts, facts["outDir"].get<std::string>(), out.string());
    auto expected_path = out / "expected.json";
    // A failed write, a record of the wrong shape and an error from parse_expected all end in undo
    // and an empty result, so a bad entry costs a generator run, not a failed test.
    try {
        std::ofstream file(expected_path, std::ios::binary | std::ios::trunc);
        file << facts.dump(1);
        if (!file) throw std::runtime_error("write");
        auto parsed = parse_expected(facts, expected_path);
        if (parsed) return std::move(*parsed);
    } catch (const std::exception&) {
    }
    undo();
    return std::nullopt;
}

} // namespace

// Exact, case-sensitive match on both parts; the first hit wins. The pointer leads into `files`,
// so it lasts only while that vector is unchanged. The two lookups below work the same way.
const GeneratedFile* GeneratedBackup::find_file(std::string_view domain, std::string_view relative_path) const
{
    for (const auto& f : files)
        if (f.domain == domain && f.relative_path == relative_path) return &f;
    return nullptr;
}

// When several databases carry the same app, the one listed first in the record is returned.
const GeneratedDatabase* GeneratedBackup::find_database(std::string_view app) const
{
    for (const auto& d : databases)
        if (d.app == app) return &d;
    return nullptr;
}

const GeneratedBackup* GeneratedBackups::find(std::string_view folder) const
{
    for (const auto& b : backups)
        if (b.folder == folder) return &b;
    return nullptr;
}

std::filesystem::path default_generator_script()
{
    return source_dir() / "tests/fixtures/backupgen/backupgen.py";
}

std::filesystem::path default_generator_cache()
{
    return test_bin_dir() / "backupgen-cache";
}

// A missing file, invalid JSON and JSON of the wrong shape each give their own message. Parsing
// runs without exceptions, so bad syntax shows up as a discarded value; the exceptions caught
// below come from reading the fields.
std::expected<GeneratedBackups, std::string> read_expected(const std::filesystem::path& expected_json)
{
    std::ifstream in(expected_json, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + expected_json.string());
    std::stringstream text;
    text << in.rdbuf();
    auto j = nlohmann::json::parse(text.str(), nullptr, false);
    if (j.is_discarded()) return std::unexpected(expected_json.string() + " is not valid JSON");
    try {
        return parse_expected(j, expected_json);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(expected_json.string() + " has an unexpected shape: " + e.what());
    }
}

std::expected<GeneratedBackups, std::string> generate_backups(
    const nlohmann::json& desc, const std::filesystem::path& out_dir, const GeneratorOptions& options)
{
    std::filesystem::path script = options.script.empty() ? default_generator_script() : options.script;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(script, ec))
        return std::unexpected("backup generator not found at " + script.string());
    std::filesystem::path out = std::filesystem::absolute(out_dir, ec).lexically_normal();
    if (ec) return std::unexpected("cannot resolve " + out_dir.string() + ": " + ec.message());
    // Drops a trailing slash: "/t/out/" has an empty file name and becomes "/t/out". move_paths
    // appends "/..." to this path, so the slash would otherwise be doubled. The root folder has no
    // relative part and stays as it is.
    if (out.has_relative_path() && out.filename().empty()) out = out.parent_path();
    std::string alias;
    // copy_cached restores only the tree and its record. A request that also wants the plaintext
    // folder therefore has to run the generator, and gets no alias.
    if (!options.cache_dir.empty() && options.plaintext_dir.empty()) {
        alias = cache_alias(script, desc);
        if (auto copied = copy_cached(options.cache_dir / alias, out)) return std::move(*copied);
    }

    // -I keeps the caller's PYTHON* variables and user site out; the byte
    // code goes to the build folder, not into the source tree.
    std::vector<std::string> argv = { options.python.string(), "-I", "-X",
        "pycache_prefix=" + python_cache_dir().string(), script.string(), "-", out.string() };
    if (!options.plaintext_dir.empty()) {
        argv.push_back("--plaintext-dir");
        argv.push_back(std::filesystem::absolute(options.plaintext_dir, ec).string());
    }
    if (!options.cache_dir.empty()) {
        argv.push_back("--cache");
        argv.push_back(options.cache_dir.string());
        if (!alias.empty()) {
            argv.push_back("--cache-alias");
            argv.push_back(alias);
        }
    }
    // The description goes in on standard input, so neither its size nor its characters are
    // limited by the command line.
    auto outcome = run_process(argv, desc.dump(), options.deadline);
    if (!outcome) return std::unexpected(outcome.error());
    // WEXITSTATUS means something only after a normal exit, so that is tested first. The
    // generator's standard error goes into the message, as it holds the reason for the failure.
    if (!WIFEXITED(outcome->wait_status) || WEXITSTATUS(outcome->wait_status) != 0)
        return std::unexpected(
            "backup generator failed (" + describe_status(outcome->wait_status) + "): " + outcome->err);
    return read_expected(out / "expected.json");
}

std::expected<GeneratedBackups, std::string> generate_preset(
    std::string_view name, const std::filesystem::path& out_dir, const GeneratorOptions& options)
{
    // The double braces make an object with one key, {"preset": name}; a single pair would make an
    // array of two strings.
    return generate_backups(nlohmann::json { { "preset", std::string(name) } }, out_dir, options);
}

std::expected<GeneratedBackups, std::string> generate_backups_from_file(
    const std::filesystem::path& description, const std::filesystem::path& out_dir,
    const GeneratorOptions& options)
{
    std::ifstream in(description);
    // A file that cannot be opened also yields a discarded value, so a missing file and a
    // malformed one end in the same message.
    auto desc = nlohmann::json::parse(in, nullptr, false);
    if (!in.is_open() || desc.is_discarded())
        return std::unexpected(description.string() + " does not parse as JSON");
    return generate_backups(desc, out_dir, options);
}

std::string sha256_hex(std::string_view bytes)
{
    Sha256 h;
    h.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return h.hex_digest();
}

// Reads in pieces, so large files are not held in memory.
std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path.string());
    Sha256 h;
    std::array<char, 65536> buffer {};
    while (in) {
        in.read(buffer.data(), buffer.size());
        // gcount() is what the last read really delivered: 150,000 bytes arrive as 65,536, 65,536
        // and 18,928. A file that ends exactly on a full buffer causes one more round with 0
        // bytes, which adds nothing.
        h.update(
            reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(in.gcount()));
    }
    // The loop ends on end of file and on a read error alike; only the latter sets bad(), and a
    // digest of half a file must not be returned.
    if (in.bad()) return std::unexpected("cannot read " + path.string());
    return h.hex_digest();
}

// The stem alone is the key: a later call with the same stem gets the first call's backups, and
// its `describe` is not run. References stay valid until exit, because map nodes do not move and
// entries are not removed. Tests share the tree, so one that changes it affects the others.
const GeneratedBackups& generated_once(
    const std::string& stem, const std::function<nlohmann::json()>& describe)
{
    struct Generated {
        std::unique_ptr<TemporaryFolder> folder;
        std::optional<GeneratedBackups> backups;
        std::string failure;
    };
    static std::mutex mutex;
    static std::map<std::string, Generated> generated; // each folder goes at exit
    // Held while the generator runs, so a second thread asking for the same stem waits for the
    // finished tree. `describe` must not call generated_once itself, as this mutex cannot be
    // locked twice by one thread.
    std::lock_guard lock(mutex);
    auto [entry, fresh] = generated.try_emplace(stem);
    auto& made = entry->second;
    if (fresh) {
        try {
            made.folder = std::make_unique<TemporaryFolder>(stem, test_bin_dir());
            auto trees = generate_backups(describe(), made.folder->path() / "out");
            if (trees)
                made.backups = std::move(*trees);
            else
                made.failure = "the backup generator failed: " + trees.error();
        } catch (const std::exception& e) {
            made.failure = e.what();
        }
    }
    // A failure is remembered as well: later calls for the stem throw the same text without
    // starting the generator again.
    if (!made.backups) throw std::runtime_error(made.failure);
    return *made.backups;
}

// Compares the recorded content size, not stored_size, and keeps the record's order. Files outside
// the index or without a stored copy are included; no match gives an empty list.
std::vector<std::string> file_ids_of_size(const GeneratedBackup& backup, std::uint64_t size)
{
    std::vector<std::string> ids;
    for (const auto& file : backup.files)
        if (file.size == size) ids.push_back(file.file_id);
    return ids;
}

} // namespace quarnel::testing
