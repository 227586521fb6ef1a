# incmerge_merge() off the usual paths, with one generator: the build step
# never deletes or changes a source, makes the output's folder, and never
# fails or misses a change for a name, however it is spelled.
#
#   cmake -DFLAVOUR=names|sources_kept|run_script -DGENERATOR=<generator>
#         -DPREFIX=<prefix> -DSOURCE_DIR=<source> -DSCRATCH=<dir>
#         -P build_step_test.cmake
#
# Prints "SKIPPED:" and ends when the generator's build tool is missing.
cmake_minimum_required(VERSION 3.25)

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
if(GENERATOR STREQUAL "Ninja")
  find_program(tool ninja)
else()
  find_program(tool NAMES gmake make)
endif()
if(NOT tool)
  message("SKIPPED: no build tool for ${GENERATOR}")
  return()
endif()
set(ninja FALSE)
if(GENERATOR STREQUAL "Ninja")
  set(ninja TRUE)
endif()

function(configure src bin status_var log_var)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${src}" -B "${bin}"
                          -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${PREFIX}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  set(${status_var} "${status}" PARENT_SCOPE)
  set(${log_var} "${log}" PARENT_SCOPE)
endfunction()

function(build bin status_var log_var)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${bin}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  set(${status_var} "${status}" PARENT_SCOPE)
  set(${log_var} "${log}" PARENT_SCOPE)
endfunction()

# The files under `dir`, each with its hash, one per line.
function(tree_hashes dir out_var)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
  list(SORT files)
  set(result "")
  foreach(file IN LISTS files)
    file(SHA256 "${dir}/${file}" hash)
    string(APPEND result "${file} ${hash}\n")
  endforeach()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# A project of its own in `src`: `body` after the package is found.
function(write_project src body)
  file(WRITE "${src}/CMakeLists.txt"
       "cmake_minimum_required(VERSION 3.21)\nproject(p NONE)\n"
       "find_package(incmerge 2 REQUIRED)\n${body}")
endfunction()

if(FLAVOUR STREQUAL "sources_kept")
  # An output that is the input, in a build configured in its own folder:
  # refused before any build, the source byte for byte as it was.
  set(src "${SCRATCH}/in_source")
  file(WRITE "${src}/book.txt" "top\n")
  write_project("${src}" "incmerge_merge(book.txt book.txt)\n")
  configure("${src}" "${src}" status log)
  file(READ "${src}/book.txt" book)
  string(REGEX REPLACE "[ \n]+" " " flat_log "${log}")
  if(status EQUAL 0 OR NOT book STREQUAL "top\n")
    fail("book.txt as its own output: configure status ${status}, book.txt "
         "now [${book}]:\n${log}")
  elseif(NOT flat_log MATCHES
         "the output [^ ]*/book.txt is the input [^ ]*/book.txt")
    fail("the refusal does not name both files:\n${log}")
  endif()

  # The same through a link to the source folder, out of source.
  set(src "${SCRATCH}/linked")
  set(bin "${SCRATCH}/linked-build")
  file(WRITE "${src}/book.txt" "top\n")
  file(MAKE_DIRECTORY "${bin}")
  file(CREATE_LINK "${src}" "${bin}/sources" SYMBOLIC)
  write_project("${src}" "incmerge_merge(sources/book.txt book.txt)\n")
  configure("${src}" "${bin}" status log)
  if(status EQUAL 0 OR NOT log MATCHES "is the input")
    fail("an output reached through a link to the input was not refused:\n"
         "${log}")
  endif()

  # The shipped example, configured and built in its own folder: every
  # source keeps its bytes, and the handbook is merged exactly.
  set(src "${SCRATCH}/example")
  file(COPY "${SOURCE_DIR}/example/" DESTINATION "${src}")
  tree_hashes("${src}" sources)
  configure("${src}" "${src}" status log)
  if(status EQUAL 0)
    build("${src}" status log)
  endif()
  if(NOT status EQUAL 0)
    fail("the example built in its own folder failed:\n${log}")
  endif()
  tree_hashes("${src}" after)
  string(REPLACE "\n" ";" sources "${sources}")
  foreach(source IN LISTS sources)
    string(FIND "${after}" "${source}\n" at)
    if(at EQUAL -1)
      fail("the example built in its own folder changed ${source}")
    endif()
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                          "${SOURCE_DIR}/example/expected/handbook.txt"
                          "${src}/handbook-merged.txt"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    fail("the example built in its own folder made no exact handbook")
  endif()
