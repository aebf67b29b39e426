// What the photos and files browser tests share: the simulated usbmuxd.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { deadline_ms } from "./harness.mjs";

// The simulated usbmuxd with one device sharing a small AFC tree.
export function start_devicesim(source_dir, root, env, device) {
  const socket = path.join(root, "usbmuxd.sock");
  const config = path.join(root, "devicesim.json");
  writeFileSync(config, JSON.stringify({ devices: [device] }));
  const args = [path.join(source_dir, "tests/fixtures/devicesim/devicesim.py"), "--socket", socket];
  args.push("--control", path.join(root, "control.sock"), "--config", config);
  const child = spawn("/usr/bin/python3", args, { env, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("devicesim did not start")), deadline_ms);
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
