// The main area until the views arrive: it proves the way to the backend by
// showing the default export folder, the live event subscription, and the
// answer of any command run by hand.
import { useEffect, useRef, useState } from "react";
import { invoke, is_desktop_shell, listen, transport_kind } from "../bridge/index.js";
import { classify_error } from "../lib/errors.js";
import { ConfirmDialog } from "./ConfirmDialog.jsx";
import { use_language } from "./LanguageProvider.jsx";

function use_default_export_dir() {
  const [answer, set_answer] = useState({ state: "loading" });
  useEffect(() => {
    if (!is_desktop_shell()) {
      set_answer({ state: "unavailable" });
      return undefined;
    }
    let current = true;
    invoke("get_default_export_dir")
      .then((path) => current && set_answer({ state: "ok", path: String(path) }))
      .catch((error) => current && set_answer({ state: "error", text: String(error) }));
    return () => {
      current = false;
    };
  }, []);
  return answer;
}

// Subscribes to the device events as the shell does and reports them as
// toasts. Resolves `listening` once both subscriptions are live.
function use_device_event_toasts(on_show_toast) {
  const { t } = use_language();
  const texts_ref = useRef(t);
  texts_ref.current = t;
  const [listening, set_listening] = useState(false);

  useEffect(() => {
    if (!is_desktop_shell()) return undefined;
    let mounted = true;
    const subscriptions = [
      listen("device-attached", ({ payload }) => {
        const serial = String(payload?.serialNumber ?? "").slice(0, 10);
        on_show_toast(texts_ref.current.toast.deviceAttached(payload?.connectionType, serial), "success");
      }),
      listen("device-detached", ({ payload }) => {
        on_show_toast(texts_ref.current.toast.deviceDetached(payload), "error");
      }),
    ];
    Promise.all(subscriptions).then(
      () => mounted && set_listening(true),
      (error) => console.error("Failed to subscribe to device events:", error),
    );
    return () => {
      mounted = false;
      for (const subscription of subscriptions) {
        subscription
          .then((unsubscribe) => unsubscribe())
          .catch((error) => console.error("Failed to unsubscribe from device events:", error));
      }
    };
  }, [on_show_toast]);

  return listening;
}

export function BridgeCheck({ onShowToast }) {
  const { t, language } = use_language();
  const texts = t.app.bridgeCheck;
  const export_dir = use_default_export_dir();
  const listening = use_device_event_toasts(onShowToast);
  const [command, set_command] = useState("");
  const [result, set_result] = useState(null);
  const [dialog_open, set_dialog_open] = useState(false);

  async function run_command(event) {
    event.preventDefault();
    const name = command.trim();
    if (name === "" || !is_desktop_shell()) return;
    try {
      const value = await invoke(name, {});
      set_result({ ok: true, text: JSON.stringify(value) });
    } catch (error) {
      set_result({ ok: false, text: String(error) });
      onShowToast(String(error), "error");
    }
  }

  let export_dir_text = t.common.loading;
  if (export_dir.state === "unavailable") export_dir_text = t.common.unknown;
  if (export_dir.state === "ok") export_dir_text = export_dir.path;
  if (export_dir.state === "error") {
    const classified = classify_error(export_dir.text, language);
    export_dir_text = `${classified.title}: ${classified.message}`;
  }

  return (
    <section className="view-padded bridge-check" aria-labelledby="bridge-check-title">
      <div className="page-heading">
        <div>
          <p className="eyebrow">{texts.heading}</p>
          <h2 id="bridge-check-title" className="page-title">
            {t.common.appName}
          </h2>
          <p className="page-lead">{t.sidebar.brandCaption}</p>
        </div>
      </div>

      <div className="card bridge-card">
        <dl className="fact-list">
          <dt>{texts.transport}</dt>
          <dd id="bridge-transport">{texts.transports[transport_kind()]}</dd>
          <dt>{texts.defaultExportDir}</dt>
          <dd id="default-export-dir" className={export_dir.state === "error" ? "mono fact-error" : "mono"}>
            {export_dir_text}
          </dd>
          {is_desktop_shell() ? (
            <>
              <dt>{texts.events}</dt>
              <dd id="bridge-events">{listening ? texts.eventsListening : texts.eventsConnecting}</dd>
            </>
          ) : null}
        </dl>
      </div>

      <form className="card bridge-card bridge-command" onSubmit={run_command}>
        <label className="bridge-command-label" htmlFor="bridge-command-name">
          {texts.commandLabel}
        </label>
        <div className="bridge-command-row">
          <input
            id="bridge-command-name"
            className="search-input no-icon mono"
            type="text"
            autoComplete="off"
            spellCheck={false}
            value={command}
            onChange={(event) => set_command(event.target.value)}
          />
          <button type="submit" className="btn btn-primary" disabled={!is_desktop_shell() || command.trim() === ""}>
            {texts.run}
          </button>
        </div>
        {result ? (
          <output id="bridge-command-result" className={result.ok ? "mono" : "mono fact-error"} aria-label={texts.result}>
            {result.text}
          </output>
        ) : null}
      </form>

      <div className="bridge-actions">
        <button type="button" className="btn btn-secondary" id="bridge-open-dialog" onClick={() => set_dialog_open(true)}>
          {texts.dialogButton}
        </button>
      </div>

      <ConfirmDialog
        open={dialog_open}
        title={texts.dialogTitle}
        message={texts.dialogMessage}
        confirmLabel={texts.dialogConfirm}
        cancelLabel={t.common.cancel}
        onConfirm={() => {
          set_dialog_open(false);
          onShowToast(texts.dialogConfirmed, "info");
        }}
        onCancel={() => set_dialog_open(false)}
      />
    </section>
  );
}
