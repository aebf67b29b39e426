// What a bulk file export will copy, before it starts.
import { format_byte_size } from "../../lib/format.js";
import { use_language } from "../../components/LanguageProvider.jsx";
import { Modal } from "../../components/Modal.jsx";

export function FileExportScopeDialog({ scope, onClose, onStart }) {
  const { t, language } = use_language();
  const texts = t.files;
  return (
    <Modal open onClose={onClose} titleId="file-scope-title" className="export-scope">
      <h3 id="file-scope-title">{texts.bulkScopeTitle}</h3>
      <p className="page-lead">{texts.bulkScopeSubtitle}</p>
      <dl className="scope-facts">
        <dt>{texts.sourceDomainsLabel}</dt>
        <dd data-scope-domains>{scope.domainSummary}</dd>
        <dt>{texts.selectedFilesCountLabel}</dt>
        <dd>{`${scope.totalCount} ${texts.filesSuffix}`}</dd>
        <dt>{texts.measuredTotalSizeLabel}</dt>
        <dd>
          {format_byte_size(scope.totalBytes, language, t.common.units)}
          {scope.unknownSizeCount > 0 ? ` ${texts.unmeasuredFiles(scope.unknownSizeCount)}` : ""}
        </dd>
        <dt>{texts.targetFolderLabel}</dt>
        <dd>{scope.targetDestination}</dd>
      </dl>
      <p className="scope-note">{texts.bulkScopeFooterNote}</p>
      <div className="modal-actions">
        <button type="button" className="btn btn-secondary" onClick={onClose}>
          {texts.cancel}
        </button>
        <button type="button" className="btn btn-primary" onClick={() => onStart(scope.filesToExport)}>
          {texts.startExport}
        </button>
      </div>
    </Modal>
  );
}
