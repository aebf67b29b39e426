// The program runs on Linux only: no text the page shows, from the
// dictionaries or from the backend, names a thing of another platform.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { dictionaries } from "../src/i18n/dictionaries.js";
import { backend_texts } from "../src/lib/backend_texts.js";

const source_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../src");

const foreign_words = [
  /\bMac\b/,
  /macOS/,
  /Finder/,
  /QuickTime/,
  /Xcode/,
  /Keychain/,
  /Anahtar Zinciri/,
  /System Settings/,
  /Sistem Ayarları/,
  /Full Disk Access/,
  /Tam Disk Erişimi/,
  /~\/Library/,
  // macOS mounts its drives there; a path to show is a Linux one.
  /\/Volumes\//,
  /Macintosh HD/,
];

function foreign_in(text) {
  return foreign_words.filter((word) => word.test(text)).map(String);
}

// Every text of a dictionary; a text function is called with markers.
function texts_of(tree, prefix = "") {
  return Object.entries(tree).flatMap(([key, value]) => {
    const where = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "function") return [[where, String(value(...Array.from({ length: value.length }, (_, i) => `<${i}>`)))]];
    if (value !== null && typeof value === "object") return texts_of(value, where);
    return [[where, String(value)]];
  });
}

function source_files(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) return source_files(full);
    return /\.(cpp|h)$/.test(entry.name) ? [full] : [];
  });
}

// The string literals of a C++ file outside comments: what the backend can
// answer to the page. Single words (argument keys, identifiers, paths the
// backend only probes) are not texts anyone reads.
function backend_literals(file) {
  const code = readFileSync(file, "utf8")
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .split("\n")
    .map((line) => line.replace(/^\s*\/\/.*$/, "").replace(/(?<!["\\:])\/\/(?=[^"]*$).*$/, ""))
    .join("\n");
  const literals = [];
  for (const match of code.matchAll(/"((?:[^"\\\n]|\\.)*)"/g)) {
    const text = match[1];
    if (!/\s/.test(text)) continue;
    literals.push(text);
  }
  return literals;
}

test("no dictionary text names another platform's things", () => {
  for (const [language, dictionary] of Object.entries(dictionaries)) {
    for (const [where, text] of texts_of(dictionary)) {
      assert.deepEqual(foreign_in(text), [], `${language}: ${where}: ${text}`);
    }
  }
});

// The Node.js 18 check runs a copy of ui/ alone, without the backend beside it.
const backend_present = existsSync(source_root);

test("no backend text names another platform's things", { skip: !backend_present && "the backend's sources are not beside this copy" }, () => {
  const files = source_files(source_root);
  assert.ok(files.length > 100, "the backend's sources are found");
  for (const file of files) {
    for (const text of backend_literals(file)) {
      assert.deepEqual(foreign_in(text), [], `${path.relative(source_root, file)}: "${text}"`);
    }
  }
  for (const entry of backend_texts) assert.deepEqual(foreign_in(entry.template), [], `backend text ${entry.key}`);
});
