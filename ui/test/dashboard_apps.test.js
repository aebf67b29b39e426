// The dashboard's picture choice and facts, and the apps view's merging,
// filtering and removal rules.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { test } from "node:test";
import { can_uninstall, device_usage, filter_apps, is_confirmed_name, merge_apps } from "../src/lib/apps.js";
import { device_picture_for, used_share, wallpaper_source_key, wallpaper_target } from "../src/lib/dashboard.js";

const catalog_text = readFileSync(new URL("../src/lib/device_catalog.json", import.meta.url), "utf8");
const catalog = JSON.parse(catalog_text);
const backend_catalog = new URL("../../resources/device_catalog.json", import.meta.url);

test("the UI's device catalogue is the backend's", { skip: !existsSync(backend_catalog) && "ui/ alone" }, () => {
  assert.equal(catalog_text, readFileSync(backend_catalog, "utf8"));
});

test("device pictures: the newest models come before the catalogue", () => {
  const cases = [
    [undefined, "iPhone", "/devices/com.apple.iphone-17-pro-9.png", "dynamic-island"],
    ["iPhone17,1", "iPhone 16 Pro", "/devices/com.apple.iphone-16-pro-1.png", "dynamic-island"],
    ["iPhone17,2", "iPhone 16 Pro", "/devices/com.apple.iphone-16-pro-1.png", "dynamic-island"],
    ["iPhone17,3", "iPhone 16", "/devices/com.apple.iphone-16-1.png", "dynamic-island"],
    ["iPhone17,5", "iPhone 16", "/devices/com.apple.iphone-16-1.png", "dynamic-island"],
    ["iPhone18,1", "iPhone 17", "/devices/com.apple.iphone-17-pro-9.png", "dynamic-island"],
    ["iPhone18,2", "iPhone 17 Pro", "/devices/com.apple.iphone-17-pro-9.png", "dynamic-island"],
    ["iPhone16,1", "iPhone 15 Pro", "/devices/com.apple.iphone-15-pro-1.png", "dynamic-island"],
    ["iPhone15,4", "iPhone 15", "/devices/com.apple.iphone-15-1.png", "dynamic-island"],
    ["iPhone12,8", undefined, undefined, "home-button"],
    ["iPhone9,1", undefined, undefined, "home-button"],
    ["iPhone14,2", undefined, undefined, "notch"],
    ["iPad13,18", "iPad (10th generation)", "/devices/com.apple.ipad-10-1.png", "notch"],
    ["Watch9,9", "Watch9,9", "/devices/com.apple.iphone-17-pro-9.png", "notch"],
    // Backup summaries name the model by its marketing name.
    ["iPad (10th generation)", "iPad (10th generation)", "/devices/com.apple.ipad-10-1.png", "notch"],
    ["iPhone SE", "iPhone SE", undefined, "home-button"],
  ];
  for (const [product, name, picture, notch] of cases) {
    const result = device_picture_for(product, "iPhone", catalog);
    if (name) assert.equal(result.marketingName, name, String(product));
    if (picture) assert.equal(result.imageUrl, picture, String(product));
    assert.equal(result.notchType, notch, String(product));
  }
});

test("wallpaper target, storage share and source labels", () => {
  assert.equal(wallpaper_target({ serialNumber: "DEV" }, { targetIdentifier: "T", id: "I" }), "DEV");
  assert.equal(wallpaper_target(null, { targetIdentifier: "T", serialNumber: "S", id: "I" }), "T");
  assert.equal(wallpaper_target(null, { id: "I" }), "I");
  assert.equal(wallpaper_target(null, null), null);
  assert.equal(used_share({ totalDiskBytes: 200, usedDiskBytes: 50 }), 25);
  assert.equal(used_share({ totalDiskBytes: 100, usedDiskBytes: 150 }), 100);
  assert.equal(used_share({ totalDiskBytes: 0, usedDiskBytes: 0 }), null);
  assert.equal(used_share({ totalDiskBytes: null, usedDiskBytes: 5 }), null);
  assert.equal(used_share({ totalDiskBytes: 100 }), null);
  assert.equal(wallpaper_source_key("springboard_lockdown"), "wallpaperSourceLive");
  assert.equal(wallpaper_source_key("backup_local"), "wallpaperSourceBackup");
  assert.equal(wallpaper_source_key("user_custom"), "wallpaperSourceCustom");
  assert.equal(wallpaper_source_key("screenshot"), "wallpaperSourceDefault");
});

