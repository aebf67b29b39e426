// The process-wide registry of unlocked encrypted backups.
#pragma once

namespace quarnel::backup {

// Drops every unlocked backup with its decrypted copies (the exit and panic
// clean-up, and clearing the caches).
void drop_all_unlocked_sessions();

} // namespace quarnel::backup
