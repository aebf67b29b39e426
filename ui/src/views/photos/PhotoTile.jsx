// One tile of the gallery. It asks for its thumbnail while it is mounted and
// withdraws the request when it goes, so only rendered tiles load pictures.
import { memo, useEffect } from "react";
import { ImageIcon, VideoIcon } from "./photo_icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { format_sent_size } from "../../lib/format.js";

function PhotoTileInner({
  item,
  isSelected,
  isVideo,
  hasThumbnail,
  isThumbLoading,
  thumbnailSrc,
  language,
  texts,
  onToggleSelect,
  onPreview,
  onRequestThumbnail,
  onCancelThumbnail,
}) {
  const { t } = use_language();
  const file_id = item.fileId;
  useEffect(() => {
    if (isVideo || hasThumbnail) return undefined;
    onRequestThumbnail(file_id);
    return () => onCancelThumbnail(file_id);
  }, [file_id, isVideo, hasThumbnail, onRequestThumbnail, onCancelThumbnail]);

  const open = () => onPreview(item);
  const on_key = (event) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      open();
    }
  };
  return (
    <div className={`item-card photo-tile${isSelected ? " selected" : ""}`} data-file-id={file_id} lang={language}>
      <div className="photo-tile-top">
        <input
          type="checkbox"
          checked={isSelected}
          aria-label={texts.selectItemAria(item.filename)}
          onChange={() => onToggleSelect(file_id)}
          onClick={(event) => event.stopPropagation()}
        />
        <span className={`chip-tag${isVideo ? "" : " success"}`}>{String(item.extension ?? "").toUpperCase()}</span>
      </div>
      <div
        className="photo-tile-picture"
        role="button"
        tabIndex={0}
        aria-label={texts.openPreviewAria(item.filename)}
        title={texts.openPreviewAria(item.filename)}
        onClick={open}
        onKeyDown={on_key}
      >
        {thumbnailSrc ? (
          <img src={thumbnailSrc} alt="" loading="lazy" />
        ) : isVideo ? (
          <VideoIcon size={34} />
        ) : isThumbLoading ? (
          <span className="photo-tile-wait">{texts.previewLoading}</span>
        ) : (
          <span className="photo-tile-wait">
            <ImageIcon size={28} />
            <span>{texts.previewBtn}</span>
          </span>
        )}
      </div>
      <div className="photo-tile-name" title={item.filename}>
        {item.filename}
      </div>
      <div className="photo-tile-size">{format_sent_size(item.fileSize, item.formattedSize, language, t.common.units)}</div>
    </div>
  );
}

export const PhotoTile = memo(PhotoTileInner);
