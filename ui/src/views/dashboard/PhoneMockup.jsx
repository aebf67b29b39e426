// The phone of the dashboard: the model picture, or a frame with the lock
// screen (the device's wallpaper, the clock, the battery) or the home screen.
import { useState } from "react";
import { use_language } from "../../components/LanguageProvider.jsx";
import { find_language } from "../../i18n/languages.js";
import { device_picture_for, fallback_picture } from "../../lib/dashboard.js";
import { device_catalog } from "../../lib/device_catalog.js";
import { format_percent } from "../../lib/format.js";

function Cutout({ notchType }) {
  if (notchType === "dynamic-island") return <div className="mockup-island" aria-hidden="true" />;
  if (notchType === "notch") return <div className="mockup-notch" aria-hidden="true" />;
  return <div className="mockup-top-bezel" aria-hidden="true" />;
}

function HomeControl({ notchType }) {
  return notchType === "home-button" ? (
    <div className="mockup-home-button" aria-hidden="true" />
  ) : (
    <div className="mockup-home-bar" aria-hidden="true" />
  );
}

// Hours and minutes as a lock screen shows them, without "AM" or "PM".
function lock_screen_time(now, locale) {
  const parts = new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit" }).formatToParts(now);
  return parts
    .filter((part) => part.type !== "dayPeriod")
    .map((part) => part.value)
    .join("")
    .trim();
}

export function PhoneMockup({ name, productType, mode, wallpaperUrl, homescreenUrl, wallpaperLocked, batteryLevel, isCharging, onUpload }) {
  const { t, language } = use_language();
  const picture = device_picture_for(productType, t.deviceColors.fallbackDeviceName, device_catalog);
  const [model_src, set_model_src] = useState(null);
  const [model_hidden, set_model_hidden] = useState(false);
  const now = new Date();
  const locale = find_language(language).bcp47;

  if (mode === "desktop" && homescreenUrl) {
    return (
      <div className="dashboard-phone-frame" data-notch={picture.notchType} data-mode="desktop">
        <img className="mockup-screen" src={homescreenUrl} alt="" />
        <Cutout notchType={picture.notchType} />
        <HomeControl notchType={picture.notchType} />
      </div>
    );
  }
  if (mode === "desktop") {
    return (
      <img
        className="dashboard-model-picture"
        src={model_src ?? picture.imageUrl}
        alt={picture.marketingName}
        onError={() => set_model_src(fallback_picture)}
      />
    );
  }
  const battery = format_percent(batteryLevel === null || batteryLevel === undefined ? 100 : batteryLevel, language);
  return (
    <div className="dashboard-phone-frame" data-notch={picture.notchType} data-mode="lockscreen">
      {wallpaperUrl ? (
        <img className="mockup-screen" src={wallpaperUrl} alt="" />
      ) : (
        <div className="mockup-screen mockup-default">
          {!model_hidden ? (
            <img className="mockup-model-dimmed" src={picture.imageUrl} alt="" onError={() => set_model_hidden(true)} />
          ) : null}
        </div>
      )}
      {/* A passcode is set: the prompt stands in only while no wallpaper could be read. */}
      {wallpaperLocked && !wallpaperUrl ? <div className="mockup-locked-overlay">{t.dashboard.deviceLockedPrompt}</div> : null}
      <Cutout notchType={picture.notchType} />
      <div className="mockup-status-line">
        <span aria-hidden="true">🔒</span>
        <span className="mockup-battery">
          {battery}
          {isCharging ? " ⚡" : ""}
        </span>
      </div>
      <div className="mockup-clock">
        <span className="mockup-date">
          {now.toLocaleDateString(locale, { weekday: "long", day: "numeric", month: "short" })}
        </span>
        <span className="mockup-time">{lock_screen_time(now, locale)}</span>
      </div>
      <span className="mockup-name-pill">{name || picture.marketingName}</span>
      <div className="mockup-buttons">
        <span className="mockup-round-button" aria-label={t.dashboard.flashlight} role="img">
          🔦
        </span>
        <button type="button" className="mockup-round-button" aria-label={t.dashboard.uploadWallpaper} onClick={onUpload}>
          📷
        </button>
      </div>
      <HomeControl notchType={picture.notchType} />
    </div>
  );
}
