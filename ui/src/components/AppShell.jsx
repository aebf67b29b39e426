// The page's frame: the sidebar with the brand and the language and theme
// toggles, the main column with its header, and the toast. It owns the theme,
// the toast and the activity history, and hands the notification operations
// to what it shows.
import { is_desktop_shell } from "../bridge/index.js";
import { find_language, other_language } from "../i18n/languages.js";
import { ActivityPanel } from "./ActivityPanel.jsx";
import { BridgeCheck } from "./BridgeCheck.jsx";
import { DeviceIcon, MoonIcon, SunIcon } from "./icons.jsx";
import { use_language } from "./LanguageProvider.jsx";
import { Toast } from "./Toast.jsx";
import { use_notifications } from "./use_notifications.js";
import { use_theme } from "./use_theme.js";

export function AppShell() {
  const { t, language, toggleLanguage } = use_language();
  const { theme, toggle_theme } = use_theme();
  const notifications = use_notifications(language);
  const theme_label = theme === "dark" ? t.header.toggleThemeLight : t.header.toggleThemeDark;
  const language_label = find_language(other_language(language)).switchToLabel;

  return (
    <div className="app-container">
      <a className="skip-link" href="#main-content">
        {t.common.skipToContent}
      </a>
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
        <div className="sidebar-spacer" />
        <div className="sidebar-footer">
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
      <main id="main-content" className="app-main" tabIndex={-1}>
        <header className="top-header">
          <h1 className="header-title">{t.common.appName}</h1>
          <div className="header-actions">
            <ActivityPanel
              entries={notifications.activities}
              onClear={notifications.clear_activities}
              onReveal={notifications.reveal_in_finder}
            />
          </div>
        </header>
        {!is_desktop_shell() ? (
          <div className="notice-banner" role="note">
            {t.header.browserPreviewNotice}
          </div>
        ) : null}
        <div className="view-scroll">
          <BridgeCheck onShowToast={notifications.show_toast} />
        </div>
      </main>
      <Toast toast={notifications.toast} onReveal={notifications.reveal_in_finder} />
    </div>
  );
}
