// One search rule for the whole page: the table of cases that the backend's
// files search passes too, run against every filter of the page, each over
// every field it searches; and no other lower-casing in the page's sources.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { test } from "node:test";
import { filter_apps, filter_sandbox_files } from "../src/lib/apps.js";
import { filter_issues, filter_permissions } from "../src/lib/audit.js";
import { filter_chats, filter_messages } from "../src/lib/chats.js";
import { filter_contacts, filter_lead_chats, filter_unified } from "../src/lib/leads.js";
import { filter_bookmarks, filter_events, filter_notes, filter_reminders, filter_threads } from "../src/lib/personal_data.js";
import { filter_photos } from "../src/lib/photos_gallery.js";
import { lower_case, search_fold, search_matches } from "../src/lib/search_fold.js";
import { filter_conversations } from "../src/lib/sms.js";
import { filter_items } from "../src/lib/timeline.js";

const cases = JSON.parse(readFileSync(new URL("./search_fold_cases.json", import.meta.url), "utf8")).cases;

// Each filter of the page: how it is called with one record and a query, and
// the records that hold the searched text in each of the fields it searches
// (the other fields missing, or empty where the view always has them).
const filters = [
  {
    view: "WhatsApp chat list",
    run: (records, q) => filter_chats(records, q),
    records: (t) => [{ jid: "", name: t }, { jid: t }, { jid: "", lastMessageText: t }],
  },
  {
    view: "WhatsApp messages",
    run: (records, q) => filter_messages(records, "all", q),
    records: (t) => [{ mediaType: 0, text: t }, { mediaType: 0, senderName: t }, { mediaType: 0, formattedDate: t }],
  },
  {
    view: "SMS conversations",
    run: (records, q) => filter_conversations(records, q),
    records: (t) => [{ chatIdentifier: "", displayName: t }, { chatIdentifier: t }, { chatIdentifier: "", lastMessageText: t }],
  },
  {
    view: "calendar",
    run: (records, q) => filter_events(records, { query: q }),
    records: (t) => [{ summary: t }, { description: t }, { locationTitle: t }, { locationAddress: t }],
  },
  { view: "notes", run: (records, q) => filter_notes(records, q), records: (t) => [{ title: t }, { snippet: t }, { bodyHtml: t }] },
  { view: "reminders", run: (records, q) => filter_reminders(records, { query: q }), records: (t) => [{ title: t }, { notes: t }] },
  { view: "bookmarks", run: (records, q) => filter_bookmarks(records, q), records: (t) => [{ title: t, url: "" }, { title: "", url: t }] },
  {
    view: "Instagram threads",
    run: (records, q) => filter_threads(records, q),
    records: (t) => [{ title: t, participants: [] }, { title: "", participants: ["", t] }],
  },
  {
    view: "apps list",
    run: (records, q) => filter_apps(records, q, "all"),
    records: (t) => [
      { name: t, bundleId: "" },
      { bundleId: t },
      { bundleId: "", backup: { artist: t } },
      { bundleId: "", backup: { genre: t } },
      { bundleId: "", live: { signerIdentity: t } },
    ],
  },
  { view: "an app's sandbox files", run: (records, q) => filter_sandbox_files(records, q), records: (t) => [{ relativePath: t }] },
  {
    view: "leads: chats",
    run: (records, q) => filter_lead_chats(records, "all", 50, q),
    records: (t) => [{ jid: "", name: t }, { jid: t }, { jid: "", lastMessageText: t }],
  },
  {
    view: "leads: contacts",
    run: (records, q) => filter_contacts(records, "all", q),
    records: (t) => [{ fullName: t }, { organization: t }, { phoneNumbers: [t] }, { emails: ["", t] }],
  },
  { view: "leads: unified", run: (records, q) => filter_unified(records, q), records: (t) => [{ displayName: t }, { displayPhone: t }] },
  {
    view: "photos",
    run: (records, q) => filter_photos(records, "all", q),
    records: (t) => [{ filename: t, extension: "", mediaType: "image" }, { filename: "", extension: t, mediaType: "video" }],
  },
  {
    view: "privacy report's permissions",
    run: (records, q) => filter_permissions(records, q),
    records: (t) => [{ clientDisplayName: t, serviceLabel: "" }, { clientDisplayName: "", serviceLabel: t }],
  },
  {
    view: "audit's issues",
    run: (records, q) => filter_issues(records, q),
    records: (t) => [{ domain: t, relativePath: "" }, { domain: "", relativePath: t }],
  },
  {
    view: "time machine",
    run: (records, q) => filter_items(records, { query: q }),
    records: (t) => [{ kind: "added", category: "photos", relativePath: t, domain: "" }, { kind: "missing", category: "apps", relativePath: "", domain: t }],
  },
];

