// The first device's crash reports: fetched at mount and whenever the device
// changes, filtered by kind, and one report's text for the viewer.
import { useCallback, useEffect, useState } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { use_command } from "../../components/use_command.js";
import { cmd } from "../../lib/commands.js";

export function use_crash_reports({ udid, message_of, shown_of, set_error }) {
  const [reports, set_reports] = useState([]);
  const [failure, set_crash_error] = useState(null);
  const [filter, set_filter] = useState("all");
  const [openReport, set_open_report] = useState(null);
  const listing = use_command();
  const reading = use_command();
  const run_listing = listing.run;

  const load = useCallback(async () => {
    if (!is_desktop_shell()) return;
    set_crash_error(null);
    const answer = await run_listing(cmd.get_device_crash_reports, { udid });
    if (answer.ok) set_reports(Array.isArray(answer.value) ? answer.value : []);
    else set_crash_error(message_of(answer.failure ?? answer.error));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [udid, run_listing]);

  // At mount and whenever the first device changes.
  useEffect(() => void load(), [udid]);

  async function view_report(report) {
    const answer = await reading.run(cmd.get_crash_report_content, { filename: report.filename, udid });
    if (answer.ok) set_open_report({ filename: report.filename, content: String(answer.value ?? "") });
    else set_error(message_of(answer.failure ?? answer.error));
  }

  return {
    reports,
    loading: listing.busy,
    error: shown_of(failure),
    filter,
    set_filter,
    load,
    openReport,
    view_report,
    close_report: () => set_open_report(null),
  };
}
