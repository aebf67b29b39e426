// The quit signals (SIGTERM, SIGINT, SIGHUP) as a stream of numbers: the
// handler only writes the signal's number to a pipe, which is all a signal
// handler may safely do, and a thread of the caller's reads them in order.
// Also the two calls a process that ends without waiting makes.
#pragma once

#include "platform/sys_error.h"

#include <optional>
#include <string_view>

namespace quarnel::platform {

// Installs the handlers once per process: a signal that whoever started us
// ignores (nohup, a background job) stays ignored, and the handlers stay for
// a second signal. Unblocks the three in the calling thread, whose mask every
// thread made after it inherits (a parent may hand on a mask that blocks
// them). Fails with the "pipe2" error; then no handler is installed. Call it
// from the main thread before other threads start.
SysResult<void> install_quit_signals();

// Blocks until a quit signal arrives: its number; none when the signals are
// not installed or their pipe failed. One reading thread.
std::optional<int> next_quit_signal();

// Writes `text` to standard error with one plain write, no lock and no
// buffer: for a process that ends now whatever its other threads hold.
void write_to_standard_error(std::string_view text);

// Never returns: the calling thread waits while another ends the process.
[[noreturn]] void wait_forever();

} // namespace quarnel::platform
