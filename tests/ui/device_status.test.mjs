// The device status tab in Debian's Chromium against quarnel-testserver in a
// generated home, with two simulated iPhones: the first with crash reports,
// a system log and packets to capture. The consent prompts and the save
// dialog are answered from the server's dialog script, in this order.
//
// QUARNEL_TESTSERVER: the built server; QUARNEL_SOURCE_DIR: the source tree.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "./suite.mjs";
import { deadline_ms, start_suite } from "./harness.mjs";
import { artifacts, open_page, server_routes } from "./device_support.mjs";

const first_udid = "00008110-001A2D8E3C12801E";
const second_udid = "00008030-000000000000002E";

const packet = (comm) => ({ packet: { ethernet: true, size: 60, comm } });
const crash_reports = {
  "panic-full-2024-05-02-10-10-10.ips": '{"bug_type":"188","procName":"kernel"}\npanic(cpu 0 caller 0x1): watchdog\n',
  "MobileSafari-2024-04-30-090000.ips":
    '{"bug_type":"309","timestamp":"2024-04-30 09:00:00.00 +0300","procName":"MobileSafari"}\nThread 0 Crashed:\n0 WebKit\n',
  "JetsamEvent-2024-05-01-101010.ips": '{"bug_type":"298","timestamp":"2024-05-01 10:10:10.00 +0300","procName":"JetsamEvent"}\n{}\n',
};

