// Saving a page-built file: exactly one of success, cancel and error, by the
// road the page is on.
import assert from "node:assert/strict";
import { test } from "node:test";
import { save_text_with_fallback } from "../src/lib/chats_save.js";

function recorder() {
  const calls = [];
  return {
    calls,
    callbacks: {
      description: "CSV Document",
      onSuccess: (value) => calls.push(["success", value]),
      onCancel: () => calls.push(["cancel"]),
      onError: (error) => calls.push(["error", String(error)]),
    },
  };
}

test("inside the shell the save dialog decides", async () => {
  const cases = [
    ["a chosen path", async () => "/home/u/a.csv", [["success", "/home/u/a.csv"]]],
    ["a closed dialog", async () => null, [["cancel"]]],
    ["a failed write", async () => Promise.reject("KQZ::FILE_WRITE_FAILED::disk full"), [["error", "KQZ::FILE_WRITE_FAILED::disk full"]]],
  ];
  for (const [name, answer, expected] of cases) {
    const { calls, callbacks } = recorder();
    const sent = [];
    const invoke = (cmd, args) => {
      sent.push([cmd, args]);
      return answer();
    };
    // A browser picker must not be used inside the window.
    const win = { showSaveFilePicker: () => assert.fail("picker used inside the shell") };
    await save_text_with_fallback("a,b", "a.csv", "text/csv", callbacks, { inShell: () => true, invoke, language: "tr", win });
    assert.deepEqual(calls, expected, name);
    assert.deepEqual(sent, [["save_text_file_native", { suggestedName: "a.csv", content: "a,b", language: "tr" }]], name);
  }
});

test("outside the shell the browser's picker is asked with the name's type", async () => {
  const written = [];
  const picker_cases = [
    ["saved", async (options) => ({ name: "chosen.vcf", createWritable: async () => ({ write: async (c) => written.push([options, c]), close: async () => {} }) }), [["success", "chosen.vcf"]]],
    ["aborted", async () => Promise.reject(Object.assign(new Error("The user aborted a request."), { name: "AbortError" })), [["cancel"]]],
    ["refused", async () => Promise.reject(new Error("NotAllowedError: denied")), [["error", "Error: NotAllowedError: denied"]]],
  ];
  for (const [name, picker, expected] of picker_cases) {
    const { calls, callbacks } = recorder();
    await save_text_with_fallback("BEGIN:VCARD", "a.vcf", "text/vcard", callbacks, { inShell: () => false, invoke: () => assert.fail(), win: { showSaveFilePicker: picker } });
    assert.deepEqual(calls, expected, name);
  }
  assert.deepEqual(written, [
    [{ suggestedName: "a.vcf", types: [{ description: "CSV Document", accept: { "text/vcard": [".vcf"] } }] }, "BEGIN:VCARD"],
  ]);
});

test("without a picker a download link is clicked", async () => {
  const clicked = [];
  const doc = {
    body: { appendChild: () => {} },
    createElement: () => ({ style: {}, click() { clicked.push([this.download, this.href.startsWith("blob:")]); }, remove() {} }),
  };
  const { calls, callbacks } = recorder();
  await save_text_with_fallback("x", "notes.txt", "text/plain", callbacks, { inShell: () => false, invoke: () => assert.fail(), win: { document: doc } });
  assert.deepEqual(clicked, [["notes.txt", true]]);
  assert.deepEqual(calls, [["success", "notes.txt"]]);

  const broken = recorder();
  const throwing = { body: { appendChild: () => {} }, createElement: () => { throw new Error("no DOM"); } };
  await save_text_with_fallback("x", "n.txt", "text/plain", broken.callbacks, { inShell: () => false, invoke: () => assert.fail(), win: { document: throwing } });
  assert.deepEqual(broken.calls, [["error", "Error: no DOM"]]);
});
