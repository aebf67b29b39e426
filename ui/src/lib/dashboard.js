// The dashboard's pure pieces: the picture and mock-up shape of a phone
// model, the device whose wallpaper is shown, the used share of storage and
// the labels of the wallpaper's source.

export const fallback_picture = "/devices/com.apple.iphone-17-pro-9.png";

const home_button_types = new Set(["iPhone10,1", "iPhone10,4", "iPhone10,2", "iPhone10,5", "iPhone12,8", "iPhone14,6"]);
const island_types = new Set(["iPhone15,2", "iPhone15,3", "iPhone15,4", "iPhone15,5"]);

function notch_type(product) {
  if (!product || ["iPhone18", "iPhone17", "iPhone16"].some((prefix) => product.startsWith(prefix)) || island_types.has(product)) {
    return "dynamic-island";
  }
  if (home_button_types.has(product) || ["iPhone7", "iPhone8", "iPhone9"].some((prefix) => product.startsWith(prefix))) {
    return "home-button";
  }
  return "notch";
}

// A backup's summary names its model by the marketing name already; that
// name stands for the first product type the catalogue gives it.
function product_type_of(name, catalog) {
  if (typeof name !== "string" || name === "") return null;
  if (Object.hasOwn(catalog, name)) return name;
  return Object.values(catalog).find((entry) => entry.marketingName === name)?.productType ?? name;
}

// `fallback_name` is `deviceColors.fallbackDeviceName` of the language;
// `catalog` the UI's device catalogue (lib/device_catalog.js).
export function device_picture_for(product_type, fallback_name, catalog) {
  const product = product_type_of(product_type, catalog);
  const notchType = notch_type(product);
  const picture = (marketingName, imageUrl) => ({ marketingName, imageUrl, notchType });
  if (product?.startsWith("iPhone18")) {
    const pro = [",2", ",3", ",4", "Pro"].some((part) => product.includes(part));
    return picture(pro ? "iPhone 17 Pro" : "iPhone 17", fallback_picture);
  }
  if (product?.startsWith("iPhone17")) {
    return product.includes(",1") || product.includes(",2")
      ? picture("iPhone 16 Pro", "/devices/com.apple.iphone-16-pro-1.png")
      : picture("iPhone 16", "/devices/com.apple.iphone-16-1.png");
  }
  if (product?.startsWith("iPhone16")) return picture("iPhone 15 Pro", "/devices/com.apple.iphone-15-pro-1.png");
  if (product === "iPhone15,4" || product === "iPhone15,5") return picture("iPhone 15", "/devices/com.apple.iphone-15-1.png");
  const entry = product && Object.hasOwn(catalog, product) ? catalog[product] : null;
  if (entry?.variants?.length > 0) return picture(entry.marketingName, entry.variants[0].normalImage || fallback_picture);
  return picture(product ?? fallback_name, fallback_picture);
}

// The UDID whose wallpaper the dashboard shows.
export function wallpaper_target(device, backup) {
  return device?.serialNumber || backup?.targetIdentifier || backup?.serialNumber || backup?.id || null;
}

// The used share of storage in per cent (0 .. 100), or null when it cannot be known.
export function used_share(device) {
  const total = Number(device?.totalDiskBytes);
  const used = device?.usedDiskBytes;
  if (!Number.isFinite(total) || total === 0 || used === null || used === undefined || !Number.isFinite(Number(used))) {
    return null;
  }
  return Math.min(100, Math.max(0, (Number(used) / total) * 100));
}

export function wallpaper_source_key(source) {
  if (source === "springboard_lockdown") return "wallpaperSourceLive";
  if (source === "backup_local") return "wallpaperSourceBackup";
  if (source === "user_custom") return "wallpaperSourceCustom";
  return "wallpaperSourceDefault";
}

export function device_label(device) {
  return device?.name || device?.productType || "iPhone";
}

// The last two components of a path.
export function short_location(path) {
  const parts = String(path ?? "").split("/").filter((part) => part !== "");
  return parts.slice(-2).join("/");
}

// "UDID: " with the first 14 characters and "...".
export function short_udid(udid) {
  return `UDID: ${String(udid ?? "").slice(0, 14)}...`;
}
