// The browser-test host of a build: ctest's fixture ui_host starts it before
// the first browser test and stops it after the last. Each ctest entry of a
// browser test is a small client (run_entry.py) that asks the host over a
// socket to run its one test; the host hands the test to an idle worker
// (host_worker.mjs), forking a new one when all are busy, so that node's start,
// playwright-core's load (about a second of CPU) and Chromium's launch are paid
// once per worker instead of once per test.
//
//   node host.mjs start STATE_DIR   starts the host in the background, as the
//                                   fixture's set-up, and returns once it listens
//   node host.mjs stop STATE_DIR    stops it and its workers, as the clean-up
//
// STATE_DIR keeps the socket's path ("endpoint"), the host's log ("host.log")
// and the generated trees kept for the run ("backups"). The host watches the process that started it (ctest) and
// ends with it, and after an hour without a run, so that a ctest that was
// killed leaves nothing running.
import { fork, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const [command, state_arg, watched_arg] = process.argv.slice(2);
if (!["start", "stop", "serve"].includes(command) || !state_arg) {
  console.error("usage: node host.mjs start|stop STATE_DIR");
  process.exit(2);
}
const state_dir = path.resolve(state_arg);
const endpoint_file = path.join(state_dir, "endpoint");
const idle_limit_ms = 3600_000;

function endpoint() {
  try {
    return readFileSync(endpoint_file, "utf8").trim();
  } catch {
    return null;
  }
}

// Sends one request line; resolves with the answer lines, or null when no
// host listens there.
function ask(socket_path, request) {
  return new Promise((resolve) => {
    const connection = net.createConnection(socket_path);
    const lines = [];
    connection.on("error", () => resolve(null));
    connection.on("connect", () => connection.write(`${JSON.stringify(request)}\n`));
    createInterface({ input: connection }).on("line", (line) => lines.push(line));
    connection.on("close", () => resolve(lines));
  });
}

async function stop_running() {
  const socket_path = endpoint();
  if (socket_path) await ask(socket_path, { op: "stop" });
  rmSync(endpoint_file, { force: true });
}

if (command === "start") {
  // A host left by an earlier run of this build goes first.
  await stop_running();
  mkdirSync(state_dir, { recursive: true });
  const log = openSync(path.join(state_dir, "host.log"), "w");
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), "serve", state_dir, String(process.ppid)], {
    detached: true,
    stdio: ["ignore", "pipe", log],
  });
  const ready = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), 30_000);
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(line === "READY");
    });
    child.on("exit", () => resolve(false));
  });
  if (!ready) {
    console.error(`the browser-test host did not start:\n${readFileSync(path.join(state_dir, "host.log"), "utf8")}`);
    child.kill("SIGKILL");
    process.exit(1);
  }
  console.log(`browser-test host ${child.pid} listens at ${endpoint()}`);
  child.stdout.destroy();
  child.unref();
  process.exit(0);
}

if (command === "stop") {
  await stop_running();
  console.log("browser-test host stopped");
  process.exit(0);
}

// serve: the host itself.
const watched = Number(watched_arg);
mkdirSync(state_dir, { recursive: true });
// A socket path has at most 107 bytes; a deep build folder gets one in /tmp.
let socket_dir = state_dir;
if (Buffer.byteLength(path.join(state_dir, "host.sock")) > 100) socket_dir = mkdtempSync(path.join(os.tmpdir(), "quarnel-ui-host-"));
const socket_path = path.join(socket_dir, "host.sock");
rmSync(socket_path, { force: true });
// The generated trees the workers keep for this run (harness.mjs).
const kept_backups = path.join(state_dir, "backups");
rmSync(kept_backups, { recursive: true, force: true });
mkdirSync(kept_backups, { recursive: true });

const idle = [];
const workers = new Set();
const waiting = [];
let last_activity = Date.now();
let stopping = false;

function log(message) {
  process.stderr.write(`${new Date().toISOString()} ${message}\n`);
}

