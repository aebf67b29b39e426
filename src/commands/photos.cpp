/*
 * Answers photo listings, exports, thumbnails and a report from a backup or a connected device.
 * Each command reads its arguments, opens the backup through the context where one is used, and
 * passes the rest to the photo readers, with the pairing service for device work. The context
 * keeps the handle of the opened backup, so the raw pointers here are for use within the command
 * only. The two listings hand over finished JSON text through answer_encoded; the other commands
 * return a Json value.
 */
#include "commands/photos.h"

#include "commands/argument_keys.h"
#include "core/utf8.h"
#include "readers/photos/photo_export.h"
#include "readers/photos/photo_listing.h"
#include "readers/photos/photo_statistics.h"
#include "readers/photos/thumbnails.h"

namespace quarnel::commands {

namespace {

namespace photos = readers::photos;

device::pairing::DeviceLink device_link(const CommandArgs& args)
{
    // A missing flag means USB.
    return args[key::network_if_any].value_or(false) ? device::pairing::DeviceLink::Network
                                                     : device::pairing::DeviceLink::Usb;
}

} // namespace

Result<Json> get_backup_photos(const CommandArgs&, CommandContext& context)
{
    // The inner QZ_TRY covers the opening, the outer one the reading; either error leaves before
    // answer_encoded is called.
    return context.answer_encoded(QZ_TRY(photos::camera_roll_json_text(*QZ_TRY(context.opened_backup()))));
}

// A backup path that is not blank lists that backup's camera roll instead
// of the device's.
Result<Json> get_device_photos(const CommandArgs& args, CommandContext& context)
{
    // The test must come before opened_backup(): with no path the context has no folder, and that
    // call panics.
    const auto& backup_path = args[key::backup_path_if_any];
    if (backup_path && !core::is_blank(*backup_path))
        return context.answer_encoded(
            QZ_TRY(photos::camera_roll_json_text(*QZ_TRY(context.opened_backup()))));
    return context.answer_encoded(photos::to_json_text(QZ_TRY(photos::list_device_dcim_photos(
        args[key::device_udid_if_any], device_link(args), context.services.pairing()))));
}

Result<Json> export_photos_to_disk(const CommandArgs& args, CommandContext& context)
{
    photos::PhotoExportRequest request;
    request.file_ids = args[key::file_ids];
    request.output_dir = args[key::output_dir];
    request.device_udid = args[key::device_udid_if_any];
    request.link = device_link(args);
    request.reuse_export_dir = args[key::reuse_export_dir];
    request.more_batches = args[key::more_batches].value_or(false);
    // A blank backup path, or a backup that does not open, fails every backup
    // file of the run, not the run.
    const backup::format::OpenedBackup* backup = nullptr;
    // The backup is opened only for a path that is given; an opening error is dropped here and the
    // pointer stays null.
    const auto& backup_path = args[key::backup_path_if_any];
    if (backup_path && !core::is_blank(*backup_path))
        if (auto opened = context.opened_backup()) backup = *opened;
    return photos::to_json(QZ_TRY(photos::export_photos_worker(request, backup, context.services.pairing())));
}

Result<Json> get_photo_thumbnail(const CommandArgs& args, CommandContext& context)
{
    photos::ThumbnailRequest request;
    request.file_id = args[key::file_id];
    request.backup_path = args[key::backup_path_if_any];
    request.device_udid = args[key::device_udid_if_any];
    request.link = device_link(args);
    // Opened as it lies: a lookup of one file, which never fails to open.
    const backup::format::OpenedBackup* backup = nullptr;
    // Here a failed opening would end the command through QZ_TRY, where the export above goes on
    // with a null pointer.
    if (request.backup_path && !core::is_blank(*request.backup_path))
        backup = QZ_TRY(context.opened_backup());
    return Json(QZ_TRY(photos::generate_thumbnail_blocking(request, backup, context.services.pairing())));
}

Result<Json> get_photo_intelligence_report(const CommandArgs& args, CommandContext& context)
{
    auto backup = context.opened_backup();
    // A failed opening is not yet a failed command: photo_intelligence_unopened gets the path and
    // the error, and its result settles whether a report or a failure is answered.
    if (!backup)
        return photos::to_json(QZ_TRY(photos::photo_intelligence_unopened(
            std::filesystem::path(args[key::backup_path]), backup.error())));
    return photos::to_json(QZ_TRY(photos::photo_intelligence_worker(**backup)));
}

} // namespace quarnel::commands
