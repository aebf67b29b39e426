// The filters and link rules of the personal-data views.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  bookmark_depths,
  bookmark_title,
  count_bookmarks,
  date_part,
  distinct_values,
  filter_bookmarks,
  filter_events,
  filter_notes,
  filter_reminders,
  filter_threads,
  is_web_url,
  note_copy_text,
  note_folder_shown,
  safe_colour,
  safe_link_href,
  strip_tags,
} from "../src/lib/personal_data.js";
import { sanitize_note_html } from "../src/lib/personal_note_html.js";

const events = [
  { id: 1, summary: "Toplantı", description: null, locationTitle: "Ofis", locationAddress: "Büyükdere", calendarTitle: "İş" },
  { id: 2, summary: "Doktor", description: "Kontrol", locationTitle: null, locationAddress: null, calendarTitle: null },
  { id: 3, summary: "Yemek", description: "", locationTitle: "", locationAddress: "Kadıköy", calendarTitle: "Ev" },
];

test("events by query over four fields and by calendar; an event without calendar only under all", () => {
  const cases = [
    [{}, [1, 2, 3]],
    [{ query: "KONTROL" }, [2]],
    [{ query: "ofis" }, [1]],
    [{ query: "kadıköy" }, [3]],
    [{ calendar: "İş" }, [1]],
    [{ calendar: "Ev", query: "toplantı" }, []],
    [{ calendar: "all", query: "o" }, [1, 2]],
  ];
  for (const [filters, ids] of cases) {
    assert.deepEqual(filter_events(events, filters).map((e) => e.id), ids, JSON.stringify(filters));
  }
  assert.deepEqual(distinct_values([...events, { calendarTitle: "İş" }], "calendarTitle"), ["İş", "Ev"]);
});

test("notes match title, snippet or the raw HTML", () => {
  const notes = [
    { id: 1, title: "Alışveriş", snippet: "Süt", bodyHtml: "<b>ekmek</b>" },
    { id: 2, title: "Plan", snippet: null, bodyHtml: null },
  ];
  for (const [query, ids] of [["", [1, 2]], ["süt", [1]], ["<b>", [1]], ["PLAN", [2]], ["yok", []]]) {
    assert.deepEqual(filter_notes(notes, query).map((n) => n.id), ids, query);
  }
});

test("reminders by query, status and list", () => {
  const reminders = [
    { id: 1, title: "Süt al", notes: "", isCompleted: false, listName: "Ev" },
    { id: 2, title: "Rapor", notes: "Cuma", isCompleted: true, listName: "İş", priority: 0 },
    { id: 3, title: "Ara", notes: null, isCompleted: false, listName: null },
  ];
  const cases = [
    [{}, [1, 2, 3]],
    [{ status: "pending" }, [1, 3]],
    [{ status: "completed" }, [2]],
    [{ list: "Ev" }, [1]],
    [{ query: "cuma", status: "pending" }, []],
    [{ query: "cuma" }, [2]],
  ];
  for (const [filters, ids] of cases) {
    assert.deepEqual(filter_reminders(reminders, filters).map((r) => r.id), ids, JSON.stringify(filters));
  }
});

test("bookmarks by title or address; folders are not counted", () => {
  const bookmarks = [
    { id: 1, title: "Favoriler", url: null, isFolder: true },
    { id: 2, title: "Haberler", url: "https://example.com/news", isFolder: false },
    { id: 3, title: null, url: "ftp://files.example.com", isFolder: false },
  ];
  assert.equal(count_bookmarks(bookmarks), 2);
  assert.deepEqual(filter_bookmarks(bookmarks, "EXAMPLE").map((b) => b.id), [2, 3]);
  assert.deepEqual(filter_bookmarks(bookmarks, "favori").map((b) => b.id), [1]);
});

test("bookmarks in Safari's tree: depth by folder, Safari's folders in the interface's words, Reading List items not counted", () => {
  const en = { favorites: "Favorites", readingList: "Reading List", untitled: "Untitled Bookmark" };
  const bookmarks = [
    { id: 1, title: "Favoriler", url: null, parentId: 0, isFolder: true, safariFolder: "favorites" },
    { id: 10, title: "Klasör", url: null, parentId: 1, isFolder: true, safariFolder: null },
    { id: 11, title: "Haber", url: "https://example.com/", parentId: 10, isFolder: false, safariFolder: null },
    { id: 12, title: "", url: "https://menu.example.com/", parentId: 0, isFolder: false, safariFolder: null },
    { id: 13, title: "Yetim", url: "https://yetim.example.com/", parentId: 99, isFolder: false, safariFolder: null },
    { id: 9, title: "Okuma Listesi", url: "", parentId: 0, isFolder: true, safariFolder: "readingList" },
    { id: 40, title: "Sonra", url: "https://sonra.example.com/", parentId: 9, isFolder: false, safariFolder: null },
  ];
  assert.deepEqual([...bookmark_depths(bookmarks)], [[1, 0], [10, 1], [11, 2], [12, 0], [13, 0], [9, 0], [40, 1]]);
  assert.deepEqual(bookmarks.map((b) => bookmark_title(b, en)), ["Favorites", "Klasör", "Haber", "https://menu.example.com/", "Yetim", "Reading List", "Sonra"]);
  assert.equal(count_bookmarks(bookmarks), 3);
});

