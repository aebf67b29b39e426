// The overview tab: the selected backup or the connected device as a hero
// with the phone mock-up and four facts, a warning when the backup belongs to
// another device, the live strip, the setup steps and the tiles of the data
// views.
import { fill_count } from "../../i18n/counts.js";
import { useRef, useState } from "react";
import { use_language } from "../../components/LanguageProvider.jsx";
import { fill_placeholder } from "../../i18n/placeholders.js";
import { find_language } from "../../i18n/languages.js";
import { backend_text_shown } from "../../lib/backend_texts.js";
import { match_backup_to_device } from "../../lib/backups.js";
import {
  device_label,
  short_location,
  short_udid,
  used_share,
  wallpaper_source_key,
  wallpaper_target,
} from "../../lib/dashboard.js";
import { format_byte_size, format_number, format_percent } from "../../lib/format.js";
import "../../styles/dashboard.css";
import { PhoneMockup } from "./PhoneMockup.jsx";
import { use_wallpaper } from "./use_wallpaper.js";

function format_date(value, language, time_only = false) {
  if (!value) return null;
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return null;
  const locale = find_language(language).bcp47;
  if (time_only) return date.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  return date.toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" });
}

function join_line(parts) {
  return parts.filter((part) => part !== null && part !== undefined && part !== "").join(" · ");
}

function Fact({ label, badge, value, detail, children, className }) {
  return (
    <div className={`metric-box${className ? ` ${className}` : ""}`}>
      <div className="metric-head">
        <span className="metric-label">{label}</span>
        {badge ? <span className="section-badge">{badge}</span> : null}
      </div>
      <div className="metric-value">{value}</div>
      {children}
      {detail ? <div className="metric-detail">{detail}</div> : null}
    </div>
  );
}

function WallpaperShowcase({ name, productType, udid, device }) {
  const { t } = use_language();
  const d = t.dashboard;
  const wallpaper = use_wallpaper(udid);
  const [mode, set_mode] = useState("lockscreen");
  const file_input = useRef(null);

  function choose_file() {
    file_input.current?.click();
  }

  function on_file(event) {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (!file) return;
    const reader = new FileReader();
    reader.onload = async () => {
      if (await wallpaper.upload(String(reader.result))) set_mode("lockscreen");
    };
    reader.readAsDataURL(file);
  }

  return (
    <div className="dashboard-phone-showcase">
      <PhoneMockup
        name={name}
        productType={productType}
        mode={mode}
        wallpaperUrl={wallpaper.wallpaperUrl}
        homescreenUrl={wallpaper.homescreenUrl}
        wallpaperLocked={wallpaper.wallpaperLocked}
        batteryLevel={device?.batteryLevel}
        isCharging={device?.isCharging}
        onUpload={choose_file}
      />
      <input ref={file_input} type="file" accept="image/*" hidden onChange={on_file} />
      <div className="dashboard-mockup-toolbar">
        <div className="mockup-tabs" role="group">
          <button type="button" className={mode === "lockscreen" ? "active" : ""} aria-pressed={mode === "lockscreen"} onClick={() => set_mode("lockscreen")}>
            {d.lockScreenTab}
          </button>
          <button type="button" className={mode === "desktop" ? "active" : ""} aria-pressed={mode === "desktop"} onClick={() => set_mode("desktop")}>
            {d.desktopTab}
          </button>
        </div>
        <button type="button" className="btn btn-secondary btn-small" onClick={choose_file}>
          {wallpaper.wallpaperUrl ? d.changeWallpaper : d.setWallpaper}
        </button>
        {wallpaper.wallpaperSource ? (
          <span className="section-badge wallpaper-source">{d[wallpaper_source_key(wallpaper.wallpaperSource)]}</span>
        ) : null}
        {wallpaper.wallpaperUrl ? (
          <button type="button" className="link-button" onClick={wallpaper.reset}>
            {d.resetWallpaper}
          </button>
        ) : null}
      </div>
    </div>
  );
}

