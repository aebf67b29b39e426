// The gallery's two dialogs: the preview of one item (with the video player
// for a backup's videos) and the export scope before an export starts.
import { useEffect, useState } from "react";
import { media_file_url } from "../../bridge/index.js";
import { format_sent_size } from "../../lib/format.js";
import { backup_video_path, is_video } from "../../lib/photos_gallery.js";
import { use_language } from "../../components/LanguageProvider.jsx";
import { ExportScopeDialog } from "../../components/ExportScopeDialog.jsx";
import { Modal } from "../../components/Modal.jsx";

// The loadable URL of a backup video; null while it is asked, false when refused.
function use_video_url(path) {
  const [url, set_url] = useState(null);
  useEffect(() => {
    set_url(null);
    if (!path) return undefined;
    let live = true;
    media_file_url(path).then(
      (answer) => live && set_url(answer),
      (error) => {
        console.warn("The video cannot be loaded:", error);
        if (live) set_url(false);
      },
    );
    return () => {
      live = false;
    };
  }, [path]);
  return url;
}

// A video the window cannot show, and the way to watch it elsewhere.
function ExportInstead({ title, desc, texts, isExporting, onExport }) {
  return (
    <div className="content-empty" data-video-unplayable>
      <h3 className="empty-state-title">{title}</h3>
      <p className="empty-state-desc">{desc}</p>
      <button type="button" className="btn btn-primary" disabled={isExporting} onClick={onExport}>
        {texts.exportOriginal}
      </button>
    </div>
  );
}

export function PhotoPreview({ item, backupPath, thumbnail, isLoading, isExporting, onClose, onMove, onLoadPreview, onExport }) {
  const { t, language } = use_language();
  const texts = t.photos;
  const video = is_video(item);
  const video_path = video ? backup_video_path(backupPath, item.fileId) : null;
  const video_url = use_video_url(video_path);
  // The player fails (no decoder for the format here) or finds no picture
  // to show: said, not left as a black frame.
  const [unplayable, set_unplayable] = useState(false);
  useEffect(() => set_unplayable(false), [video_url]);

  useEffect(() => {
    const on_key = (event) => {
      if (event.key === "ArrowRight") onMove(1);
      else if (event.key === "ArrowLeft") onMove(-1);
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, [onMove]);

  let body;
  const export_instead = (title, desc) => (
    <ExportInstead title={title} desc={desc} texts={texts} isExporting={isExporting} onExport={() => onExport(item)} />
  );
  if (video && video_path) {
    body =
      video_url === false || unplayable ? (
        export_instead(texts.browserVideoUnsupported, texts.videoCannotPlayDesc)
      ) : video_url ? (
        <video
          className="photo-preview-video"
          src={video_url}
          controls
          autoPlay
          playsInline
          onError={() => set_unplayable(true)}
          onLoadedMetadata={(event) => {
            if (!event.currentTarget.videoWidth) set_unplayable(true);
          }}
        >
          {texts.browserVideoUnsupported}
        </video>
      ) : (
        <p className="empty-state-desc">{t.common.loading}</p>
      );
  } else if (video) {
    body = export_instead(texts.liveDeviceVideo, texts.liveDeviceVideoDesc);
  } else if (thumbnail) {
    body = <img className="photo-preview-image" src={thumbnail} alt={item.filename} />;
  } else if (isLoading) {
    body = (
      <p className="empty-state-desc">
        <span aria-hidden="true">⏳</span> {texts.generatingDevicePreview}
      </p>
    );
  } else {
    body = (
      <button type="button" className="btn btn-secondary" onClick={() => onLoadPreview(item)}>
        {texts.loadPreview}
      </button>
    );
  }

  return (
    <Modal open onClose={onClose} titleId="photo-preview-title" className="photo-preview" showClose={false}>
      <header className="photo-preview-header">
        <span className={`chip-tag${video ? "" : " success"}`}>{String(item.extension ?? "").toUpperCase()}</span>
        <h3 id="photo-preview-title">{item.filename}</h3>
        <span className="photo-preview-size">{`(${format_sent_size(item.fileSize, item.formattedSize, language, t.common.units)})`}</span>
        <button type="button" className="btn btn-secondary" onClick={onClose}>
          {`✕ ${t.common.close}`}
        </button>
      </header>
      <div className="photo-preview-body">{body}</div>
      <footer className="photo-preview-footer">
        <code>{item.relativePath}</code>
        <button type="button" className="btn btn-primary" disabled={isExporting} onClick={() => onExport(item)}>
          {texts.exportOriginal}
        </button>
      </footer>
    </Modal>
  );
}

export function PhotoExportScopeDialog({ scope, onClose, onStart }) {
  const { t } = use_language();
  const texts = t.photos;
  return (
    <ExportScopeDialog
      titleId="photo-scope-title"
      title={texts.exportScopeTitle}
      lead={texts.exportScopeDesc}
      facts={[
        { label: texts.sourceDomain, value: scope.domain },
        {
          label: texts.totalItems,
          value: `${scope.totalCount} (${scope.photoCount} ${texts.photosSuffix}, ${scope.videoCount} ${texts.videosSuffix})`,
          marker: "total",
        },
      ]}
      sizeLabel={texts.measuredTotalSize}
      targetLabel={texts.targetFolder}
      note={texts.exportScopeInfo}
      texts={texts}
      scope={scope}
      onClose={onClose}
      onStart={() => onStart(scope.fileIds)}
    />
  );
}
