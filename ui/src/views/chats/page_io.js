// The page's side of saving, printing and copying: the shell's dialogs
// through the command hook, in the interface's language.
import { useMemo } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { use_language } from "../../components/LanguageProvider.jsx";
import { use_command } from "../../components/use_command.js";
import { save_text_with_fallback } from "../../lib/chats_save.js";
import { cmd } from "../../lib/commands.js";

// { save_text(content, name, mime, callbacks), print_transcript(show_toast, texts) }.
export function use_page_io() {
  const { call } = use_command();
  const { language } = use_language();
  return useMemo(
    () => ({
      save_text: (content, name, mime, callbacks) =>
        save_text_with_fallback(content, name, mime, callbacks, { inShell: is_desktop_shell, invoke: call, language, win: window }),
      print_transcript: (show_toast, texts) => print_transcript(call, show_toast, texts),
    }),
    [call, language],
  );
}

// texts: { openFailed, unsupported }.
async function print_transcript(call, show_toast, texts) {
  if (is_desktop_shell()) {
    try {
      await call(cmd.print_current_window, {});
    } catch (error) {
      console.error("Native print failed:", error);
      show_toast(texts.openFailed, "error");
    }
    return;
  }
  if (typeof window.print !== "function") {
    show_toast(texts.unsupported, "error");
    return;
  }
  try {
    window.print();
  } catch (error) {
    console.error("Print dialog failed:", error);
    show_toast(texts.openFailed, "error");
  }
}

// texts: { copied, failed }.
export async function copy_to_clipboard(text, show_toast, texts) {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      show_toast(texts.copied, "success");
      return;
    } catch {
      // Fall through to the selection copy below.
    }
  }
  try {
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    Object.assign(area.style, { position: "fixed", left: "-9999px", top: "-9999px" });
    document.body.appendChild(area);
    area.select();
    const copied = document.execCommand("copy");
    area.remove();
    if (copied) show_toast(texts.copied, "success");
    else show_toast(texts.failed, "error");
  } catch {
    show_toast(texts.failed, "error");
  }
}

export const next_frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
export const yield_to_loop = () => new Promise((resolve) => setTimeout(resolve, 0));
