// Saving a text file the page built itself: through the shell's save dialog
// when the page runs inside it, else the browser's save-file picker, else a
// download link. Exactly one of onSuccess, onCancel and onError is called.
import { cmd } from "./commands.js";

function extension_of(name) {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? null : name.slice(dot);
}

function is_abort(error) {
  return error?.name === "AbortError" || String(error?.message ?? error ?? "").includes("AbortError");
}

// Clicks a temporary link to a blob of the content; `revoke_after_ms` 0
// revokes the blob's address at once.
export function download_blob(doc, content, name, mime, revoke_after_ms = 1000, set_timer = setTimeout) {
  const url = URL.createObjectURL(new Blob([content], { type: `${mime};charset=utf-8` }));
  const link = doc.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  doc.body.appendChild(link);
  link.click();
  link.remove();
  if (revoke_after_ms > 0) set_timer(() => URL.revokeObjectURL(url), revoke_after_ms);
  else URL.revokeObjectURL(url);
}

// env: { inShell(), invoke(cmd, args), language, win }: the shell's dialog
// speaks the interface's `language`.
export async function save_text_with_fallback(content, name, mime, callbacks, env) {
  const { description, onSuccess = () => {}, onError = () => {}, onCancel = () => {} } = callbacks ?? {};
  if (env.inShell()) {
    let saved;
    try {
      saved = await env.invoke(cmd.save_text_file_native, { suggestedName: name, content, language: env.language });
    } catch (error) {
      onError(error);
      return;
    }
    if (saved === null || saved === undefined) onCancel();
    else onSuccess(saved);
    return;
  }
  const win = env.win;
  if (typeof win?.showSaveFilePicker === "function") {
    const extension = extension_of(name);
    const types = [{ description: description || "File", accept: { [mime]: extension ? [extension] : [] } }];
    try {
      const handle = await win.showSaveFilePicker({ suggestedName: name, types });
      const writable = await handle.createWritable();
      await writable.write(content);
      await writable.close();
      onSuccess(handle.name || name);
    } catch (error) {
      if (is_abort(error)) onCancel();
      else onError(error);
    }
    return;
  }
  try {
    download_blob(win.document, content, name, mime);
  } catch (error) {
    onError(error);
    return;
  }
  onSuccess(name);
}
