// What command bodies share across the process: the unlocked backups, the
// capture consents, the paired-device cache, the direct backup's state, the
// live system log, the pending update, the comparison cache, the orders of
// the backup file listings, the backups kept open across calls, the readings
// of long conversations, the media server
// and the task runtime. The application
// owns one set and hands it to every body in its context, so that no body or
// reader reaches process-wide state of its own accord and a test can give a
// body a fresh set.
//
// The set names the state of the layers below the commands, so it lives here
// and not with the application of the runtime layer; this header only names
// the types, and app/app_services.h makes a set.
#pragma once

#include "runtime/application.h"

#include <memory>

namespace quarnel::analysis::comparison {
class ComparisonCache;
}
namespace quarnel::backup::crypto {
class UnlockedSessionRegistry;
}
namespace quarnel::backup::format {
class OpenedBackupCache;
}
namespace quarnel::backup::direct {
struct DirectBackupState;
}
namespace quarnel::backup::files {
class ListingOrderCache;
}
namespace quarnel::device::pairing {
class PairedDeviceCache;
}
namespace quarnel::device::services::consent {
class CaptureConsentStore;
}
namespace quarnel::device::services::syslog {
class LiveSyslog;
}
namespace quarnel::platform {
class MediaServer;
}
namespace quarnel::housekeeping::update {
struct PendingUpdate;
}

namespace quarnel::commands {
class AnalysisRuns;
} // namespace quarnel::commands
namespace quarnel::readers::message_windows {
class KeptMessageReadings;
} // namespace quarnel::readers::message_windows

namespace quarnel::runtime {
class TaskRuntime;
}

namespace quarnel::commands {

// Every member is set (the media server only where the application serves
// media), shared and never replaced; each object guards itself.
struct AppServiceParts {
    std::shared_ptr<runtime::TaskRuntime> runtime;
    std::shared_ptr<backup::crypto::UnlockedSessionRegistry> sessions;
    std::shared_ptr<device::services::consent::CaptureConsentStore> consent;
    std::shared_ptr<device::pairing::PairedDeviceCache> pairing;
    std::shared_ptr<backup::direct::DirectBackupState> direct_backup;
    std::shared_ptr<device::services::syslog::LiveSyslog> live_syslog;
    std::shared_ptr<housekeeping::update::PendingUpdate> pending_update;
    std::shared_ptr<analysis::comparison::ComparisonCache> comparison_cache;
    std::shared_ptr<backup::files::ListingOrderCache> listing_orders;
    std::shared_ptr<backup::format::OpenedBackupCache> opened_backups;
    std::shared_ptr<AnalysisRuns> analysis_runs;
    std::shared_ptr<readers::message_windows::KeptMessageReadings> kept_messages;
    std::shared_ptr<platform::MediaServer> media_server;
};

class AppServices {
public:
    explicit AppServices(AppServiceParts parts)
        : m_parts(std::move(parts))
    {
    }

    runtime::TaskRuntime& runtime() const { return *m_parts.runtime; }
    backup::crypto::UnlockedSessionRegistry& sessions() const { return *m_parts.sessions; }
    device::services::consent::CaptureConsentStore& consent() const { return *m_parts.consent; }
    device::pairing::PairedDeviceCache& pairing() const { return *m_parts.pairing; }
    backup::direct::DirectBackupState& direct_backup() const { return *m_parts.direct_backup; }
    device::services::syslog::LiveSyslog& live_syslog() const { return *m_parts.live_syslog; }
    housekeeping::update::PendingUpdate& pending_update() const { return *m_parts.pending_update; }
    analysis::comparison::ComparisonCache& comparison_cache() const { return *m_parts.comparison_cache; }
    backup::files::ListingOrderCache& listing_orders() const { return *m_parts.listing_orders; }
    // The backups earlier calls opened, which later calls share while they are unchanged.
    backup::format::OpenedBackupCache& opened_backups() const { return *m_parts.opened_backups; }
    AnalysisRuns& analysis_runs() const { return *m_parts.analysis_runs; }
    readers::message_windows::KeptMessageReadings& kept_messages() const { return *m_parts.kept_messages; }
    // None when the application serves no media.
    const std::shared_ptr<platform::MediaServer>& media_server() const { return m_parts.media_server; }

    // The shared owner of the runtime, for a task that must keep it alive.
    const std::shared_ptr<runtime::TaskRuntime>& runtime_owner() const { return m_parts.runtime; }

private:
    AppServiceParts m_parts;
};

// The application as the commands see it: the runtime's application with the
// services its bodies share. The desktop window and the headless application
// implement it.
class CommandApplication : public runtime::Application {
public:
    // The services every body of this application shares. Any thread.
    virtual AppServices& services() const = 0;
};

// The handle a body receives; it keeps the application alive while the body runs.
using CommandApplicationHandle = std::shared_ptr<CommandApplication>;

} // namespace quarnel::commands
