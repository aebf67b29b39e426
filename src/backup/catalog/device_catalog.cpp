/*
 * Looks names up in a JSON text compiled into the program, parsed on first use and shared by later
 * callers. A product type without a usable entry gets a name built from the product type itself,
 * so a lookup still gives a text when the catalogue is null.
 */
#include "backup/catalog/device_catalog.h"

#include "backup/catalog/device_catalog_data.h"

#include <fmt/format.h>

namespace quarnel::backup::catalog {

std::string_view device_catalog_text()
{
    return generated::device_catalog_json;
}

const nlohmann::json& load_device_catalog()
{
    // A function-local static gives the once-only, waiting initialisation; the
    // value is never destroyed because command threads may read it at exit.
    static const nlohmann::json* catalog = [] {
        // The false argument turns parse exceptions off: malformed text comes back as a discarded
        // value, which is stored as null.
        auto parsed = nlohmann::json::parse(device_catalog_text(), nullptr, false);
        return new nlohmann::json(parsed.is_discarded() ? nlohmann::json(nullptr) : std::move(parsed));
    }();
    return *catalog;
}

std::string product_display_name(std::string_view product_type)
{
    const auto& catalog = load_device_catalog();
    if (catalog.is_object()) {
        auto entry = catalog.find(product_type);
        // An entry of the wrong shape counts as missing and drops through to the fallbacks.
        if (entry != catalog.end() && entry->is_object()) {
            auto name = entry->find("marketingName");
            if (name != entry->end() && name->is_string()) return name->get<std::string>();
        }
    }
    if (product_type.starts_with("iPhone") || product_type.starts_with("iPad"))
        return fmt::format("Apple {}", product_type);
    return std::string(product_type);
}

} // namespace quarnel::backup::catalog
