// What the browser tests share: a fresh home for the backend, the backend's
// server started in it and its test routes, the simulated usbmuxd, Debian's
// Chromium and a page of the application that collects its errors.
//
// playwright-core is loaded only when a browser is launched: it costs about
// a second of CPU, and the ctest lister loads the test files without one.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { hosted } from "./suite.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const source_dir = process.env.QUARNEL_SOURCE_DIR ?? path.resolve(here, "../..");
export const artifacts = process.env.QUARNEL_UI_ARTIFACTS ?? path.join(here, "artifacts");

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

// The system's backup folder of a home, where the application looks first.
export function system_backup_root(home) {
  return path.join(home.env.XDG_DATA_HOME, "MobileSync", "Backup");
}

// Generates the backups `tree` describes into `root` (made when missing) with
// the fixtures' generator; `expected` names a file for the facts it wrote.
// Returns what the generator printed. QUARNEL_BACKUPGEN_CACHE, when set, is
// the build's cache of generated trees that the C++ tests share.
export function generate_backups(root, tree, { timeout_ms = deadline_ms * 3, expected } = {}) {
  const fresh = !existsSync(root) || readdirSync(root).length === 0;
  const facts_file = path.resolve(expected ?? path.join(root, "expected.json"));
  const kept = hosted.backups && fresh ? path.join(hosted.backups, createHash("sha256").update(JSON.stringify(tree)).digest("hex")) : null;
  if (kept && existsSync(kept)) return copy_kept_backups(kept, root, facts_file);
  mkdirSync(root, { recursive: true });
  const args = [path.join(source_dir, "tests/fixtures/backupgen/backupgen.py"), "-", root];
  if (expected) args.push("--expected", expected);
  if (process.env.QUARNEL_BACKUPGEN_CACHE) args.push("--cache", process.env.QUARNEL_BACKUPGEN_CACHE);
  const printed = execFileSync("/usr/bin/python3", args, { input: JSON.stringify(tree), timeout: timeout_ms, encoding: "utf8" });
  if (kept) keep_backups(kept, root, facts_file, printed);
  return printed;
}

// Under the test host the trees a test generated into a fresh folder are
// kept, as made, for the host's run: the next test that asks for the same
// tree gets a copy without starting the generator (a few tenths of a second
// of CPU), with the generator's facts moved to its folder as the generator's
// own cache moves them.
function keep_backups(kept, root, facts_file, printed) {
  const fresh = mkdtempSync(`${kept}.new-`);
  try {
    copy_tree(root, path.join(fresh, "tree"));
    const facts = JSON.parse(readFileSync(facts_file, "utf8"));
    writeFileSync(path.join(fresh, "kept.json"), JSON.stringify({ root: path.resolve(root), facts_file, facts, printed }));
    renameSync(fresh, kept);
  } catch {
    // Another worker kept the same tree first, or it cannot be kept: the
    // next test generates it again.
  } finally {
    rmSync(fresh, { recursive: true, force: true });
  }
}

function copy_kept_backups(kept, root, facts_file) {
  const { root: old_root, facts_file: old_facts_file, facts, printed } = JSON.parse(readFileSync(path.join(kept, "kept.json"), "utf8"));
  const new_root = path.resolve(root);
  copy_tree(path.join(kept, "tree"), root);
  const moved = (value) => {
    if (Array.isArray(value)) return value.map(moved);
    if (value && typeof value === "object") return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, moved(item)]));
    if (typeof value === "string" && (value === old_root || value.startsWith(`${old_root}${path.sep}`))) return new_root + value.slice(old_root.length);
    return value;
  };
  writeFileSync(facts_file, JSON.stringify(moved(facts), null, 1));
  return printed.replace(old_facts_file, facts_file);
}

function copy_tree(from, to) {
  mkdirSync(to, { recursive: true });
  execFileSync("/bin/cp", ["-R", "-P", "--preserve=mode,links", "--", `${from}/.`, to], { stdio: ["ignore", "ignore", "pipe"] });
}

// The helpers a test started, ended with this process whatever way it ends.
const helpers = new Set();
process.on("exit", () => {
  for (const child of helpers) child.kill("SIGKILL");
});

// A helper program with its standard output piped to the test and its errors
// passed on through this process's own stderr (which the test host hands to
// the test's ctest entry).
export function spawn_helper(program, args, env) {
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  helpers.add(child);
  child.on("exit", () => helpers.delete(child));
  child.stderr.on("data", (chunk) => process.stderr.write(chunk));
  return child;
}

// Ends a helper with SIGTERM. One that is still there 10 s later is killed
// and fails the test: a helper that never ends would otherwise hold the test
// until ctest's own limit, with nothing said.
const helper_stop_ms = 10_000;
export function stop_helper(child, name) {
  return new Promise((done, fail) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      fail(new Error(`${name} (pid ${child.pid}) did not end within ${helper_stop_ms} ms of SIGTERM`));
    }, helper_stop_ms);
    child.on("exit", () => {
      clearTimeout(timer);
      done();
    });
    child.kill("SIGTERM");
  });
}

