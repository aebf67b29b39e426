// What the browser tests share: a fresh home for the backend, the backend's
// server started in it, and Debian's Chromium.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const deadline_ms = 20_000;
export const chromium_program = process.env.QUARNEL_CHROMIUM ?? "/usr/bin/chromium";

// A fresh home for the server, as every test of the project has.
export function make_home() {
  const root = mkdtempSync(path.join(os.tmpdir(), "quarnel-ui-test-"));
  const home = path.join(root, "home");
  mkdirSync(home, { recursive: true });
  return {
    root,
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, ".local/share"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
      XDG_STATE_HOME: path.join(home, ".local/state"),
      XDG_CONFIG_HOME: path.join(home, ".config"),
      TMPDIR: root,
    },
  };
}

// Starts the server and reads its first line, "URL http://127.0.0.1:PORT/?token=TOKEN".
export function start_server(program, env, args = []) {
  assert.ok(program, "QUARNEL_TESTSERVER must name the built quarnel-testserver");
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`quarnel-testserver printed no URL within ${deadline_ms} ms: ${out}`));
    }, deadline_ms);
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`quarnel-testserver ended early (${code}): ${out}`));
    });
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.split("\n")[0];
      if (!out.includes("\n")) return;
      clearTimeout(timer);
      const match = /^URL (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))$/.exec(line);
      if (!match) return reject(new Error(`unexpected first line: ${line}`));
      resolve({
        child,
        url: match[1],
        origin: `http://127.0.0.1:${match[2]}`,
        port: Number(match[2]),
        token: match[3],
        stop: () =>
          new Promise((done) => {
            child.removeAllListeners("exit");
            if (child.exitCode !== null) return done();
            child.on("exit", done);
            child.kill("SIGTERM");
          }),
      });
    });
  });
}

export async function launch_browser(root, options = {}) {
  const profile = mkdtempSync(path.join(root, "chromium-profile-"));
  return chromium.launchPersistentContext(profile, {
    executablePath: chromium_program,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    ...options,
  });
}