test("a note's folder as its store names it; the stores' defaults in the interface's words", () => {
  const en = { defaultFolder: "Notes", icloudFolder: "iCloud Notes" };
  assert.equal(note_folder_shown("My New Folder", en), "My New Folder");
  assert.equal(note_folder_shown("Notes", en), "Notes");
  assert.equal(note_folder_shown("iCloud Notları", en), "iCloud Notes");
  assert.equal(note_folder_shown("Notlar", en), "Notes");
});

test("threads by title or any participant", () => {
  const threads = [
    { threadId: "a", title: "Ayşe", participants: ["Ayşe", "Ben"] },
    { threadId: "b", title: "Grup", participants: ["Mehmet", "Zeynep"] },
    { threadId: "c", title: "Eski", participants: null },
  ];
  assert.deepEqual(filter_threads(threads, "zey").map((t) => t.threadId), ["b"]);
  assert.deepEqual(filter_threads(threads, "").map((t) => t.threadId), ["a", "b", "c"]);
});

test("the date part of a formatted date", () => {
  for (const [input, expected] of [["2025-03-14 09:26", "2025-03-14"], ["2025-03-14", "2025-03-14"], [null, ""], ["", ""]]) {
    assert.equal(date_part(input), expected, String(input));
  }
});

test("tags are removed up to the next '>' or to the end; escaped text comes back", () => {
  const cases = [
    ["<div>Süt</div><div>Ekmek<br>Çay</div>", "SütEkmekÇay"],
    ["a < b", "a "],
    ["x <b>kalın</b", "x kalın"],
    ["Tom &amp; Jerry &lt;3", "Tom & Jerry <3"],
    ["&amp;lt;", "&lt;"],
    ["", ""],
  ];
  for (const [html, expected] of cases) assert.equal(strip_tags(html), expected, html);
});

test("the copied text of a note: its body without tags, else the snippet, else the title", () => {
  const cases = [
    [{ title: "T", snippet: "S", bodyHtml: "<p>Gövde</p>" }, "Gövde"],
    [{ title: "T", snippet: "S", bodyHtml: "<br>" }, "S"],
    [{ title: "T", snippet: null, bodyHtml: null }, "T"],
    [{ title: "T", snippet: "", bodyHtml: "a < b" }, "a "],
  ];
  for (const [note, expected] of cases) assert.equal(note_copy_text(note), expected, JSON.stringify(note));
});

test("which addresses open: web addresses for bookmarks; http, https and mailto for links", () => {
  const cases = [
    // [text, is_web_url, safe_link_href]
    ["https://example.com/a?b=1", true, "https://example.com/a?b=1"],
    ["HTTP://EXAMPLE.COM", true, "http://example.com/"],
    ["  https://example.com  ", true, "https://example.com/"],
    ["mailto:ali@example.com", false, "mailto:ali@example.com"],
    ["ftp://files.example.com", false, null],
    ["javascript:alert(1)", false, null],
    ["JaVaScRiPt:alert(1)", false, null],
    ["data:text/html,<script>alert(1)</script>", false, null],
    ["file:///etc/passwd", false, null],
    ["/index.html", false, null],
    ["example.com", false, null],
    ["", false, null],
    [null, false, null],
  ];
  for (const [value, web, href] of cases) {
    assert.equal(is_web_url(value), web, `is_web_url ${value}`);
    assert.equal(safe_link_href(value), href, `safe_link_href ${value}`);
  }
});

test("without an HTML parser a note's markup is dropped and its text escaped", () => {
  const cases = [
    ["", ""],
    ["<b>Kalın</b> yazı", "Kalın yazı"],
    ['<script>alert(1)</script><a href="javascript:x()" onclick="y()">bağlantı</a>', "alert(1)bağlantı"],
    ["Tom &amp; &lt;img src=x onerror=alert(1)&gt;", "Tom &amp; &lt;img src=x onerror=alert(1)&gt;"],
  ];
  for (const [html, expected] of cases) assert.equal(sanitize_note_html(html, null), expected, html);
});

test("only hex colours from a backup reach a style", () => {
  const cases = [
    ["#FF2968", "#FF2968"],
    [" #1badf8 ", "#1badf8"],
    ["#abc", "#abc"],
    ["#12345", ""],
    ["red", ""],
    ["url(https://example.com/x.png)", ""],
    ["#fff;background:url(x)", ""],
    [null, ""],
  ];
  for (const [value, expected] of cases) assert.equal(safe_colour(value), expected, String(value));
});
