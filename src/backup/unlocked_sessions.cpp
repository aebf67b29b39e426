/*
 * Defines the registry's drop as an empty function without any effect.
 */
#include "backup/unlocked_sessions.h"

namespace quarnel::backup {

void drop_all_unlocked_sessions() {}

} // namespace quarnel::backup
