# Run by ctest as it starts (the directory's TEST_INCLUDE_FILES): the entries
# of the desktop program's tests, one per suite or per part of a long suite,
# each in a desktop session of its own whose display is searched from its own
# start number. The program's list of tests is asked for once after each
# build and kept beside this directory's tests.
#
# Set by the including file: desktop_program, desktop_test_list,
# desktop_session, desktop_bus, desktop_display_start, desktop_tests_per_entry,
# desktop_alone_suites (a pattern of the suites whose every test is an entry of
# its own), desktop_environment.

if(NOT EXISTS "${desktop_program}")
  # Fails, so that a missing program is not mistaken for no tests.
  add_test(shell.desktop.NOT_BUILT "${desktop_program}")
  return()
endif()

if(NOT EXISTS "${desktop_test_list}" OR "${desktop_program}" IS_NEWER_THAN "${desktop_test_list}")
  execute_process(COMMAND "${desktop_program}" --gtest_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE listed TIMEOUT 60)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "${desktop_program} --gtest_list_tests failed (${listed}): ${listing_errors}")
  endif()
  file(WRITE "${desktop_test_list}" "${listing}")
else()
  file(READ "${desktop_test_list}" listing)
endif()

# "Suite." (a typed or parameterised suite adds "  # TypeParam = ..."), then
# its tests indented by two spaces ("  Test", maybe "  # GetParam() = ...").
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" suite_key)
    list(APPEND suites "${suite}")
    set(suite_tests_${suite_key} "")
  elseif(suite AND line MATCHES "^  ([^ #][^ ]*)")
    # A disabled test does not run, in an entry or not.
    set(test "${suite}.${CMAKE_MATCH_1}")
    if(NOT test MATCHES "(^|[./])DISABLED_")
      list(APPEND suite_tests_${suite_key} "${test}")
    endif()
  endif()
endforeach()

# One entry per suite ("shell.desktop.Suite"); a suite of more than
# desktop_tests_per_entry tests in the fewest parts of at most that many, of
# about equal size ("shell.desktop.Suite.1", ".2", ...), and a suite that
# desktop_alone_suites matches in one part per test.
set(display ${desktop_display_start})
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" suite_key)
  set(tests ${suite_tests_${suite_key}})
  list(LENGTH tests count)
  if(count EQUAL 0)
    continue()
  endif()
  set(per_entry ${desktop_tests_per_entry})
  if(suite MATCHES "${desktop_alone_suites}")
    set(per_entry 1)
  endif()
  math(EXPR parts "(${count} + ${per_entry} - 1) / ${per_entry}")
  math(EXPR per_part "(${count} + ${parts} - 1) / ${parts}")
  set(part 1)
  set(first 0)
  while(first LESS count)
    set(chunk "")
    set(at ${first})
    math(EXPR stop "${first} + ${per_part}")
    while(at LESS count AND at LESS stop)
      list(GET tests ${at} test)
      list(APPEND chunk "${test}")
      math(EXPR at "${at} + 1")
    endwhile()
    if(parts EQUAL 1)
      set(name "shell.desktop.${suite}")
    else()
      set(name "shell.desktop.${suite}.${part}")
    endif()
    string(REPLACE ";" ":" filter "${chunk}")
    add_test("${name}" /usr/bin/python3 -S "${desktop_session}" ${display} --
      "${desktop_bus}" "${desktop_program}" "--gtest_filter=${filter}")
    set_tests_properties("${name}" PROPERTIES TIMEOUT 300 PROCESSORS 2 ENVIRONMENT "${desktop_environment}")
    math(EXPR display "${display} + 1")
    math(EXPR part "${part} + 1")
    set(first ${at})
  endwhile()
endforeach()
