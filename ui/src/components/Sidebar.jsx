// The sidebar: the brand, the connected device (or a choice of devices), the
// four sections of tabs, the content source, and the footer with the rescan,
// language and theme buttons.
import { split_backups_by_device } from "../lib/backups.js";
import { format_number } from "../lib/format.js";
import { sections, visible_tabs } from "../lib/tabs.js";
import { fill_placeholder } from "../i18n/placeholders.js";
import { find_language, other_language } from "../i18n/languages.js";
import { DeviceIcon, FolderIcon, MoonIcon, RefreshIcon, StethoscopeIcon, SunIcon } from "./icons.jsx";
import { use_language } from "./LanguageProvider.jsx";
import { use_theme } from "./use_theme.js";

const live_option_value = "__live__";

// A backup's option is named by its folder name, or by its path when another
// listed backup has the same folder name (a direct backup beside the older
// one of the same device): each option then picks its own backup.
function backup_option_value(backup, backups) {
  const shared = backups.some((other) => other.id === backup.id && other.path !== backup.path);
  return shared ? backup.path : backup.id;
}

function backup_option_text(backup, t, language) {
  const prefix = backup.isIncomplete ? t.sidebar.source.incompletePrefix : "";
  const name = backup.deviceName || backup.productType || backup.id;
  let date = "";
  if (backup.lastBackupDate) {
    const parsed = new Date(backup.lastBackupDate);
    if (!Number.isNaN(parsed.getTime())) date = ` (${parsed.toLocaleDateString(find_language(language).bcp47)})`;
  }
  return `${prefix}${name}${date}`;
}

function DeviceBlock({ connectedDevices, device, selectedDeviceUdid, onSelectDeviceUdid, onSelectTab }) {
  const { t } = use_language();
  if (connectedDevices.length > 1) {
    return (
      <div className="sidebar-device sidebar-device-multi">
        <div className="sidebar-device-row">
          <span className="sidebar-device-count">
            {fill_placeholder(t.sidebar.iphonesConnected, "count", connectedDevices.length)}
          </span>
          <button
            type="button"
            className="sidebar-icon-btn"
            title={t.sidebar.deviceDiagnostics}
            aria-label={t.sidebar.deviceDiagnostics}
            onClick={() => onSelectTab("diagnostics")}
          >
            <StethoscopeIcon size={14} />
          </button>
        </div>
        <select
          className="sidebar-select"
          aria-label={fill_placeholder(t.sidebar.iphonesConnected, "count", connectedDevices.length)}
          value={selectedDeviceUdid ?? device?.serialNumber ?? ""}
          onChange={(event) => onSelectDeviceUdid(event.target.value)}
        >
          {connectedDevices.map((entry) => (
            <option key={entry.serialNumber} value={entry.serialNumber}>
              {`📱 ${entry.name || entry.productType || "iPhone"} (${entry.connectionType})`}
            </option>
          ))}
        </select>
      </div>
    );
  }
  return (
    <button type="button" className="sidebar-device" onClick={() => onSelectTab("diagnostics")}>
      <span className="sidebar-device-icon" aria-hidden="true">
        <DeviceIcon size={16} />
      </span>
      <span className="sidebar-device-text">
        <span className="sidebar-device-name">{device?.name || t.sidebar.iphoneConnection}</span>
        <span className="sidebar-device-detail">
          <span className={device ? "connection-dot connected" : "connection-dot"} aria-hidden="true" />
          {device ? `${device.connectionType} · ${device.productType || "iPhone"}` : t.sidebar.noDeviceConnected}
        </span>
      </span>
    </button>
  );
}

function ContentSource({ backups, selectedBackup, sourceMode, device, onSelectLive, onSelectBackup, onSelectCustomFolder }) {
  const { t, language } = use_language();
  const texts = t.sidebar.source;
  const { matching, others } = split_backups_by_device(backups, device);
  const has_source = Boolean(device) || backups.length > 0;
  const value_of = (backup) => backup_option_value(backup, backups);
  let value = "";
  if (sourceMode === "live" && device) value = live_option_value;
  else if (selectedBackup) value = value_of(selectedBackup);

  function on_change(event) {
    if (event.target.value === live_option_value) {
      onSelectLive();
      return;
    }
    const chosen = backups.find((backup) => value_of(backup) === event.target.value);
    if (chosen) onSelectBackup(chosen);
  }

  const options = (list) =>
    list.map((backup) => (
      <option key={backup.path} value={value_of(backup)}>
        {backup_option_text(backup, t, language)}
      </option>
    ));

  return (
    <section className="sidebar-source" aria-labelledby="sidebar-source-title">
      <h2 id="sidebar-source-title" className="nav-section-title">
        {t.sidebar.contentSource}
      </h2>
      {has_source ? (
        <>
          <select className="sidebar-select" aria-label={t.sidebar.contentSource} value={value} onChange={on_change}>
            {value === "" ? <option value="" disabled hidden /> : null}
            {device ? (
              <option value={live_option_value}>
                {`⚡ ${fill_placeholder(texts.livePrefix, "device", device.name || "iPhone")}`}
              </option>
            ) : null}
            {matching.length > 0 ? (
              <optgroup label={fill_placeholder(texts.matchingBackups, "device", device?.name || "iPhone")}>
                {options(matching)}
              </optgroup>
            ) : null}
            {others.length > 0 ? <optgroup label={texts.otherBackups}>{options(others)}</optgroup> : null}
          </select>
          <p className="sidebar-source-notice">
            {sourceMode === "live" ? texts.liveAccessNotice : texts.backupOnMacNotice}
          </p>
        </>
      ) : (
        <p className="sidebar-source-notice">{texts.noSource}</p>
      )}
      <button type="button" className="btn btn-secondary sidebar-open-backup" onClick={onSelectCustomFolder}>
        <FolderIcon size={14} />
        {t.sidebar.openBackup}
      </button>
    </section>
  );
}

