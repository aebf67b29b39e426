// The UI's copy of the device catalogue: the backend's own file, bundled into
// the page's script.
import catalog from "../../../resources/device_catalog.json";

export const device_catalog = catalog;
