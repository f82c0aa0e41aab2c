# Build helpers shared by every subsystem folder.
#
# pw_subsystem(NAME DEPS ... [EXCLUDE file...]): one static library pw_<NAME> from the .cpp files of the
#   current folder. Each folder names the libraries it may call, so the dependency graph
#   stays visible in one line per subsystem (see docs/architecture.md).
# pw_test_suite(NAME LIBS ... [LABELS ...] [SOLO_SUITES suite... SOLO_LABEL label] [NO_WHOLE_RUN]): one
#   GoogleTest program <NAME>_tests from the .cpp files of the current folder, registered with CTest
#   and run headless, one CTest test per suite, named <NAME>.<Suite>. The suites named in
#   SOLO_SUITES carry the one label <NAME>_<SOLO_LABEL>, which `ctest -L <NAME>` and
#   `ctest -L <SOLO_LABEL>` both match, so the latter runs them alone. The tests of the suites
#   named in ISOLATED_SUITES run each in a process of its own (<NAME>.<Suite>.<Test>). Besides each suite alone,
#   each build runs the whole program once (<NAME>_tests.WholeProgram) unless NO_WHOLE_RUN is given;
#   the suites named in ALONE_SUITES are left out of that run (long game tests whose every game
#   runs in an engine process of its own, so the shared process would add nothing to them).
# pw_benchmarks(NAME LIBS ...): one Google Benchmark program per .cpp file of the folder, each also
# run once at its smallest size as the test bench_<NAME>_<file>.Smoke (label "bench").

function(pw_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(NOT srcs)
    # A subsystem with headers only so far.
    add_library(pw_${name} INTERFACE)
    target_include_directories(pw_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(pw_${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  add_library(pw_${name} STATIC ${srcs})
  target_include_directories(pw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(pw_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Real-world corpora live in the repository (tests/corpus, each with its licence), so a clone
# alone runs the whole suite.
set(PW_TEST_ENV
  "SDL_VIDEODRIVER=offscreen"
  "SDL_AUDIODRIVER=dummy"
  "MESA_SHADER_CACHE_DISABLE=true"
  "PW_CORPUS_DIR=${PROJECT_SOURCE_DIR}/tests/corpus")

# Test code is compiled for a quick build rather than for speed: the engine libraries a test
# program links keep the build's own optimisation, which is what the tests measure and exercise;
# the test files themselves are mostly framework macros, where full optimisation and full debug
# information cost most of the compile time and buy nothing. Every test file starts with the same
# framework headers, so they are read once, precompiled, by the one test main every program
# shares (pw_test_main, tests/CMakeLists.txt); the programs reuse that header rather than each
# compiling its own copy of it, over a hundred megabytes of disk per program.
# The sanitizer build compiles the engine at -O1 (the checkers' usual level: unoptimised, the long
# game tests ran ten times their release time and the whole programs passed their limits) and the
# test code unoptimised, as the debug build would.
set(PW_TEST_PRECOMPILED
  <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <cstdint> <cstring> <functional> <map> <memory> <string> <string_view> <vector>)
function(pw_test_code target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1 -g1> $<$<CONFIG:Debug>:-O0>)
  if(PW_CCACHE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Lets the compiler cache hash the precompiled header's source rather than give up on it.
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()

function(pw_test_suite name)
  cmake_parse_arguments(ARG "NO_WHOLE_RUN" "SOLO_LABEL" "LIBS;LABELS;SOLO_SUITES;ISOLATED_SUITES;ALONE_SUITES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  # pw_test_main is every suite's main: it fails a test that leaves a global switch changed.
  # The script engine's switches join the watch in every suite that links the test support
  # library; compiled into the program, since a registration inside the static library would
  # be dropped as unreferenced.
  if("pw_test_support" IN_LIST ARG_LIBS)
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/tests/support/switches/script_switches.cpp)
  endif()
  add_executable(${name}_tests ${srcs} $<TARGET_OBJECTS:pw_test_main>)
  target_link_libraries(${name}_tests PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  pw_test_code(${name}_tests)
  target_precompile_headers(${name}_tests REUSE_FROM pw_test_main)
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # The test environment goes through `env`, so the listing and every run see the same variables.
  find_program(PW_ENV_PROGRAM env REQUIRED)
  # CTest runs each suite (the tests of one fixture) in a process of its own: a failure or a leak
  # is laid at its suite's door, and a sanitized program, whose start costs a third of a second,
  # starts a few hundred times a run rather than a few thousand. The suites are listed when CTest
  # reads its tests (cmake/PwSuiteTests.cmake), so a new test needs no configure step.
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  file(GENERATE OUTPUT ${suites} CONTENT "set(PW_SUITE_PROGRAM \"$<TARGET_FILE:${name}_tests>\")
set(PW_SUITE_PREFIX \"${name}\")
set(PW_SUITE_LAUNCHER \"${PW_ENV_PROGRAM};${PW_TEST_ENV}\")
set(PW_SUITE_LABELS \"${name};${ARG_LABELS}\")
set(PW_SUITE_SOLO \"${ARG_SOLO_SUITES}\")
set(PW_SUITE_SOLO_LABEL \"${name}_${ARG_SOLO_LABEL}\")
set(PW_SUITE_ISOLATED \"${ARG_ISOLATED_SUITES}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/PwSuiteTests.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites})
  # The whole program runs once as well, so a test that depends on what ran before it in the
  # same process is caught, and in the sanitized build so is a leak or a stale pointer that
  # only one test's leftovers meeting another's can show.
  if(NOT ARG_NO_WHOLE_RUN)
    set(whole_filter)
    if(ARG_ALONE_SUITES)
      list(TRANSFORM ARG_ALONE_SUITES APPEND ".*" OUTPUT_VARIABLE alone)
      list(JOIN alone ":" alone)
      set(whole_filter "--gtest_filter=-${alone}")
    endif()
    add_test(NAME ${name}_tests.WholeProgram COMMAND ${PW_ENV_PROGRAM} ${PW_TEST_ENV} $<TARGET_FILE:${name}_tests> ${whole_filter})
    # Under the race detector the largest programs run several times slower than their 600 s, and
    # under the address checker the drawing programs, whose pixel tables spend most of their time
    # in the software rasterizer and the checked allocator, came past 1200 s on a two-core machine.
    set(whole_limit 600)
    if(PW_TSAN OR PW_SANITIZE)
      set(whole_limit 2400)
    endif()
    set_tests_properties(${name}_tests.WholeProgram PROPERTIES LABELS "${name};${ARG_LABELS}" TIMEOUT ${whole_limit})
  endif()
endfunction()

function(pw_benchmarks name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(bench_${name}_${stem} ${src})
    target_link_libraries(bench_${name}_${stem} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    # bench/support holds what benches of several folders share ("support/..." beside the engine's
    # own headers; its names stay apart from the test support's, which some benches also see).
    target_include_directories(bench_${name}_${stem} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
    set_target_properties(bench_${name}_${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    # Every program also runs once, small, in the suite, so a benchmark that stops fails it.
    find_program(PW_ENV_PROGRAM env REQUIRED)
    add_test(NAME bench_${name}_${stem}.Smoke
      COMMAND ${PW_ENV_PROGRAM} ${PW_TEST_ENV} ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:bench_${name}_${stem}>
              -P ${PROJECT_SOURCE_DIR}/cmake/PwBenchSmoke.cmake)
    set_tests_properties(bench_${name}_${stem}.Smoke PROPERTIES LABELS "bench;bench_${name}" TIMEOUT 600)
  endforeach()
endfunction()