describe("the device status tab", { concurrency: false }, () => {
  let world;
  let server;
  let browser;
  let routes;
  let saved;

  before(async () => {
    world = await start_suite({
      prepare: (home) => {
        saved = path.join(home.root, "saved", "capture.pcap");
        mkdirSync(path.dirname(saved), { recursive: true });
      },
      devices: {
        devices: [
          {
            udid: first_udid,
            name: "Test iPhone",
            services: {
              "com.apple.crashreportmover": { pending: crash_reports },
              "com.apple.syslog_relay": { messages: ["--- last message repeated 2 times ---", "kernel[0]: wifi link up"] },
              "com.apple.pcapd": { messages: [packet("MobileSafari"), packet("Mail"), packet("MobileSafari")], then: "close" },
            },
          },
          { udid: second_udid, name: "Other iPhone", paired: false },
        ],
      },
      dialogs: () => ["no", "yes", "yes", saved, "cancel"],
      browser: { colorScheme: "dark", viewport: { width: 1240, height: 900 } },
    });
    ({ server, browser } = world);
    routes = server_routes(server);
  });

  after(async () => world?.stop());

  // The tab of a fresh page, with both devices' cards.
  async function open_tab() {
    const { page } = await open_page(browser, server);
    await page.locator('[data-tab="diagnostics"]').click();
    await page.waitForFunction(() => document.querySelectorAll(".diagnostic-device").length === 2);
    return page;
  }

  test("device cards, crash reports and processes", async () => {
    const page = await open_tab();
    const cards = page.locator(".diagnostic-device");

    // Each device has its card; only the first offers the backup.
    const first = cards.nth(0);
    const second = cards.nth(1);
    await first.locator(".diagnostic-device-title", { hasText: "USB Cable · Trusted" }).waitFor();
    assert.equal(await first.getByRole("button", { name: "Quick Backup" }).count(), 1);
    assert.equal(await second.getByRole("button", { name: "Quick Backup" }).count(), 0);
    assert.equal(await second.getByRole("button", { name: "Restart" }).isDisabled(), true);
    const facts = await first.locator(".diagnostic-fact").evaluateAll((nodes) =>
      Object.fromEntries(nodes.map((node) => [node.dataset.fact, node.querySelector("dd").textContent])),
    );
    assert.equal(facts.productModel, "iPhone14,5");
    assert.equal(facts.batteryLevel, "87%");
    assert.equal(facts.cpuChip, "ChipID 33056 (arm64e)");
    assert.equal(await first.locator(".diagnostic-id code").textContent(), first_udid);

    // Crash reports of the first device, newest name first, with filters.
    const rows = page.locator(".diagnostics-crash-table tbody tr");
    await page.waitForFunction(() => document.querySelectorAll(".diagnostics-crash-table tbody tr").length === 3);
    const table = await rows.evaluateAll((nodes) =>
      nodes.map((row) => [row.querySelector(".crash-process").textContent, row.querySelector(".crash-type").textContent, row.querySelector(".crash-time").textContent]),
    );
    assert.deepEqual(table, [
      ["kernel", "Kernel Panic", "2024-05-02-10-10-10"],
      ["MobileSafari", "App Crash", "2024-04-30 09:00:00.00 +0300"],
      ["JetsamEvent", "Out of Memory (Jetsam)", "2024-05-01 10:10:10.00 +0300"],
    ]);
    await page.getByRole("button", { name: "All (3)" }).waitFor();
    await page.getByRole("button", { name: "Kernel Panics" }).click();
    assert.deepEqual(await rows.locator(".crash-process").allTextContents(), ["kernel"]);
    await page.getByRole("button", { name: "Jetsam OOM" }).click();
    assert.deepEqual(await rows.locator(".crash-process").allTextContents(), ["JetsamEvent"]);
    await page.getByRole("button", { name: "All (3)" }).click();
    await rows.nth(1).getByRole("button", { name: "View" }).click();
    const viewer = page.getByRole("dialog", { name: "MobileSafari-2024-04-30-090000.ips" });
    await viewer.locator(".crash-report-text", { hasText: "Thread 0 Crashed:" }).waitFor();
    await viewer.locator(".modal-actions").getByRole("button", { name: "Close" }).click();
    await viewer.waitFor({ state: "detached" });

    // The processes of the first device.
    await page.getByRole("button", { name: "List Processes (0)" }).click();
    await page.locator(".diagnostics-processes", { hasText: "Active Processes (3):" }).waitFor();
    assert.deepEqual(await page.locator(".diagnostics-processes li").allTextContents(), ["[1] launchd", "[35] SpringBoard", "[412] MobileSafari"]);
    await page.close();
  });

  test("the log after a refused and a given consent, a saved capture, and leaving the tab", async () => {
    const page = await open_tab();

    // The live log: refused first, then streamed.
    const start_stream = page.getByRole("button", { name: "Start Live Stream (Opt-in)" });
    await start_stream.click();
    const consent = page.getByRole("dialog", { name: "Live Diagnostics Consent" });
    await consent.getByText("All data is kept strictly in local volatile RAM.").waitFor();
    await consent.getByRole("button", { name: "I Consent, Start Stream" }).click();
    await page.locator(".diagnostics-banner.error", { hasText: "Permission was not granted; live log was not started." }).waitFor();
    await page.screenshot({ path: path.join(artifacts, "device-status-consent-refused-1240.png") });
    await start_stream.click();
    await consent.getByRole("button", { name: "I Consent, Start Stream" }).click();
    await page.getByRole("button", { name: "Stop Stream" }).waitFor();
    await page.locator(".diagnostics-log-line.marker", { hasText: "--- last message repeated 2 times ---" }).waitFor();
    await page.locator(".diagnostics-log-line", { hasText: "kernel[0]: wifi link up" }).waitFor();

    // A capture: three packets of two processes, saved where the save dialog says.
    await page.getByRole("button", { name: "Capture Traffic (Opt-in)" }).click();
    const pcap_consent = page.getByRole("dialog", { name: "Network Packet Capture Consent" });
    await pcap_consent.getByRole("button", { name: "I Consent, Start Capture" }).click();
    await page.locator('[data-figure="packets"]', { hasText: "3" }).waitFor({ timeout: deadline_ms * 2 });
    assert.equal(await page.locator('[data-figure="processes"]').textContent(), "2");
    const breakdown = await page
      .locator(".diagnostics-breakdown tbody tr")
      .evaluateAll((nodes) => nodes.map((row) => [...row.querySelectorAll("td")].map((cell) => cell.textContent)));
    assert.deepEqual(breakdown, [
      ["MobileSafari", "2", "67%"],
      ["Mail", "1", "33%"],
    ]);
    await page.getByRole("button", { name: "Save as PCAP" }).click();
    await page.locator(".diagnostics-saved", { hasText: `✓ PCAP file saved successfully: ${saved}` }).waitFor();
    assert.deepEqual([...readFileSync(saved).subarray(0, 4)], [0xa1, 0xb2, 0xc3, 0xd4]);
    await page.screenshot({ path: path.join(artifacts, "device-status-capture-1240.png") });
    // Closing the second save dialog changes nothing.
    await page.getByRole("button", { name: "Save as PCAP" }).click();
    await page.getByRole("button", { name: "Save as PCAP" }).waitFor();
    await page.locator(".diagnostics-saved", { hasText: saved }).waitFor();
    assert.equal(await page.locator(".diagnostics-capture-error").count(), 0);
    const state = await (await fetch(`${server.origin}/__quarnel/test/state`, { headers: { "X-Quarnel-Token": server.token } })).json();
    assert.equal(state.dialogs.length, 5, JSON.stringify(state.dialogs));

    // Leaving the tab stops the log and withdraws both consents: afterwards
    // the backend refuses to start either capture.
    const leaving = ["stop_live_syslog", "revoke_capture_consent:syslog", "revoke_capture_consent:pcap"].map((wanted) =>
      page.waitForResponse((response) => {
        if (!response.url().endsWith("/__quarnel/invoke")) return false;
        const body = JSON.parse(response.request().postData() ?? "{}");
        return [body.cmd, body.payload?.kind].filter(Boolean).join(":") === wanted;
      }),
    );
    await page.locator('[data-tab="settings"]').click();
    await Promise.all(leaving);
    const syslog = await routes.call("start_live_syslog", { udid: first_udid });
    assert.ok("err" in syslog, JSON.stringify(syslog));
    const capture = await routes.call("capture_network_traffic", { udid: first_udid, maxPackets: 1, durationSecs: 1 });
    assert.ok("err" in capture, JSON.stringify(capture));
    assert.equal(existsSync(saved), true);
    await page.close();
  });

  test("restart after its confirmation; shutdown asks in red", async () => {
    const { page } = await open_page(browser, server);
    await page.locator('[data-tab="diagnostics"]').click();
    const first = page.locator(".diagnostic-device").first();
    await first.getByRole("button", { name: "Restart" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Confirm Device Action" });
    await confirm.getByText("Are you sure you want to restart this device?").waitFor();
    await confirm.getByRole("button", { name: "Confirm" }).click();
    await page
      .locator(".diagnostics-banner.success[role=status]", {
        hasText: "The iPhone is restarting. The Apple logo appears shortly after the screen turns off.",
      })
      .waitFor();
    await first.getByRole("button", { name: "Shut Down" }).click();
    await confirm.getByText("Are you sure you want to shut down this device?").waitFor();
    assert.equal(await confirm.locator(".btn-confirm-danger").count(), 1);
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await confirm.waitFor({ state: "detached" });
    await page.close();
  });
});