endif()

if(FLAVOUR STREQUAL "names")
  # Each merge includes one part whose name needs care in a dependency
  # file; the outputs sit in a folder that the build must make. Columns:
  # output, part, whether Ninja and whether the makefiles can track both.
  set(cases 0)
  function(merge output part ninja_tracks make_tracks)
    set(output_${cases} "${output}" PARENT_SCOPE)
    set(part_${cases} "${part}" PARENT_SCOPE)
    set(tracked_${cases} ${make_tracks} PARENT_SCOPE)
    if(ninja)
      set(tracked_${cases} ${ninja_tracks} PARENT_SCOPE)
    endif()
    math(EXPR next "${cases} + 1")
    set(cases ${next} PARENT_SCOPE)
  endfunction()
  merge("merged/out put.out" "h#sh.txt" TRUE TRUE)
  merge("merged/1.out" "d$llar.txt" TRUE TRUE)
  merge("merged/2.out" "co:lon.txt" TRUE FALSE)
  merge("merged/3.out" "semi;colon.txt" FALSE FALSE)
  merge("merged/4.out" "trailing\\" TRUE FALSE)
  merge("merged/5.out" "back\\#slash.txt" TRUE FALSE)
  merge("merged/6.out" "back\\ blank.txt" TRUE FALSE)
  merge("merged/7.out" "and&.txt" FALSE TRUE)
  merge("merged/and&.out" "plain.txt" FALSE TRUE)
  math(EXPR last "${cases} - 1")

  set(src "${SCRATCH}/src")
  set(bin "${SCRATCH}/build")
  set(body "")
  set(outputs "")
  foreach(i RANGE ${last})
    file(WRITE "${src}/top-${i}-.txt"
         "top\n#include \"parts/${part_${i}}\"\nend\n")
    file(WRITE "${src}/parts/${part_${i}}" "part ${i}\n")
    string(APPEND body "incmerge_merge(\"${output_${i}}\" top-${i}-.txt)\n")
    string(APPEND outputs " \"\${CMAKE_CURRENT_BINARY_DIR}/${output_${i}}\"")
  endforeach()
  write_project("${src}" "${body}add_custom_target(merges ALL DEPENDS${outputs})\n")
  configure("${src}" "${bin}" status log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring failed:\n${log}")
  endif()

  # A build that must succeed; `must_run` lists the merges that must run,
  # every other merge must not, except those whose names cannot be tracked.
  function(expect_build what must_run)
    build("${bin}" status log)
    if(NOT status EQUAL 0)
      set(failures "${failures}\n  ${what}: the build failed:\n${log}"
          PARENT_SCOPE)
      return()
    endif()
    foreach(i RANGE ${last})
      string(FIND "${log}" "/top-${i}-.txt" at)
      set(ran TRUE)
      if(at EQUAL -1)
        set(ran FALSE)
      endif()
      set(expected FALSE)
      if(i IN_LIST must_run OR NOT tracked_${i})
        set(expected TRUE)
      endif()
      if(NOT ran STREQUAL expected)
        string(APPEND failures "\n  ${what}: the merge of part "
               "${part_${i}} into ${output_${i}} ran ${ran}, expected "
               "${expected}:\n${log}")
      elseif(ran AND NOT tracked_${i} AND NOT log MATCHES "cannot track")
        string(APPEND failures "\n  ${what}: the build did not say why "
               "${output_${i}} is merged again:\n${log}")
      endif()
      file(READ "${src}/parts/${part_${i}}" part)
      string(REPLACE "\n" "\r\n" expected "top\n${part}end\n")
      file(WRITE "${SCRATCH}/expected" "${expected}")
      execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                              "${SCRATCH}/expected" "${bin}/${output_${i}}"
                      RESULT_VARIABLE differ)
      if(NOT differ EQUAL 0)
        string(APPEND failures "\n  ${what}: ${output_${i}} differs")
      endif()
    endforeach()
    set(failures "${failures}" PARENT_SCOPE)
  endfunction()

  set(every_merge "")
  foreach(i RANGE ${last})
    list(APPEND every_merge ${i})
  endforeach()
  expect_build("first build" "${every_merge}")
  expect_build("nothing changed" "")
  foreach(i RANGE ${last})
    file(WRITE "${src}/parts/${part_${i}}" "changed part ${i}\n")
    expect_build("changed ${part_${i}}" "${i}")
  endforeach()
  expect_build("nothing changed at the end" "")
