// The gallery of a backup's or a device's camera roll: the photo library's
// statistics, the filters and selection, the virtual grid whose tiles load
// their thumbnails through a small queue, the preview and the export scope.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { format_byte_size, format_percent } from "../../lib/format.js";
import {
  create_thumbnail_queue,
  filter_photos,
  grid_window,
  is_video,
  photo_export_scope,
  photo_source_args,
  total_size,
} from "../../lib/photos_gallery.js";
import { use_language } from "../../components/LanguageProvider.jsx";
import { use_command } from "../../components/use_command.js";
import { PhotoExportScopeDialog, PhotoPreview } from "./PhotoDialogs.jsx";
import { PhotoTile } from "./PhotoTile.jsx";
import { cmd } from "../../lib/commands.js";

function Intelligence({ report }) {
  const { t } = use_language();
  const texts = t.photos.intelligence;
  return (
    <div className="card photo-intelligence">
      <h3>{`✨ ${texts.title}`}</h3>
      <div className="photo-chips">
        {/* A figure the library's version cannot give is null: no pill rather than a 0. */}
        {typeof report.gpsTaggedCount === "number" ? <span className="mini-pill">{`📍 ${texts.gpsTagged(report.gpsTaggedCount)}`}</span> : null}
        {typeof report.detectedFacesCount === "number" ? (
          <span className="mini-pill">{`👤 ${texts.facesDetected(report.detectedFacesCount)}`}</span>
        ) : null}
        {typeof report.livePhotoCount === "number" ? <span className="mini-pill">{`📸 ${texts.livePhotos(report.livePhotoCount)}`}</span> : null}
        {(report.duplicates ?? []).length > 0 ? (
          <span className="mini-pill">{`📑 ${texts.duplicates(report.duplicates.length)}`}</span>
        ) : null}
      </div>
      {(report.cameraModels ?? []).length > 0 ? (
        <p className="photo-cameras">
          {texts.cameraDevices}
          {report.cameraModels.join(" · ")}
        </p>
      ) : null}
      {(report.albums ?? []).length > 0 ? (
        <div className="photo-chips">
          {report.albums.map((album, index) => (
            <span key={`${album.title}-${index}`} className="mini-pill">{`📁 ${album.title} (${album.assetCount})`}</span>
          ))}
        </div>
      ) : null}
    </div>
  );
}

// The measures of the scrolling view that decide which rows are rendered,
// taken again when the count or what stands above the grid (`above`) changes.
function use_grid_measures(grid_ref, count, above) {
  const [measures, set_measures] = useState({ scrollTop: 0, viewportHeight: 800, gridWidth: 900, gridTop: 240 });

  useLayoutEffect(() => {
    const grid = grid_ref.current;
    if (!grid) return undefined;
    const container = grid.closest(".view-scroll") ?? document.scrollingElement;
    const measure = () => {
      const container_top = container === document.scrollingElement ? 0 : container.getBoundingClientRect().top;
      set_measures((current) => ({
        ...current,
        scrollTop: container.scrollTop,
        viewportHeight: container.clientHeight,
        gridWidth: grid.clientWidth,
        gridTop: grid.getBoundingClientRect().top - container_top + container.scrollTop,
      }));
    };
    measure();
    let frame = 0;
    const on_scroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        set_measures((current) =>
          current.scrollTop === container.scrollTop ? current : { ...current, scrollTop: container.scrollTop },
        );
      });
    };
    const target = container === document.scrollingElement ? window : container;
    target.addEventListener("scroll", on_scroll, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(grid);
    if (container instanceof Element) observer?.observe(container);
    return () => {
      target.removeEventListener("scroll", on_scroll);
      observer?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [grid_ref, count, above]);

  return measures;
}

function scroll_to_top(element) {
  const container = element?.closest(".view-scroll");
  if (container) container.scrollTop = 0;
}

