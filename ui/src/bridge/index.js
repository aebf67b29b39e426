// The page's one way to the backend. `init_bridge` picks the transport once
// at start-up (the desktop shell, the browser-test server, or none when the
// page is opened in an ordinary browser); `invoke` and `listen` then work the
// same over either.
import { detect_transport } from "./detect.js";
import { create_event_hub } from "./event_hub.js";
import { create_shell_transport } from "./shell_transport.js";
import { create_testserver_transport } from "./testserver_transport.js";
import { cmd } from "../lib/commands.js";

const preview_failure = "The backend is not available: the page runs outside the desktop app";

const hub = create_event_hub();
let transport = { kind: "none", invoke: async () => Promise.reject(preview_failure), ensure_events: async () => {} };
let initialised = null;

export function init_bridge(win = window) {
  initialised ??= (async () => {
    const kind = await detect_transport(win, win.fetch?.bind(win));
    if (kind === "shell") transport = create_shell_transport(win, hub);
    else if (kind === "testserver") transport = create_testserver_transport(win, hub);
    return transport.kind;
  })();
  return initialised;
}

// True when a backend answers the page's calls. The browser-test server
// counts as the shell: it serves the same page the same commands.
export function is_desktop_shell() {
  return transport.kind !== "none";
}

// Sends a command with one argument object; resolves with its result and
// rejects with its failure text.
export function invoke(cmd, args = {}) {
  return transport.invoke(cmd, args ?? {});
}

// Subscribes to a backend event; resolves with the unsubscribe operation once
// the subscription is live.
export async function listen(name, handler) {
  const unsubscribe = hub.add(name, handler);
  try {
    await transport.ensure_events();
  } catch (error) {
    unsubscribe();
    throw error;
  }
  return async () => unsubscribe();
}

// The shell's own operations.
export function open_url(url) {
  return invoke(cmd.opener_open_url, { url });
}

export function open_path(path) {
  return invoke(cmd.opener_open_path, { path });
}

// Reveals each path in its folder, one after another.
export async function reveal_item_in_dir(paths) {
  for (const path of Array.isArray(paths) ? paths : [paths]) {
    await invoke(cmd.opener_reveal_item_in_dir, { path });
  }
}

export function restart_app() {
  return invoke(cmd.process_restart, {});
}

// The running application's version, as the shell reports it.
export function app_version() {
  return invoke(cmd.app_version, {});
}

// The updater: a check answers null or the offered update ({version,
// currentVersion, body, date}); the install reports its download through
// `on_event` ({event: "Started"|"Progress"|"Finished", data}).
export function check_for_update() {
  return invoke(cmd.updater_check, {});
}

export async function download_and_install_update(on_event) {
  const unlisten = await listen("updater-download-progress", ({ payload }) => on_event?.(payload));
  try {
    return await invoke(cmd.updater_download_and_install, {});
  } finally {
    await unlisten();
  }
}

// A URL the page's media player may load for a local file: the shell's media
// server, which for a file of an unlocked encrypted backup serves its
// decrypted copy. Resolves with the URL; rejects when the file is not served.
export function media_file_url(path) {
  return invoke(cmd.media_url, { path });
}
