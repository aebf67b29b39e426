// The connected devices: loaded at mount, then kept current by the
// "device-attached" and "device-detached" events. Only inside the desktop
// shell; in a preview the list stays empty.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { is_desktop_shell, listen } from "../bridge/index.js";
import { active_device, apply_attached, apply_detached, unique_devices } from "../lib/devices.js";
import { cmd } from "../lib/commands.js";
import { use_command } from "./use_command.js";

export function use_devices({ onDeviceAttached, onDeviceDetached } = {}) {
  // `chosen`: the selected device is the user's choice, which a device event leaves alone.
  const [state, set_state] = useState({ devices: [], selected: null, chosen: false });
  const scanning = use_command();
  const isScanningDevices = scanning.busy;
  const run_scan = scanning.run;
  const [deviceError, set_device_error] = useState(null);
  const [listening, set_listening] = useState(false);
  const callbacks = useRef({ onDeviceAttached, onDeviceDetached });
  callbacks.current = { onDeviceAttached, onDeviceDetached };

  const loadConnectedDevices = useCallback(async () => {
    if (!is_desktop_shell()) return;
    set_device_error(null);
    const answer = await run_scan(cmd.list_connected_devices);
    set_state((current) => ({ ...current, devices: answer.ok && Array.isArray(answer.value) ? answer.value : [] }));
    if (!answer.ok) set_device_error(answer.error);
  }, [run_scan]);

  useEffect(() => {
    if (!is_desktop_shell()) return undefined;
    let mounted = true;
    loadConnectedDevices();
    const subscriptions = [
      listen("device-attached", ({ payload }) => {
        if (!payload || typeof payload !== "object") return;
        set_state((current) => apply_attached(current.devices, payload, current.selected, current.chosen));
        callbacks.current.onDeviceAttached?.(payload);
      }),
      listen("device-detached", ({ payload }) => {
        set_state((current) => apply_detached(current.devices, current.selected, payload, current.chosen));
        callbacks.current.onDeviceDetached?.(payload);
      }),
    ];
    Promise.all(subscriptions).then(
      () => mounted && set_listening(true),
      (error) => console.error("Failed to subscribe to device events:", error),
    );
    return () => {
      mounted = false;
      for (const subscription of subscriptions) {
        subscription
          .then((unsubscribe) => unsubscribe())
          .catch((error) => console.error("Failed to unsubscribe from device events:", error));
      }
    };
  }, [loadConnectedDevices]);

  const uniqueDevices = useMemo(() => unique_devices(state.devices), [state.devices]);
  const activeDevice = useMemo(() => active_device(uniqueDevices, state.selected), [uniqueDevices, state.selected]);
  const setSelectedDeviceUdid = useCallback(
    (udid) => set_state((current) => ({ ...current, selected: udid, chosen: true })),
    [],
  );

  return {
    connectedDevices: state.devices,
    uniqueDevices,
    activeDevice,
    selectedDeviceUdid: state.selected,
    setSelectedDeviceUdid,
    isScanningDevices,
    deviceError,
    loadConnectedDevices,
    listening,
  };
}
