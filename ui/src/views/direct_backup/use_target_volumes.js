// Where the backup goes: one of the mounted volumes (listed when the dialog
// opens, the first chosen unless one was) or a folder picked by the user.
import { useEffect, useState } from "react";
import { invoke, is_desktop_shell } from "../../bridge/index.js";
import { cmd } from "../../lib/commands.js";

export function use_target_volumes(isOpen) {
  const [volumes, set_volumes] = useState([]);
  const [selectedVolumePath, set_selected_volume] = useState("");
  const [useCustomFolder, set_use_custom] = useState(false);
  const [customFolder, set_custom_folder] = useState("");

  useEffect(() => {
    if (!isOpen || !is_desktop_shell()) return undefined;
    let live = true;
    (async () => {
      try {
        const list = await invoke(cmd.list_mounted_volumes, {});
        if (!live || !Array.isArray(list)) return;
        set_volumes(list);
        if (list.length > 0) set_selected_volume((current) => current || list[0].path);
      } catch (error) {
        console.error("Failed to list mounted volumes:", error);
      }
    })();
    return () => {
      live = false;
    };
  }, [isOpen]);

  async function browse() {
    try {
      const path = await invoke(cmd.pick_backup_directory, {});
      if (typeof path === "string" && path !== "") {
        set_custom_folder(path);
        set_selected_volume(path);
        set_use_custom(true);
      }
    } catch (error) {
      console.error("Failed to pick backup directory:", error);
    }
  }

  return {
    volumes,
    selectedVolumePath,
    useCustomFolder,
    customFolder,
    destination: useCustomFolder ? customFolder : selectedVolumePath,
    choose_volume: (path) => {
      set_selected_volume(path);
      set_use_custom(false);
    },
    choose_custom: () => set_use_custom(true),
    browse,
  };
}
