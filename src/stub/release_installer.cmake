# The release installer, run by the build's `release` target (cmake -P):
# STUB, the linked and packed development program, becomes OUTPUT, the same
# program stripped with PAGES packed into it, and its debug information is
# kept apart in DEBUG_DIR as .build-id/xx/yyyy.debug, named by the build id
# that the stripped program carries too, where a debugger or a crash
# reader given that folder finds it. Stripping comes before packing: a strip
# rewrites the file from its sections and would drop the page set.
foreach(variable STUB STUBTOOL PAGES OUTPUT DEBUG_DIR OBJCOPY READELF)
  if(NOT ${variable})
    message(FATAL_ERROR "release_installer.cmake: ${variable} is not set")
  endif()
endforeach()

function(build_id_of file result)
  execute_process(COMMAND ${READELF} --notes ${file} OUTPUT_VARIABLE notes RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f]+)")
    message(FATAL_ERROR "${file} carries no build id (link it with -Wl,--build-id)")
  endif()
  set(${result} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT}.stripped)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

build_id_of(${STUB} id)
string(SUBSTRING ${id} 0 2 head)
string(SUBSTRING ${id} 2 -1 tail)
set(debug_file ${DEBUG_DIR}/.build-id/${head}/${tail}.debug)
file(MAKE_DIRECTORY ${DEBUG_DIR}/.build-id/${head})
run(${OBJCOPY} --only-keep-debug ${STUB} ${debug_file}.partial)
file(RENAME ${debug_file}.partial ${debug_file})

run(${OBJCOPY} --strip-all ${STUB} ${OUTPUT}.stripped)
run(${STUBTOOL} pack ${OUTPUT}.stripped ${PAGES} ${OUTPUT})
file(REMOVE ${OUTPUT}.stripped)
build_id_of(${OUTPUT} shipped)
if(NOT shipped STREQUAL id)
  message(FATAL_ERROR "${OUTPUT}'s build id ${shipped} is not its debug file's, ${id}")
endif()
file(SIZE ${OUTPUT} bytes)
message(STATUS "${OUTPUT}: ${bytes} bytes; debug information in ${debug_file}")