export function Sidebar(props) {
  const { t, language, toggleLanguage } = use_language();
  const {
    backups,
    selectedBackup,
    sourceMode,
    onSelectLive,
    onSelectBackup,
    activeTab,
    onSelectTab,
    onRescan,
    onSelectCustomFolder,
    isScanning,
    totalChatsCount,
    totalBusinessChatsCount,
    hasStandardAccount,
    hasBusinessAccount,
    totalPhotosCount,
    connectedDevices,
    activeDevice,
    selectedDeviceUdid,
    onSelectDeviceUdid,
  } = props;
  const { theme, toggle_theme } = use_theme();
  const device = activeDevice ?? connectedDevices[0] ?? null;
  const counts = { whatsapp: totalChatsCount, whatsapp_business: totalBusinessChatsCount, photos: totalPhotosCount };
  const theme_label = theme === "dark" ? t.header.toggleThemeLight : t.header.toggleThemeDark;
  const language_label = find_language(other_language(language)).switchToLabel;

  return (
    <aside className="app-sidebar">
      <div className="sidebar-brand">
        <span className="brand-icon" aria-hidden="true">
          <DeviceIcon size={18} />
        </span>
        <div className="brand-text">
          <div className="brand-name">{t.common.appName}</div>
          <div className="brand-caption">{t.sidebar.brandCaption}</div>
        </div>
      </div>
      <DeviceBlock
        connectedDevices={connectedDevices}
        device={device}
        selectedDeviceUdid={selectedDeviceUdid}
        onSelectDeviceUdid={onSelectDeviceUdid}
        onSelectTab={onSelectTab}
      />
      <nav className="sidebar-nav" aria-label={t.sidebar.mainNav}>
        {sections.map((section) => (
          <div key={section.id} className="nav-section">
            <h2 className="nav-section-title">{t.sidebar.sections[section.id]}</h2>
            {visible_tabs(section, { hasStandardAccount, hasBusinessAccount, activeTab }).map((tab) => (
              <button
                key={tab}
                type="button"
                className={tab === activeTab ? "nav-item active" : "nav-item"}
                aria-current={tab === activeTab ? "page" : undefined}
                data-tab={tab}
                onClick={() => onSelectTab(tab)}
              >
                <span className="nav-item-label">{t.sidebar.nav[tab]}</span>
                {counts[tab] > 0 ? <span className="nav-count">{format_number(counts[tab], language)}</span> : null}
              </button>
            ))}
          </div>
        ))}
        <ContentSource
          backups={backups}
          selectedBackup={selectedBackup}
          sourceMode={sourceMode}
          device={device}
          onSelectLive={onSelectLive}
          onSelectBackup={onSelectBackup}
          onSelectCustomFolder={onSelectCustomFolder}
        />
      </nav>
      <div className="sidebar-footer">
        <button type="button" className="footer-toggle refresh-backups" onClick={onRescan} disabled={isScanning}>
          <RefreshIcon size={13} className={isScanning ? "spin" : undefined} />
          {isScanning ? t.common.scanning : t.sidebar.refreshBackups}
        </button>
        <span className="footer-local">{t.sidebar.localDataOnly}</span>
        <button
          type="button"
          className="footer-toggle language-toggle"
          aria-label={language_label}
          title={language_label}
          onClick={toggleLanguage}
        >
          {language.toUpperCase()}
        </button>
        <button
          type="button"
          className="footer-toggle theme-toggle"
          aria-label={theme_label}
          title={theme_label}
          onClick={toggle_theme}
        >
          {theme === "dark" ? <SunIcon size={14} /> : <MoonIcon size={14} />}
        </button>
      </div>
    </aside>
  );
}
