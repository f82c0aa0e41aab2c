# Build helpers shared by every subsystem folder.
#
# pw_subsystem(NAME DEPS ... [EXCLUDE file...]): one static library pw_<NAME> from the .cpp files of the
#   current folder. Each folder names the libraries it may call, so the dependency graph
#   stays visible in one line per subsystem (see docs/architecture.md).
# pw_test_suite(NAME LIBS ... [LABELS ...] [SOLO_TESTS pattern SOLO_LABEL label]): one GoogleTest
#   program <NAME>_tests from the .cpp files of the current folder, registered with CTest and run
#   headless. The tests matching the GoogleTest filter SOLO_TESTS carry the one label
#   <NAME>_<SOLO_LABEL> (discovery flattens a list of labels), which `ctest -L <NAME>` and
#   `ctest -L <SOLO_LABEL>` both match, so the latter runs them alone.
# pw_benchmarks(NAME LIBS ...): one Google Benchmark program per .cpp file of the folder.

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

# The shared data sits beside the project root; a worktree one level further down (wt/<name>)
# finds it one more level up.
set(PW_SHARED_DATA_DIR "${PROJECT_SOURCE_DIR}/../shared/data")
if(NOT EXISTS "${PW_SHARED_DATA_DIR}" AND EXISTS "${PROJECT_SOURCE_DIR}/../../shared/data")
  set(PW_SHARED_DATA_DIR "${PROJECT_SOURCE_DIR}/../../shared/data")
endif()
set(PW_TEST_ENV
  "SDL_VIDEODRIVER=offscreen"
  "SDL_AUDIODRIVER=dummy"
  "MESA_SHADER_CACHE_DISABLE=true"
  "PW_SHARED_DATA=${PW_SHARED_DATA_DIR}")

function(pw_test_suite name)
  cmake_parse_arguments(ARG "" "SOLO_TESTS;SOLO_LABEL" "LIBS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # The test environment goes through `env`: gtest_discover_tests flattens a list given as
  # the ENVIRONMENT property, so only its first variable would reach the tests.
  find_program(PW_ENV_PROGRAM env REQUIRED)
  set_target_properties(${name}_tests PROPERTIES CROSSCOMPILING_EMULATOR "${PW_ENV_PROGRAM};${PW_TEST_ENV}")
  if(ARG_SOLO_TESTS)
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "-${ARG_SOLO_TESTS}"
      PROPERTIES LABELS "${name};${ARG_LABELS}")
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${ARG_SOLO_TESTS}"
      PROPERTIES LABELS "${name}_${ARG_SOLO_LABEL}" TIMEOUT 300)
  else()
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${name};${ARG_LABELS}")
  endif()
endfunction()

function(pw_benchmarks name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(bench_${name}_${stem} ${src})
    target_link_libraries(bench_${name}_${stem} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    target_include_directories(bench_${name}_${stem} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    set_target_properties(bench_${name}_${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
endfunction()
