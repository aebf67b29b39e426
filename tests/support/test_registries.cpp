/*
 * Each function builds its object on the first call and returns that same one ever after; nothing
 * deletes it, so it outlasts static destructors.
 */
#include "test_registries.h"

namespace quarnel::testing {

backup::crypto::UnlockedSessionRegistry& test_sessions()
{
    static auto* sessions = new backup::crypto::UnlockedSessionRegistry;
    return *sessions;
}

device::pairing::PairedDeviceCache& test_pairing()
{
    static auto* cache = new device::pairing::PairedDeviceCache;
    return *cache;
}

backup::direct::DirectBackupState& test_direct_backup()
{
    static auto* state = new backup::direct::DirectBackupState;
    return *state;
}

} // namespace quarnel::testing
