// The UI's copy of the device catalogue, bundled into the page's script. It is
// the backend's resources/device_catalog.json byte for byte (a unit test
// compares them), kept here so that ui/ builds on its own.
import catalog from "./device_catalog.json";

export const device_catalog = catalog;
