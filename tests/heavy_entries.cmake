# Entries that make and remove tens of thousands of files, that run four
# programs at once over large files, or that compare an index of a million
# rows. The file system's work for them shares a
# core badly: beside three other entries on two cores, each took three times
# as long as alone. ctest gives each the slots of four entries, so a small
# machine runs it alone and a large one beside a few.
set(QUARNEL_HEAVY_ENTRIES
  backup.files.HostileBackups.BulkExportRefusesNulAndNamesManyFilesOfOneNameQuickly
  fixtures.backupgen.BulkIndexTest
  fixtures.backupgen.LargeFileTest
  app.QuitDuringWork.EndingABulkExportOfLargeEncryptedFilesLeavesNothingDecrypted
  app.InterruptedExports.EndingAnExportAtManyPointsLeavesOnlyWholeFilesAndNothingDecrypted
  ui.time_machine_scale.its_words_and_its_default_filter_fit_1_001_000)
set(QUARNEL_HEAVY_ENTRY_PROCESSORS 4)

# The test programs' entries are listed when ctest runs, so their weights are
# set by a file ctest reads after those lists; a name that is not an entry
# changes nothing. Entries made at configure time are set where they are made.
function(quarnel_weigh_discovered_entries)
  set(script ${CMAKE_BINARY_DIR}/heavy_entries_ctest.cmake)
  set(text "")
  foreach(entry ${QUARNEL_HEAVY_ENTRIES})
    string(APPEND text "set_tests_properties([==[${entry}]==] PROPERTIES PROCESSORS ${QUARNEL_HEAVY_ENTRY_PROCESSORS})\n")
  endforeach()
  file(CONFIGURE OUTPUT ${script} CONTENT "${text}")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