function BackupHero({ backup, device, props }) {
  const { t, language } = use_language();
  const d = t.dashboard;
  const paired = Boolean(device?.isPaired);
  const date = format_date(backup.lastBackupDate, language);
  const line = join_line([
    backup.productType,
    backup.productVersion ? `iOS ${backup.productVersion}` : null,
    backup.targetIdentifier || backup.serialNumber ? short_udid(backup.targetIdentifier || backup.serialNumber) : null,
    date ? `${d.backupPrefix} ${date}` : null,
  ]);
  const chats = props.totalChatsCount > 0 ? fill_placeholder(props.totalChatsCount === 1 ? d.chatSuffixOne : d.chatsSuffix, "count", format_number(props.totalChatsCount, language)) : null;
  const photos = props.totalPhotosCount > 0 ? fill_placeholder(props.totalPhotosCount === 1 ? d.itemSuffixOne : d.itemsSuffix, "count", format_number(props.totalPhotosCount, language)) : null;
  return (
    <section className="connected-hero pro-dashboard-hero backup-hero">
      <WallpaperShowcase
        name={backup.deviceName || backup.productType || "iPhone"}
        productType={backup.productType}
        udid={wallpaper_target(device && match_backup_to_device(backup, device) ? device : null, backup)}
        device={null}
      />
      <div className="hero-body">
        <div className="hero-badges">
          <span className="section-badge">{d.offlineLocalBackup}</span>
          {backup.isIncomplete ? (
            <span className="section-badge danger">{backup.statusText ? backend_text_shown(backup.statusText, language) : d.incompleteBackupStatus}</span>
          ) : (
            <span className="section-badge">{backup.isEncrypted ? d.encryptedArchive : d.decryptedArchive}</span>
          )}
          {backup.hasWhatsapp ? <span className="section-badge success">{d.whatsappIncluded}</span> : null}
        </div>
        <h2 className="hero-title">{backup.deviceName || backup.productType || backup.id}</h2>
        <p className="hero-line">{line || t.common.unknown}</p>
        {backup.isIncomplete ? (
          <div className="hero-actions dashboard-incomplete">
            <button type="button" className="btn btn-danger" onClick={() => props.onDeleteIncompleteBackup?.(backup)}>
              {d.deleteIncompleteBackupBtn}
            </button>
            {device ? (
              <button type="button" className="btn btn-secondary" disabled={!paired} onClick={props.onOpenDirectBackup}>
                {d.restartBackupBtn}
              </button>
            ) : null}
          </div>
        ) : (
          <div className="hero-actions">
            <button type="button" className="btn btn-primary" onClick={() => props.onNavigateTab?.(backup.hasWhatsapp ? "whatsapp" : "photos")}>
              {d.browseBackupContents}
            </button>
            <button type="button" className="btn btn-secondary" onClick={props.onOpenBackup}>
              {d.changeBackup}
            </button>
            {device ? (
              <button type="button" className="btn btn-secondary" disabled={!paired} onClick={props.onOpenDirectBackup}>
                {d.createNewBackup}
              </button>
            ) : null}
          </div>
        )}
        <div className="device-metrics-grid">
          <Fact
            label={d.securityLabel}
            value={backup.isEncrypted ? d.encryptedBackup : d.unencryptedBackup}
            detail={backup.isEncrypted ? d.protectedWithPasscode : d.readableLocalFiles}
          />
          <Fact
            label={d.contentLabel}
            value={chats ?? (backup.hasWhatsapp ? d.chatsAvailable : d.noWhatsappInBackup)}
            detail={photos ?? d.photosAndSystemPayloads}
          />
          <Fact label={d.snapshotLabel} value={date ?? t.common.unknown} detail={date ? null : d.noDateAvailable} />
          <Fact label={d.locationLabel} value={short_location(backup.path)} detail={d.localStorageOnMac} />
        </div>
        {!backup.isEncrypted ? (
          <p className="hero-note">
            <strong>{d.unencryptedScopeTitle}</strong> {d.unencryptedScopeDesc}
          </p>
        ) : null}
      </div>
    </section>
  );
}

