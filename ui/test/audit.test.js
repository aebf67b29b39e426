// The verdict, search and pages of the audit view.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  permission_reason_shown,
  audit_verdict,
  filter_issues,
  filter_permissions,
  initial_backup_path,
  issues_per_page,
  page_count,
  page_items,
  status_key,
} from "../src/lib/audit.js";

test("the verdict of a report", () => {
  const cases = [
    [{ missingFiles: 3, checkedFiles: 10, snapshotState: "finished" }, "issues", 3, true],
    [{ unreadableFiles: 1, sizeMismatchFiles: 1, invalidFiles: 1, checkedFiles: 10, snapshotState: "finished" }, "issues", 3, true],
    [{ missingFiles: 0, checkedFiles: 10, snapshotState: "finished" }, "passed", 0, false],
    [{ missingFiles: 0, checkedFiles: 10, snapshotState: "uploading" }, "unfinished", 0, true],
    [{ checkedFiles: 10, snapshotState: "" }, "unfinished", 0, true],
    [{ checkedFiles: 0, snapshotState: "finished" }, "noFiles", 0, true],
  ];
  for (const [report, title, issues, attention] of cases) {
    assert.deepEqual(audit_verdict(report), { title, issues, attention }, JSON.stringify(report));
  }
  assert.deepEqual(["finished", "uploading", "", null].map(status_key), ["statusFinished", "statusUnfinished", "statusUnknown", "statusUnknown"]);
});

test("the backup the view starts with", () => {
  const backups = [{ path: "/a" }, { path: "/b" }];
  assert.equal(initial_backup_path(backups, { path: "/b" }), "/b");
  assert.equal(initial_backup_path(backups, null), "/a");
  assert.equal(initial_backup_path([], null), "");
});

test("75 issues make pages of 30, 30 and 15; an empty list still has one page", () => {
  const issues = Array.from({ length: 75 }, (_, i) => ({ fileId: String(i), domain: "HomeDomain", relativePath: `f${i}` }));
  assert.equal(page_count(issues.length, issues_per_page), 3);
  assert.deepEqual([0, 1, 2].map((page) => page_items(issues, page, issues_per_page).length), [30, 30, 15]);
  assert.equal(page_items(issues, 2, issues_per_page)[0].fileId, "60");
  assert.equal(page_count(0, issues_per_page), 1);
});

test("issues are searched in domain and path, lowered for the language", () => {
  const issues = [
    { domain: "AppDomain-net.whatsapp.WhatsApp", relativePath: "Documents/İŞ.txt" },
    { domain: "CameraRollDomain", relativePath: "Media/DCIM/IMG_1.JPG" },
  ];
  const cases = [
    ["", "en", 2],
    ["whatsapp documents", "en", 1],
    ["camerarolldomain media", "en", 1],
    ["iş", "tr", 1],
    // Turkish lowers "I" to "ı"; the plain lowering still finds it.
    ["img_1", "tr", 1],
    ["ımg_1", "tr", 1],
    ["yok", "en", 0],
  ];
  for (const [query, language, count] of cases) {
    assert.equal(filter_issues(issues, query, language).length, count, `${query} (${language})`);
  }
});

test("permissions are searched by app name or permission label", () => {
  const permissions = [
    { clientDisplayName: "WhatsApp", serviceLabel: "Camera" },
    { clientDisplayName: "Maps", serviceLabel: "Location" },
  ];
  assert.deepEqual(filter_permissions(permissions, "CAM").map((p) => p.clientDisplayName), ["WhatsApp"]);
  assert.deepEqual(filter_permissions(permissions, "maps").map((p) => p.serviceLabel), ["Location"]);
  assert.equal(filter_permissions(permissions, "").length, 2);
});

test("a permission's reason: unknown where the store has none, a bare code in the interface's words", () => {
  const en = { reasonUnknown: "Unknown", reasonNumbered: "Reason {number}" };
  const shown = (text) => `shown:${text}`;
  assert.equal(permission_reason_shown(null, en, shown), "Unknown");
  assert.equal(permission_reason_shown(undefined, en, shown), "Unknown");
  assert.equal(permission_reason_shown("Sebep 0", en, shown), "Reason 0");
  assert.equal(permission_reason_shown("Sebep 12", en, shown), "Reason 12");
  assert.equal(permission_reason_shown("Kullanıcı Ayarı (User Set)", en, shown), "shown:Kullanıcı Ayarı (User Set)");
});
