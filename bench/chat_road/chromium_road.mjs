// The road of bench_chat_road in Debian's Chromium through quarnel-testserver:
// from the click on a WhatsApp chat and an SMS conversation of 100,000
// messages to their first rows painted, the longest main-thread task (the
// browser's long-task entries, and the longest gap between frames) while a
// fast wheel (real wheel events) and drags of the scrollbar go through them,
// how long the pane stays without a row after each, and the 5,000-message
// transcript; beside each command alone as the page calls it (one
// quarnel-invoke process) and the sqlite3 shell on the same statements, in
// the same run; then a chat of 1,000,000 messages (read in windows): click to
// first rows, and the page's JavaScript heap against the whole answer's size.
// Prints the figures and their ratios; never fails on a number.
//
//     QUARNEL_TESTSERVER=build/bin/quarnel-testserver node bench/chat_road/chromium_road.mjs [repetitions] [--no-million]
import { spawnSync } from "node:child_process";
import { readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { generate_backups, launch_view_browser, make_home, open_app_page, start_server, system_backup_root } from "../../tests/ui/harness.mjs";

const repetitions = Number(process.argv[2] ?? 3);
const with_million = process.argv[3] !== "--no-million";
const folder = "00008110-000A2D8E3C12801E";
const million_folder = "00008110-000B2D8E3C12801E";
const big_jid = "905550000000@s.whatsapp.net";
const big_sms = "+905550000000";
const testserver = process.env.QUARNEL_TESTSERVER;
const invoke_program = path.join(path.dirname(testserver), "quarnel-invoke");

const whatsapp_sql =
  "SELECT m.Z_PK, COALESCE(m.ZTEXT, ''), m.ZMESSAGEDATE, COALESCE(m.ZISFROMME, 0), COALESCE(m.ZMESSAGESTATUS, 0), COALESCE(m.ZMESSAGETYPE, 0), " +
  "COALESCE(NULLIF(gm.ZMEMBERJID, ''), m.ZFROMJID, ''), COALESCE(gm.ZCONTACTNAME, '') FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON m.ZCHATSESSION = s.Z_PK " +
  "LEFT JOIN ZWAGROUPMEMBER gm ON gm.Z_PK = m.ZGROUPMEMBER WHERE s.ZCONTACTJID = ?1 ORDER BY m.ZMESSAGEDATE ASC";
const sms_sql =
  'SELECT j.message_id, a."filename", a."mime_type", a."transfer_name" FROM message_attachment_join j JOIN attachment a ON a.ROWID = j.attachment_id ' +
  "WHERE j.message_id IN (SELECT cmj.message_id FROM chat_message_join cmj JOIN chat c ON c.ROWID = cmj.chat_id WHERE c.chat_identifier = ?1);\n" +
  "SELECT m.ROWID, m.text, m.attributedBody, m.date, COALESCE(m.is_from_me, 0), COALESCE(m.service, ''), h.id FROM message m " +
  "JOIN chat_message_join cmj ON cmj.message_id = m.ROWID JOIN chat c ON c.ROWID = cmj.chat_id LEFT JOIN handle h ON h.ROWID = m.handle_id " +
  "WHERE c.chat_identifier = ?1 ORDER BY m.date ASC";

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const verdict = (ratio, target) => `ratio ${ratio.toFixed(2)} (target <= ${target.toFixed(2)}: ${ratio <= target ? "met" : "not met"})`;
function line(what, ours, reference_name, reference, target) {
  console.log(`${what.padEnd(58)} ${ours.toFixed(1).padStart(9)} ms  ${reference_name} ${reference.toFixed(1).padStart(9)} ms  ${verdict(ours / reference, target)}`);
}
function timed(program, args, options) {
  const started = performance.now();
  const run = spawnSync(program, args, { maxBuffer: 2 ** 31, ...options });
  return { ms: performance.now() - started, run };
}

const home = make_home();
const backup_root = system_backup_root(home);
const road = {
  folder,
  device: { udid: folder, deviceName: "Test iPhone" },
  apps: [
    { app: "whatsapp-store", companions: [], chats: [], generate: { chats: 3, messagesPerChat: 5000, firstChatMessages: 100000 } },
    { app: "sms", chats: [], journal: "delete", bulk: { chats: 2, messages: 20, firstMessages: 100000 } },
  ],
};
const million = {
  folder: million_folder,
  device: { udid: million_folder, deviceName: "Test iPhone" },
  apps: [{ app: "whatsapp-store", companions: [], chats: [], generate: { chats: 2, messagesPerChat: 5, firstChatMessages: 1000000 } }],
};
console.log(`generating a backup with a WhatsApp chat and an SMS conversation of 100,000 messages${with_million ? ", and one with a chat of 1,000,000 messages" : ""}...`);
const expected = path.join(home.root, "expected.json");
generate_backups(backup_root, { backups: with_million ? [road, million] : [road] }, { timeout_ms: 1_800_000, expected });
const facts = JSON.parse(readFileSync(expected, "utf8"));
const backup_facts = facts.backups.find((b) => b.folder === folder);
const stored_of = (app) => {
  const database = backup_facts.databases.find((d) => d.app === app);
  const file = backup_facts.files.find((f) => f.domain === database.domain && f.relativePath === database.relativePath);
  return path.join(backup_facts.path, file.storedPath);
};
const backup_path = path.join(backup_root, folder);

// The references in the same run.
const alone = {};
for (const [name, command, payload, db, sql, parameter] of [
  ["whatsapp", "get_whatsapp_messages", { backupPath: backup_path, chatJid: big_jid, accountType: "standard" }, stored_of("whatsapp-standard"), whatsapp_sql, big_jid],
  ["sms", "get_sms_messages", { backupPath: backup_path, chatIdentifier: big_sms }, stored_of("sms"), sms_sql, big_sms],
]) {
  const invoked = [];
  const shell = [];
  let bytes = 0;
  for (let i = 0; i < repetitions; i += 1) {
    const call = timed(invoke_program, [command, JSON.stringify(payload)], { env: home.env });
    bytes = call.run.stdout.length - 8;
    invoked.push(call.ms);
    shell.push(timed("/usr/bin/sqlite3", ["-readonly", "-batch", db], { input: `${sql.replaceAll("?1", `'${parameter}'`)};\n` }).ms);
  }
  alone[name] = median(invoked);
  line(`${command} alone (${(bytes / 1e6).toFixed(1)} MB answer)`, alone[name], "sqlite3", median(shell), 1.5);
}

const server = await start_server(testserver, home.env);
const browser = await launch_view_browser(home.root, { colorScheme: "dark", reducedMotion: "reduce" });
const { page } = await open_app_page(browser, server);
await page.locator(`.sidebar-source option[value="${folder}"]`).waitFor({ state: "attached" });
await page.locator(".sidebar-source select").selectOption(folder);

// Long tasks as the browser reports them, gathered from here on.
await page.evaluate(() => {
  window.__longest_task = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longest_task = Math.max(window.__longest_task, entry.duration);
  }).observe({ type: "longtask", buffered: false });
});

