// The unlocked-session registry, the paired-device cache and the direct backup
// state that a test hands a reader, service or fixture it calls without an
// application: one each for the test program. A test that runs commands uses its application's own.
#pragma once

#include "backup/crypto/unlocked_sessions.h"
#include "backup/direct/direct_backup_job.h"
#include "device/pairing/pairing.h"

namespace quarnel::testing {

backup::crypto::UnlockedSessionRegistry& test_sessions();
device::pairing::PairedDeviceCache& test_pairing();
backup::direct::DirectBackupState& test_direct_backup();

} // namespace quarnel::testing
