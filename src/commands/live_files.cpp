#include "commands/bodies.h"

#include "backup/files/live_files.h"
#include "runtime/task_runtime.h"

namespace quarnel::commands {

namespace {

device::pairing::DeviceLink device_link(const CommandArgs& args) {
    return args.flag("network") ? device::pairing::DeviceLink::Network : device::pairing::DeviceLink::Usb;
}

} // namespace

// The pairing and the whole walk run as one task on the blocking pool.
Result<Json> list_live_files(const CommandArgs& args, CommandContext& context) {
    const std::string& udid = args.text("deviceUdid");
    const std::string& query = args.text("query");
    std::uint32_t offset = args.uint32("offset");
    auto link = device_link(args);
    auto page = QZ_TRY(context.runtime.run_blocking([&] { return backup::files::list_live_files(udid, link, query, offset); }));
    return to_json(page);
}

// The dialog is waited for on this worker, between the pairing and the
// transfer, which run on the blocking pool.
Result<Json> export_live_file(const CommandArgs& args, CommandContext& context) {
    auto destination = QZ_TRY(backup::files::export_live_file(args.text("deviceUdid"), device_link(args), args.text("fileId"),
        context.app->dialogs(), context.runtime));
    return Json(std::move(destination));
}

} // namespace quarnel::commands
