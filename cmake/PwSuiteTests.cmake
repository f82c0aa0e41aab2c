# Read by CTest (a test include file written for each test program): asks the program for its
# tests and registers one CTest test per suite, running `--gtest_filter=<Suite>.*`.
# In: PW_SUITE_PROGRAM, PW_SUITE_PREFIX, PW_SUITE_LAUNCHER (env and the test environment),
# PW_SUITE_LABELS, PW_SUITE_SOLO (suites labelled PW_SUITE_SOLO_LABEL alone), PW_SUITE_ISOLATED
# (suites whose tests each run in a process of their own).
# A program that is missing or cannot list its tests becomes one failing test, never silence.

if(NOT EXISTS "${PW_SUITE_PROGRAM}")
  add_test(${PW_SUITE_PREFIX}.NOT_BUILT "${PW_SUITE_PROGRAM}")
  return()
endif()
execute_process(COMMAND ${PW_SUITE_LAUNCHER} "${PW_SUITE_PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  add_test(${PW_SUITE_PREFIX}.LIST_FAILED ${PW_SUITE_LAUNCHER} "${PW_SUITE_PROGRAM}" --gtest_list_tests)
  return()
endif()

# Parameter values printed after a test may hold list separators or brackets: only the suite
# lines matter, and a suite name holds neither.
string(REGEX REPLACE "[][;]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(count 0)
set(isolated OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ ]+)")
    # A test line: registered on its own only inside a suite whose tests each need a process.
    set(name "${CMAKE_MATCH_1}")
    if(isolated AND NOT name MATCHES "^DISABLED_")
      set(test ${PW_SUITE_PREFIX}.${suite}.${name})
      add_test(${test} ${PW_SUITE_LAUNCHER} "${PW_SUITE_PROGRAM}" "--gtest_filter=${suite}.${name}")
      set_tests_properties(${test} PROPERTIES LABELS "${PW_SUITE_LABELS}")
      math(EXPR count "${count} + 1")
    endif()
    continue()
  endif()
  set(isolated OFF)
  if(NOT line MATCHES "^([^ #]+)\\.")
    continue()
  endif()
  set(suite "${CMAKE_MATCH_1}")
  if(suite MATCHES "(^|/)DISABLED_")
    continue()
  endif()
  list(FIND PW_SUITE_ISOLATED "${suite}" one)
  if(one GREATER -1)
    set(isolated ON)
    continue()
  endif()
  set(test ${PW_SUITE_PREFIX}.${suite})
  add_test(${test} ${PW_SUITE_LAUNCHER} "${PW_SUITE_PROGRAM}" "--gtest_filter=${suite}.*")
  list(FIND PW_SUITE_SOLO "${suite}" solo)
  if(solo GREATER -1)
    set_tests_properties(${test} PROPERTIES LABELS "${PW_SUITE_SOLO_LABEL}" TIMEOUT 300)
  else()
    set_tests_properties(${test} PROPERTIES LABELS "${PW_SUITE_LABELS}")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  add_test(${PW_SUITE_PREFIX}.NO_SUITES "${PW_SUITE_PROGRAM}" --gtest_list_tests)
  set_tests_properties(${PW_SUITE_PREFIX}.NO_SUITES PROPERTIES WILL_FAIL TRUE)
endif()
