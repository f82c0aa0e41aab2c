# Sanitizer build: the libraries of the software GL driver that keep thread-local data in
# dynamic TLS are linked into every program, so their blocks sit in static TLS from start-up.
#
# The driver (loaded with dlopen when the first GL window opens) brings its code generator and
# ELF reader, whose per-thread blocks glibc then allocates with malloc on first use. The leak
# checker's runtime guesses the bounds of such a block from the 16 bytes before it when the block
# starts 16 bytes past a page boundary, reads the allocator's own chunk header there, and its
# tracer dies at exit scanning that nonsense range: whether a run ends so depends only on where
# the heap happens to put a 24-byte block. A library loaded with the program has its block in
# static TLS, which the runtime knows for what it is. Libraries marked for static TLS already
# need nothing.
function(pw_link_driver_tls_libraries)
  if(NOT CMAKE_READELF)
    message(STATUS "Driver TLS libraries: no readelf, nothing linked")
    return()
  endif()
  set(driver "")
  foreach(candidate /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so /usr/lib64/dri/swrast_dri.so /usr/lib/dri/swrast_dri.so)
    if(EXISTS ${candidate})
      set(driver ${candidate})
      break()
    endif()
  endforeach()
  if(NOT driver)
    message(STATUS "Driver TLS libraries: no software GL driver found, nothing linked")
    return()
  endif()
  execute_process(COMMAND ${CMAKE_READELF} -dW ${driver} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(STATUS "Driver TLS libraries: ${driver} not readable, nothing linked")
    return()
  endif()
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
  set(found "")
  foreach(entry ${needed})
    string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" name "${entry}")
    get_filename_component(dir ${driver} DIRECTORY)
    get_filename_component(libdir ${dir} DIRECTORY)
    if(NOT EXISTS ${libdir}/${name})
      continue()
    endif()
    execute_process(COMMAND ${CMAKE_READELF} -lW ${libdir}/${name} OUTPUT_VARIABLE segments ERROR_QUIET)
    execute_process(COMMAND ${CMAKE_READELF} -dW ${libdir}/${name} OUTPUT_VARIABLE flags ERROR_QUIET)
    if(segments MATCHES "\n +TLS " AND NOT flags MATCHES "STATIC_TLS")
      list(APPEND found ${libdir}/${name})
    endif()
  endforeach()
  message(STATUS "Driver TLS libraries linked at start-up: ${found}")
  foreach(lib ${found})
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--push-state,--no-as-needed,${lib},--pop-state>)
  endforeach()
endfunction()
