// The embedded page in Debian's Chromium, served by quarnel-testserver: the
// page loads and reaches the real dispatcher with the run's token, anything
// without the token is refused, and the server is reachable on loopback only.
//
// QUARNEL_TESTSERVER names the built server (ctest sets it); QUARNEL_CHROMIUM
// the browser (default /usr/bin/chromium).
import { after, before, describe, test } from "./suite.mjs";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { deadline_ms, launch_browser, make_home, start_server as start_program } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const server_program = process.env.QUARNEL_TESTSERVER;

function start_server(env, args = []) {
  return start_program(server_program, env, args);
}

// A raw HTTP exchange, for requests a browser would not send.
function raw_request(port, text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1");
    let answer = "";
    socket.setTimeout(deadline_ms, () => socket.destroy(new Error("no answer in time")));
    socket.on("connect", () => socket.end(text));
    socket.on("data", (chunk) => (answer += chunk));
    socket.on("end", () => resolve(answer));
    socket.on("error", reject);
  });
}

describe("quarnel-testserver", () => {
  let home;
  let server;
  let browser;

  before(async () => {
    home = make_home();
    server = await start_server(home.env);
    browser = await launch_browser(home.root);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (home) rmSync(home.root, { recursive: true, force: true });
  });

  test("the page loads from the asset table and its bridge works with the token", async () => {
    const page = await browser.newPage();
    const response = await page.goto(server.url);
    assert.equal(response.status(), 200);
    const policy = response.headers()["content-security-policy"];
    assert.match(policy, /^default-src 'self'; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; /);
    assert.match(policy, /connect-src 'self' ipc:; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}=';$/);
    assert.doesNotMatch(policy, /1420/, "release builds leave the development server out");
    assert.equal(await page.title(), "Quarnel");

    const export_dir = path.join(home.home, "Downloads", "Quarnel_Export");
    // The page's own calls carry the cookie the server set; no header needed.
    const answer = await page.evaluate(async () => {
      const reply = await fetch("/__quarnel/invoke", {
        method: "POST",
        body: JSON.stringify({ cmd: "get_default_export_dir", payload: {} }),
      });
      return { status: reply.status, body: await reply.json() };
    });
    assert.deepEqual(answer, { status: 200, body: { ok: export_dir } });
    assert.deepEqual(
      await page.evaluate(async () => (await fetch("/__quarnel/hello")).json()),
      { transport: "testserver" },
    );

    const html = await (await fetch(server.url)).text();
    if (html.includes("/assets/placeholder.js")) {
      await page.waitForFunction(() => document.body.dataset.bridge === "ok", null, { timeout: deadline_ms });
      assert.equal(await page.textContent("#default-export-dir"), export_dir);
    } else {
      await page.waitForFunction(() => document.getElementById("root")?.children.length > 0, null, {
        timeout: deadline_ms,
      });
    }
    mkdirSync(path.join(here, "artifacts"), { recursive: true });
    await page.screenshot({ path: path.join(here, "artifacts", "testserver-page.png") });
    await page.close();
  });

  test("calls are answered as the desktop shell answers them", async () => {
    const page = await browser.newPage();
    await page.goto(server.url);
    const call = (cmd, payload) =>
      page.evaluate(
        async ([cmd, payload]) =>
          (await fetch("/__quarnel/invoke", { method: "POST", body: JSON.stringify({ cmd, payload }) })).json(),
        [cmd, payload],
      );
    assert.deepEqual(await call("nope_nope", {}), { err: "Command nope_nope not found" });
    assert.deepEqual(await call("delete_incomplete_backup", {}), {
      err:
        "invalid args `backupPath` for command `delete_incomplete_backup`: " +
        "command delete_incomplete_backup missing required key backupPath",
    });
    assert.deepEqual(await call("plugin:process|exit", { code: 0 }), {
      err: "Command plugin:process|exit not allowed by the application's permissions",
    });
    assert.deepEqual(await call("plugin:opener|open_url", { url: "https://example.org/from-page" }), { ok: null });
    assert.deepEqual(await call("plugin:opener|open_url", { url: "file:///etc/passwd" }), {
      err: "The URL file:///etc/passwd is outside the scope of the URL opener",
    });
    const state = await (await fetch(`${server.origin}/__quarnel/test/state`, {
      headers: { "X-Quarnel-Token": server.token },
    })).json();
    assert.deepEqual(state.opened, ["url:https://example.org/from-page"]);

    // The same policy: an inline script the page would add does not run.
    const ran = await page.evaluate(async () => {
      const script = document.createElement("script");
      script.textContent = "window.inlineRan = true;";
      document.head.append(script);
      await new Promise((resolve) => setTimeout(resolve, 0));
      return window.inlineRan === true;
    });
    assert.equal(ran, false);
    await page.close();
  });

  test("events pushed by a test reach the page's stream", async () => {
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          window.received = [];
          const source = new EventSource("/__quarnel/events");
          source.onmessage = (message) => window.received.push(JSON.parse(message.data));
          source.onopen = resolve;
          source.onerror = () => reject(new Error("the event stream failed"));
        }),
    );
    const payload = { udid: "00008101-000A1B2C3D4E5F60", text: "\"</script>\nÇağrı" };
    const emitted = await fetch(`${server.origin}/__quarnel/test/emit`, {
      method: "POST",
      headers: { "X-Quarnel-Token": server.token },
      body: JSON.stringify({ event: "device-attached", payload }),
    });
    assert.equal(emitted.status, 200);
    await page.waitForFunction(() => window.received.length === 1, null, { timeout: deadline_ms });
    assert.deepEqual(await page.evaluate(() => window.received), [{ event: "device-attached", payload }]);
    await page.close();
  });

  // What the harness asks of every test's page, and how the page answers it.
  test("a test's pages prefer reduced transparency, and the page draws its glass opaque without a blur", async () => {
    const page = await browser.newPage();
    await page.goto(server.url);
    const look = (theme, colour) =>
      page.waitForFunction(
        ([theme, colour]) => {
          const style = getComputedStyle(document.querySelector(".app-sidebar") ?? document.body);
          return document.documentElement.dataset.theme === theme && style.backdropFilter === "none" && style.backgroundColor === colour;
        },
        [theme, colour],
        { timeout: deadline_ms },
      );
    const preferences = () =>
      page.evaluate(() => ["(prefers-reduced-transparency: reduce)", "(prefers-color-scheme: dark)"].map((query) => matchMedia(query).matches));
    assert.deepEqual(await preferences(), [true, false]);
    await look("light", "rgb(238, 238, 240)");
    // A test's own media emulation keeps it.
    await page.emulateMedia({ colorScheme: "dark" });
    assert.deepEqual(await preferences(), [true, true]);
    await page.evaluate(() => (document.documentElement.dataset.theme = "dark"));
    await look("dark", "rgb(35, 35, 37)");
    await page.close();
  });

  test("every request without the run's token is refused with 403", async () => {
    const wrong = server.token.replace(/.$/, (c) => (c === "0" ? "1" : "0"));
    const cases = [
      { name: "page without token", url: `${server.origin}/`, init: {} },
      { name: "asset without token", url: `${server.origin}/index.html`, init: {} },
      { name: "hello without token", url: `${server.origin}/__quarnel/hello`, init: {} },
      { name: "events without token", url: `${server.origin}/__quarnel/events`, init: {} },
      {
        name: "invoke without token",
        url: `${server.origin}/__quarnel/invoke`,
        init: { method: "POST", body: JSON.stringify({ cmd: "get_default_export_dir", payload: {} }) },
      },
      { name: "emit without token", url: `${server.origin}/__quarnel/test/emit`, init: { method: "POST", body: "{}" } },
      { name: "wrong query token", url: `${server.origin}/?token=${wrong}`, init: {} },
      { name: "wrong header", url: `${server.origin}/__quarnel/hello`, init: { headers: { "X-Quarnel-Token": wrong } } },
      { name: "wrong cookie", url: `${server.origin}/__quarnel/hello`, init: { headers: { Cookie: `quarnel_token=${wrong}` } } },
      {
        name: "right cookie but wrong header",
        url: `${server.origin}/__quarnel/hello`,
        init: { headers: { Cookie: `quarnel_token=${server.token}`, "X-Quarnel-Token": wrong } },
      },
      {
        name: "query token on a POST",
        url: `${server.origin}/__quarnel/invoke?token=${server.token}`,
        init: { method: "POST", body: JSON.stringify({ cmd: "get_default_export_dir", payload: {} }) },
      },
    ];
    for (const c of cases) {
      const response = await fetch(c.url, c.init);
      assert.equal(response.status, 403, c.name);
      assert.equal(response.headers.get("set-cookie"), null, c.name);
    }
    const allowed = await fetch(`${server.origin}/__quarnel/hello`, { headers: { "X-Quarnel-Token": server.token } });
    assert.equal(allowed.status, 200);
    const cookie = (await fetch(server.url)).headers.get("set-cookie");
    assert.equal(cookie, `quarnel_token=${server.token}; HttpOnly; SameSite=Strict; Path=/`);

    // In the browser, too: without the cookie of an earlier visit, a page
    // opened without the token gets nothing.
    await browser.clearCookies();
    const page = await browser.newPage();
    const response = await page.goto(`${server.origin}/`);
    assert.equal(response.status(), 403);
    await page.close();
  });

  test("the server listens on 127.0.0.1 only", async () => {
    assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+\//);
    // The kernel's socket table: the listening socket is bound to 127.0.0.1.
    const port_hex = server.port.toString(16).toUpperCase().padStart(4, "0");
    const listening = (file) =>
      readFileSync(file, "utf8")
        .split("\n")
        .slice(1)
        .map((line) => line.trim().split(/\s+/))
        .filter((fields) => fields.length > 3 && fields[1].endsWith(`:${port_hex}`) && fields[3] === "0A")
        .map((fields) => fields[1]);
    assert.deepEqual(listening("/proc/net/tcp"), [`0100007F:${port_hex}`]);
    assert.deepEqual(listening("/proc/net/tcp6"), []);

    // And nothing answers on the machine's other addresses.
    const others = Object.values(os.networkInterfaces())
      .flat()
      .filter((a) => a && !a.internal && a.family === "IPv4");
    for (const address of others) {
      const outcome = await new Promise((resolve) => {
        const socket = net.connect(server.port, address.address);
        socket.setTimeout(5000, () => {
          socket.destroy();
          resolve("timeout");
        });
        socket.on("connect", () => {
          socket.destroy();
          resolve("connected");
        });
        socket.on("error", (error) => resolve(error.code));
      });
      assert.notEqual(outcome, "connected", address.address);
    }
  });

  test("requests beyond the reader's bounds are refused", async () => {
    const big_header = `GET / HTTP/1.1\r\nHost: x\r\nX-Quarnel-Token: ${server.token}\r\nX-Big: ${"a".repeat(20_000)}\r\n\r\n`;
    assert.match(await raw_request(server.port, big_header), /^HTTP\/1\.1 431 /);
    assert.match(await raw_request(server.port, "NONSENSE\r\n\r\n"), /^HTTP\/1\.1 400 /);
    const chunked =
      `POST /__quarnel/invoke HTTP/1.1\r\nHost: x\r\nX-Quarnel-Token: ${server.token}\r\n` +
      "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n";
    assert.match(await raw_request(server.port, chunked), /^HTTP\/1\.1 501 /);
  });
});

describe("quarnel-testserver --dialogs", () => {
  test("reads its dialog script and refuses a script it cannot read", async () => {
    const home = make_home();
    try {
      const script = path.join(home.root, "dialogs.txt");
      writeFileSync(script, "cancel\nyes\n");
      const server = await start_server(home.env, ["--dialogs", script]);
      const hello = await fetch(`${server.origin}/__quarnel/hello`, { headers: { "X-Quarnel-Token": server.token } });
      assert.equal(hello.status, 200);
      await server.stop();
      await assert.rejects(start_server(home.env, ["--dialogs", path.join(home.root, "missing.txt")]), /ended early \(2\)/);
    } finally {
      rmSync(home.root, { recursive: true, force: true });
    }
  });
});
