/*
 * Clears the process-wide capture grants, deferring the work when the caller already holds their
 * lock.
 */
#include "device/services/capture_consent.h"

namespace quarnel::device::services {

void CaptureConsentStore::reset()
{
    // Another thread's id can never equal the caller's, so this test needs no lock.
    if (m_owner.load() == std::this_thread::get_id()) {
        m_reset_pending = true;
        return;
    }
    with_grants([](ConsentGrants& grants) { grants.reset(); });
}

CaptureConsentStore& capture_consent_store()
{
    static CaptureConsentStore* store
        = new CaptureConsentStore; // never destroyed: the clean-up runs during exit
    return *store;
}

void reset_capture_consent_store()
{
    capture_consent_store().reset();
}

} // namespace quarnel::device::services
