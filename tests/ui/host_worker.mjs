// One worker of the browser-test host (host.mjs forks it): playwright-core and
// Chromium are loaded once here and every test the host hands over runs in
// this process, one at a time, in a fresh context of that browser. A run
// imports the test file anew, runs the `before` hooks of the suites around the
// one test, the test and their `after` hooks, with the environment and the
// folder of the ctest entry that asked for it; what the run prints goes back
// to that entry.
//
// Messages from the host: {type: "run", file, entry, env, cwd}. To it:
// {type: "ready"}, {type: "out", stream, data}, {type: "result", ...}.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { pathToFileURL } from "node:url";
import { inspect } from "node:util";
import { launch_devicesim, launch_shared_browser } from "./harness.mjs";
import { collect, entries, full_name, hosted, suites_of } from "./suite.mjs";

const own_env = { ...process.env };
let browser = null;
let launching = null;

// The browser is launched at once: nearly every run needs it.
function shared_browser() {
  if (browser?.isConnected()) return Promise.resolve(browser);
  launching ??= launch_shared_browser(own_env).then(
    (launched) => {
      browser = launched;
      launching = null;
      return launched;
    },
    (error) => {
      launching = null;
      throw error;
    },
  );
  return launching;
}
hosted.browser = shared_browser;
shared_browser().catch((error) => console.error(`the browser did not start: ${error.message}`));

// The simulated usbmuxd without devices that the tests which need no device
// share: started for the first of them, in a folder of the worker's own.
let empty_devicesim = null;
hosted.empty_devicesim = () => {
  empty_devicesim ??= (async () => {
    const root = mkdtempSync(path.join(os.tmpdir(), "quarnel-ui-devicesim-"));
    process.on("exit", () => rmSync(root, { recursive: true, force: true }));
    const sim = await launch_devicesim(root, own_env);
    return { ...sim, stop: async () => {} };
  })();
  empty_devicesim.catch(() => (empty_devicesim = null));
  return empty_devicesim;
};
hosted.backups = process.env.QUARNEL_UI_KEPT_BACKUPS || null;

// Output of a run goes to its entry; anything else to the host's log.
let active = null;
for (const stream of ["stdout", "stderr"]) {
  const original = process[stream].write.bind(process[stream]);
  process[stream].write = (chunk, encoding, done) => {
    if (!active) return original(chunk, encoding, done);
    process.send({ type: "out", stream, data: typeof chunk === "string" ? chunk : Buffer.from(chunk).toString("utf8") });
    if (typeof encoding === "function") encoding();
    else if (typeof done === "function") done();
    return true;
  };
}

// A promise nobody handled or an exception nobody caught fails the running
// test, as node's runner fails the file; the worker then ends, since what
// threw may still be running.
let broken = false;
function stray(error) {
  broken = true;
  if (active) active.errors.push(error);
  else console.error(`outside any test: ${inspect(error)}`);
}
process.on("unhandledRejection", stray);
process.on("uncaughtException", stray);

function replace_env(env) {
  for (const key of Object.keys(process.env)) delete process.env[key];
  Object.assign(process.env, env);
}

// The `after` hooks of every suite whose `before` hooks began, innermost
// first; once, even if the host stops the run.
function run_after(run) {
  run.after ??= (async () => {
    for (const suite of [...run.entered].reverse()) {
      for (const [i, hook] of [...suite.after].reverse().entries()) {
        step(`after hook ${i + 1} of "${suite.name}"`);
        try {
          await hook();
        } catch (error) {
          run.errors.push(error);
        }
      }
    }
  })();
  return run.after;
}

let imports = 0;

// Where the running test is, for its entry to say if the test never ends.
function step(where) {
  if (process.connected) process.send({ type: "step", step: where });
}

// The CPU seconds this worker and every process below it (its browser, the
// helpers a test started) used so far: the running ones' own and what their
// ended children used. The difference over a run is that run's CPU, shown
// in its entry's outcome line.
const tick = 100;
function tree_cpu() {
  const stats = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const text = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
      stats.set(Number(name), { ppid: Number(fields[1]), cpu: Number(fields[11]) + Number(fields[12]), reaped: Number(fields[13]) + Number(fields[14]) });
    } catch {
      // ended meanwhile
    }
  }
  let total = 0;
  const below = [process.pid];
  while (below.length) {
    const pid = below.pop();
    const stat = stats.get(pid);
    if (!stat) continue;
    total += stat.cpu + stat.reaped;
    for (const [child, { ppid }] of stats) if (ppid === pid) below.push(child);
  }
  return total / tick;
}

async function run_entry({ file, entry, env, cwd }) {
  replace_env(env);
  process.chdir(cwd);
  const run = { errors: [], entered: [], after: null, phases: [] };
  active = run;
  const started = performance.now();
  const cpu_before = tree_cpu();
  let test = null;
  try {
    imports += 1;
    step(`loading ${path.basename(file)}`);
    const root = await collect(() => import(`${pathToFileURL(file).href}?run=${imports}`));
    const listed = entries(root);
    const found = listed.find((candidate) => candidate.slug === entry);
    if (!found) {
      throw new Error(`${file} has no test "${entry}"; its tests are ${listed.map((e) => e.slug).join(", ")} (configure again)`);
    }
    test = found.test;
    if (!test.skip) {
      for (const suite of suites_of(test)) {
        run.entered.push(suite);
        for (const [i, hook] of suite.before.entries()) {
          step(`before hook ${i + 1} of "${suite.name}"`);
          await hook();
        }
      }
      run.phases.push(["set-up", performance.now()]);
      step("the test itself");
      const controller = new AbortController();
      await test.fn?.({
        name: test.name,
        fullName: full_name(test),
        signal: controller.signal,
        diagnostic: (message) => console.log(`# ${message}`),
      });
    }
  } catch (error) {
    run.errors.push(error);
  }
  if (run.phases.length) run.phases.push(["test", performance.now()]);
  await run_after(run);
  run.phases.push(["clean-up", performance.now()]);
  // Output a helper wrote just before it ended still belongs to the run.
  await new Promise((resolve) => setImmediate(resolve));
  active = null;
  return {
    type: "result",
    name: test ? full_name(test) : entry,
    skipped: Boolean(test?.skip),
    errors: run.errors.map((error) => inspect(error, { depth: 8 })),
    ms: performance.now() - started,
    cpu: tree_cpu() - cpu_before,
    // How long the set-up, the test and the clean-up took, in ms.
    phases: run.phases.map(([phase, at], i) => [phase, at - (i ? run.phases[i - 1][1] : started)]),
  };
}

process.on("message", async (message) => {
  if (message.type !== "run") return;
  const result = await run_entry(message);
  process.send(result, () => broken && process.exit(1));
});

// Stopped by the host (the entry went away, or ctest did): the running test's
// `after` hooks still stop its servers and close its context.
process.on("SIGTERM", async () => {
  const deadline = setTimeout(() => process.exit(1), 15_000);
  deadline.unref();
  if (active) await run_after(active);
  process.exit(1);
});

process.send({ type: "ready" });
