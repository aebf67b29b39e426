// The clean-up at exit and after a panic on the main thread: it throws away
// everything that could expose decrypted backup data.
#pragma once

namespace quarnel::app {

// In this order, each step on its own so that a lock is never held across
// the next: forgets every capture consent (also when its lock was poisoned,
// and without waiting on a lock this very thread holds), drops every unlocked
// backup with its decrypted copies, and deletes this process's decrypted
// folders in the scratch root. Every failure is ignored; running it twice is
// harmless. Runs when the event loop ends and from the panic hook; any thread.
void cleanup_after_panic();

} // namespace quarnel::app
