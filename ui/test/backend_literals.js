// The backend's texts as its C++ sources write them: every string literal of
// src/ outside comments and preprocessor lines, adjacent literals joined as
// the compiler joins them, each with the calls it is an argument of.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";

export function source_files(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) return source_files(full);
    return /\.(cpp|h)$/.test(entry.name) ? [full] : [];
  });
}

const escapes = { n: "\n", t: "\t", r: "\r", '"': '"', "'": "'", "\\": "\\", 0: "\0" };

function unescape(text) {
  return text.replace(/\\(x[0-9a-fA-F]{2}|.)/g, (_, c) => (c.length === 3 ? String.fromCharCode(parseInt(c.slice(1), 16)) : escapes[c] ?? c));
}

// Identifiers, literals and punctuation; numbers (with ' digit separators),
// character literals and comments are skipped.
function tokens(code) {
  const out = [];
  const n = code.length;
  let i = 0;
  let line = 1;
  let line_start = true;
  while (i < n) {
    const c = code[i];
    if (c === "\n") {
      line += 1;
      i += 1;
      line_start = true;
      continue;
    }
    if (/\s/.test(c)) {
      i += 1;
      continue;
    }
    if (c === "#" && line_start) {
      while (i < n && code[i] !== "\n") i += code[i] === "\\" ? 2 : 1;
      continue;
    }
    line_start = false;
    if (c === "/" && code[i + 1] === "/") {
      while (i < n && code[i] !== "\n") i += 1;
      continue;
    }
    if (c === "/" && code[i + 1] === "*") {
      const end = code.indexOf("*/", i + 2);
      for (let k = i; k < end; k += 1) if (code[k] === "\n") line += 1;
      i = end + 2;
      continue;
    }
    if (c === "R" && code[i + 1] === '"') {
      const open = code.indexOf("(", i + 2);
      const delimiter = code.slice(i + 2, open);
      const close = code.indexOf(`)${delimiter}"`, open);
      const text = code.slice(open + 1, close);
      out.push({ kind: "text", text, raw: true, line });
      for (const ch of text) if (ch === "\n") line += 1;
      i = close + delimiter.length + 2;
      continue;
    }
    if (c === '"') {
      let j = i + 1;
      while (j < n && code[j] !== '"') j += code[j] === "\\" ? 2 : 1;
      out.push({ kind: "text", text: unescape(code.slice(i + 1, j)), raw: false, line });
      i = j + 1;
      continue;
    }
    if (/[0-9]/.test(c)) {
      while (i < n && /[0-9A-Za-z_.']/.test(code[i])) i += 1;
      continue;
    }
    if (c === "'") {
      let j = i + 1;
      while (j < n && code[j] !== "'") j += code[j] === "\\" ? 2 : 1;
      i = j + 1;
      continue;
    }
    if (/[A-Za-z_]/.test(c)) {
      let j = i;
      while (j < n && /[A-Za-z0-9_]/.test(code[j])) j += 1;
      out.push({ kind: "name", text: code.slice(i, j) });
      i = j;
      continue;
    }
    if (c === ":" && code[i + 1] === ":") {
      out.push({ kind: "mark", text: "::" });
      i += 2;
      continue;
    }
    out.push({ kind: "mark", text: c });
    i += 1;
  }
  return out;
}

const keywords = new Set(["return", "if", "else", "co_return", "throw", "case"]);

// Whether the tokens from `k` on name an error code: `ErrorCode::X` or
// `core::ErrorCode::X`.
function names_a_code(list, k) {
  const at = (i) => list[i]?.text;
  if (at(k) === "core" && at(k + 1) === "::") k += 2;
  return at(k) === "ErrorCode" && at(k + 1) === "::" && list[k + 2]?.kind === "name";
}

// [{ text, raw, line, calls, coded }]: `calls` are the names of the calls the
// literal is an argument of, outermost first ("fail", "fmt::format", ...);
// `coded` when one of them is given an error code first
// (`fail(ErrorCode::X, ...)`): the text goes out with that code.
export function literals_of(code) {
  const list = tokens(code);
  const open = [];
  const out = [];
  for (let k = 0; k < list.length; k += 1) {
    const token = list[k];
    if (token.kind === "mark" && "({[".includes(token.text)) {
      let name = "";
      for (let m = k - 1; token.text === "(" && m >= 0; m -= 1) {
        const before = list[m];
        const joins = before.kind === "mark" && (before.text === "::" || before.text === ".");
        if (!(before.kind === "name" && !keywords.has(before.text)) && !joins) break;
        name = before.text + name;
      }
      open.push({ name, coded: name !== "" && names_a_code(list, k + 1) });
      continue;
    }
    if (token.kind === "mark" && ")}]".includes(token.text)) {
      open.pop();
      continue;
    }
    if (token.kind !== "text") continue;
    let { text, raw } = token;
    while (list[k + 1]?.kind === "text") {
      k += 1;
      text += list[k].text;
      raw ||= list[k].raw;
    }
    out.push({ text, raw, line: token.line, calls: open.map((call) => call.name).filter(Boolean), coded: open.some((call) => call.coded) });
  }
  return out;
}

export function backend_literals(source_root) {
  return source_files(source_root).flatMap((file) =>
    literals_of(readFileSync(file, "utf8")).map((literal) => ({ ...literal, file: path.relative(source_root, file) })),
  );
}
