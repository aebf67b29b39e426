// One card per connected device with its facts, its backup, restart and
// shut-down buttons and its UDID; the confirmation before a restart or a
// shut-down.
import { ConfirmDialog } from "../../components/ConfirmDialog.jsx";
import { BackupIcon, CheckIcon, DeviceIcon, RefreshIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { device_facts, device_title } from "../../lib/diagnostics.js";

function DeviceCard({ device, isFirst, busy, copied, onStartBackup, onControl, onCopy }) {
  const { t, language } = use_language();
  const texts = t.diagnostics;
  return (
    <section className="diagnostic-device" aria-label={device_title(device)}>
      <div className="diagnostic-device-header">
        <DeviceIcon size={26} />
        <div className="diagnostic-device-title">
          <h3>{device_title(device)}</h3>
          <span>
            {device.connectionType === "Network" ? texts.wifiConnection : texts.usbConnection}
            {" · "}
            {device.isPaired ? texts.trusted : texts.trustRequired}
          </span>
        </div>
        <div className="diagnostic-device-actions">
          {isFirst ? (
            <button type="button" className="btn btn-primary" disabled={!device.isPaired} onClick={onStartBackup}>
              <BackupIcon size={14} />
              {texts.createBackup}
            </button>
          ) : null}
          <button
            type="button"
            className="btn btn-secondary"
            disabled={!device.isPaired || busy}
            onClick={() => onControl("restart", device)}
          >
            <RefreshIcon size={14} className={busy ? "spin" : undefined} />
            {texts.restart}
          </button>
          <button
            type="button"
            className="btn btn-danger"
            disabled={!device.isPaired || busy}
            onClick={() => onControl("shutdown", device)}
          >
            {texts.shutdown}
          </button>
        </div>
      </div>
      <dl className="diagnostic-grid">
        {device_facts(device, t, language).map(([key, label, value]) => (
          <div key={key} className="diagnostic-fact" data-fact={key}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <div className="diagnostic-id">
        <span>{texts.labels.udid}</span>
        <code>{device.serialNumber}</code>
        <button type="button" className="btn btn-secondary" aria-label={texts.copyUdid} onClick={() => onCopy(device.serialNumber)}>
          {copied ? <CheckIcon size={13} /> : texts.copyUdid}
        </button>
      </div>
    </section>
  );
}

export function DevicesPanel({ devices, isScanning, control, onStartBackup }) {
  const { t } = use_language();
  const texts = t.diagnostics;
  const action_label = control.pendingControl?.action === "shutdown" ? texts.shutdownAction : texts.restartAction;
  return (
    <>
      {devices.length === 0 ? (
        <div className="diagnostics-empty">
          <DeviceIcon size={36} />
          <h3>{texts.empty}</h3>
          <p>{texts.emptyDesc}</p>
          <p role="status">{isScanning ? t.common.scanning : texts.waitingConnection}</p>
        </div>
      ) : (
        devices.map((device, index) => (
          <DeviceCard
            key={device.serialNumber ?? index}
            device={device}
            isFirst={index === 0}
            busy={control.busy}
            copied={control.copiedUdid === device.serialNumber}
            onStartBackup={onStartBackup}
            onControl={control.request_control}
            onCopy={control.copy_udid}
          />
        ))
      )}
      <ConfirmDialog
        open={control.pendingControl !== null}
        title={texts.confirmTitle}
        message={texts.confirmMessage(action_label)}
        confirmLabel={texts.confirmBtn}
        cancelLabel={texts.cancelBtn}
        danger={control.pendingControl?.action === "shutdown"}
        onConfirm={control.run_control}
        onCancel={control.cancel_control}
      />
    </>
  );
}
