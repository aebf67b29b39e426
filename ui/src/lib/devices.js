// The connected devices as the shell keeps them: the list as received, with
// one entry per device for the views, and the device the views act on.

// One entry per serial number in first-seen order; a device listed twice is
// shown as USB when either of its entries is USB.
export function unique_devices(devices) {
  const by_serial = new Map();
  for (const device of devices ?? []) {
    const serial = device?.serialNumber;
    const known = by_serial.get(serial);
    if (!known || (known.connectionType !== "USB" && device.connectionType === "USB")) {
      by_serial.set(serial, device);
    }
  }
  return [...by_serial.values()];
}

// The device with the selected serial, else the first USB one, else the first.
export function active_device(unique, selected_udid) {
  if (!unique || unique.length === 0) return null;
  return (
    unique.find((device) => device.serialNumber === selected_udid) ??
    unique.find((device) => device.connectionType === "USB") ??
    unique[0]
  );
}

// "device-attached": the payload replaces any entry with its multiplexer
// number and becomes the selected device, unless the user chose a device
// that is still connected (`chosen`): that choice holds.
export function apply_attached(devices, payload, selected = null, chosen = false) {
  const list = [...devices.filter((device) => device.deviceId !== payload?.deviceId), payload];
  if (chosen && selected !== null && list.some((device) => device.serialNumber === selected)) {
    return { devices: list, selected, chosen: true };
  }
  return { devices: list, selected: payload?.serialNumber ?? null, chosen: false };
}

// "device-detached": the entries with that number go; when the selected
// device went with them, the first remaining entry is selected (and a choice
// of the user ends with the device it chose).
export function apply_detached(devices, selected, device_id, chosen = false) {
  const removed = devices.filter((device) => device.deviceId === device_id);
  const list = devices.filter((device) => device.deviceId !== device_id);
  const lost_selected =
    removed.some((device) => device.serialNumber === selected) && !list.some((device) => device.serialNumber === selected);
  if (!lost_selected) return { devices: list, selected, chosen };
  return { devices: list, selected: list[0]?.serialNumber ?? null, chosen: false };
}
