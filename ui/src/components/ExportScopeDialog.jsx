// What a bulk export will copy, before it starts: a title and lead, the
// facts the caller names (each a label, a value and an optional data-scope
// marker), the measured size, the target folder and a note. `texts` is the
// view's section of the dictionary, for the words every export says alike.
import { Fragment } from "react";
import { format_byte_size } from "../lib/format.js";
import { use_language } from "./LanguageProvider.jsx";
import { Modal } from "./Modal.jsx";

export function ExportScopeDialog({
  titleId,
  title,
  lead,
  facts,
  sizeLabel,
  targetLabel,
  note,
  texts,
  scope,
  onClose,
  onStart,
}) {
  const { t, language } = use_language();
  return (
    <Modal open onClose={onClose} titleId={titleId} className="export-scope">
      <h3 id={titleId}>{title}</h3>
      <p className="page-lead">{lead}</p>
      <dl className="scope-facts">
        {facts.map((fact) => (
          <Fragment key={fact.label}>
            <dt>{fact.label}</dt>
            <dd {...(fact.marker ? { [`data-scope-${fact.marker}`]: "" } : {})}>{fact.value}</dd>
          </Fragment>
        ))}
        <dt>{sizeLabel}</dt>
        <dd>
          {format_byte_size(scope.totalBytes, language, t.common.units)}
          {scope.unknownSizeCount > 0 ? ` ${texts.unmeasuredFiles(scope.unknownSizeCount)}` : ""}
        </dd>
        <dt>{targetLabel}</dt>
        <dd>{scope.targetDestination}</dd>
      </dl>
      <p className="scope-note">{note}</p>
      <div className="modal-actions">
        <button type="button" className="btn btn-secondary" onClick={onClose}>
          {texts.cancel}
        </button>
        <button type="button" className="btn btn-primary" onClick={onStart}>
          {texts.startExport}
        </button>
      </div>
    </Modal>
  );
}
