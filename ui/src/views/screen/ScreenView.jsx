// The screen tab: the latest screenshot of the active device with its lock
// state and display details, and live mirroring. Every new screenshot is
// announced to the dashboard through the page event "device-screen-captured".
import { useCallback, useEffect, useState } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { RefreshIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import { fill_placeholder } from "../../i18n/placeholders.js";
import { find_language } from "../../i18n/languages.js";
import { classify_error } from "../../lib/errors.js";
import "../../styles/screen.css";
import { screen_captured_event } from "../dashboard/use_wallpaper.js";
import { cmd } from "../../lib/commands.js";
import { use_command } from "../../components/use_command.js";

export function ScreenView({ connectedDevice }) {
  const { t, language } = use_language();
  const s = t.screen;
  const [capabilities, set_capabilities] = useState(null);
  const [display_info, set_display_info] = useState(null);
  const [capture, set_capture] = useState(null);
  const display_call = use_command();
  const loading = display_call.busy;
  const run_display = display_call.run;
  const capture_call = use_command({ exclusive: true });
  const capturing = capture_call.busy;
  const track_capture = capture_call.track;
  // The last capture's failure and the notice ({ key } of a text, or the
  // mirror's { failure }), worded at render in the language shown.
  const [capture_failure, set_capture_failure] = useState(null);
  const [notice_shown, set_notice] = useState(null);
  const { run: run_capabilities } = use_command();
  const mirror_call = use_command();
  const opening_mirror = mirror_call.busy;
  const udid = connectedDevice?.serialNumber ?? null;
  const network = connectedDevice?.connectionType === "Network";

  useEffect(() => {
    if (!is_desktop_shell()) return;
    run_capabilities(cmd.get_screen_capabilities, {}).then((answer) => {
      const result = answer.ok ? answer.value : null;
      set_capabilities({ displayDetails: Boolean(result?.displayDetails), screenshotTool: Boolean(result?.screenshotTool) });
    });
  }, [run_capabilities]);

  const load_display = useCallback(async () => {
    if (!udid || !capabilities?.displayDetails) return;
    const answer = await run_display(cmd.get_device_display_info, { deviceUdid: udid });
    set_display_info(answer.ok ? answer.value : null);
  }, [udid, capabilities, run_display]);

  const take_capture = useCallback(
    async (silent) => {
      if (!udid || !capabilities?.screenshotTool) return;
      // One capture at a time: a second one while it runs is not made.
      const answer = await track_capture(async (_current, call) => {
        set_capture_failure(null);
        if (!silent) set_notice(null);
        const result = await call(cmd.capture_device_screen, { deviceUdid: udid, network });
        set_capture(result);
        set_notice({ key: "screenUpdated" });
        window.dispatchEvent(new CustomEvent(screen_captured_event, { detail: { udid, result } }));
      });
      if (!answer.ok && !answer.busy) set_capture_failure({ failure: answer.failure ?? answer.error });
    },
    [udid, capabilities, network, track_capture],
  );

  useEffect(() => {
    set_capture(null);
    set_capture_failure(null);
    set_notice(null);
    set_display_info(null);
    if (!udid || !capabilities) return;
    load_display();
    take_capture(true);
    // Only a change of device or of the capabilities starts over.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [udid, capabilities]);

  async function open_mirror() {
    const answer = await mirror_call.run(cmd.open_device_screen_mirror, {});
    set_notice(answer.ok ? { key: "quicktimeOpened" } : { failure: answer.failure ?? answer.error });
  }

  const classified_capture = capture_failure ? classify_error(capture_failure.failure, language) : null;
  const capture_error = classified_capture ? `${classified_capture.title}: ${classified_capture.message}` : null;
  let notice = null;
  if (notice_shown?.key) notice = s[notice_shown.key];
  else if (notice_shown) notice = classify_error(notice_shown.failure, language).message;

  if (!connectedDevice) {
    return (
      <section className="view-padded screen-page screen-empty" aria-labelledby="screen-empty-title">
        <span className="eyebrow">{s.eyebrow}</span>
        <h2 id="screen-empty-title">{s.emptyTitle}</h2>
        <p>{s.emptyDescription}</p>
        <ol className="screen-steps">
          <li>{s.stepConnect}</li>
          <li>{s.stepUnlock}</li>
          <li>{s.stepTrust}</li>
        </ol>
      </section>
    );
  }

  const locked = capture?.isLocked ?? display_info?.isLocked;
  // "Checking..." only while an answer can still come; after that the state is not known.
  const still_checking = !capabilities || capturing || loading;
  const lock_text = locked === true ? s.locked : locked === false ? s.unlocked : still_checking ? s.checkingState : s.lockStateUnknown;
  const codes = t.errors.codes;
  const tool_missing = capabilities && !capabilities.screenshotTool;
  const locale = find_language(language).bcp47;
  const time = capture ? new Date(capture.capturedAtEpochMs).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" }) : null;
  const dash = (value) => (value === null || value === undefined || value === "" ? "—" : value);

  return (
    <section className="view-padded screen-page" aria-labelledby="screen-title">
      <header className="screen-header">
        <span className="eyebrow">{s.eyebrow}</span>
        <h2 id="screen-title">{s.title}</h2>
        <p>{s.description}</p>
        <span className="pill">{`${connectedDevice.name || connectedDevice.productType || "iPhone"} · ${connectedDevice.connectionType}`}</span>
      </header>
      <div className="screen-workspace">
        <div className="card screen-preview-card">
          <div className="screen-preview-head">
            <div>
              <strong>{s.latestCapture}</strong>
              <span className="screen-captured-at">{time ? fill_placeholder(s.capturedToday, "time", time) : s.readingSecurely}</span>
            </div>
            <span className="section-badge screen-lock-state">{lock_text}</span>
          </div>
          <div className="screen-phone-shell">
            {capture?.imageDataUrl ? (
              <img src={capture.imageDataUrl} alt={s.latestCapture} />
            ) : (
              <div className="screen-placeholder">
                {capturing ? (
                  <>
                    <RefreshIcon size={20} className="spin" />
                    <span>{s.capturingScreen}</span>
                  </>
                ) : (
                  <>
                    <strong>{tool_missing ? codes.SCREEN_CAPTURE_UNAVAILABLE.title : s.previewUnavailable}</strong>
                    <span>{tool_missing ? codes.HELPER_TOOL_MISSING.message : s.lockScreenHint}</span>
                  </>
                )}
              </div>
            )}
          </div>
          {capture_error ? (
            <div className="notice-banner error" role="alert">
              {`${s.captureFailed} ${capture_error}`}
            </div>
          ) : null}
          <button type="button" className="btn btn-primary" disabled={capturing || !capabilities?.screenshotTool} onClick={() => take_capture(false)}>
            {capturing ? s.capturing : s.refreshCapture}
          </button>
          <p className="screen-note">{s.imageStaysLocal}</p>
        </div>
        <div className="screen-side">
          <div className="card screen-mirror-card">
            <strong>{s.watchLive}</strong>
            <p>{s.watchLiveDesc}</p>
            <button type="button" className="btn btn-secondary" disabled={opening_mirror} onClick={open_mirror}>
              {opening_mirror ? s.openingQuicktime : s.openQuicktime}
            </button>
          </div>
          <div className="card screen-details-card">
            <div className="screen-preview-head">
              <div>
                <strong>{s.displayDetails}</strong>
                <span>{s.appleCoreDevice}</span>
              </div>
              <button
                type="button"
                className="btn btn-secondary btn-small"
                aria-label={t.common.refresh}
                disabled={loading || !capabilities?.displayDetails}
                onClick={load_display}
              >
                <RefreshIcon size={14} className={loading ? "spin" : undefined} />
              </button>
            </div>
            {capabilities && !capabilities.displayDetails ? <p className="screen-note">{codes.XCODE_TOOLS_REQUIRED.message}</p> : null}
            <dl className="screen-rows">
              <dt>{s.resolution}</dt>
              <dd>
                {display_info?.width && display_info?.height
                  ? fill_placeholder(fill_placeholder(s.resolutionValue, "width", display_info.width), "height", display_info.height)
                  : "—"}
              </dd>
              <dt>{s.scale}</dt>
              <dd>{display_info?.scale ? `@${display_info.scale}x` : "—"}</dd>
              <dt>{s.orientation}</dt>
              <dd>{dash(display_info?.orientation)}</dd>
              <dt>{s.connection}</dt>
              <dd>{dash(connectedDevice.connectionType)}</dd>
            </dl>
          </div>
        </div>
      </div>
      {notice ? (
        <div className="screen-notice" role="status">
          {notice}
        </div>
      ) : null}
    </section>
  );
}
