// What a bulk file export will copy, before it starts.
import { ExportScopeDialog } from "../../components/ExportScopeDialog.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";

export function FileExportScopeDialog({ scope, onClose, onStart }) {
  const { t } = use_language();
  const texts = t.files;
  return (
    <ExportScopeDialog
      titleId="file-scope-title"
      title={texts.bulkScopeTitle}
      lead={texts.bulkScopeSubtitle}
      facts={[
        { label: texts.sourceDomainsLabel, value: scope.domainSummary, marker: "domains" },
        { label: texts.selectedFilesCountLabel, value: `${scope.totalCount} ${texts.filesSuffix}` },
      ]}
      sizeLabel={texts.measuredTotalSizeLabel}
      targetLabel={texts.targetFolderLabel}
      note={texts.bulkScopeFooterNote}
      texts={texts}
      scope={scope}
      onClose={onClose}
      onStart={() => onStart(scope.filesToExport)}
    />
  );
}
