// Where the backup goes: one of the mounted volumes (listed when the dialog
// opens, the first chosen unless one was) or a folder picked by the user.
import { useEffect, useState } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { use_language } from "../../components/LanguageProvider.jsx";
import { use_command } from "../../components/use_command.js";
import { cmd } from "../../lib/commands.js";

export function use_target_volumes(isOpen) {
  const [volumes, set_volumes] = useState([]);
  const [selectedVolumePath, set_selected_volume] = useState("");
  const [useCustomFolder, set_use_custom] = useState(false);
  const [customFolder, set_custom_folder] = useState("");
  const { run: run_volumes } = use_command();
  const { run: run_pick } = use_command();
  const { language } = use_language();

  useEffect(() => {
    if (!isOpen || !is_desktop_shell()) return undefined;
    let live = true;
    run_volumes(cmd.list_mounted_volumes, {}).then((answer) => {
      if (!answer.ok) {
        console.error("Failed to list mounted volumes:", answer.failure);
        return;
      }
      const list = answer.value;
      if (!live || !Array.isArray(list)) return;
      set_volumes(list);
      if (list.length > 0) set_selected_volume((current) => current || list[0].path);
    });
    return () => {
      live = false;
    };
  }, [isOpen, run_volumes]);

  async function browse() {
    const answer = await run_pick(cmd.pick_backup_directory, { language });
    if (!answer.ok) {
      console.error("Failed to pick backup directory:", answer.failure);
      return;
    }
    const path = answer.value;
    if (typeof path === "string" && path !== "") {
      set_custom_folder(path);
      set_selected_volume(path);
      set_use_custom(true);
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
