// The first device's running processes, listed on request.
import { useState } from "react";
import { use_command } from "../../components/use_command.js";
import { cmd } from "../../lib/commands.js";

export function use_processes({ udid }) {
  const [processes, set_processes] = useState([]);
  const listing = use_command();

  async function load() {
    const answer = await listing.run(cmd.get_device_process_list, { udid });
    if (answer.ok) set_processes(Array.isArray(answer.value) ? answer.value : []);
    else console.error("Failed to load processes:", answer.error);
  }

  return { processes, loading: listing.busy, load };
}