test("the fold finds as the table of cases says", () => {
  for (const { query, text, finds } of cases) {
    assert.equal(search_fold(text).includes(search_fold(query)), finds, `${query} in ${text}`);
    assert.equal(search_matches(query, [undefined, null, text]), finds, `search_matches: ${query} in ${text}`);
  }
});

test("every filter of the page finds as the table of cases says, in each field it searches", () => {
  for (const { view, run, records } of filters) {
    for (const { query, text, finds } of cases) {
      records(text).forEach((record, field) => {
        assert.equal(run([record], query).length, finds ? 1 : 0, `${view}, field ${field}: ${JSON.stringify(query)} in ${JSON.stringify(text)}`);
      });
    }
  }
});

test("a filter keeps, of many records, those the fold finds, in their order", () => {
  const texts = ["İstanbul toplantısı", "ISPARTA gezisi", "Infinity Blade", "Straße", "istanbul'a dönüş", "Ankara"];
  const expected = (query) => texts.filter((t) => search_fold(t).includes(search_fold(query)));
  for (const { view, run, records } of filters) {
    const all = texts.map((t) => records(t)[0]);
    for (const query of ["istanbul", "ISPARTA", "ı", "ß", "zzz"]) {
      const kept = run(all, query).map((record) => all.indexOf(record));
      assert.deepEqual(kept.map((at) => texts[at]), expected(query), `${view}: ${query}`);
    }
  }
});

test("the plain lower case is Unicode's, without the search's Turkish rule", () => {
  const cases_lower = [
    ["", ""],
    [null, ""],
    [undefined, ""],
    ["İ", "i\u0307"],
    ["I", "i"],
    ["ı", "ı"],
    ["ΟΔΟΣ", "οδος"],
    ["Device Is Locked", "device is locked"],
  ];
  for (const [value, lowered] of cases_lower) assert.equal(lower_case(value), lowered, String(value));
});

// The page's sources, for the check below: every .js and .jsx file of ui/src.
function sources(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = new URL(entry.name + (entry.isDirectory() ? "/" : ""), folder);
    if (entry.isDirectory()) return sources(path);
    return /\.jsx?$/.test(entry.name) ? [path] : [];
  });
}

test("no source of the page lower-cases for itself: searches fold and other matches lower-case in one module", () => {
  const root = new URL("../src/", import.meta.url);
  const fold_module = new URL("lib/search_fold.js", root).href;
  const files = sources(root);
  assert.ok(files.length > 50, "the page's sources are found");
  const found = [];
  for (const file of files) {
    if (file.href === fold_module) continue;
    readFileSync(file, "utf8")
      .split("\n")
      .forEach((line, index) => {
        // Asking whether a language code is Turkish is no text match.
        const rest = line.replace(/\.toLowerCase\(\)\.startsWith\("tr"\)/g, "");
        if (/to(Locale)?LowerCase/.test(rest)) found.push(`${file.href.slice(root.href.length)}:${index + 1}: ${line.trim()}`);
      });
  }
  assert.deepEqual(found, []);
});
