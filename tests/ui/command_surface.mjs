// The page's table of commands (ui/src/lib/commands.js) against the commands
// the built program has (quarnel-invoke --list-commands): every command the
// page calls exists and has a body, takes every key the page may send it, and needs no key
// the page never sends. A call that fails one of these answers an error in
// the window however well each side is tested alone.
//
// Usage: QUARNEL_INVOKE=path/to/quarnel-invoke node command_surface.mjs
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { command_keys } from "../../ui/src/lib/commands.js";

// name -> { required: [...], optional: [...], built } from lines
// "NAME<TAB>MODE<TAB>KEY: KIND, KEY: KIND?, ...[<TAB>not available yet]".
function listed_commands() {
  const program = process.env.QUARNEL_INVOKE;
  assert.ok(program, "QUARNEL_INVOKE names no program");
  const out = execFileSync(program, ["--list-commands"], { encoding: "utf8" });
  const commands = new Map();
  for (const line of out.split("\n").filter(Boolean)) {
    const [name, , argument_text, note] = line.split("\t");
    const command = { required: [], optional: [], built: note === undefined };
    if (argument_text !== "(no arguments)")
      for (const argument of argument_text.split(", ")) {
        const [key, kind] = argument.split(": ");
        (kind.endsWith("?") ? command.optional : command.required).push(key);
      }
    assert.ok(!commands.has(name), `${name} is listed twice`);
    commands.set(name, command);
  }
  return commands;
}

const listed = listed_commands();
// The shell's own commands ("plugin:opener|open_url") are a table of their
// own, which the driver does not list.
const page_commands = Object.entries(command_keys).filter(([name]) => !name.startsWith("plugin:"));

test("every command the page calls exists and is built", () => {
  assert.ok(page_commands.length > 0);
  const missing = page_commands.map(([name]) => name).filter((name) => !listed.has(name));
  assert.deepEqual(missing, []);
  const unbuilt = page_commands.map(([name]) => name).filter((name) => listed.has(name) && !listed.get(name).built);
  assert.deepEqual(unbuilt, []);
});

test("every key the page sends is one its command takes", () => {
  for (const [name, keys] of page_commands) {
    const command = listed.get(name);
    if (!command) continue;
    const takes = [...command.required, ...command.optional];
    assert.deepEqual(
      keys.filter((key) => !takes.includes(key)),
      [],
      `${name} takes ${takes.join(", ") || "no arguments"}`,
    );
  }
});

test("every key a command needs is one the page sends", () => {
  for (const [name, keys] of page_commands) {
    const command = listed.get(name);
    if (!command) continue;
    assert.deepEqual(
      command.required.filter((key) => !keys.includes(key)),
      [],
      `the page sends ${name} only ${keys.join(", ") || "no arguments"}`,
    );
  }
});
