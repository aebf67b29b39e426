// The placeholder page's one job: show that the way to the backend works, by
// asking for the default export folder through whichever transport it finds.
const shell = window.webkit?.messageHandlers?.quarnel;
const token = new URL(window.location.href).searchParams.get("token");

function decode(reply) {
  const envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
  if (Object.hasOwn(envelope, "ok")) return envelope.ok;
  throw envelope.err;
}

async function invoke(cmd, payload = {}) {
  if (shell) return decode(await shell.postMessage(JSON.stringify({ cmd, payload })));
  const response = await fetch("/__quarnel/invoke", {
    method: "POST",
    credentials: "same-origin",
    headers: { "Content-Type": "application/json", ...(token ? { "X-Quarnel-Token": token } : {}) },
    body: JSON.stringify({ cmd, payload }),
  });
  if (!response.ok) throw `HTTP ${response.status}`;
  return decode(await response.text());
}

const transport = document.getElementById("bridge-transport");
const exportDir = document.getElementById("default-export-dir");
transport.textContent = shell ? "desktop shell" : "browser-test server";
invoke("get_default_export_dir").then(
  (path) => {
    exportDir.textContent = String(path);
    document.body.dataset.bridge = "ok";
  },
  (error) => {
    exportDir.textContent = `Failed: ${error}`;
    document.body.dataset.bridge = "failed";
  },
);
