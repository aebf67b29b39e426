// The page's calls against its command table: every call names a command of
// the table by `cmd.x`, sends only the keys the table gives that command, and
// every command of the table is called somewhere.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { cmd, command_keys, read_diagnostics_command } from "../src/lib/commands.js";

const source_root = new URL("../src/", import.meta.url).pathname;

function sources(folder = source_root) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.jsx?$/.test(entry.name) && entry.name !== "commands.js" ? [[path.slice(source_root.length), readFileSync(path, "utf8")]] : [];
  });
}

// The text of the balanced braces that open at `start`.
function braced(text, start) {
  let depth = 0;
  for (let i = start; i < text.length; i += 1) {
    if (text[i] === "{") depth += 1;
    else if (text[i] === "}" && --depth === 0) return text.slice(start + 1, i);
  }
  return "";
}

// The keys an object literal names itself (spreads and nested values skipped).
function literal_keys(body) {
  const keys = [];
  let depth = 0;
  let part = "";
  for (const ch of `${body},`) {
    if ("{[(".includes(ch)) depth += 1;
    if ("}])".includes(ch)) depth -= 1;
    if (ch === "," && depth === 0) {
      const key = part.trim().match(/^([A-Za-z_$][\w$]*)\s*(?::|$)/);
      if (key && !part.trim().startsWith("...")) keys.push(key[1]);
      part = "";
    } else part += ch;
  }
  return keys;
}

// A call goes through the bridge's invoke or the command hook's run (or a
// run_… of one hook) and call (handed to its work).
test("every call names its command through the table", () => {
  const literal = /\b(?:invoke|call|run(?:_\w+)?)\(\s*["'`]/;
  const offenders = sources().filter(([, text]) => literal.test(text)).map(([path]) => path);
  assert.deepEqual(offenders, []);
});

test("every call sends only the keys its command takes", () => {
  const call = /\b(?:invoke|call|run(?:_\w+)?)\(\s*cmd\.(\w+)\s*,\s*\{/g;
  let checked = 0;
  for (const [path, text] of sources()) {
    for (const match of text.matchAll(call)) {
      const name = cmd[match[1]];
      assert.ok(name, `${path}: cmd.${match[1]} is no command`);
      const sent = literal_keys(braced(text, match.index + match[0].length - 1));
      for (const key of sent) assert.ok(command_keys[name].includes(key), `${path}: ${name} takes no "${key}"`);
      checked += 1;
    }
  }
  assert.ok(checked > 80, `only ${checked} calls found`);
});

// The views call the backend through the command hook (use_command's run,
// the call its track hands the work, or its untracked call), so that every
// failure reaches the screen in the interface's language. None calls the
// bridge directly.
test("the views call the backend through the command hook", () => {
  const bridge_call = /import\s*\{[^}]*\binvoke\b[^}]*\}\s*from\s*"[./]*bridge\/index\.js"/;
  const direct = sources()
    .filter(([path, text]) => path.startsWith("views/") && bridge_call.test(text))
    .map(([path]) => path)
    .sort();
  assert.deepEqual(direct, []);
  // The check sees an import of the bridge's invoke.
  assert.ok(bridge_call.test('import { invoke, is_desktop_shell } from "../../bridge/index.js";'));
  assert.ok(!bridge_call.test('import { is_desktop_shell } from "../../bridge/index.js";'));
});

// The commands that open a native dialog: the dialog (its title and its own
// buttons) speaks the language the call names, so every call names it.
const dialog_commands = [
  cmd.export_backup_audit,
  cmd.export_backup_file,
  cmd.export_live_file,
  cmd.export_pcap_file,
  cmd.grant_capture_consent,
  cmd.pick_backup_directory,
  cmd.save_text_file_native,
];

test("every call that opens a native dialog names the interface's language", () => {
  const call = /\b(?:invoke|call|run(?:_\w+)?)\(\s*cmd\.(\w+)\s*,\s*\{/g;
  const seen = new Set();
  for (const [path, text] of sources()) {
    for (const match of text.matchAll(call)) {
      const name = cmd[match[1]];
      if (!dialog_commands.includes(name)) continue;
      assert.ok(command_keys[name].includes("language"), `${name} takes no language`);
      const sent = literal_keys(braced(text, match.index + match[0].length - 1));
      assert.ok(sent.includes("language"), `${path}: ${name} is called without the language`);
      seen.add(name);
    }
  }
  assert.deepEqual([...seen].sort(), [...dialog_commands].sort());
});

test("every command of the table is called", () => {
  const all = sources().map(([, text]) => text).join("\n");
  const unused = Object.keys(cmd).filter((key) => !new RegExp(`cmd\\.${key}\\b`).test(all) && !/_read_diagnostics$/.test(key));
  assert.deepEqual(unused, []);
  assert.deepEqual(["whatsapp", "contacts", "sms"].map(read_diagnostics_command), [
    "get_whatsapp_read_diagnostics",
    "get_contacts_read_diagnostics",
    "get_sms_read_diagnostics",
  ]);
  assert.throws(() => read_diagnostics_command("photos"));
});

test("the table's names are unique and the shell's own keep their prefix", () => {
  const names = Object.values(cmd);
  assert.equal(new Set(names).size, names.length);
  assert.equal(cmd.opener_open_url, "plugin:opener|open_url");
  assert.deepEqual(command_keys[cmd.list_backup_files], ["backupPath", "query", "offset"]);
  assert.ok(Object.isFrozen(cmd) && Object.isFrozen(command_keys[cmd.list_backup_files]));
});
