// A stand-in for the browser-test server, for checking the page before the
// real one exists. It speaks the same contract (docs/bridge.md): the built
// page under the content security policy, the per-run token, the call and
// event endpoints, with canned answers instead of the real dispatcher, those
// of a machine without devices and backups:
//   get_default_export_dir  -> a path
//   cancel_direct_backup    -> KQZ::NO_ACTIVE_BACKUP:: (what the real backend
//                              answers while no backup runs)
//   check_custom_backup_path -> KQZ::BACKUP_DIR_NOT_FOUND::
//   the device and backup lists -> empty; no backup running; access granted
//   any name ending "_fail" -> KQZ::DEVICE_LOCKED::
//   anything else           -> "Command NAME not found"
//
// Usage: node e2e/standin_server.js [DIST_DIR]
// Prints "URL http://127.0.0.1:PORT/?token=TOKEN" first; stops when its
// standard input closes or on SIGTERM/SIGINT.
import { randomBytes, timingSafeEqual } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

export const content_security_policy =
  "default-src 'self'; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; " +
  "media-src 'self' asset: data: blob:; connect-src 'self' ipc: http://localhost:1420 http://127.0.0.1:1420;";

export const canned_export_dir = "/home/tester/Downloads/Quarnel_Export";

const content_types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
};
const max_body_bytes = 1 << 20;

// Every file of the build by its request path, read once, as the shell's
// asset table holds them; nothing outside it can be served.
function load_assets(dist_dir) {
  const assets = new Map();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else assets.set(`/${relative(dist_dir, path).split(sep).join("/")}`, readFileSync(path));
    }
  };
  walk(dist_dir);
  if (!assets.has("/index.html")) throw new Error(`no index.html in ${dist_dir}; build the page first`);
  return assets;
}

// The path itself, then with ".html", then with "/index.html", else the page.
function find_asset(assets, path) {
  for (const candidate of [path, `${path}.html`, `${path.replace(/\/$/, "")}/index.html`]) {
    if (assets.has(candidate)) return candidate;
  }
  return "/index.html";
}

const canned_results = {
  get_default_export_dir: canned_export_dir,
  list_connected_devices: [],
  list_local_backups: [],
  get_known_backup_locations: [],
  check_full_disk_access: { has_access: true, mobilesync_exists: false, permission_denied: false },
  get_active_backup_status: { isRunning: false },
};

function canned_answer(cmd) {
  if (Object.hasOwn(canned_results, cmd)) return { ok: canned_results[cmd] };
  if (cmd === "check_custom_backup_path") return { err: "KQZ::BACKUP_DIR_NOT_FOUND::" };
  if (cmd === "cancel_direct_backup") return { err: "KQZ::NO_ACTIVE_BACKUP::" };
  if (cmd.endsWith("_fail")) return { err: "KQZ::DEVICE_LOCKED::" };
  return { err: `Command ${cmd} not found` };
}

function same_token(given, token) {
  if (typeof given !== "string") return false;
  const a = Buffer.from(given);
  const b = Buffer.from(token);
  return a.length === b.length && timingSafeEqual(a, b);
}

function cookie_token(request) {
  for (const part of (request.headers.cookie ?? "").split(";")) {
    const [name, ...rest] = part.trim().split("=");
    if (name === "quarnel_token") return rest.join("=");
  }
  return undefined;
}

function read_json_body(request) {
  return new Promise((resolve_body, reject) => {
    const chunks = [];
    let size = 0;
    request.on("data", (chunk) => {
      size += chunk.length;
      if (size > max_body_bytes) {
        reject(new Error("body too large"));
        request.destroy();
        return;
      }
      chunks.push(chunk);
    });
    request.on("end", () => {
      try {
        resolve_body(JSON.parse(Buffer.concat(chunks).toString("utf8")));
      } catch (error) {
        reject(error);
      }
    });
    request.on("error", reject);
  });
}

function send_json(response, status, body) {
  response.writeHead(status, { "Content-Type": "application/json", "Cache-Control": "no-store" });
  response.end(JSON.stringify(body));
}

// With `bridge: false` it serves the page only, as an ordinary web server
// would: the page then finds no backend and runs as a preview.
export function start_standin_server(dist_dir, { bridge = true } = {}) {
  const assets = load_assets(dist_dir);
  const token = randomBytes(16).toString("hex");
  const streams = new Set();

  const server = createServer(async (request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const is_api = url.pathname.startsWith("/__quarnel/");
    const query_token = !is_api && request.method === "GET" ? url.searchParams.get("token") : undefined;
    const authorised =
      same_token(request.headers["x-quarnel-token"], token) ||
      same_token(cookie_token(request), token) ||
      same_token(query_token, token);
    if (!authorised) {
      response.writeHead(403, { "Content-Type": "text/plain" });
      response.end("forbidden");
      return;
    }

    if (!is_api) {
      if (request.method !== "GET" && request.method !== "HEAD") {
        response.writeHead(405).end();
        return;
      }
      const key = find_asset(assets, url.pathname);
      const headers = { "Content-Type": content_types[extname(key)] ?? "application/octet-stream" };
      if (key.endsWith(".html")) headers["Content-Security-Policy"] = content_security_policy;
      if (same_token(query_token, token)) headers["Set-Cookie"] = `quarnel_token=${token}; Path=/; HttpOnly; SameSite=Strict`;
      response.writeHead(200, headers);
      response.end(request.method === "HEAD" ? undefined : assets.get(key));
      return;
    }

    if (!bridge) {
      send_json(response, 404, { err: "not found" });
      return;
    }
    if (url.pathname === "/__quarnel/hello" && request.method === "GET") {
      send_json(response, 200, { transport: "testserver" });
      return;
    }
    if (url.pathname === "/__quarnel/events" && request.method === "GET") {
      response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store", Connection: "keep-alive" });
      streams.add(response);
      response.write(": connected\n\n");
      request.on("close", () => streams.delete(response));
      return;
    }
    if (url.pathname === "/__quarnel/invoke" && request.method === "POST") {
      let body;
      try {
        body = await read_json_body(request);
      } catch {
        send_json(response, 400, { err: "malformed request" });
        return;
      }
      if (typeof body?.cmd !== "string") {
        send_json(response, 400, { err: "malformed request" });
        return;
      }
      send_json(response, 200, canned_answer(body.cmd));
      return;
    }
    if (url.pathname === "/__quarnel/test/emit" && request.method === "POST") {
      let body;
      try {
        body = await read_json_body(request);
      } catch {
        send_json(response, 400, { err: "malformed request" });
        return;
      }
      const message = `data: ${JSON.stringify({ event: body?.event, payload: body?.payload ?? null })}\n\n`;
      for (const stream of streams) stream.write(message);
      send_json(response, 200, { ok: null });
      return;
    }
    send_json(response, 404, { err: "not found" });
  });

  return new Promise((resolve_server, reject) => {
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve_server({
        url: `http://127.0.0.1:${port}/?token=${token}`,
        close: () =>
          new Promise((done) => {
            for (const stream of streams) stream.end();
            server.close(() => done());
            server.closeAllConnections();
          }),
      });
    });
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dist_dir = resolve(process.argv[2] ?? join(fileURLToPath(new URL("..", import.meta.url)), "dist"));
  const server = await start_standin_server(dist_dir);
  process.stdout.write(`URL ${server.url}\n`);
  const stop = () => server.close().then(() => process.exit(0));
  process.stdin.on("end", stop);
  process.stdin.on("close", stop);
  process.stdin.resume();
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
