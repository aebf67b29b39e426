// The text that the error boundary copies for a bug report.
export function error_report_text(error, component_stack) {
  const message = error && typeof error.message === "string" && error.message !== "" ? error.message : "Unknown";
  const stack = error && typeof error.stack === "string" ? error.stack : "";
  return `Error: ${message}\n\nStack:\n${stack}\n\nComponent Stack:\n${component_stack ?? ""}`;
}
