// Who and where the program runs: the process, the user, the machine.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel::platform {

// getpid.
int process_id();
// getuid (the real user).
std::uint32_t user_id();
// The machine's hardware name from uname ("x86_64", "aarch64"); empty when
// uname fails (each caller keeps its own fallback).
std::string machine_name();

} // namespace quarnel::platform
