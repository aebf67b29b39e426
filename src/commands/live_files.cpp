#include "commands/live_files.h"

#include "backup/files/live_files.h"
#include "commands/argument_keys.h"

namespace quarnel::commands {

namespace {

device::pairing::DeviceLink device_link(const CommandArgs& args)
{
    return args[key::network] ? device::pairing::DeviceLink::Network : device::pairing::DeviceLink::Usb;
}

} // namespace

// The pairing and the whole walk, on the blocking pool.
Result<Json> list_live_files(const CommandArgs& args, CommandContext& context)
{
    return to_json(QZ_TRY(backup::files::list_live_files(context.services.pairing(), args[key::device_udid],
        device_link(args), args[key::query], args[key::offset])));
}

// The save dialog is waited for here, on the blocking pool, between the
// pairing and the transfer.
Result<Json> export_live_file(const CommandArgs& args, CommandContext& context)
{
    return Json(QZ_TRY(backup::files::export_live_file(context.services.pairing(), args[key::device_udid],
        device_link(args), args[key::file_id], context.app->dialogs(), args[key::language])));
}

} // namespace quarnel::commands
