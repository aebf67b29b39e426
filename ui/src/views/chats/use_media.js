// On-demand media of the rendered messages: photos and audio only, each
// asked for once per chat; answers of an older chat or backup are dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { use_command } from "../../components/use_command.js";
import { cmd } from "../../lib/commands.js";

const empty_state = () => ({ loaded: new Map(), loading: new Set(), failed: new Set() });

// The next frame, or a moment where a page has no frames to wait for.
const next_frame = (run) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(run) : setTimeout(run, 16));

export function use_media(backupPath, chatJid, accountType) {
  const [state, set_state] = useState(empty_state);
  // Each photo's call on its own: a failure marks that photo, never the pane.
  const { call } = use_command();
  const generation = useRef(0);
  const state_ref = useRef(state);
  state_ref.current = state;
  // Changes waiting for the next frame: the answers of a window's photos
  // come one by one, and each would otherwise render the pane again.
  const pending = useRef([]);
  // The media asked for and not answered yet, known before any render shows it.
  const in_flight = useRef(new Set());

  useEffect(() => {
    generation.current += 1;
    pending.current = [];
    in_flight.current = new Set();
    set_state(empty_state());
  }, [backupPath, chatJid]);

  const request = useCallback(
    async (id, retry = false) => {
      if (!backupPath || !chatJid) return;
      const { loaded, failed } = state_ref.current;
      const flying = in_flight.current;
      if (loaded.has(id) || flying.has(id) || (failed.has(id) && !retry)) return;
      flying.add(id);
      const asked = { generation: generation.current, backupPath, chatJid };
      const still_current = () => asked.generation === generation.current;
      const update = (change) => {
        if (!still_current() || pending.current.push(change) > 1) return;
        next_frame(() => {
          const changes = pending.current;
          pending.current = [];
          if (changes.length === 0) return;
          set_state((current) => {
            const next = { loaded: new Map(current.loaded), loading: new Set(current.loading), failed: new Set(current.failed) };
            for (const apply of changes) apply(next);
            return next;
          });
        });
      };
      update((next) => {
        next.failed.delete(id);
        next.loading.add(id);
      });
      try {
        const media = await call(cmd.get_whatsapp_media, { backupPath, messageId: id, accountType });
        if (still_current()) {
          update((next) => {
            if (media) next.loaded.set(id, media);
            else next.failed.add(id);
          });
        }
      } catch (error) {
        if (still_current()) update((next) => next.failed.add(id));
        console.error("Failed to load WhatsApp media for message", id, error);
      } finally {
        // Out of flight once the answer shows, so that no render in between asks again.
        update((next) => {
          next.loading.delete(id);
          flying.delete(id);
        });
      }
    },
    [backupPath, chatJid, accountType, call],
  );

  return { ...state, request };
}