function DeviceHero({ device, props }) {
  const { t, language } = use_language();
  const d = t.dashboard;
  const [imei_revealed, set_imei_revealed] = useState(false);
  const paired = Boolean(device.isPaired);
  const network = device.connectionType === "Network";
  const share = used_share(device);
  const units = t.common.units;
  const region_label = t.diagnostics?.labels?.regionInfo ?? d.regionCode;
  const line = join_line([
    device.productType,
    device.productVersion ? `iOS ${device.productVersion}` : null,
    device.modelNumber ? `Model: ${device.modelNumber}` : null,
    device.regionInfo ? `${region_label}: ${device.regionInfo}` : null,
  ]);
  const battery_detail = device.isCharging
    ? d.chargingExternalPower
    : device.batteryCycleCount !== null && device.batteryCycleCount !== undefined
      ? fill_count(d, "cyclesCount", "count", device.batteryCycleCount, language)
      : d.liveReportedCapacity;
  const udid = String(device.serialNumber ?? "");
  return (
    <section className="connected-hero pro-dashboard-hero device-hero">
      <WallpaperShowcase name={device_label(device)} productType={device.productType} udid={wallpaper_target(device, null)} device={device} />
      <div className="hero-body">
        <div className="hero-badges">
          <span className="section-badge">{network ? d.wifiConnected : d.usbCableConnected}</span>
          {paired ? <span className="section-badge success">{d.trustedMac}</span> : null}
        </div>
        {network ? (
          <p className="notice-banner warning" role="note">
            {d.wifiWarningText}
          </p>
        ) : null}
        <h2 className="hero-title">{device_label(device)}</h2>
        <p className="hero-line">{line}</p>
        <div className="hero-pills">
          {device.phoneNumber ? <span className="pill">{device.phoneNumber}</span> : null}
          {device.carrierName ? <span className="pill">{device.carrierName}</span> : null}
          {device.carrierName2 ? <span className="pill">{device.carrierName2}</span> : null}
          {device.chipId !== null && device.chipId !== undefined ? <span className="pill">{`Chip ID: ${device.chipId}`}</span> : null}
        </div>
        <div className="hero-actions">
          <button type="button" className="btn btn-primary" disabled={!paired} onClick={props.onOpenDirectBackup}>
            {d.createNewBackup}
          </button>
          <button type="button" className="btn btn-secondary" disabled={!paired} onClick={props.onOpenWhatsAppAccess}>
            {d.quickDataAccess}
          </button>
          <button type="button" className="btn btn-secondary" onClick={() => props.onNavigateTab?.("diagnostics")}>
            {d.fullHardwareDetails}
          </button>
        </div>
        <div className="device-metrics-grid">
          <Fact
            label={d.batteryLabel}
            badge={
              device.batteryHealthPercentage !== null && device.batteryHealthPercentage !== undefined
                ? fill_placeholder(d.healthBadge, "percent", device.batteryHealthPercentage)
                : null
            }
            value={device.batteryLevel !== null && device.batteryLevel !== undefined ? `${device.batteryLevel}%` : t.common.unknown}
            detail={battery_detail}
          />
          <Fact
            className="storage-fact"
            label={d.storageLabel}
            badge={share !== null ? fill_placeholder(d.percentUsed, "percent", Math.round(share)) : null}
            value={
              device.freeDiskBytes !== null && device.freeDiskBytes !== undefined
                ? `${format_byte_size(device.freeDiskBytes, language, units)} ${d.freeSuffix}`
                : t.common.unknown
            }
            detail={
              device.totalDiskBytes ? `${format_byte_size(device.totalDiskBytes, language, units)} ${d.totalCapacitySuffix}` : null
            }
          >
            {share !== null ? (
              <div className="storage-meter" role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(share)}>
                <div className="storage-meter-fill" style={{ width: `${share}%` }} />
              </div>
            ) : null}
          </Fact>
          <Fact
            label={d.identityLabel}
            value={imei_revealed ? device.imei || udid : "•••• •••• •••• ••••"}
            detail={imei_revealed && device.imei2 ? `IMEI 2: ${device.imei2}` : short_udid(udid)}
          >
            <button type="button" className="link-button imei-toggle" onClick={() => set_imei_revealed((v) => !v)}>
              {imei_revealed ? d.hideImei : d.revealImei}
            </button>
          </Fact>
          <Fact
            label={d.trustLabel}
            value={paired ? d.pairedAndTrusted : d.trustRequired}
            detail={paired ? d.unlockedAfcActive : d.tapTrustOnIphone}
          />
        </div>
      </div>
    </section>
  );
}

function WaitingHero({ props }) {
  const { t } = use_language();
  const d = t.dashboard;
  const [first, second] = d.connectIphoneHeroTitle.split("\n");
  return (
    <section className="connected-hero pro-dashboard-hero waiting-hero">
      <div className="hero-body">
        <span className="section-badge">{d.waitingForIphone}</span>
        <h2 className="hero-title">
          {first}
          {second !== undefined ? (
            <>
              <br />
              {second}
            </>
          ) : null}
        </h2>
        <p className="hero-line">{d.connectIphoneHeroDesc}</p>
        <div className="hero-actions">
          <button type="button" className="btn btn-primary" onClick={props.onOpenBackup}>
            {d.openExistingBackup}
          </button>
          <button type="button" className="btn btn-secondary" onClick={() => props.onNavigateTab?.("diagnostics")}>
            {d.checkConnectionStatus}
          </button>
        </div>
      </div>
      <figure className="waiting-illustration">
        <div className="illustration-devices" aria-hidden="true">
          📱 💻
        </div>
        <figcaption>{d.phoneAndComputer}</figcaption>
      </figure>
    </section>
  );
}

