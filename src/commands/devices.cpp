#include "commands/devices.h"

#include "commands/argument_keys.h"
#include "device/info/device_watcher.h"
#include "device/info/wifi_readiness.h"

namespace quarnel::commands {

// Both run inside their own command task: the device reads block that task,
// not the pool.
Result<Json> list_connected_devices(const CommandArgs&, CommandContext&)
{
    Json records = Json::array();
    for (const auto& record : device::info::list_devices_with_details())
        records.push_back(to_json(record));
    return records;
}

Result<Json> get_wifi_backup_readiness(const CommandArgs& args, CommandContext&)
{
    return to_json(device::info::get_wifi_backup_readiness(args[key::udid]));
}

} // namespace quarnel::commands
