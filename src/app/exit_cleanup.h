// The clean-up at exit and after a panic on the main thread: it throws away
// everything that could expose decrypted backup data.
#pragma once

#include "runtime/app_services.h"

namespace quarnel::app {

// In this order, each step on its own so that a lock is never held across
// the next: forgets every capture consent of `services` (also when its lock was poisoned,
// and without waiting on a lock this very thread holds), drops every unlocked
// backup with its decrypted copies, and deletes this process's decrypted
// folders in the scratch root. Every failure is ignored; running it twice is
// harmless. With no services (before the application exists) only the
// scratch folders go. Runs when the event loop ends and from the panic hook;
// any thread.
void cleanup_after_panic(runtime::AppServices* services);

} // namespace quarnel::app