endif()

if(FLAVOUR STREQUAL "run_script")
  # What the step does with the output after a failed run: removed when
  # incmerge had emptied it, left alone when incmerge refused it.
  set(dir "${SCRATCH}/run")
  file(WRITE "${dir}/fake" "#!/bin/sh\nprintf '%s' \"$FAKE_CONSOLE\"\n"
                           "exit \"$FAKE_STATUS\"\n")
  file(CHMOD "${dir}/fake" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  find_program(incmerge incmerge PATHS "${PREFIX}/bin" NO_DEFAULT_PATH)
  function(run_step program console status expect_kept)
    file(WRITE "${dir}/in.txt" "in\n")
    file(WRITE "${dir}/out.txt" "an earlier output\n")
    file(REMOVE "${dir}/linked.txt")
    set(output "${dir}/out.txt")
    if(console STREQUAL "hard link")
      file(CREATE_LINK "${dir}/in.txt" "${dir}/linked.txt")
      set(output "${dir}/linked.txt")
    endif()
    string(REPLACE "\n" "\r\n" console "${console}")
    set(ENV{FAKE_CONSOLE} "${console}")
    set(ENV{FAKE_STATUS} "${status}")
    execute_process(
      COMMAND "${CMAKE_COMMAND}" "-DINCMERGE=${program}"
              "-DINPUT=${dir}/in.txt" "-DOUTPUT=${output}"
              "-DDEPFILE=${output}.d" "-DDEPFILE_TARGET=${output}"
              "-DDIRECTORY=${dir}" "-DGENERATOR=${GENERATOR}"
              -P "${PREFIX}/share/cmake/incmerge/incmerge_run.cmake"
      RESULT_VARIABLE step_status OUTPUT_VARIABLE log ERROR_VARIABLE log)
    file(READ "${dir}/in.txt" input)
    set(kept FALSE)
    if(EXISTS "${output}")
      set(kept TRUE)
    endif()
    if(step_status EQUAL 0 OR NOT kept STREQUAL expect_kept OR
       NOT input STREQUAL "in\n")
      string(APPEND failures "\n  after [${console}] (${status}): step "
             "status ${step_status}, output kept ${kept}, input [${input}]:"
             "\n${log}")
    endif()
    set(failures "${failures}" PARENT_SCOPE)
  endfunction()
  run_step("${dir}/fake" "Reading file: in.txt\nCan't open input file: x\n"
           1 FALSE)
  run_step("${dir}/fake" "Can't open input file: in.txt\n" 1 FALSE)
  run_step("${dir}/fake" "Reading file: in.txt\n" 139 FALSE)
  run_step("${dir}/fake" "Can't include output file: in.txt\n" 1 TRUE)
  run_step("${dir}/fake" "Can't open output file: out.txt\n" 1 TRUE)
  run_step("${incmerge}" "hard link" 1 TRUE)
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${FLAVOUR} with ${GENERATOR} failed:${failures}")
endif()
