// The clean-up at exit and after a panic on the main thread: it throws away
// everything that could expose decrypted backup data.
#pragma once

#include "commands/app_services.h"

#include <chrono>
#include <cstddef>

namespace quarnel::app {

// In this order, each step on its own so that a lock is never held across
// the next: closes the scratch area, so that no decrypted folder can be made
// from now on; forgets every capture consent of `services` (also when its
// lock was poisoned, and without waiting on a lock this very thread holds);
// drops every unlocked backup with its decrypted copies; and deletes this
// process's decrypted folders in the scratch root with everything in them,
// also what workers that still run write there meanwhile (see
// runtime::remove_decrypted_dirs_of), then the copies of plain backups'
// databases (backup::format::remove_database_copies). Every failure is ignored; running it
// twice is harmless. With no services (before the application exists) only
// the scratch folders go. The process ends after it: the area stays closed.
// Runs when the event loop ends and from the panic hook; any thread.
//
// The panic hook runs while the panic is raised, before anyone knows whether
// it ends the process (a body of a synchronous command that panics on the
// main thread is caught, and the program goes on): it keeps the area open,
// and the end of the process, if the panic brings it, runs the clean-up again
// and closes it.
enum class ScratchArea : bool { Close, KeepOpen };
void cleanup_after_panic(commands::AppServices* services, ScratchArea area = ScratchArea::Close);

// The scratch part of the clean-up alone: closes the area and deletes this
// process's decrypted folders, each step bounded by `deadline`. For the end
// of a process that cannot wait for the rest (a main thread that does not
// come back); any thread.
void remove_scratch_before_exit(std::chrono::steady_clock::time_point deadline);

// The clean-up of the unfinished outputs (export files under their
// temporary or partial names) that processes which did not end in order
// left in the user's folders: for every list of a run that is over (its
// process ended, or its ID is now another process's), the files it names
// that the guard proves the program made go (backup/deletion), and then the
// list. The number of files
// removed. At start-up, before any export can begin; never fails.
std::size_t sweep_unfinished_outputs();

} // namespace quarnel::app
