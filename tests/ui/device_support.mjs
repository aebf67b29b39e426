// What the direct backup and device status browser tests share: the
// harness's simulator, routes and page under the names these tests use, and
// the progress events they send.
export { artifacts, open_app_page as open_page, server_calls as server_routes, source_dir, start_devicesim } from "./harness.mjs";

// A "direct-backup-progress" payload: a running transfer unless `fields` say otherwise.
export const progress = (fields) => ({
  percent: 0,
  filesTransferred: 0,
  bytesTransferred: 0,
  transferredFormatted: "0 B",
  statusMessage: "",
  isFinished: false,
  error: null,
  backupPath: null,
  speedFormatted: "",
  etaFormatted: "",
  phase: "transferring",
  phaseStep: 2,
  isEstimated: false,
  statusCode: "receiving",
  speedBytesPerSec: null,
  etaSeconds: null,
  ...fields,
});
