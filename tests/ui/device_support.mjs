// What the direct backup and device status browser tests share: the
// simulated usbmuxd with devices of a given description and its control
// channel, the test server's event and call routes, and a page that reports
// its script errors.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { deadline_ms } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const source_dir = process.env.QUARNEL_SOURCE_DIR ?? path.resolve(here, "../..");
export const artifacts = process.env.QUARNEL_UI_ARTIFACTS ?? path.join(here, "artifacts");

// The simulator with `config` ({"devices": [...]}) attached before READY.
export function start_devicesim(root, env, config) {
  const socket = path.join(root, "usbmuxd.sock");
  const control_path = path.join(root, "control.sock");
  const config_path = path.join(root, "devicesim.json");
  writeFileSync(config_path, JSON.stringify(config));
  const script = path.join(source_dir, "tests/fixtures/devicesim/devicesim.py");
  const child = spawn("/usr/bin/python3", [script, "--socket", socket, "--control", control_path, "--config", config_path], {
    env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("devicesim did not start")), deadline_ms * 3);
    child.on("error", reject);
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (line.trim() !== "READY") return;
      clearTimeout(timer);
      resolve({
        socket,
        // One request over the control channel; its reply.
        control: (request) =>
          new Promise((done, fail) => {
            const connection = net.createConnection(control_path);
            let reply = "";
            connection.on("error", fail);
            connection.on("data", (chunk) => {
              reply += chunk;
              if (!reply.includes("\n")) return;
              connection.end();
              const answer = JSON.parse(reply.split("\n")[0]);
              if (answer.ok) done(answer);
              else fail(new Error(`devicesim refused ${JSON.stringify(request)}: ${answer.error}`));
            });
            connection.write(`${JSON.stringify(request)}\n`);
          }),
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

// The test server's own routes: an event sent to the page, a command sent as
// the page sends it.
export function server_routes(server) {
  const headers = { "X-Quarnel-Token": server.token };
  return {
    emit: async (event, payload) => {
      const response = await fetch(`${server.origin}/__quarnel/test/emit`, {
        method: "POST",
        headers,
        body: JSON.stringify({ event, payload }),
      });
      if (response.status !== 200) throw new Error(`emit ${event}: HTTP ${response.status}`);
    },
    call: async (cmd, payload = {}) =>
      (
        await fetch(`${server.origin}/__quarnel/invoke`, { method: "POST", headers, body: JSON.stringify({ cmd, payload }) })
      ).json(),
  };
}

// A page of the server whose script errors and console errors are collected.
export async function open_page(browser, server) {
  const page = await browser.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => message.type() === "error" && problems.push(message.text()));
  await page.goto(server.url);
  await page.locator(".app-container[data-device-events=listening]").waitFor();
  return { page, problems };
}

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
