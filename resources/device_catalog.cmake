# The device catalogue is one JSON file that the web UI reads as it is; the
# backend compiles its text in as a string constant (device_catalog_data.h in
# the generated folder), refreshed whenever the file changes.
set(QUARNEL_DEVICE_CATALOG ${CMAKE_SOURCE_DIR}/resources/device_catalog.json)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUARNEL_DEVICE_CATALOG})
file(READ ${QUARNEL_DEVICE_CATALOG} QUARNEL_DEVICE_CATALOG_TEXT)
string(FIND "${QUARNEL_DEVICE_CATALOG_TEXT}" ")qzcatalog\"" QUARNEL_DEVICE_CATALOG_DELIMITER)
if(NOT QUARNEL_DEVICE_CATALOG_DELIMITER EQUAL -1)
  message(FATAL_ERROR "device_catalog.json holds the raw-string delimiter )qzcatalog\"")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/backup/catalog/device_catalog_data.h @ONLY CONTENT
"// Generated from resources/device_catalog.json; do not edit.
#pragma once
#include <string_view>
namespace quarnel::backup::catalog::generated {
inline constexpr std::string_view device_catalog_json = R\"qzcatalog(@QUARNEL_DEVICE_CATALOG_TEXT@)qzcatalog\";
}
")
