// On-demand media of the rendered messages: photos and audio only, each
// asked for once per chat; answers of an older chat or backup are dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../bridge/index.js";
import { cmd } from "../../lib/commands.js";

export function use_media(backupPath, chatJid, accountType) {
  const [state, set_state] = useState({ loaded: new Map(), loading: new Set(), failed: new Set() });
  const generation = useRef(0);
  const state_ref = useRef(state);
  state_ref.current = state;

  useEffect(() => {
    generation.current += 1;
    set_state({ loaded: new Map(), loading: new Set(), failed: new Set() });
  }, [backupPath, chatJid]);

  const request = useCallback(
    async (id, retry = false) => {
      if (!backupPath || !chatJid) return;
      const { loaded, loading, failed } = state_ref.current;
      if (loaded.has(id) || loading.has(id) || (failed.has(id) && !retry)) return;
      const asked = { generation: generation.current, backupPath, chatJid };
      const still_current = () => asked.generation === generation.current;
      const update = (change) => set_state((current) => change({ loaded: new Map(current.loaded), loading: new Set(current.loading), failed: new Set(current.failed) }));
      state_ref.current = { ...state_ref.current, loading: new Set([...loading, id]) };
      update((next) => {
        next.failed.delete(id);
        next.loading.add(id);
        return next;
      });
      try {
        const media = await invoke(cmd.get_whatsapp_media, { backupPath, messageId: id, accountType });
        if (still_current()) {
          update((next) => {
            if (media) next.loaded.set(id, media);
            else next.failed.add(id);
            return next;
          });
        }
      } catch (error) {
        if (still_current()) update((next) => (next.failed.add(id), next));
        console.error("Failed to load WhatsApp media for message", id, error);
      } finally {
        if (still_current()) update((next) => (next.loading.delete(id), next));
      }
    },
    [backupPath, chatJid, accountType],
  );

  return { ...state, request };
}
