// The device catalogue: product type ("iPhone14,5") to marketing name
// ("iPhone 13") and the colour variants whose pictures the web UI shows.
//
// The catalogue is the file resources/device_catalog.json, which the web UI
// reads as it is and the backend compiles in. The backend reads only each
// entry's "marketingName".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quarnel::backup::catalog {

// The compiled-in text of the catalogue, byte for byte the file.
std::string_view device_catalog_text();

// The parsed catalogue: an object keyed by product type; a JSON null when the
// text does not parse. Parsed once, on the first call; a second thread
// arriving meanwhile waits for that parse. Read-only afterwards; any thread.
const nlohmann::json& load_device_catalog();

// The name shown for a product type: the catalogue's marketing name for the
// exact key; else "Apple {}" for a text beginning with "iPhone" or "iPad"
// ("Apple iPad99,1"); else the text unchanged ("Watch7,1").
std::string product_display_name(std::string_view product_type);

} // namespace quarnel::backup::catalog
