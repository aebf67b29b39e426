# The layers and the test programs compile as unity builds: each target's
# sources in batches of eight, so that the heavy headers every file includes
# (JSON, fmt, GoogleTest, the standard library's big ones) are parsed and
# their templates instantiated once a batch instead of once a file; on two
# cores that halves their build. A file-local name, and a name a test file's
# using-directive brings in, is therefore unique within its target.
get_filename_component(quarnel_unity_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
option(QUARNEL_UNITY "Compile each library's and test program's sources in batches (a unity build)" ON)
# A batch holds sources of one module only (a folder of a layer, such as
# src/shell/desktop, with the folders below it), at most eight: a program that
# links one module's objects then does not pull in a neighbour's code and its
# libraries (the window's GTK and WebKit).
function(quarnel_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${QUARNEL_UNITY} UNITY_BUILD_MODE GROUP)
  get_target_property(sources ${target} SOURCES)
  set(folders "")
  foreach(source ${sources})
    file(RELATIVE_PATH folder ${quarnel_unity_root} ${source})
    if(folder MATCHES "^(src/[^/]+/[^/]+)/")
      set(folder ${CMAKE_MATCH_1})
    else()
      get_filename_component(folder ${folder} DIRECTORY)
    endif()
    string(MD5 key ${folder})
    list(APPEND folders ${key})
    list(APPEND in_${key} ${source})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(batch 0)
  foreach(key ${folders})
    list(LENGTH in_${key} count)
    math(EXPR per "(${count} + ((${count} + 7) / 8) - 1) / ((${count} + 7) / 8)")
    set(index 0)
    foreach(source ${in_${key}})
      math(EXPR group "${batch} + ${index} / ${per}")
      set_source_files_properties(${source} PROPERTIES UNITY_GROUP "${group}")
      math(EXPR index "${index} + 1")
    endforeach()
    math(EXPR batch "${batch} + (${count} + ${per} - 1) / ${per}")
  endforeach()
  if(QUARNEL_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A batch includes its .cpp files as headers, and GCC then flags every
    # type that uses a file's anonymous namespace as if a header exposed it.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
