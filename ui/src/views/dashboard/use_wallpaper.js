// The wallpaper of the dashboard's device: asked of the backend whenever the
// target UDID changes (late answers dropped), replaced by each screenshot the
// screen view announces for that UDID, uploaded or reset by the user.
import { useEffect, useRef, useState } from "react";
import { invoke, is_desktop_shell } from "../../bridge/index.js";
import { cmd } from "../../lib/commands.js";

export const screen_captured_event = "device-screen-captured";

const cleared = { wallpaperUrl: null, homescreenUrl: null, wallpaperSource: null, wallpaperLocked: false };

export function use_wallpaper(udid) {
  const [state, set_state] = useState(cleared);
  const current = useRef(udid);
  current.current = udid;

  useEffect(() => {
    set_state(cleared);
    if (!udid || !is_desktop_shell()) return;
    let live = true;
    (async () => {
      try {
        const info = await invoke(cmd.get_device_wallpaper_info, { udid });
        if (!live) return;
        set_state({
          wallpaperUrl: info?.dataUrl ?? null,
          homescreenUrl: info?.homescreenDataUrl ?? null,
          wallpaperSource: info?.source ?? null,
          wallpaperLocked: Boolean(info?.isLocked),
        });
      } catch {
        try {
          const url = await invoke(cmd.get_device_wallpaper, { udid });
          if (live) set_state((s) => ({ ...s, wallpaperUrl: typeof url === "string" ? url : null }));
        } catch {
          // The model picture stands in.
        }
      }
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
  }, [udid]);

  async function upload(data_url) {
    const target = current.current;
    if (!target) return false;
    try {
      await invoke(cmd.set_device_wallpaper, { udid: target, base64Image: data_url });
      if (current.current === target) set_state((s) => ({ ...s, wallpaperUrl: data_url }));
      return true;
    } catch (error) {
      console.error("Failed to set wallpaper:", error);
      return false;
    }
  }

  async function reset() {
    const target = current.current;
    try {
      if (target && is_desktop_shell()) await invoke(cmd.remove_device_wallpaper, { udid: target });
    } catch (error) {
      console.error("Failed to remove wallpaper:", error);
    }
    set_state((s) => ({ ...s, wallpaperUrl: null }));
  }

  return { ...state, upload, reset };
}
