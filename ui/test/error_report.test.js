// The text the error boundary copies.
import assert from "node:assert/strict";
import { test } from "node:test";
import { error_report_text } from "../src/lib/error_report.js";

test("error report text", () => {
  const error = new Error("boom");
  error.stack = "Error: boom\n    at View";
  assert.equal(
    error_report_text(error, "\n    at AppShell"),
    "Error: boom\n\nStack:\nError: boom\n    at View\n\nComponent Stack:\n\n    at AppShell",
  );
  assert.equal(error_report_text(null, undefined), "Error: Unknown\n\nStack:\n\n\nComponent Stack:\n");
  assert.equal(error_report_text({ message: "" }, "x"), "Error: Unknown\n\nStack:\n\n\nComponent Stack:\nx");
});
