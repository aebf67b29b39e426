// The photos tab: where its media come from, the loading of the photo list
// and the batched export, around the gallery (PhotosView).
import { useCallback, useEffect, useRef, useState } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { failure_shown, is_cancellation_error } from "../../lib/errors.js";
import { export_in_batches, photo_source_args, photo_source_key } from "../../lib/photos_gallery.js";
import { use_language } from "../../components/LanguageProvider.jsx";
import { PhotosView } from "./PhotosView.jsx";
import "../../styles/photos.css";
import { cmd } from "../../lib/commands.js";
import { use_shell } from "../../components/ShellContext.jsx";
import { use_command } from "../../components/use_command.js";

// The list's failure is kept as it came and worded at render, so that a
// language switch re-words it without reading the camera roll again.
function use_photo_list({ backup, device, unlocked }) {
  const { t, language } = use_language();
  const [photos, set_photos] = useState([]);
  const listing = use_command();
  const { run, drop } = listing;
  // { locked: true } or the failed answer.
  const [error, set_error] = useState(null);
  const [reload, set_reload] = useState(0);

  useEffect(() => {
    set_photos([]);
    set_error(null);
    if (!is_desktop_shell() || (!backup && !device)) return undefined;
    if (backup?.isEncrypted && !unlocked) {
      set_error({ locked: true });
      return undefined;
    }
    run(cmd.get_device_photos, photo_source_args(backup, device)).then((answer) => {
      if (answer.ok) set_photos(Array.isArray(answer.value) ? answer.value : []);
      else if (!answer.stale) set_error(answer);
    });
    // Leaving the tab or changing the source drops a late answer.
    return drop;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [backup?.path, device?.serialNumber, device?.connectionType, unlocked, reload]);

  let shown = null;
  if (error?.locked) shown = t.photos.encryptedLocked;
  else if (error) shown = failure_shown(error.failure, language).error;
  return { photos, loading: listing.busy, error: shown, refresh: () => set_reload((n) => n + 1) };
}

function use_photo_export({ backup, device }) {
  const { show_toast, record_activity } = use_shell();
  const { t, language } = use_language();
  const [isExporting, set_exporting] = useState(false);
  const [progress, set_progress] = useState(null);
  const cancelled = useRef(false);
  const running = useRef(false);
  // The batches' calls; a failure is worded when its toast is shown.
  const { call } = use_command();

  const export_photos = useCallback(
    async (ids) => {
      if (!Array.isArray(ids) || ids.length === 0 || running.current) return;
      running.current = true;
      cancelled.current = false;
      set_exporting(true);
      const source = photo_source_args(backup, device);
      try {
        const result = await export_in_batches({
          ids,
          get_default_dir: () => call(cmd.get_default_export_dir, {}),
          export_batch: (fileIds, outputDir, reuseExportDir, moreBatches) =>
            call(cmd.export_photos_to_disk, {
              ...source,
              ...(reuseExportDir ? { reuseExportDir } : {}),
              ...(moreBatches ? { moreBatches } : {}),
              fileIds,
              outputDir,
            }),
          is_cancelled: () => cancelled.current,
          on_progress: set_progress,
        });
        const path = result.exportPath;
        if (result.status === "cancelled") {
          show_toast(t.photos.exportCancelledToast(result.succeeded), "error", path);
          record_activity({
            type: "photo_export",
            title: t.photos.exportCancelledTitle,
            description: t.photos.exportCancelledDesc(result.succeeded),
            status: "cancelled",
            path,
          });
        } else if (result.failed > 0) {
          console.warn("Photo export: some files failed", result.failedIds);
          show_toast(t.photos.exportFailedToast(result.succeeded, result.failed), "error", path);
          record_activity({
            type: "photo_export",
            title: t.activity.types.photo_export,
            description: t.photos.exportSummary(result.succeeded, result.failed),
            status: "error",
            path,
            error: t.photos.exportFailedError(result.failed),
          });
        } else {
          show_toast(t.photos.exportedToast(result.succeeded), "success", path);
          record_activity({
            type: "photo_export",
            title: t.activity.types.photo_export,
            description: t.photos.exportSuccessDesc(result.succeeded),
            status: "success",
            path,
          });
        }
      } catch (failure) {
        if (is_cancellation_error(failure)) {
          record_activity({
            type: "photo_export",
            title: t.activity.types.photo_export,
            description: t.activity.userCancelledDesc,
            status: "cancelled",
          });
        } else {
          // The page's own wording; the backend's text stays in the details.
          const shown = failure_shown(failure, language).error;
          show_toast(t.photos.exportErrorToast(shown), "error");
          record_activity({
            type: "photo_export",
            title: t.activity.types.photo_export,
            description: t.photos.exportErrorToast(shown),
            status: "error",
            error: String(failure),
          });
        }
      } finally {
        running.current = false;
        set_exporting(false);
        set_progress(null);
      }
    },
    [backup, device, show_toast, record_activity, t, language, call],
  );

  return { isExporting, progress, export_photos, cancel: () => (cancelled.current = true) };
}

function EmptySource({ onOpenBackup }) {
  const { t } = use_language();
  return (
    <section className="view-padded photos-empty-source">
      <div className="content-empty">
        <p className="eyebrow">{t.photos.photosEyeBrow}</p>
        <h2 className="page-title">{t.photos.photosHeroTitle}</h2>
        <h3 className="empty-state-title">{t.photos.photosSourceTitle}</h3>
        <p className="empty-state-desc">{t.photos.photosSourceDesc}</p>
        <button type="button" className="btn btn-primary" onClick={onOpenBackup}>
          {t.photos.photosOpenBackup}
        </button>
      </div>
    </section>
  );
}

export function PhotosTab({ effectiveBackup, activeDevice, backupUnlocked }) {
  const { select_custom_folder, report_photo_count } = use_shell();
  const { t } = use_language();
  const backup = effectiveBackup ?? null;
  const device = backup ? null : (activeDevice ?? null);
  const list = use_photo_list({ backup, device, unlocked: Boolean(backupUnlocked) });
  // The dashboard counts the photos of the source they were loaded from.
  const photo_total = list.photos.length;
  useEffect(() => {
    if (backup || device) report_photo_count(photo_source_key(backup, device), photo_total);
  }, [backup?.path, device?.serialNumber, photo_total, report_photo_count]);
  const exporter = use_photo_export({ backup, device });

  if (!is_desktop_shell() || (!backup && !device)) return <EmptySource onOpenBackup={select_custom_folder} />;

  const source_line = backup
    ? t.photos.sourceBackup(backup.deviceName || backup.id)
    : t.photos.sourceLive(device.name || device.serialNumber);
  return (
    <div className="view-padded photos-tab">
      <p className="source-line">{source_line}</p>
      {list.error ? (
        <div className="notice-banner error" role="alert">
          {list.error}
        </div>
      ) : null}
      <PhotosView
        key={`${backup?.path ?? "live"}|${activeDevice?.deviceId ?? "none"}`}
        photos={list.photos}
        isLoading={list.loading}
        onExportPhotos={exporter.export_photos}
        onRefresh={list.refresh}
        isExporting={exporter.isExporting}
        exportProgress={exporter.progress}
        onCancelExport={exporter.cancel}
        backupPath={backup?.path ?? null}
        liveDevice={device}
        listFailed={Boolean(list.error)}
      />
    </div>
  );
}
