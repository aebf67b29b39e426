// Helpers of the dashboard, apps and settings browser tests: the simulated
// usbmuxd with a configuration, the server's own calls, and a stand-in for
// the shell's updater answers inside the page.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { deadline_ms } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const source_dir = process.env.QUARNEL_SOURCE_DIR ?? path.resolve(here, "../..");
export const artifacts = process.env.QUARNEL_UI_ARTIFACTS ?? path.join(here, "artifacts");

// The simulator with `config` ({devices: [...]}); resolves once it is READY.
export function start_devicesim(root, env, config = {}) {
  const socket = path.join(root, "usbmuxd.sock");
  const control = path.join(root, "control.sock");
  const config_file = path.join(root, "devicesim.json");
  writeFileSync(config_file, JSON.stringify(config));
  const child = spawn(
    "/usr/bin/python3",
    [path.join(source_dir, "tests/fixtures/devicesim/devicesim.py"), "--socket", socket, "--control", control, "--config", config_file],
    { env, stdio: ["ignore", "pipe", "inherit"] },
  );
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("devicesim did not start")), deadline_ms * 3);
    child.on("error", reject);
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (line.trim() !== "READY") return;
      clearTimeout(timer);
      resolve({
        socket,
        stop: () =>
          new Promise((done) => {
            if (child.exitCode !== null) return done();
            child.on("exit", done);
            child.kill("SIGTERM");
          }),
      });
    });
  });
}

export function server_calls(server) {
  const post = (route, body) =>
    fetch(`${server.origin}${route}`, { method: "POST", headers: { "X-Quarnel-Token": server.token }, body: JSON.stringify(body) });
  return {
    call: async (cmd, payload) => (await post("/__quarnel/invoke", { cmd, payload })).json(),
    emit: (event, payload) => post("/__quarnel/test/emit", { event, payload }),
    state: async () => (await fetch(`${server.origin}/__quarnel/test/state`, { headers: { "X-Quarnel-Token": server.token } })).json(),
  };
}

// Answers the page's updater calls with `answer(cmd)` ({ok} or {err}, or a
// promise of one) and passes every other call to the server. Returns the
// list of updater calls the page made.
export async function stand_in_updater(page, answer) {
  const calls = [];
  await page.route("**/__quarnel/invoke", async (route) => {
    const body = JSON.parse(route.request().postData() ?? "{}");
    if (!String(body.cmd).startsWith("plugin:updater|")) return route.continue();
    calls.push(body.cmd);
    const reply = await answer(body.cmd);
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(reply) });
  });
  return calls;
}
