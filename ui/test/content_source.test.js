// The content-source rule and the wizard's verification of a new backup.
import assert from "node:assert/strict";
import { test } from "node:test";
import { resolve_content_source } from "../src/lib/content_source.js";
import { is_backup_verified, wizard_status_kind } from "../src/lib/live_backup.js";
import { sections, tab_ids, visible_tabs, whatsapp_account_for_tab } from "../src/lib/tabs.js";

const backup = { id: "b", path: "/b" };
const device = { serialNumber: "S" };

test("eighteen tabs in four sections, WhatsApp tabs only with their accounts", () => {
  assert.equal(tab_ids.length, 18);
  assert.equal(new Set(tab_ids).size, 18);
  assert.deepEqual(sections.map((s) => s.id), ["overview", "business", "media", "hardware"]);
  const business = sections[1];
  assert.deepEqual(visible_tabs(business, { hasStandardAccount: true, hasBusinessAccount: false }), ["whatsapp", "leads", "sms"]);
  assert.deepEqual(visible_tabs(business, { hasStandardAccount: false, hasBusinessAccount: true }), ["whatsapp_business", "leads", "sms"]);
  // The active tab stays listed while its view is on screen.
  assert.deepEqual(visible_tabs(business, { hasStandardAccount: false, hasBusinessAccount: false, activeTab: "whatsapp_business" }), [
    "whatsapp_business",
    "leads",
    "sms",
  ]);
  assert.equal(whatsapp_account_for_tab("whatsapp"), "standard");
  assert.equal(whatsapp_account_for_tab("whatsapp_business"), "business");
  assert.equal(whatsapp_account_for_tab("sms"), null);
});

test("which source each tab reads", () => {
  const cases = [
    // tab, content source, device, selected backup -> live mode, effective backup, shown mode
    ["calendar", "auto", device, backup, false, backup, "backup"],
    ["calendar", "live", device, backup, true, null, "live"],
    ["calendar", "backup", null, null, false, null, "backup"],
    ["files", "auto", device, backup, true, null, "live"],
    ["photos", "auto", device, backup, true, null, "live"],
    ["files", "auto", null, backup, false, backup, "backup"],
    ["files", "backup", device, backup, false, backup, "backup"],
    ["files", "live", null, backup, true, null, "live"],
    ["dashboard", "auto", device, null, true, null, "live"],
    ["apps", "live", device, backup, true, null, "live"],
  ];
  for (const [tab, contentSource, activeDevice, selectedBackup, live, effective, shown] of cases) {
    const name = `${tab} ${contentSource} ${activeDevice ? "device" : "no device"} ${selectedBackup ? "backup" : "no backup"}`;
    assert.deepEqual(
      resolve_content_source({ tab, contentSource, activeDevice, selectedBackup }),
      { liveMode: live, effectiveBackup: effective, sourceMode: shown },
      name,
    );
  }
});

test("a new backup is verified only once it finished after the dialog opened", () => {
  const baseline = { isActivelyWriting: false, snapshotState: "finished", lastModifiedEpochSecs: 1000 };
  const cases = [
    ["finished later", baseline, { ...baseline, lastModifiedEpochSecs: 1001 }, true],
    ["still writing", baseline, { ...baseline, isActivelyWriting: true, lastModifiedEpochSecs: 1001 }, false],
    ["not finished", baseline, { ...baseline, snapshotState: "uploading", lastModifiedEpochSecs: 1001 }, false],
    ["finished before opening", baseline, baseline, false],
    ["no time now", baseline, { isActivelyWriting: false, snapshotState: "finished" }, false],
    ["no time at opening", { snapshotState: "finished" }, { ...baseline, lastModifiedEpochSecs: 1001 }, false],
    ["no baseline", null, baseline, false],
    ["no status", baseline, null, false],
  ];
  for (const [name, before, after, expected] of cases) assert.equal(is_backup_verified(before, after), expected, name);
  assert.equal(wizard_status_kind({ isActivelyWriting: true, totalFiles: 4 }), "active");
  assert.equal(wizard_status_kind({ totalFiles: 4 }), "existing");
  assert.equal(wizard_status_kind({ totalFiles: 0 }), "waiting");
  assert.equal(wizard_status_kind(null), "waiting");
});
