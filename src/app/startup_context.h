// The application context as start-up sees it: built once at start-up on the
// context thread and handed to the shell. The records themselves (the
// compiled-in configuration, the content security policy, the asset scope,
// the permission grant and the embedded asset table) are defined in
// app_config/app_context.h; start-up names them through here.
#pragma once

#include "app/app_context.h"

namespace quarnel {

using app_config::AppContext;
using app_config::AssetEntry;
using app_config::AssetTable;
using app_config::build_app_context;

// A table with no entries: the headless driver's, which serves no page.
const AssetTable& empty_asset_table();

} // namespace quarnel
