/*
 * Turns a UDID, possibly empty, into the usbmuxd handle and UDID that a session needs, using one
 * device listing for both.
 */
#include "device/services/diagnostics/target_device.h"

#include "device/transport/usbmux_client.h"

namespace quarnel::device::services::diagnostics {

Result<TargetDevice> find_target_device(std::string_view udid)
{
    auto devices = QZ_TRY(transport::usbmux_list_devices());
    TargetDevice target { QZ_TRY(transport::choose_device_id(devices, udid)), std::string(udid) };
    // The chosen handle is looked up in the same listing, so handle and UDID describe one device.
    if (target.udid.empty())
        for (const auto& device : devices)
            if (device.device_id == target.device_id) {
                target.udid = device.serial_number;
                break;
            }
    return target;
}

} // namespace quarnel::device::services::diagnostics
