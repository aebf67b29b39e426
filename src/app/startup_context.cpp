/*
 * Provides one immutable, empty asset table that lives as long as the process.
 */
#include "app/startup_context.h"

namespace quarnel {

const AssetTable& empty_asset_table() {
    static constexpr AssetTable table {};
    return table;
}

} // namespace quarnel