function LiveStrip({ device, backup, devices, props }) {
  const { t, language } = use_language();
  const d = t.dashboard;
  const network = device.connectionType === "Network";
  // A backup's serial number is the hardware serial while a device's is its
  // UDID, so the two never compare equal: the backup's device is told by the
  // matching rule instead.
  const different = String(backup.serialNumber ?? "") !== "" && !match_backup_to_device(backup, device);
  const line = join_line([
    device.productType,
    device.productVersion ? `iOS ${device.productVersion}` : null,
    device.batteryLevel !== null && device.batteryLevel !== undefined
      ? `${d.batteryLevelLabel}: ${format_percent(device.batteryLevel, language)}${device.isCharging ? " ⚡" : ""}`
      : null,
    device.freeDiskBytes !== null && device.freeDiskBytes !== undefined
      ? `${d.freeSpaceLabel}: ${format_byte_size(device.freeDiskBytes, language, t.common.units)}`
      : null,
    short_udid(device.serialNumber),
  ]);
  return (
    <section className="card live-strip">
      <span className="eyebrow">{d.liveTelemetryEyebrow}</span>
      <div className="hero-badges">
        <span className="section-badge">{network ? d.wifiConnected : d.usbCableConnected}</span>
        {device.isPaired ? <span className="section-badge success">{d.trustedMac}</span> : null}
        {different ? <span className="section-badge warning">{d.differentDeviceWarningPill}</span> : null}
      </div>
      <strong className="live-strip-name">{device_label(device)}</strong>
      <span className="live-strip-line">{line}</span>
      {devices.length > 1 ? (
        <select value={device.serialNumber} onChange={(event) => props.onSelectDeviceUdid?.(event.target.value)}>
          {devices.map((entry) => (
            <option key={entry.serialNumber} value={entry.serialNumber}>
              {`${entry.name || entry.productType || String(entry.serialNumber ?? "").slice(0, 8)} (${
                entry.connectionType === "Network" ? "WiFi" : d.usbCableShort
              })`}
            </option>
          ))}
        </select>
      ) : null}
      <button type="button" className="btn btn-secondary btn-small" onClick={() => props.onNavigateTab?.("diagnostics")}>
        {d.diagnosticsBtnShort}
      </button>
    </section>
  );
}

const tiles = [
  { tab: "whatsapp", title: (d) => "WhatsApp", desc: "sectionWhatsappDesc" },
  { tab: "photos", title: (d) => d.sectionPhotosTitle, desc: "sectionPhotosDesc" },
  { tab: "leads", title: (d) => d.sectionLeadsTitle, desc: "sectionLeadsDesc" },
  { tab: "sms", title: (d) => d.sectionSmsTitle, desc: "sectionSmsDesc" },
  { tab: "files", title: (d) => d.sectionFilesTitle, desc: "sectionFilesDesc" },
  { tab: "timeline", title: (d) => d.sectionTimelineTitle, desc: "sectionTimelineDesc" },
  { tab: "audit", title: (d) => d.sectionAuditTitle, desc: "sectionAuditDesc" },
];

function tile_meta(tab, backup, props, d, language) {
  if (tab === "whatsapp") {
    // The loaded chats are the judge: an unlocked encrypted backup has them
    // although its summary could not see WhatsApp in the locked index.
    if (backup && props.totalChatsCount > 0) {
      return fill_placeholder(props.totalChatsCount === 1 ? d.chatSuffixOne : d.chatsSuffix, "count", format_number(props.totalChatsCount, language));
    }
    return backup?.hasWhatsapp && !backup.isEncrypted ? d.chatsAvailable : d.quickDataAccess;
  }
  if (tab === "photos") {
    return props.totalPhotosCount > 0 ? fill_placeholder(props.totalPhotosCount === 1 ? d.itemSuffixOne : d.itemsSuffix, "count", format_number(props.totalPhotosCount, language)) : d.browseMedia;
  }
  if (tab === "leads") return "CSV · vCard · Excel";
  return d[{ sms: "sectionSmsMeta", files: "sectionFilesMeta", timeline: "sectionTimelineMeta", audit: "sectionAuditMeta" }[tab]];
}

