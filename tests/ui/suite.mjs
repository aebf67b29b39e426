// describe, test, before and after for the browser tests. Run by node's test
// runner (`node --test FILE`) they are node:test's own. Loaded by the test
// host or by the ctest lister (QUARNEL_UI_COLLECT=1) they only record the
// file's suites, so that one test can run alone with the set-up of the suites
// around it and no other suite's.
//
// Each test has an entry name: its name in lower-case ASCII words joined by
// "_", at most 48 characters, made unique within its file by a number. The
// lister names ctest's entries with it and the host finds the test by it.
import * as node_test from "node:test";

const collecting = process.env.QUARNEL_UI_COLLECT === "1";

// What the test host lends the tests it runs: `browser()` resolves to its
// worker's browser, which a test opens contexts in and never closes;
// `empty_devicesim()` to its simulator without devices, which a test never
// stops; `backups` is the folder where the generated trees are kept.
export const hosted = { browser: null, empty_devicesim: null, backups: null };

let current = null;

function suite(name, parent) {
  return { name, parent, before: [], after: [], children: [] };
}

// (name, options, fn), (name, fn) or (fn), as node:test takes them.
function parse(args) {
  const fn = args.find((arg) => typeof arg === "function");
  const name = typeof args[0] === "string" ? args[0] : fn?.name || "<anonymous>";
  const options = args.find((arg) => arg && typeof arg === "object") ?? {};
  return { name, fn, options };
}

function in_suite(what) {
  if (!current) throw new Error(`${what} outside a file that the test host or the lister loads`);
  return current;
}

function collect_describe(...args) {
  const { name, fn, options } = parse(args);
  const parent = in_suite("describe");
  const child = suite(name, parent);
  child.skip = Boolean(options.skip || options.todo || parent.skip);
  parent.children.push(child);
  current = child;
  try {
    const returned = fn?.();
    if (returned && typeof returned.then === "function") throw new Error(`describe("${name}") must register its tests synchronously`);
  } finally {
    current = parent;
  }
}

function collect_test(...args) {
  const { name, fn, options } = parse(args);
  const parent = in_suite("test");
  parent.children.push({ name, fn, parent, skip: Boolean(options.skip || options.todo || parent.skip) });
}

export const describe = collecting ? collect_describe : node_test.describe;
export const test = collecting ? collect_test : node_test.test;
export const it = test;
export const before = collecting ? (fn) => in_suite("before").before.push(fn) : node_test.before;
export const after = collecting ? (fn) => in_suite("after").after.push(fn) : node_test.after;

// The suites that `load()` (which imports a test file) records, under one root.
export async function collect(load) {
  if (!collecting) throw new Error("collect() needs QUARNEL_UI_COLLECT=1 before this module loads");
  const root = suite("", null);
  current = root;
  try {
    await load();
  } finally {
    current = null;
  }
  return root;
}

export function entry_slug(name) {
  const words = name
    .normalize("NFKD")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, " ")
    .trim()
    .split(" ")
    .filter(Boolean);
  let slug = "";
  for (const word of words) {
    const longer = slug ? `${slug}_${word}` : word;
    if (longer.length > 48) {
      slug ||= word.slice(0, 48);
      break;
    }
    slug = longer;
  }
  return slug || "test";
}

// Every test under `root` in file order, each with its entry name.
export function entries(root) {
  const found = [];
  const seen = new Set();
  const walk = (node) => {
    for (const child of node.children) {
      if (child.children) {
        walk(child);
        continue;
      }
      const base = entry_slug(child.name);
      let slug = base;
      for (let n = 2; seen.has(slug); n += 1) slug = `${base}_${n}`;
      seen.add(slug);
      found.push({ slug, test: child });
    }
  };
  walk(root);
  return found;
}

// The suites from the outermost down to the one that holds `test`.
export function suites_of(test) {
  const chain = [];
  for (let node = test.parent; node?.parent; node = node.parent) chain.unshift(node);
  return chain;
}

// The test's name with the names of its suites, as a report shows it.
export function full_name(test) {
  return [...suites_of(test).map((node) => node.name), test.name].join(" › ");
}