async function open_conversation(name) {
  return page.evaluate(async (name) => {
    const card = [...document.querySelectorAll(".chat-card")].find((c) => c.textContent.includes(name));
    if (!card) return { error: `no card ${name}` };
    const visible = () => {
      const area = document.querySelector(".messages-timeline");
      if (!area) return 0;
      const box = area.getBoundingClientRect();
      return [...area.querySelectorAll(".message-row")].filter((row) => {
        const rect = row.getBoundingClientRect();
        return rect.bottom > box.top && rect.top < box.bottom;
      }).length;
    };
    const titled = () => document.querySelector(".conversation-title h2")?.textContent === name;
    let header = null;
    const started = performance.now();
    card.click();
    await new Promise((resolve) => {
      const look = () => {
        if (header === null && titled() && document.querySelector(".timeline-loading")) header = document.querySelector(".conversation-title p")?.textContent ?? "";
        if (titled() && !document.querySelector(".timeline-loading") && visible() > 0) requestAnimationFrame(() => resolve());
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    return { ms: performance.now() - started, header };
  }, name);
}

const frame_watch = () =>
  page.evaluate(() => {
    window.__longest_gap = 0;
    window.__longest_task = 0;
    window.__watching = true;
    let last = performance.now();
    const tick = (now) => {
      window.__longest_gap = Math.max(window.__longest_gap, now - last);
      last = now;
      if (window.__watching) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
const until_filled = () =>
  page.evaluate(async () => {
    const area = document.querySelector(".messages-timeline");
    const filled = () => {
      const box = area.getBoundingClientRect();
      let covered = 0;
      for (const row of area.querySelectorAll(".message-row")) {
        const rect = row.getBoundingClientRect();
        const seen = Math.min(rect.bottom, box.bottom) - Math.max(rect.top, box.top);
        if (seen > 0) covered += seen;
      }
      return covered >= area.clientHeight - 90;
    };
    const from = performance.now();
    while (!filled()) {
      if (performance.now() - from > 20000) return -1;
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    return Math.round(performance.now() - from);
  });

for (const [label, tab, small, big, reference] of [
  ["WhatsApp chat", "whatsapp", "Kişi 1", "Kişi 0", alone.whatsapp],
  ["SMS conversation", "sms", "+905550000001", big_sms, alone.sms],
]) {
  await page.locator(`.sidebar-nav .nav-item[data-tab=${tab}]`).click();
  await page.locator(".chat-card").nth(1).waitFor();
  const opened = [];
  let last;
  let first;
  for (let i = 0; i < repetitions; i += 1) {
    await open_conversation(small);
    last = await open_conversation(big);
    if (last.error) break;
    first ??= last;
    opened.push(last.ms);
  }
  if (opened.length === 0) {
    console.log(`${label}: ${last?.error}`);
    continue;
  }
  // The first click reads the chat; a long chat's reading is then kept in
  // the server while the page reads its windows, so later clicks find it.
  const first_rows = opened[0];
  line(`Chromium, ${label}: click to first rows painted`, first_rows, "alone", reference, 3);
  if (opened.length > 1) console.log(`  opened again (its reading kept): ${median(opened.slice(1)).toFixed(0)} ms`);
  console.log(`  ${first_rows.toFixed(0)} ms after the click (target <= 1500 ms: ${first_rows <= 1500 ? "met" : "not met"}); the header said "${first.header ?? "(never seen loading)"}" while loading`);

  const timeline = page.locator(".messages-timeline");
  await timeline.hover();
  // The reference: the longest gap of the same page left alone as long.
  const idle = await page.evaluate(async () => {
    let longest = 0;
    let before = performance.now();
    const until = before + 3000;
    while (performance.now() < until) {
      const now = await new Promise((resolve) => requestAnimationFrame(resolve));
      longest = Math.max(longest, now - before);
      before = now;
    }
    return longest;
  });
  await frame_watch();
  const blank = {};
  for (let i = 0; i < 25; i += 1) {
    await page.mouse.wheel(0, -400);
    await page.waitForTimeout(16);
  }
  blank.wheel = await until_filled();
  for (const fraction of [0.25, 0.5, 0.75, 0.1, 0.9]) {
    await timeline.evaluate(async (area, to) => {
      const from = area.scrollTop;
      const target = to * (area.scrollHeight - area.clientHeight);
      for (let step = 1; step <= 12; step += 1) {
        area.scrollTop = from + ((target - from) * step) / 12;
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
    }, fraction);
    blank[`drag${fraction * 100}`] = await until_filled();
  }
  const { gap, task } = await page.evaluate(() => {
    window.__watching = false;
    return { gap: window.__longest_gap, task: window.__longest_task };
  });
  const longest = Math.max(task, 0);
  console.log(
    `  wheel (25 notches) and five drags: longest task ${longest.toFixed(0)} ms (target <= 100 ms: ${longest <= 100 ? "met" : "not met"}), longest frame gap ${gap.toFixed(0)} ms (the page left alone as long: ${idle.toFixed(0)} ms); until rows cover the pane again (ms): ${JSON.stringify(blank)}`,
  );
}

await page.locator(".sidebar-nav .nav-item[data-tab=whatsapp]").click();
await open_conversation("Kişi 2");
await page.locator(".transcript-button").click();
const started = Date.now();
await page.getByRole("dialog", { name: "Integrity Transcript Scope Preview" }).getByRole("button", { name: "Generate Transcript" }).click();
await page.locator(".transcript-root-hash").waitFor({ timeout: 60_000 });
const took = Date.now() - started;
console.log(`Chromium, transcript of 5000 messages: ${took} ms to its document (target <= 2000 ms: ${took <= 2000 ? "met" : "not met"})`);

if (with_million) {
  const million_path = path.join(backup_root, million_folder);
  const call = timed(invoke_program, ["get_whatsapp_messages", JSON.stringify({ backupPath: million_path, chatJid: big_jid, accountType: "standard" })], { env: home.env });
  const bytes = call.run.stdout.length - 8;
  await page.locator(".sidebar-source select").selectOption(million_folder);
  await page.locator(".sidebar-nav .nav-item[data-tab=whatsapp]").click();
  await page.locator(".chat-card", { hasText: "Kişi 0" }).waitFor();
  await open_conversation("Kişi 1");
  const cdp = await page.context().newCDPSession(page);
  const heap = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "JSHeapUsedSize")?.value ?? 0;
  };
  await cdp.send("Performance.enable");
  const before = await heap();
  const opened = await open_conversation("Kişi 0");
  const after = await heap();
  const first = opened.ms ?? NaN;
  line("Chromium, 1,000,000 messages: click to first rows painted", first, "alone", call.ms, 3);
  console.log(
    `  ${first.toFixed(0)} ms after the click (target <= 1500 ms: ${first <= 1500 ? "met" : "not met"}); the header said "${opened.header ?? "(never seen loading)"}" while loading; the page's JavaScript heap grew by ${((after - before) / 1e6).toFixed(1)} MB for a ${(bytes / 1e6).toFixed(1)} MB answer: ${((after - before) / bytes).toFixed(2)} x (target <= 2)`,
  );
  const timeline = page.locator(".messages-timeline");
  const blank = {};
  for (const fraction of [0, 0.5, 0.25, 0.9]) {
    await timeline.evaluate((area, to) => {
      area.scrollTop = to * (area.scrollHeight - area.clientHeight);
    }, fraction);
    blank[`jump${fraction * 100}`] = await until_filled();
  }
  console.log(`  jumps to 0/50/25/90 %: until rows cover the pane again (ms): ${JSON.stringify(blank)}`);
}

await browser.close();
await server.stop();
rmSync(home.root, { recursive: true, force: true });
