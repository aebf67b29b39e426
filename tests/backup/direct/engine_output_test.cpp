// The engine's output lines, as Debian's idevicebackup2 writes them, turned
// into the recorded error, phase and percent.
#include "backup/direct/engine_output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::backup::direct;

namespace {

// An empty optional means that the field must stay unset, not that it is ignored. line is a bare
// pointer, so a string it points into has to outlive the table.
struct LineCase {
    const char* name;
    EngineStream stream;
    const char* line;
    std::optional<std::string> error;
    std::optional<std::string> phase;
    std::optional<float> percent;
};

// The two streams have separate handlers because the same text can mean different things on them,
// as several pairs of rows in the table below show.
void handle(EngineOutputState& state, EngineStream stream, std::string_view line)
{
    if (stream == EngineStream::Stdout)
        handle_engine_stdout_line(state, line);
    else
        handle_engine_stderr_line(state, line);
}

} // namespace

TEST(EngineOutput, ReadsTheEnginesLines)
{
    using enum EngineStream;
    // Named strings, declared before the table, because rows keep a pointer from c_str() to them
    // and also build the expected error from them.
    const std::string unreachable = "ERROR: Could not connect to lockdownd, error code -3";
    const std::string protocol = "Could not perform backup protocol version exchange, error code -1";
    // A figure counts with progress words beside it ("45% Finished", "Transfer at 12.5%"), but not
    // from a per-file bar, from 99.9 up, or with two points. The stream matters too: the protocol
    // failure gets a code only on stdout, ErrorCode 105 sets a phase only there, and a bare
    // "Upload failed" is an error only on stderr.
    const LineCase cases[] = {
        { "OverallProgress", Stdout, "[======================                            ]  45% Finished", {},
            {}, 45.0f },
        { "PerFileBarIgnored", Stdout,
            "[==========                                        ]  20% (1.2 MB/6.0 MB)", {}, {}, {} },
        { "FullIsNotAFigure", Stdout, "[==================================================] 100% Finished",
            {}, {}, {} },
        { "AlmostFullIsNotAFigure", Stdout, "[=====] 99.9% Finished", {}, {}, {} },
        { "FractionalFigure", Stdout, "Transfer at 12.5% so far", {}, {}, 12.5f },
        { "FigureWithoutProgressWords", Stdout, "Battery at 45%", {}, {}, {} },
        { "TwoPointsAreNoFigure", Stdout, "[==] 1.2.3% Finished", {}, {}, {} },
        { "NoSpace", Stdout,
            "ErrorCode 105: Insufficient free disk space on drive to upload files. (MBErrorDomain/105)",
            "KQZ::DISK_SPACE_INSUFFICIENT::ErrorCode 105", "insufficient_space", {} },
        { "NoSpaceOnStderrKeepsPhase", Stderr,
            "ErrorCode 105: Insufficient free disk space on drive to upload files.",
            "KQZ::DISK_SPACE_INSUFFICIENT::ErrorCode 105", {}, {} },
        { "Lockdown", Stdout, unreachable.c_str(), "KQZ::DEVICE_UNREACHABLE::" + unreachable, {}, {} },
        { "LockdownAnyCase", Stderr, "error: COULD NOT CONNECT TO LOCKDOWND",
            "KQZ::DEVICE_UNREACHABLE::error: COULD NOT CONNECT TO LOCKDOWND", {}, {} },
        { "NoDevice", Stdout, "No device found with udid 00008110-0001.",
            "KQZ::DEVICE_UNREACHABLE::No device found with udid 00008110-0001.", {}, {} },
        { "Protocol", Stdout, protocol.c_str(), "KQZ::DEVICE_PROTOCOL_FAILED::" + protocol, {}, {} },
        { "ProtocolOnStderrIsRaw", Stderr, protocol.c_str(), protocol, {}, {} },
        { "Locked", Stdout, "ERROR: Device is locked", "KQZ::DEVICE_LOCKED::ERROR: Device is locked", {},
            {} },
        { "NotPermittedOnStdout", Stdout, "mkdir: operation not permitted",
            "KQZ::TARGET_NOT_WRITABLE::mkdir: operation not permitted", {}, {} },
        { "NotPermittedOnStderrIsNothing", Stderr, "mkdir: operation not permitted", {}, {}, {} },
        // The engine prints strerror's Linux texts when it cannot write the backup.
        { "PermissionDenied", Stdout, "Error opening '/b/u/Status.plist' for writing: Permission denied",
            "KQZ::TARGET_NOT_WRITABLE::Error opening '/b/u/Status.plist' for writing: Permission denied", {},
            {} },
        { "ReadOnlyOnStderr", Stderr, "mkdir: Read-only file system",
            "KQZ::TARGET_NOT_WRITABLE::mkdir: Read-only file system", {}, {} },
        { "VolumeFull", Stdout, "mkdir: No space left on device",
            "KQZ::DISK_SPACE_INSUFFICIENT::mkdir: No space left on device", {}, {} },
        // Its own final look at the snapshot, which the waiter makes itself.
        { "StatusPlistUnreadIsNoError", Stdout, "Could not read Status.plist!", {}, {}, {} },
        { "FailedAloneOnStderr", Stderr, "Upload failed", "Upload failed", {}, {} },
        { "FailedAloneOnStdoutIsNothing", Stdout, "Upload failed", {}, {}, {} },
        { "Aborted", Stdout, "Backup Aborted.", "Backup Aborted.", {}, {} },
        { "Handshake", Stdout, "Negotiated Protocol Version 2.1", {}, "handshake", {} },
        { "Starting", Stdout, "Starting backup...", {}, "handshake", {} },
        { "Receiving", Stdout, "Receiving files", {}, "receiving", {} },
        { "Writing", Stdout, "Writing Manifest.db", {}, "writing", {} },
        { "Succeeded", Stdout, "Backup Successful.", {}, "succeeded", {} },
        { "Passcode", Stdout, "Please enter passcode on the device", {}, "awaiting_passcode", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each row, because an error once recorded affects what later lines can
        // do, which the next test looks at.
        EngineOutputState state;
        handle(state, c.stream, c.line);
        EXPECT_EQ(state.error, c.error);
        EXPECT_EQ(state.phase, c.phase);
        EXPECT_EQ(state.percent, c.percent);
        // Every line is kept as it came, also one that set nothing and one whose recorded error
        // was shortened or given a code.
        ASSERT_EQ(state.recent_lines.size(), 1u);
        EXPECT_EQ(state.recent_lines.front(), c.line);
    }
}

// Walks one state through the order of precedence: the first raw line stays against later raw
// ones, a coded error replaces a raw one, and a raw line does not replace a coded one.
TEST(EngineOutput, CodedErrorsReplaceAndRawLinesKeepTheFirst)
{
    EngineOutputState state;
    handle_engine_stdout_line(state, "Could not remove '/b/u/Snapshot': Directory not empty (39)");
    handle_engine_stdout_line(state, "ERROR: something else");
    // The second raw error changed nothing. The first is kept, even though it may be as harmless
    // as this one.
    EXPECT_EQ(state.error, "Could not remove '/b/u/Snapshot': Directory not empty (39)");
    handle_engine_stdout_line(state, "ERROR: Could not connect to lockdownd, error code -3");
    EXPECT_EQ(state.error, "KQZ::DEVICE_UNREACHABLE::ERROR: Could not connect to lockdownd, error code -3");
    // The engine prints this line after many kinds of failure, so letting it replace the coded
    // error would hide the cause.
    handle_engine_stderr_line(state, "Backup Aborted.");
    EXPECT_EQ(state.error, "KQZ::DEVICE_UNREACHABLE::ERROR: Could not connect to lockdownd, error code -3");
    // A later figure below an earlier one still replaces it: the poller keeps the maximum.
    handle_engine_stdout_line(state, "[====] 45% Finished");
    handle_engine_stdout_line(state, "[===] 40% Finished");
    EXPECT_EQ(state.percent, 40.0f);
}

TEST(EngineOutput, KeepsTheLastTwelveLines)
{
    EngineOutputState state;
    for (int i = 1; i <= 13; ++i)
        handle_engine_stdout_line(state, "line " + std::to_string(i));
    ASSERT_EQ(state.recent_lines.size(), 12u);
    EXPECT_EQ(state.recent_lines.front(), "line 2");
    EXPECT_EQ(state.recent_lines.back(), "line 13");
    push_recent_output_line(state.recent_lines, "   ");
    EXPECT_EQ(state.recent_lines.back(), "line 13");
}

TEST(EngineOutput, SplitsStreamsIntoLines)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    // A carriage return ends a line just as a newline does, which separates the redrawn bars; the
    // empty line between CR and LF is then skipped like other blank ones. Spaces at the end are
    // trimmed, and a line with invalid UTF-8 is dropped whole. For the long line, 10000 - 4096 =
    // 5904 bytes are cut.
    const Case cases[] = {
        { "CrLfIsOneLine", { "Receiving files\r\n" }, { "Receiving files" } },
        { "RedrawnBars", { "\r[==] 10% (1 MB/2 MB)  \r[==] 10% Finished\n" },
            { "[==] 10% (1 MB/2 MB)", "[==] 10% Finished" } },
        { "SplitAcrossReads", { "Backup Succ", "essful.\n" }, { "Backup Successful." } },
        { "BlankLinesSkipped", { "\n\n   \r\nx\n" }, { "x" } },
        { "InvalidUtf8Dropped", { "bad \xff\xfe line\ngood\n" }, { "good" } },
        { "UnfinishedLastLine", { "no newline at end" }, { "no newline at end" } },
        // A runaway line keeps its first 4 KiB and a mark; the next line is whole.
        { "LongLineCut", { std::string(10000, 'x'), "\nnext\n" },
            { std::string(4096, 'x') + " [… 5904 bytes cut]", "next" } },
        { "CutInsideACharacter",
            { "a",
                [] {
                    // The single "a" in front puts every two-byte character at an odd offset, so
                    // the limit of 4096 falls into the middle of one. The two chunks hold 1 + 3000
                    // * 2 = 6001 bytes.
                    std::string e;
                    for (int i = 0; i < 3000; ++i)
                        e += "\xc3\xa9";
                    return e;
                }() },
            { [] {
                // The expected line holds 1 + 2047 * 2 = 4095 bytes: the character across the
                // limit is left out whole, as half of it would be invalid UTF-8. That leaves 6001
                // - 4095 = 1906 bytes cut.
                std::string e = "a";
                for (int i = 0; i < 2047; ++i)
                    e += "\xc3\xa9";
                return e + " [… 1906 bytes cut]";
            }() } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        // Each view is copied into a string at once, as it is only good for the duration of the
        // callback.
        EngineLineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
        for (const auto& chunk : c.chunks)
            splitter.feed(chunk);
        // Hands over what is left without a line end. Without this call the last line of the rows
        // that do not end in a newline would be lost.
        splitter.finish();
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(EngineOutput, ReaderHandlesAPipeToItsEnd)
{
    int fds[2];
    // O_CLOEXEC keeps the pipe out of programs started meanwhile. One that inherited the write end
    // would hold it open, and the reader would never see the end.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto output = std::make_shared<SharedEngineOutput>();
    // The thread takes over the read end and closes it through UniqueFd. The test keeps only the
    // write end and has to close that itself.
    std::thread reader(read_engine_stream, output, core::UniqueFd(fds[0]), EngineStream::Stdout);
    // Three ways for a line to end: CR and LF, LF alone, and nothing but the end of the pipe. Each
    // line sets a different field, so all three can be told apart afterwards.
    std::string text = "Starting backup...\r\n[=====] 45% Finished\nNo device found.";
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    // The reader returns only when the last write end is closed, so the close before this is what
    // lets the join finish. After it no other thread touches the state, and the test may read it
    // directly.
    reader.join();
    EXPECT_EQ(output->state.recent_lines.size(), 3u);
    EXPECT_EQ(output->state.percent, 45.0f);
    EXPECT_EQ(output->state.error, "KQZ::DEVICE_UNREACHABLE::No device found.");
    // Set by the first line and still there, because neither the progress line nor the error line
    // sets a phase.
    EXPECT_EQ(output->state.phase, "handshake");
}
