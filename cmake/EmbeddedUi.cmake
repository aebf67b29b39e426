# The web UI inside the executable: the UI is built with npm into the build
# folder (never into ui/), quarnel-embed-assets compresses every file of it into
# one blob and writes the asset table's source, and quarnel_app compiles that
# source. Without ui/ (or with QUARNEL_BUILD_UI off) a small placeholder page is
# embedded instead, so every build has a page to show.
#
#   QUARNEL_UI_DIR      the UI's sources (default: ui/)
#   QUARNEL_UI_DIST     an already built UI folder to embed as it is
#   QUARNEL_DEV_SERVER  load the page from the development server (development only)

set(QUARNEL_UI_DIR "${CMAKE_SOURCE_DIR}/ui" CACHE PATH "The web UI's source folder")
set(QUARNEL_UI_DIST "" CACHE PATH "An already built web UI folder to embed instead of building QUARNEL_UI_DIR")
option(QUARNEL_DEV_SERVER "Load the page from the development server on port 1420 instead of the embedded table" OFF)
if(QUARNEL_DEV_SERVER)
  target_compile_definitions(quarnel_app PUBLIC QUARNEL_DEV_SERVER=1)
endif()

set(quarnel_ui_stage ${CMAKE_BINARY_DIR}/ui-dist)
set(quarnel_generated ${CMAKE_BINARY_DIR}/generated/app)
set(quarnel_injected_scripts ${CMAKE_SOURCE_DIR}/src/shell/desktop/link_watcher.js)

if(QUARNEL_UI_DIST)
  file(GLOB_RECURSE quarnel_ui_inputs CONFIGURE_DEPENDS ${QUARNEL_UI_DIST}/*)
  set(quarnel_ui_input_dir ${QUARNEL_UI_DIST})
  set(quarnel_ui_depends ${quarnel_ui_inputs})
  message(STATUS "Embedding the built UI of ${QUARNEL_UI_DIST}")
elseif(QUARNEL_BUILD_UI AND EXISTS ${QUARNEL_UI_DIR}/package.json)
  find_program(QUARNEL_NPM npm REQUIRED)
  file(GLOB_RECURSE quarnel_ui_sources CONFIGURE_DEPENDS
    ${QUARNEL_UI_DIR}/src/* ${QUARNEL_UI_DIR}/public/*)
  file(GLOB quarnel_ui_top CONFIGURE_DEPENDS
    ${QUARNEL_UI_DIR}/index.html ${QUARNEL_UI_DIR}/package.json ${QUARNEL_UI_DIR}/package-lock.json
    ${QUARNEL_UI_DIR}/vite.config.*)
  # "npm run build" when the UI declares it; otherwise Vite directly, which is
  # what such a script would run.
  file(READ ${QUARNEL_UI_DIR}/package.json quarnel_ui_package)
  string(JSON quarnel_ui_build_script ERROR_VARIABLE quarnel_ui_no_script GET "${quarnel_ui_package}" scripts build)
  if(quarnel_ui_no_script)
    set(quarnel_ui_build ${QUARNEL_NPM} exec --no -- vite build)
  else()
    set(quarnel_ui_build ${QUARNEL_NPM} run build --)
  endif()
  add_custom_command(
    OUTPUT ${quarnel_ui_stage}.stamp
    COMMAND ${quarnel_ui_build} --outDir ${quarnel_ui_stage} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${quarnel_ui_stage}.stamp
    WORKING_DIRECTORY ${QUARNEL_UI_DIR}
    DEPENDS ${quarnel_ui_sources} ${quarnel_ui_top}
    COMMENT "Building the web UI"
    VERBATIM)
  set(quarnel_ui_input_dir ${quarnel_ui_stage})
  set(quarnel_ui_depends ${quarnel_ui_stage}.stamp)
  message(STATUS "Building and embedding the web UI of ${QUARNEL_UI_DIR}")
else()
  set(quarnel_placeholder ${CMAKE_SOURCE_DIR}/src/app/placeholder_ui)
  file(GLOB_RECURSE quarnel_placeholder_files CONFIGURE_DEPENDS ${quarnel_placeholder}/*)
  add_custom_command(
    OUTPUT ${quarnel_ui_stage}.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${quarnel_ui_stage}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${quarnel_placeholder} ${quarnel_ui_stage}
    COMMAND ${CMAKE_COMMAND} -E touch ${quarnel_ui_stage}.stamp
    DEPENDS ${quarnel_placeholder_files}
    COMMENT "Staging the placeholder page (no web UI to build)"
    VERBATIM)
  set(quarnel_ui_input_dir ${quarnel_ui_stage})
  set(quarnel_ui_depends ${quarnel_ui_stage}.stamp)
  message(STATUS "No web UI to build: embedding the placeholder page")
endif()

# The device pictures under "/devices/" are the project's own, drawn from the
# device catalogue (whose picture names the page uses), and the five newest
# phones' pictures that the overview names beside it, into a folder of their
# own beside whichever UI is embedded.
set(quarnel_device_pictures ${CMAKE_BINARY_DIR}/device-pictures)
add_custom_command(
  OUTPUT ${quarnel_device_pictures}.stamp
  COMMAND quarnel-draw-devices --catalog ${QUARNEL_DEVICE_CATALOG} --output ${quarnel_device_pictures}/devices
    --extra /devices/com.apple.iphone-17-pro-9.png --extra /devices/com.apple.iphone-16-pro-1.png
    --extra /devices/com.apple.iphone-16-1.png --extra /devices/com.apple.iphone-15-pro-1.png
    --extra /devices/com.apple.iphone-15-1.png
  COMMAND ${CMAKE_COMMAND} -E touch ${quarnel_device_pictures}.stamp
  DEPENDS quarnel-draw-devices ${QUARNEL_DEVICE_CATALOG}
  COMMENT "Drawing the device pictures"
  VERBATIM)

set(quarnel_injected_arguments)
foreach(script ${quarnel_injected_scripts})
  list(APPEND quarnel_injected_arguments --injected-script ${script})
endforeach()

add_custom_command(
  OUTPUT ${quarnel_generated}/embedded_assets.cpp ${quarnel_generated}/embedded_assets.bin
  COMMAND quarnel-embed-assets --input ${quarnel_ui_input_dir}
    --output-cpp ${quarnel_generated}/embedded_assets.cpp
    --output-blob ${quarnel_generated}/embedded_assets.bin
    --extra-input ${quarnel_device_pictures}
    ${quarnel_injected_arguments}
  DEPENDS quarnel-embed-assets ${quarnel_ui_depends} ${quarnel_injected_scripts} ${quarnel_device_pictures}.stamp
  COMMENT "Compressing the web UI into the asset table"
  VERBATIM)
target_sources(quarnel_app PRIVATE ${quarnel_generated}/embedded_assets.cpp)
# The source pulls the blob in with .incbin, which the compiler's own
# dependency scan does not see.
set_source_files_properties(${quarnel_generated}/embedded_assets.cpp PROPERTIES
  OBJECT_DEPENDS ${quarnel_generated}/embedded_assets.bin)