// Starts the server and reads its first line, "URL http://127.0.0.1:PORT/?token=TOKEN".
export function start_server(program, env, args = []) {
  assert.ok(program, "QUARNEL_TESTSERVER must name the built quarnel-testserver");
  const child = spawn_helper(program, args, env);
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
    // A program that cannot start (a wrong path) fails at once, not at the deadline.
    child.on("error", (error) => {
      clearTimeout(timer);
      reject(new Error(`cannot start ${program}: ${error.message}`));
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
        stop: () => {
          child.removeAllListeners("exit");
          return stop_helper(child, "quarnel-testserver");
        },
      });
    });
  });
}

const chromium_launch = {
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
};

// A browser context of its own for a test: under the test host a fresh
// context of the host's browser, otherwise a browser launched for it with a
// profile in `root`. Reduced motion, unless a test asks otherwise: the page's
// pulses and spinners would otherwise keep the renderer drawing frames all
// along. Reduced transparency always (reduce_transparency).
export async function launch_browser(root, options = {}) {
  if (hosted.browser) return (await hosted.browser()).newContext({ reducedMotion: "reduce", ...options });
  const { chromium } = await import("playwright-core");
  const profile = mkdtempSync(path.join(root, "chromium-profile-"));
  const wanted = { reducedMotion: "reduce", ...options };
  return reduce_transparency(await chromium.launchPersistentContext(profile, { ...chromium_launch, ...wanted }), wanted);
}

// Playwright's own media options and the CDP feature each one sets.
const media_features = [
  ["colorScheme", "prefers-color-scheme", "light"],
  ["reducedMotion", "prefers-reduced-motion", "no-preference"],
  ["forcedColors", "forced-colors", "none"],
  ["contrast", "prefers-contrast", "no-preference"],
];

// Every page of `context` (made with `options`) prefers reduced
// transparency, which the page answers with opaque surfaces and no backdrop
// blur. In Chromium's software compositor those blurs were most of a
// browser test's CPU: each frame under a dialog blurred the whole window
// again. Playwright has no option for this media feature, and a CDP call
// sets all emulated features at once, so each call here repeats what
// Playwright set, and a test's page.emulateMedia is followed by another.
function reduce_transparency(context, options = {}) {
  const wanted = { media: "" };
  for (const [option, , fallback] of media_features) wanted[option] = options[option] === undefined ? fallback : (options[option] ?? "");
  const follow = (page) => {
    const state = { ...wanted };
    const session = context.newCDPSession(page);
    const apply = async () => {
      const features = media_features.map(([option, name]) => ({ name, value: state[option] === "no-override" ? "" : state[option] }));
      features.push({ name: "prefers-reduced-transparency", value: "reduce" });
      await (await session).send("Emulation.setEmulatedMedia", { media: state.media === "no-override" ? "" : state.media, features });
    };
    const emulate = page.emulateMedia.bind(page);
    page.emulateMedia = async (changes = {}) => {
      await emulate(changes);
      for (const [option, value] of Object.entries(changes)) if (value !== undefined && option in state) state[option] = value ?? "";
      await apply();
    };
    // A page closed at once takes its session with it.
    apply().catch(() => {});
  };
  context.pages().forEach(follow);
  context.on("page", follow);
  return context;
}

// The browser context of a view test: English, the 1240 × 820 window that
// the pictures are taken at unless `options` says otherwise, and the browser
// tests' own deadline for every wait.
export async function launch_view_browser(root, options = {}) {
  const browser = await launch_browser(root, { locale: "en-US", viewport: { width: 1240, height: 820 }, ...options });
  browser.setDefaultTimeout(deadline_ms);
  return browser;
}

// The browser of a test host, launched with the environment `env`. Each
// context made in it, by a test or by a page check of ui/e2e, follows
// reduce_transparency.
export async function launch_shared_browser(env) {
  const { chromium } = await import("playwright-core");
  const browser = await chromium.launch({ ...chromium_launch, env });
  const new_context = browser.newContext.bind(browser);
  browser.newContext = async (options = {}) => reduce_transparency(await new_context(options), options);
  return browser;
}

// The simulated usbmuxd in `root`, with the devices of `config`
// ({"devices": [...]}) attached before it says READY, or none; `control`
// sends one request over its control channel and resolves with the reply.
export function start_devicesim(root, env, config) {
  // A simulator with no device serves every test of a test host's worker.
  if (config === undefined && hosted.empty_devicesim) return hosted.empty_devicesim();
  return launch_devicesim(root, env, config);
}