export function DashboardView(props) {
  const { t, language } = use_language();
  const d = t.dashboard;
  const devices = props.connectedDevices ?? [];
  const device = props.activeDevice ?? devices[0] ?? null;
  const backup = props.selectedBackup ?? null;
  const mismatch = device && backup && !match_backup_to_device(backup, device);

  let hero;
  if (props.isLoading && !device && !backup) {
    hero = <section className="connected-hero pro-dashboard-hero hero-loading">{t.common.scanning}</section>;
  } else if (backup) {
    hero = <BackupHero backup={backup} device={device} props={props} />;
  } else if (device) {
    hero = <DeviceHero device={device} props={props} />;
  } else {
    hero = <WaitingHero props={props} />;
  }

  return (
    <div className="view-padded overview dashboard-view">
      <header className="dashboard-heading">
        <span className="eyebrow">{d.eyebrow}</span>
        <h2>{d.heroTitle}</h2>
        <p>{d.heroSubtitle}</p>
        <span className="dashboard-local-only">{d.localOnly}</span>
      </header>
      {devices.length > 1 ? (
        <div className="dashboard-device-picker">
          <span>{d.connectedDevicesLabel}</span>
          {devices.map((entry) => (
            <button
              key={entry.serialNumber}
              type="button"
              className={`btn btn-secondary btn-small${entry.serialNumber === device?.serialNumber ? " active" : ""}`}
              onClick={() => props.onSelectDeviceUdid?.(entry.serialNumber)}
            >
              {`${entry.name || entry.productType || "iPhone"} (${entry.connectionType})`}
              {entry.batteryLevel !== null && entry.batteryLevel !== undefined ? ` ${format_percent(entry.batteryLevel, language)}` : ""}
              {entry.serialNumber === device?.serialNumber ? <span className="section-badge">{d.activeBadge}</span> : null}
            </button>
          ))}
        </div>
      ) : null}
      {mismatch ? (
        <div className="notice-banner warning dashboard-mismatch" role="alert">
          <strong>{d.differentDeviceWarning}</strong>
          <span>
            {fill_placeholder(
              fill_placeholder(d.mismatchDesc, "device", device_label(device)),
              "backup",
              backup.deviceName || backup.productType || "",
            )}
          </span>
          <button type="button" className="btn btn-primary btn-small" onClick={props.onOpenDirectBackup}>
            {d.backupConnectedPhone}
          </button>
        </div>
      ) : null}
      {hero}
      {backup && device ? <LiveStrip device={device} backup={backup} devices={devices} props={props} /> : null}
      {!backup ? (
        <ol className="setup-steps">
          <li className={device ? "done" : ""}>
            <span className="step-mark">{device ? "✓" : "1"}</span>
            {device ? d.setupStep1Connected : d.setupStep1Pending}
          </li>
          <li className={device?.isPaired ? "done" : ""}>
            <span className="step-mark">{device?.isPaired ? "✓" : "2"}</span>
            {device?.isPaired ? d.setupStep2Trusted : d.setupStep2Pending}
          </li>
          <li>
            <span className="step-mark">3</span>
            {d.setupStep3}
          </li>
        </ol>
      ) : null}
      <section className="dashboard-explore" aria-labelledby="dashboard-explore-title">
        <div className="explore-head">
          <h3 id="dashboard-explore-title">{d.exploreDataHeading}</h3>
          <span>{backup ? d.fromSelectedBackup : d.fromLiveDeviceOrArchive}</span>
        </div>
        <div className="library-grid">
          {tiles.map((tile) => (
            <button
              key={tile.tab}
              type="button"
              className="library-item"
              data-tile={tile.tab}
              onClick={() =>
                tile.tab === "whatsapp" && !backup && device ? props.onOpenWhatsAppAccess?.() : props.onNavigateTab?.(tile.tab)
              }
            >
              <strong>{tile.title(d)}</strong>
              <span className="library-desc">{d[tile.desc]}</span>
              <span className="library-meta">{tile_meta(tile.tab, backup, props, d, language)}</span>
            </button>
          ))}
        </div>
      </section>
      <footer className="dashboard-footer">
        <span>{d.localProcessingNotice}</span>
        <button type="button" className="link-button" onClick={props.onOpenBackupWizard}>
          {d.finderBackupHelp}
        </button>
      </footer>
    </div>
  );
}
