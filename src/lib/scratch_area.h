// The private scratch area: the one place where decrypted backup data may live.
#pragma once

#include "common/result.h"

#include <filesystem>

namespace quarnel {

// The scratch root: "kqz_scratch" in $XDG_RUNTIME_DIR when that is set, else
// "kqz_scratch-<uid>" in the temporary folder (which other users share).
// Created with mode 0700 in one step, then checked with lstat to be a real
// directory owned by this user with mode 0700; anything else is refused, so
// that decrypted data never lands in a folder someone else controls.
// Blocks briefly; any thread.
Result<std::filesystem::path> scratch_root();

// Removes the decrypted-session folders under `root` whose owner process no
// longer runs or cannot be told, and every symbolic link directly in it;
// returns how many folders went. Never leaves the root.
Result<std::size_t> sweep_stale_scratch(const std::filesystem::path& root);

} // namespace quarnel
