// The choice between a direct backup and a Finder backup for reading the
// device's WhatsApp data.
import { useId } from "react";
import { use_language } from "./LanguageProvider.jsx";
import { Modal } from "./Modal.jsx";

export function WhatsAppAccessModal({
  isOpen,
  onClose,
  device,
  onSelectDirectBackup,
  onSelectFinderBackup,
  onSelectQuickAccess,
  onSelectFullBackup,
}) {
  const { t } = use_language();
  const texts = t.whatsAppAccess;
  const title_id = useId();
  const cards = [
    {
      key: "direct",
      className: "access-option-card recommended",
      title: texts.directBackupTitle,
      subtitle: texts.directBackupSubtitle,
      badge: `⚡ ${texts.directLocalBadge}`,
      desc: texts.directBackupDesc,
      footer: texts.ssdSupport,
      action: texts.startDirect,
      onClick: onSelectDirectBackup ?? onSelectQuickAccess,
    },
    {
      key: "finder",
      className: "access-option-card",
      title: texts.finderTitle,
      subtitle: texts.finderSubtitle,
      badge: `🍏 ${texts.appleGuidedBadge}`,
      desc: texts.finderDesc,
      footer: texts.macCompatible,
      action: texts.openWizard,
      onClick: onSelectFinderBackup ?? onSelectFullBackup,
    },
  ];
  return (
    <Modal open={isOpen} onClose={onClose} titleId={title_id} className="whatsapp-access-modal" closeOnBackdrop={false}>
      <div className="modal-body">
        <span className="section-badge">{texts.badge}</span>
        <h2 id={title_id} className="modal-title">
          {texts.title}
        </h2>
        {device?.name ? <p className="modal-device-name">{device.name}</p> : null}
        <p className="modal-subtitle">{texts.description}</p>
        <div className="access-options">
          {cards.map((card) => (
            <button key={card.key} type="button" className={card.className} onClick={() => card.onClick?.()}>
              <span className="access-option-badge">{card.badge}</span>
              <span className="access-option-title">{card.title}</span>
              <span className="access-option-subtitle">{card.subtitle}</span>
              <span className="access-option-desc">{card.desc}</span>
              <span className="access-option-footer">
                <span>{card.footer}</span>
                <span className="access-option-action">{card.action}</span>
              </span>
            </button>
          ))}
        </div>
        <div className="modal-actions spread">
          <p className="security-notice">{texts.securityNotice}</p>
          <button type="button" className="btn btn-secondary" onClick={onClose}>
            {t.common.cancel}
          </button>
        </div>
      </div>
    </Modal>
  );
}
