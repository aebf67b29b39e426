// The wallpaper of the dashboard's device: asked of the backend whenever the
// target UDID changes (late answers dropped), replaced by each screenshot the
// screen view announces for that UDID, uploaded or reset by the user.
import { useEffect, useRef, useState } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { use_command } from "../../components/use_command.js";
import { cmd } from "../../lib/commands.js";

export const screen_captured_event = "device-screen-captured";

const cleared = { wallpaperUrl: null, homescreenUrl: null, wallpaperSource: null, wallpaperLocked: false };

export function use_wallpaper(udid) {
  const [state, set_state] = useState(cleared);
  const current = useRef(udid);
  current.current = udid;
  const { run: run_info } = use_command();
  const { run: run_change } = use_command();

  useEffect(() => {
    set_state(cleared);
    if (!udid || !is_desktop_shell()) return;
    let live = true;
    (async () => {
      const answer = await run_info(cmd.get_device_wallpaper_info, { udid });
      if (!live) return;
      if (answer.ok) {
        const info = answer.value;
        set_state({
          wallpaperUrl: info?.dataUrl ?? null,
          homescreenUrl: info?.homescreenDataUrl ?? null,
          wallpaperSource: info?.source ?? null,
          wallpaperLocked: Boolean(info?.isLocked),
        });
        return;
      }
      // Without it, the stored picture alone; failing that, the model picture stands in.
      const stored = await run_info(cmd.get_device_wallpaper, { udid });
      if (live && stored.ok) set_state((s) => ({ ...s, wallpaperUrl: typeof stored.value === "string" ? stored.value : null }));
    })();
    function on_capture(event) {
      if (event.detail?.udid !== udid) return;
      set_state((s) => ({ ...s, wallpaperUrl: event.detail.result?.imageDataUrl ?? s.wallpaperUrl, wallpaperSource: "screenshot" }));
    }
    window.addEventListener(screen_captured_event, on_capture);
    return () => {
      live = false;
      window.removeEventListener(screen_captured_event, on_capture);
    };
  }, [udid, run_info]);

  async function upload(data_url) {
    const target = current.current;
    if (!target) return false;
    const answer = await run_change(cmd.set_device_wallpaper, { udid: target, base64Image: data_url });
    if (!answer.ok) {
      console.error("Failed to set wallpaper:", answer.failure);
      return false;
    }
    if (current.current === target) set_state((s) => ({ ...s, wallpaperUrl: data_url }));
    return true;
  }

  async function reset() {
    const target = current.current;
    if (target && is_desktop_shell()) {
      const answer = await run_change(cmd.remove_device_wallpaper, { udid: target });
      if (!answer.ok) console.error("Failed to remove wallpaper:", answer.failure);
    }
    set_state((s) => ({ ...s, wallpaperUrl: null }));
  }

  return { ...state, upload, reset };
}