const backup_apps = [
  { bundleId: "net.whatsapp.WhatsApp", name: "WhatsApp", version: "24.1", artist: "WhatsApp Inc." },
  { bundleId: "com.example.notes", name: "Notebook", version: "1.0", hasSharedDocuments: true },
  { bundleId: "com.example.old", name: "Old Game", version: "3.0" },
];
const live_apps = [
  { bundleId: "net.whatsapp.WhatsApp", displayName: "WhatsApp", version: "24.1", appType: "User" },
  { bundleId: "com.example.notes", displayName: "Notebook Pro", version: "1.1", appType: "User", uiFileSharingEnabled: true },
  { bundleId: "com.apple.mobilesafari", displayName: "Safari", version: "18.0", appType: "System" },
  { bundleId: "com.example.bare", version: "2.0", appType: "User" },
];

test("merging by bundle id gives one status per app and mode", () => {
  const statuses = (mode) => Object.fromEntries(merge_apps(backup_apps, live_apps, mode, "en").map((e) => [e.bundleId, e.status]));
  assert.deepEqual(statuses("comparison"), {
    "net.whatsapp.WhatsApp": "both",
    "com.example.notes": "version_changed",
    "com.example.old": "backup_only",
    "com.apple.mobilesafari": "live_only",
    "com.example.bare": "live_only",
  });
  assert.ok(Object.values(statuses("live")).every((status) => status === "live_only"));
  assert.ok(Object.values(statuses("backup")).every((status) => status === "backup_only"));
  const merged = merge_apps(backup_apps, live_apps, "comparison", "en");
  assert.equal(merged.find((e) => e.bundleId === "com.example.notes").name, "Notebook Pro");
  assert.equal(merged.find((e) => e.bundleId === "com.example.bare").name, "com.example.bare");
  assert.deepEqual(
    merged.map((e) => e.name),
    ["com.example.bare", "Notebook Pro", "Old Game", "Safari", "WhatsApp"],
  );
});

test("search and filters", () => {
  const merged = merge_apps(backup_apps, live_apps, "comparison", "en");
  const ids = (search, filter) => filter_apps(merged, search, filter, "en").map((e) => e.bundleId).sort();
  assert.deepEqual(ids("  whatsapp inc ", "all"), ["net.whatsapp.WhatsApp"]);
  assert.deepEqual(ids("", "docs"), ["com.example.notes"]);
  assert.deepEqual(ids("", "user"), ["com.example.bare", "com.example.notes", "net.whatsapp.WhatsApp"]);
  assert.equal(ids("", "all").length, 5);
});

test("device usage, who may be removed, and the typed name", () => {
  assert.equal(device_usage({ staticDiskUsage: 100, dynamicDiskUsage: 50 }), 150);
  assert.equal(device_usage({ dynamicDiskUsage: 50 }), 50);
  assert.equal(device_usage({}), null);
  assert.equal(device_usage(null), null);
  const entry = (bundleId, appType) => ({ bundleId, live: { appType } });
  assert.equal(can_uninstall(entry("com.example.bare", "User")), true);
  assert.equal(can_uninstall(entry("com.example.sys", "System")), false);
  assert.equal(can_uninstall(entry("com.apple.Pages", "User")), false);
  assert.equal(can_uninstall({ bundleId: "com.example.old", live: null }), false);
  assert.equal(is_confirmed_name("  Notebook Pro ", "Notebook Pro"), true);
  assert.equal(is_confirmed_name("notebook pro", "Notebook Pro"), false);
  assert.equal(is_confirmed_name("Notebook", "Notebook Pro"), false);
  assert.equal(is_confirmed_name("", ""), false);
});