// `listFailed`: the list could not be read (the banner above says why), so
// an empty list is no empty gallery.
export function PhotosView({
  listFailed = false,
  photos,
  isLoading,
  onExportPhotos,
  onRefresh,
  isExporting,
  exportProgress,
  onCancelExport,
  backupPath,
  liveDevice,
}) {
  const { t, language } = use_language();
  const texts = t.photos;
  const size_of = (bytes) => format_byte_size(bytes, language, t.common.units);

  const [filter, set_filter] = useState("all");
  const [query, set_query] = useState("");
  const [selection, set_selection] = useState(() => new Set());
  const [thumbnails, set_thumbnails] = useState({});
  const [, set_queue_tick] = useState(0);
  const [preview, set_preview] = useState(null);
  const [scope, set_scope] = useState(null);
  const [report, set_report] = useState(null);
  const report_call = use_command();
  const { run: run_report, drop: drop_report } = report_call;
  // The thumbnails' calls, each on its own: a failure leaves that tile without one.
  const { call: call_thumbnail } = use_command();
  const grid_ref = useRef(null);
  const thumbnails_ref = useRef(thumbnails);
  thumbnails_ref.current = thumbnails;

  // The view is built anew for each source, so the queue lives as long as it.
  const queue_ref = useRef(null);
  if (!queue_ref.current) {
    const source = photo_source_args(backupPath ? { path: backupPath } : null, liveDevice);
    queue_ref.current = create_thumbnail_queue({
      limit: backupPath ? 4 : 2,
      fetch_thumbnail: (fileId) => call_thumbnail(cmd.get_photo_thumbnail, { fileId, ...source }),
      has_thumbnail: (id) => Boolean(thumbnails_ref.current[id]),
      on_loaded: (id, url) => {
        thumbnails_ref.current = { ...thumbnails_ref.current, [id]: url };
        set_thumbnails(thumbnails_ref.current);
      },
      on_change: () => set_queue_tick((n) => n + 1),
    });
  }
  const queue = queue_ref.current;
  useEffect(() => () => queue.stop(), [queue]);

  const request_thumbnail = useCallback((id) => queue.request(id, false), [queue]);
  const cancel_thumbnail = useCallback((id) => queue.withdraw(id), [queue]);
  const toggle_select = useCallback(
    (id) =>
      set_selection((current) => {
        const next = new Set(current);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );
  const open_preview = useCallback(
    (item) => {
      set_preview(item);
      if (!is_video(item) && !thumbnails_ref.current[item.fileId]) queue.request(item.fileId, true);
    },
    [queue],
  );

  useEffect(() => {
    set_report(null);
    if (!backupPath) return undefined;
    run_report(cmd.get_photo_intelligence_report, { backupPath }).then((answer) => {
      if (answer.ok) set_report(answer.value ?? null);
      else if (!answer.stale) console.warn("Photos.sqlite intelligence failed:", answer.failure);
    });
    return drop_report;
  }, [backupPath, run_report, drop_report]);

  const filtered = useMemo(() => filter_photos(photos, filter, query), [photos, filter, query]);
  const counts = useMemo(
    () => ({
      all: photos.length,
      photo: photos.filter((item) => item.mediaType === "photo").length,
      video: photos.filter((item) => item.mediaType === "video").length,
    }),
    [photos],
  );
  const selected_items = useMemo(() => photos.filter((item) => selection.has(item.fileId)), [photos, selection]);
  const all_filtered_selected = filtered.length > 0 && filtered.every((item) => selection.has(item.fileId));

  const measures = use_grid_measures(grid_ref, filtered.length, `${Boolean(report)}|${Boolean(isExporting && exportProgress)}`);
  const view = grid_window({ count: filtered.length, ...measures });

  function change_filter(next) {
    set_filter(next);
    scroll_to_top(grid_ref.current);
  }
  function change_query(next) {
    set_query(next);
    scroll_to_top(grid_ref.current);
  }
  function toggle_all() {
    if (all_filtered_selected) set_selection(new Set());
    else set_selection(new Set(filtered.map((item) => item.fileId)));
  }
  function open_scope(items) {
    set_scope(
      photo_export_scope(items, {
        domain: backupPath ? texts.domainBackup : texts.domainLive,
        targetDestination: texts.targetDownloads,
      }),
    );
  }
  function move_preview(step) {
    set_preview((current) => {
      const at = filtered.findIndex((item) => item.fileId === current?.fileId);
      const next = filtered[at + step];
      if (at < 0 || !next) return current;
      if (!is_video(next) && !thumbnails_ref.current[next.fileId]) queue.request(next.fileId, true);
      return next;
    });
  }
  function load_preview(item) {
    queue.clear_failed(item.fileId);
    queue.request(item.fileId, true);
  }

  let body;
  if (isLoading) {
    body = <div className="content-empty">{t.common.loading}</div>;
  } else if (filtered.length === 0) {
    if (photos.length === 0 && !backupPath && !liveDevice) {
      body = (
        <div className="content-empty">
          <h3 className="empty-state-title">{texts.connectOrOpenBackup}</h3>
          <p className="empty-state-desc">{texts.connectOrOpenBackupDesc}</p>
        </div>
      );
    } else if (photos.length === 0 && listFailed) {
      body = null;
    } else if (photos.length === 0) {
      body = (
        <div className="content-empty">
          <h3 className="empty-state-title">{texts.emptyGallery}</h3>
          <p className="empty-state-desc">{texts.emptyGalleryDesc}</p>
          {onRefresh ? (
            <button type="button" className="btn btn-secondary" onClick={onRefresh}>
              {t.common.refresh}
            </button>
          ) : null}
        </div>
      );
    } else {
      body = (
        <div className="content-empty">
          <h3 className="empty-state-title">{texts.noMatchingMedia}</h3>
          <p className="empty-state-desc">{texts.noMatchingMediaDesc}</p>
          <button
            type="button"
            className="btn btn-secondary"
            onClick={() => {
              set_query("");
              set_filter("all");
            }}
          >
            {texts.clearFilters}
          </button>
        </div>
      );
    }
  } else {
    body = (
      <>
        {view.topSpacer > 0 ? <div className="photo-grid-spacer" style={{ height: view.topSpacer }} /> : null}
        <div className="photo-grid" style={{ gridTemplateColumns: `repeat(${view.columns}, minmax(0, 1fr))` }}>
          {filtered.slice(view.start, view.end).map((item) => {
            const thumbnail = thumbnails[item.fileId];
            return (
              <PhotoTile
                key={item.fileId}
                item={item}
                isSelected={selection.has(item.fileId)}
                isVideo={is_video(item)}
                hasThumbnail={Boolean(thumbnail)}
                isThumbLoading={queue.is_loading(item.fileId)}
                thumbnailSrc={thumbnail}
                language={language}
                texts={texts}
                onToggleSelect={toggle_select}
                onPreview={open_preview}
                onRequestThumbnail={request_thumbnail}
                onCancelThumbnail={cancel_thumbnail}
              />
            );
          })}
        </div>
        {view.bottomSpacer > 0 ? <div className="photo-grid-spacer" style={{ height: view.bottomSpacer }} /> : null}
      </>
    );
  }

  return (
    <section className="photos-view" aria-labelledby="photos-title">
      {report ? <Intelligence report={report} /> : null}
      <div className="card photos-header">
        <div>
          <h2 id="photos-title" className="page-title">
            {texts.title}
          </h2>
          <p className="page-lead">{texts.subtitle}</p>
        </div>
        <dl className="photos-totals">
          <div>
            <dt>{texts.totalMedia}</dt>
            <dd data-total-media>{photos.length}</dd>
          </div>
          <div>
            <dt>{texts.totalSize}</dt>
            <dd>{size_of(total_size(photos))}</dd>
          </div>
        </dl>
        <div className="photos-actions">
          <button type="button" className="btn btn-secondary" onClick={onRefresh} disabled={isLoading || isExporting}>
            {t.common.refresh}
          </button>
          <button
            type="button"
            className="btn btn-secondary photos-export-all"
            onClick={() => open_scope(filtered)}
            disabled={isExporting || filtered.length === 0}
          >
            {`${texts.exportAll} (${filtered.length})`}
          </button>
          <button
            type="button"
            className="btn btn-primary photos-export-selected"
            onClick={() => open_scope(selected_items)}
            disabled={isExporting || selection.size === 0}
          >
            {selection.size > 0
              ? texts.exportSelectedWith(selected_items.length, size_of(total_size(selected_items)))
              : texts.exportSelected}
          </button>
        </div>
      </div>

      {isExporting && exportProgress ? (
        <div className="card photos-progress" role="status" aria-live="polite">
          <span className="spin" aria-hidden="true" />
          <strong>{texts.exportingMedia}</strong>
          <span>{`${exportProgress.current} / ${exportProgress.total} (${format_percent(exportProgress.percent, language)})`}</span>
          <button type="button" className="btn btn-danger" onClick={onCancelExport}>
            {texts.stopExport}
          </button>
          <div className="photos-progress-bar">
            <div style={{ width: `${exportProgress.percent}%` }} />
          </div>
        </div>
      ) : null}

      <div className="photos-toolbar">
        <div className="segmented-control" role="group">
          {[
            ["all", texts.all, counts.all],
            ["photo", texts.imagesOnly, counts.photo],
            ["video", texts.videosOnly, counts.video],
          ].map(([value, label, count]) => (
            <button
              key={value}
              type="button"
              className={`segmented-item${filter === value ? " active" : ""}`}
              aria-pressed={filter === value}
              onClick={() => change_filter(value)}
            >
              {`${label} (${count})`}
            </button>
          ))}
        </div>
        <label className="photos-select-all">
          <input type="checkbox" checked={all_filtered_selected} onChange={toggle_all} disabled={filtered.length === 0} />
          <span>
            {selection.size > 0 ? `${selection.size} / ${filtered.length} ${texts.selectedCount}` : texts.selectAll}
          </span>
        </label>
        <input
          type="search"
          className="search-input"
          placeholder={texts.searchPlaceholder}
          aria-label={texts.searchPlaceholder}
          value={query}
          onChange={(event) => change_query(event.target.value)}
        />
      </div>

      <div className="photo-grid-area" ref={grid_ref} data-grid-count={filtered.length}>
        {body}
      </div>

      {preview ? (
        <PhotoPreview
          item={preview}
          backupPath={backupPath}
          thumbnail={thumbnails[preview.fileId]}
          isLoading={queue.is_loading(preview.fileId)}
          isExporting={isExporting}
          onClose={() => set_preview(null)}
          onMove={move_preview}
          onLoadPreview={load_preview}
          onExport={(item) => onExportPhotos([item.fileId])}
        />
      ) : null}
      {scope ? (
        <PhotoExportScopeDialog
          scope={scope}
          onClose={() => set_scope(null)}
          onStart={(ids) => {
            set_scope(null);
            onExportPhotos(ids);
          }}
        />
      ) : null}
    </section>
  );
}