export function launch_devicesim(root, env, config) {
  const socket = path.join(root, "usbmuxd.sock");
  const control_path = path.join(root, "control.sock");
  const args = [path.join(source_dir, "tests/fixtures/devicesim/devicesim.py"), "--socket", socket, "--control", control_path];
  if (config) {
    const config_path = path.join(root, "devicesim.json");
    writeFileSync(config_path, JSON.stringify(config));
    args.push("--config", config_path);
  }
  const child = spawn_helper("/usr/bin/python3", args, env);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("devicesim did not start")), deadline_ms * 3);
    child.on("error", reject);
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (line.trim() !== "READY") return;
      clearTimeout(timer);
      resolve({
        socket,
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
        stop: () => stop_helper(child, "devicesim"),
      });
    });
  });
}

// The test server's own routes: a command sent as the page sends it, an
// event sent to the page, and what its opener and dialogs recorded.
export function server_calls(server) {
  const headers = { "X-Quarnel-Token": server.token };
  return {
    call: async (cmd, payload = {}) =>
      (await fetch(`${server.origin}/__quarnel/invoke`, { method: "POST", headers, body: JSON.stringify({ cmd, payload }) })).json(),
    emit: async (event, payload) => {
      const response = await fetch(`${server.origin}/__quarnel/test/emit`, { method: "POST", headers, body: JSON.stringify({ event, payload }) });
      if (response.status !== 200) throw new Error(`emit ${event}: HTTP ${response.status}`);
    },
    state: async () => (await fetch(`${server.origin}/__quarnel/test/state`, { headers })).json(),
  };
}

// Resolves once `check()` (maybe async) is true; fails after the deadline.
export async function until(check, what = "condition", { timeout_ms = deadline_ms } = {}) {
  const deadline = Date.now() + timeout_ms;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Closes a page whose calls a test's route may still hold: what is in flight
// when the page goes is dropped instead of failing after the test ended.
export async function close_page(page) {
  await page.unrouteAll({ behavior: "ignoreErrors" });
  await page.close();
}

// A page of the application once it listens for device events, with its
// script errors and console errors collected in `problems`, and the answer to
// its load in `response`. `before_goto(page)` runs before the page loads (its
// routes, init scripts, clock); `console_errors: false` collects script
// errors only.
export async function open_app_page(browser, server, { before_goto, console_errors = true } = {}) {
  const page = await browser.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  if (console_errors) page.on("console", (message) => message.type() === "error" && problems.push(message.text()));
  await before_goto?.(page);
  const response = await page.goto(server.url);
  await page.locator(".app-container[data-device-events=listening]").waitFor();
  return { page, problems, response };
}

// The start and the stop that every browser suite shares. A fresh home;
// `prepare(home)` then makes what the suite needs in it before anything
// starts (backups, files, variables of home.env). The simulated usbmuxd with
// the devices of `devices` (a devicesim config), the test host's simulator
// without devices when none are given, or none at all with `devicesim:
// false` (the backend then finds no socket, as with no device). The test
// server, answering its dialogs with the lines of `dialogs` (a list, or a
// function of the home giving one) and taking `server_args` besides, with
// `server_env` added to the home's variables for it alone, and the browser
// context of a view test with the options `browser`. `stop()` ends
// them in the reverse order and removes the home; a start that failed half
// way stops what it had started.
export async function start_suite({ prepare, devices, devicesim = true, dialogs, server_args = [], server_env = {}, browser: browser_options = {} } = {}) {
  const world = { home: make_home(), sim: null, server: null, browser: null };
  world.stop = async () => {
    await world.browser?.close();
    await world.server?.stop();
    await world.sim?.stop();
    rmSync(world.home.root, { recursive: true, force: true });
  };
  try {
    const { home } = world;
    await prepare?.(home);
    if (devicesim) {
      world.sim = await start_devicesim(home.root, home.env, devices);
      home.env.USBMUXD_SOCKET_ADDRESS = `UNIX:${world.sim.socket}`;
    } else {
      home.env.USBMUXD_SOCKET_ADDRESS = `UNIX:${path.join(home.root, "no-usbmuxd.sock")}`;
    }
    const args = [...server_args];
    if (dialogs !== undefined) {
      const script = path.join(home.root, "dialogs.txt");
      const lines = typeof dialogs === "function" ? dialogs(home) : dialogs;
      writeFileSync(script, lines.map((answer) => `${answer}\n`).join(""));
      args.unshift("--dialogs", script);
    }
    world.server = await start_server(process.env.QUARNEL_TESTSERVER, { ...home.env, ...server_env }, args);
    world.browser = await launch_view_browser(home.root, browser_options);
    mkdirSync(artifacts, { recursive: true });
  } catch (error) {
    await world.stop().catch(() => {});
    throw error;
  }
  return world;
}
