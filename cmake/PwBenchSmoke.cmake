cmake_policy(SET CMP0057 NEW)
# Runs a benchmark program once, small, as a test: the first instance of each benchmark family
# (the smallest size, as the programs list their sizes in rising order), for as short a time as
# the library allows. Fails when the program fails, crashes, or a benchmark reports an error, so a
# benchmark that no longer runs fails the suite.
#   cmake -DPROGRAM=<benchmark program> -P PwBenchSmoke.cmake
if(NOT PROGRAM)
  message(FATAL_ERROR "PwBenchSmoke: PROGRAM is not set")
endif()

execute_process(COMMAND "${PROGRAM}" --benchmark_list_tests=true
  RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the benchmarks failed (${status}):\n${listing}${errors}")
endif()
string(REPLACE "\n" ";" names "${listing}")

# A family is a name up to its first numeric argument ("DsMap/insert_real/1000" belongs to
# "DsMap/insert_real", "BM_Frames/0/iterations:1" to "BM_Frames").
set(families)
set(chosen)
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  if(name STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "/-?[0-9].*$" "" family "${name}")
  if(family IN_LIST families)
    continue()
  endif()
  list(APPEND families "${family}")
  string(REGEX REPLACE "([][+*?.(){}|^$\\\\])" "\\\\\\1" quoted "${name}")
  list(APPEND chosen "${quoted}")
endforeach()
if(NOT chosen)
  message(FATAL_ERROR "the program lists no benchmarks:\n${listing}")
endif()
list(JOIN chosen "|" filter)

execute_process(COMMAND "${PROGRAM}" "--benchmark_filter=^(${filter})$" --benchmark_min_time=0.000001
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the benchmark program failed (${status})")
endif()
if(output MATCHES "ERROR OCCURRED" OR errors MATCHES "ERROR OCCURRED")
  message(FATAL_ERROR "a benchmark reported an error")
endif()
list(LENGTH chosen count)
string(REGEX MATCHALL "\n[^ \n]+ +[0-9.]+ [a-z]+ +[0-9.]+ [a-z]+ +[0-9]+" rows "\n${output}")
list(LENGTH rows ran)
if(ran LESS count)
  message(FATAL_ERROR "${ran} of ${count} benchmarks reported a result")
endif()