function new_worker() {
  const worker = fork(path.join(here, "host_worker.mjs"), [], {
    env: { ...process.env, QUARNEL_UI_COLLECT: "1", QUARNEL_UI_KEPT_BACKUPS: kept_backups },
    stdio: ["ignore", "inherit", "inherit", "ipc"],
  });
  workers.add(worker);
  worker.ready = new Promise((resolve) => {
    worker.on("message", (message) => message.type === "ready" && resolve(true));
    worker.on("exit", () => resolve(false));
  });
  worker.on("exit", (code, signal) => {
    workers.delete(worker);
    const at = idle.indexOf(worker);
    if (at >= 0) idle.splice(at, 1);
    worker.on_exit?.(code, signal);
    log(`worker ${worker.pid} ended (${signal ?? code})`);
  });
  log(`worker ${worker.pid} started (${workers.size} in all)`);
  return worker;
}

// An idle worker, or a new one when every worker is busy.
function take_worker() {
  return idle.pop() ?? new_worker();
}

function give_back(worker) {
  if (stopping || worker.exitCode !== null || worker.signalCode !== null) return;
  idle.push(worker);
}

async function run(connection, request) {
  const send = (message) => connection.writable && connection.write(`${JSON.stringify(message)}\n`);
  const worker = take_worker();
  if (!(await worker.ready)) {
    send({ type: "result", name: request.entry, errors: ["the test host's worker did not start; see its host.log"] });
    return connection.end();
  }
  let finished = false;
  const relay = (message) => {
    if (message.type === "out" || message.type === "step") send(message);
    if (message.type !== "result") return;
    finished = true;
    worker.off("message", relay);
    worker.on_exit = null;
    send(message);
    connection.end();
    give_back(worker);
  };
  worker.on("message", relay);
  worker.on_exit = (code, signal) => {
    if (finished) return;
    finished = true;
    send({ type: "result", name: request.entry, errors: [`the test host's worker ended during the test (${signal ?? code}); see ${path.join(state_dir, "host.log")}`] });
    connection.end();
  };
  // The entry went away (ctest's timeout, or ctest itself): the worker stops
  // the test and ends.
  connection.on("close", () => {
    if (!finished) {
      finished = true;
      log(`entry ${request.entry} of ${request.file} went away; stopping worker ${worker.pid}`);
      worker.kill("SIGTERM");
    }
  });
  worker.send({ type: "run", file: request.file, entry: request.entry, env: request.env, cwd: request.cwd });
}

async function stop() {
  if (stopping) return;
  stopping = true;
  log("stopping");
  server.close();
  const ended = [...workers].map((worker) => new Promise((resolve) => (worker.exitCode !== null ? resolve() : worker.once("exit", resolve))));
  for (const worker of workers) worker.kill("SIGTERM");
  const deadline = setTimeout(() => {
    for (const worker of workers) worker.kill("SIGKILL");
  }, 20_000);
  await Promise.all(ended);
  clearTimeout(deadline);
  rmSync(socket_path, { force: true });
  rmSync(kept_backups, { recursive: true, force: true });
  if (socket_dir !== state_dir) rmSync(socket_dir, { recursive: true, force: true });
  if (endpoint() === socket_path) rmSync(endpoint_file, { force: true });
  for (const connection of waiting) connection.end();
  log("stopped");
  process.exit(0);
}

const server = net.createServer((connection) => {
  last_activity = Date.now();
  const lines = createInterface({ input: connection });
  lines.once("line", (line) => {
    lines.close();
    let request;
    try {
      request = JSON.parse(line);
    } catch {
      return connection.end();
    }
    if (request.op === "stop") {
      waiting.push(connection);
      return stop();
    }
    if (request.op === "run" && !stopping) return run(connection, request);
    connection.end();
  });
  connection.on("error", () => {});
});

server.listen(socket_path, () => {
  writeFileSync(endpoint_file, `${socket_path}\n`);
  // Two workers from the start: ctest runs several browser tests at once.
  for (let i = 0; i < 2; i += 1) idle.push(new_worker());
  log(`listening at ${socket_path}, watching ${watched}`);
  process.stdout.write("READY\n");
});

setInterval(() => {
  let alive = true;
  try {
    if (watched > 1) process.kill(watched, 0);
  } catch (error) {
    alive = error.code === "EPERM";
  }
  if (!alive) {
    log(`process ${watched} is gone`);
    stop();
  } else if (workers.size === idle.length && Date.now() - last_activity > idle_limit_ms) {
    log("idle for too long");
    stop();
  }
}, 1000).unref();
for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) process.on(signal, stop);
