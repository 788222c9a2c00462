# The release installer, run by the build's `installer` target (cmake -P):
# STUB, the linked and packed development program, is stripped with PAGES
# packed into it; that program becomes the one entry "program" of the ZIP
# archive packed into FIRST_STAGE, stripped too, and the result is OUTPUT.
# The debug information of both is kept apart in DEBUG_DIR as
# .build-id/xx/yyyy.debug, named by the build id that each stripped program
# carries too, where a debugger or a crash reader given that folder finds it,
# and each stripped program beside it as .build-id/xx/yyyy.
# Stripping comes before packing: a strip rewrites the file from its
# sections and would drop what was packed after them.
foreach(variable STUB FIRST_STAGE STUBTOOL PAGES OUTPUT DEBUG_DIR OBJCOPY READELF)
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

set(work ${OUTPUT}.parts)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

# Keeps `program`'s debug information apart and gives its build id.
function(keep_debug_information program result)
  build_id_of(${program} id)
  string(SUBSTRING ${id} 0 2 head)
  string(SUBSTRING ${id} 2 -1 tail)
  set(debug_file ${DEBUG_DIR}/.build-id/${head}/${tail}.debug)
  file(MAKE_DIRECTORY ${DEBUG_DIR}/.build-id/${head})
  run(${OBJCOPY} --only-keep-debug ${program} ${debug_file}.partial)
  file(RENAME ${debug_file}.partial ${debug_file})
  message(STATUS "${program}: debug information in ${debug_file}")
  set(${result} ${id} PARENT_SCOPE)
endfunction()

function(expect_build_id file id)
  build_id_of(${file} shipped)
  if(NOT shipped STREQUAL id)
    message(FATAL_ERROR "${file}'s build id ${shipped} is not its debug file's, ${id}")
  endif()
endfunction()

# The stripped program as shipped, beside its debug file as
# .build-id/xx/yyyy: the debug file keeps no unwind tables (objcopy leaves
# .eh_frame in the program), so a crash reader given only the debug file
# names the crashing frame but cannot walk to its callers.
function(keep_shipped_program file id)
  string(SUBSTRING ${id} 0 2 head)
  string(SUBSTRING ${id} 2 -1 tail)
  file(COPY_FILE ${file} ${DEBUG_DIR}/.build-id/${head}/${tail}.partial)
  file(RENAME ${DEBUG_DIR}/.build-id/${head}/${tail}.partial ${DEBUG_DIR}/.build-id/${head}/${tail})
endfunction()

file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/carried)
keep_debug_information(${STUB} program_id)
keep_debug_information(${FIRST_STAGE} first_stage_id)

run(${OBJCOPY} --strip-all ${STUB} ${work}/program.stripped)
run(${STUBTOOL} pack ${work}/program.stripped ${PAGES} ${work}/carried/program)
expect_build_id(${work}/carried/program ${program_id})
run(${OBJCOPY} --strip-all ${FIRST_STAGE} ${work}/first-stage.stripped)
run(${STUBTOOL} pack ${work}/first-stage.stripped ${work}/carried ${OUTPUT})
expect_build_id(${OUTPUT} ${first_stage_id})
keep_shipped_program(${work}/carried/program ${program_id})
keep_shipped_program(${OUTPUT} ${first_stage_id})

file(SIZE ${work}/first-stage.stripped first_stage_bytes)
file(SIZE ${work}/carried/program program_bytes)
file(SIZE ${OUTPUT} bytes)
file(REMOVE_RECURSE ${work})
message(STATUS "${OUTPUT}: ${bytes} bytes: the first stage (${first_stage_bytes} bytes) carrying the program "
               "with its pages (${program_bytes} bytes, deflated)")
